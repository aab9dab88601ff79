// The fixed parts of the listing velsa.lst: the seven header lines and the ten notes that
// explain the candidate blocks.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

#include "driver/run_state.hpp"

namespace velsa {

inline constexpr const char* kListingFile = "velsa.lst";

inline constexpr std::string_view kHeaderAuthors =
    "V E L S A : a twin-law search, written by the VELSA developers";
inline constexpr std::string_view kHeaderPurpose =
    "Lattice rotations that index the worst-fitting reflections of a model.";
inline constexpr std::string_view kHeaderVersion = "Version 26th November, 2001";

inline constexpr std::array<std::string_view, 10> kNotes = {
    "Each of these sets of indices is transformed by the printed rotation matrix. How",
    "far the transformed indices are from integral values is measured by the figure",
    "of merit. The figure of merit is defined as 1000 times the average deviation (in",
    "Ang-1) of transformed indices from their nearest reciprocal lattice node. VELSA ",
    "tries to minimise the f.o.m. by omitting upto 15 of the largest deviations. A small  ",
    "figure of merit means that most (or all) of the indices were transformed to integers ",
    "and this makes it a likely candidate for a twin law. If only symmetry elements which",
    "occur in the point group of your crystal structure are printed then either your",
    "crystal is not a twin, or this program has not worked. Matrices which have a figure",
    "of merit less than 2 are marked with a row of asterisks: ***********",
};

// Header lines 1 to 7, from the name and settings in `state`.
void write_header(std::ostream& out, const RunState& state);

void write_notes(std::ostream& out);

}  // namespace velsa
