// Small fixed-size linear algebra on 32-bit reals: 3x3 matrices, 3-vectors and the 3x30
// array of test reflections. Indices are 1-based and every array is held column by column,
// so each formula can be set beside its crystallographic source and checked by eye.
#pragma once

#include <array>

namespace velsa {

struct Vec3 {
  std::array<float, 3> e{};
  float& operator()(int i) { return e[i - 1]; }
  float operator()(int i) const { return e[i - 1]; }
};

struct Mat3 {
  std::array<float, 9> e{};  // element (i, j) at (i - 1) + 3 (j - 1)
  float& operator()(int i, int j) { return e[(i - 1) + 3 * (j - 1)]; }
  float operator()(int i, int j) const { return e[(i - 1) + 3 * (j - 1)]; }
};

// Thirty index triples, one per column: the test set and its transform.
inline constexpr int kTestSize = 30;
struct Mat3x30 {
  std::array<float, 3 * kTestSize> e{};
  float& operator()(int i, int c) { return e[(i - 1) + 3 * (c - 1)]; }
  float operator()(int i, int c) const { return e[(i - 1) + 3 * (c - 1)]; }
};

// The permutation symbol of the cell, P(i, j, k) = V eps(i, j, k).
struct Tensor3 {
  std::array<float, 27> e{};
  float& operator()(int i, int j, int k) { return e[(i - 1) + 3 * (j - 1) + 9 * (k - 1)]; }
  float operator()(int i, int j, int k) const { return e[(i - 1) + 3 * (j - 1) + 9 * (k - 1)]; }
};

}  // namespace velsa
