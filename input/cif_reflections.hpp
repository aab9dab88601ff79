// Measured reflections in CIF form: a `_refln_` loop of merged data (F2meas, intensities, or F
// turned into F2), a `_diffrn_refln_` loop of unmerged intensities, as journals and databases
// deposit them, or a `_twin_refln_` loop of a twin's intensities (an HKLF 5 file's CIF form),
// read into the same observations as an .hkl file gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/observations.hpp"

namespace gemmi::cif {
struct Block;
}

namespace velsa {

// True when the text names an item of a loop of measured reflections (`_refln_F_squared_meas`,
// `_refln_intensity_meas`, `_refln_F_meas`, `_diffrn_refln_intensity_net`, or their mmCIF
// forms): a cheap look before the CIF is parsed.
bool names_cif_reflections(std::string_view text);

// Whether a data block holds a loop of measured reflections that block_reflections reads.
bool block_holds_reflections(gemmi::cif::Block& block);

// Whether the loop block_reflections reads gives intensities (or F2), not amplitudes.
bool block_holds_intensities(gemmi::cif::Block& block);

// The measured reflections of one data block, or nothing when it holds no such loop (a
// `_refln_` or `_diffrn_refln_` loop before a `_twin_refln_` one, which is read as an HKLF 5
// file is: each datum's reflection of the first twin individual, the datums without one counted
// in `other_domains`). Fo2 and sigma are multiplied by `scale`. Rows whose value or sigma is `?` or
// `.`, and satellites of a modulated structure (a non-zero `_refln_index_m_1`), are left out and
// counted in `left_out`. An index that is not a whole number stops the run naming `source`.
std::optional<ObservedData> block_reflections(gemmi::cif::Block& block, double scale,
                                              const std::string& source,
                                              std::vector<std::string>& left_out);

// The measured reflections of a CIF-format reflection file: those of the data block named
// `block_name`, or of the one block that holds any. A file that is no CIF, with no block of
// measured reflections, with several (and none named) or without the named one stops the run
// naming `source`. The data's layout names the block ("data block x, _refln_F_squared_meas");
// what was left out is said in `left_out`.
ObservedData read_cif_reflections(const std::string& content, const std::string& source,
                                  double scale, const std::string& block_name,
                                  std::vector<std::string>& left_out);

}  // namespace velsa
