// Builds a matrix from its three rows, so that a test can write a matrix as it is printed.
#pragma once

#include <array>

#include "geometry/matrix.hpp"

namespace velsa {

inline Mat3 rows(std::array<float, 3> r1, std::array<float, 3> r2, std::array<float, 3> r3) {
  Mat3 m;
  for (int j = 1; j <= 3; ++j) {
    m(1, j) = r1[j - 1];
    m(2, j) = r2[j - 1];
    m(3, j) = r3[j - 1];
  }
  return m;
}

}  // namespace velsa
