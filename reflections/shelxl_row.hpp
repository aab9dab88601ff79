// The fast path for the most common reflection row: list code 4 as current SHELXL writes it,
// 3I4, 2F14.2, F13.2, each field starting with a blank. Files of a million rows are read
// row by row through it; it gives exactly the values of the general reading, or declines.
#pragma once

#include <string_view>

#include "reflections/fcf_rows.hpp"

namespace velsa {

// True, with h, k, l, F2calc, F2obs and sigma, when `line` holds the six values in exactly
// that layout (right-aligned, non-negative intensities of at most 2^24 hundredths); false
// otherwise, and the caller reads the line the general way.
bool read_shelxl_row(std::string_view line, ReflectionRow& row);

}  // namespace velsa
