// What the tests share: a matrix written as it is printed and compared element by element,
// the reciprocal metric by the listing's own GTENS, the header of a small reflection file, a
// reproducible random generator, and gzip in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "geometry/matrix.hpp"

namespace velsa::test {

// A matrix from its three rows, so that a test can write it as it is printed.
Mat3 rows(std::array<float, 3> r1, std::array<float, 3> r2, std::array<float, 3> r3);

// Each element of `actual` within `tolerance` of `expected`; a failure names `what` and the
// element.
void expect_near(const Mat3& actual, const Mat3& expected, double tolerance,
                 const std::string& what);

// G* of the cell as the search computes it (GTENS), for the unit tests of what uses it.
Mat3 recip_metric_of(const std::array<float, 6>& cell);

// The header of a reflection file up to and including the loop's item names: the list code
// (no list-code line when 0) and the six cell items with the values of `cell`, separated by
// single blanks.
std::string fcf_header(int list_code = 4, const std::string& cell = "10 11 12 90 100 90");

// A linear congruential generator (the constants of Numerical Recipes, Press et al. 1992,
// section 7.1): the same sequence on every platform and standard library, which std::
// distributions do not promise.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() { return state_ = state_ * 1664525u + 1013904223u; }
  // 0 to n - 1, from the high bits (the low bits of such a generator have short periods).
  int below(int n) { return static_cast<int>((next() >> 8) % static_cast<std::uint32_t>(n)); }
  // Uniform in [lo, hi), to the 24 bits a float holds.
  float uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(next() >> 8) / 16777216.0f;
  }

 private:
  std::uint32_t state_;
};

// `text` compressed as a gzip stream (one member).
std::string gzip_of(const std::string& text);

}  // namespace velsa::test
