// The fast path for the most common reflection row: list code 4 as current SHELXL writes it,
// 3I4, 2F14.2, F13.2, each field starting with a blank. Files of a million rows are read
// row by row through it; it gives exactly the values of the general reading, or declines.
#pragma once

#include <cstdint>
#include <string_view>

#include "reflections/fcf_rows.hpp"

namespace velsa {

// The float nearest to n / 100 for n up to 2^24, without a division: n times the double
// nearest to 0.01, rounded once to float. The double product lies within 2^-52 of n / 100
// (relatively), and n / 100 lies at least 2^-31 from any point halfway between two floats,
// or is a float itself (a multiple of 1/4): so both round alike. A test checks every n.
inline float hundredths_to_float(std::uint32_t n) {
  return static_cast<float>(static_cast<double>(n) * 0.01);
}

// True, with h, k, l, F2calc, F2obs and sigma, when `line` holds the six values in exactly
// that layout (right-aligned, non-negative intensities of at most 2^24 hundredths); false
// otherwise, and the caller reads the line the general way.
bool read_shelxl_row(std::string_view line, ReflectionRow& row);

}  // namespace velsa
