// Intensities from an MTZ file (merged or unmerged), read with gemmi: the column a user
// expects (IMEAN with SIGIMEAN, else I with SIGI, else the file's intensity columns: an
// intensity J with the standard deviation Q that follows it, or the anomalous pair I(+) and
// I(-)), or the one named.
#pragma once

#include <string>
#include <string_view>

#include "input/measured_data.hpp"

namespace velsa {

// An MTZ file begins with these four bytes.
inline constexpr std::string_view kMtzMagic = "MTZ ";

// The cell, space group, wavelength and intensities of the MTZ file `bytes`; `column`, when
// not empty, names the intensity column. A file that is no readable MTZ, holds no intensity
// column (or not the one named) or no space group stops the run naming `label`.
MeasuredData read_mtz(std::string_view bytes, const std::string& label, const std::string& column);

}  // namespace velsa
