// The result block of a reported candidate: its matrix, figures of merit, a legend and the
// table of the thirty test reflections beside their nearest nodes.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

#include "geometry/matrix.hpp"
#include "reflections/test_set.hpp"
#include "scoring/merit.hpp"

namespace velsa {

inline constexpr std::array<std::string_view, 5> kLegend = {
    "Distances in Ang**-1 of transformed indices from integral r.l. points:",
    "d1 = distance of transformed indices to nearest r.l. point",
    "d2 = d1 - distance to r.l. point with rounded transformed indices",
    "In a well-behaved system d2 should be zero, but it could deviate from this",
    "value in the case of a highly skew unit cell.",
};
inline constexpr std::string_view kColumnHeader =
    "    Orig.          Trans.         d1         d2    ";
inline constexpr std::string_view kOmittedNote = " Omitted from fom calculation ";
// A figure of merit below this is flagged with asterisks.
inline constexpr float kFlagBelow = 2.0f;

void WRITE_RESULTS(float fom, const Mat3x30& test_hkl, const DeviationTable& deviation_table,
                   const std::array<float, kMaxOmitted>& fom_steps, int n_omitted,
                   const Mat3& twin_matrix, std::ostream& listing);

}  // namespace velsa
