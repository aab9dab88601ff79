// Small fixed-size linear algebra on 32-bit reals: 3x3 matrices, 3-vectors and 3 x n arrays
// of index triples. Indices are 1-based and every array is held column by column,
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

// N index triples, one per column (the test set and its transform are 3 x 30).
template <int N>
struct Mat3xN {
  static constexpr int kColumns = N;
  std::array<float, 3 * N> e{};
  float& operator()(int i, int c) { return e[(i - 1) + 3 * (c - 1)]; }
  float operator()(int i, int c) const { return e[(i - 1) + 3 * (c - 1)]; }
};

// The permutation symbol of the cell, P(i, j, k) = V eps(i, j, k).
struct Tensor3 {
  std::array<float, 27> e{};
  float& operator()(int i, int j, int k) { return e[(i - 1) + 3 * (j - 1) + 9 * (k - 1)]; }
  float operator()(int i, int j, int k) const { return e[(i - 1) + 3 * (j - 1) + 9 * (k - 1)]; }
};

// Determinant, expanded along the first column with a running 32-bit sum.
inline float DET(const Mat3& a) {
  float d = (a(3, 3) * a(2, 2) - a(3, 2) * a(2, 3)) * a(1, 1);
  d = d + (a(1, 3) * a(3, 2) - a(3, 3) * a(1, 2)) * a(2, 1);
  d = d + (a(2, 3) * a(1, 2) - a(2, 2) * a(1, 3)) * a(3, 1);
  return d;
}

// Inverse by cofactors, into a fresh matrix. A singular matrix is not detected.
Mat3 INVMAT(const Mat3& a);

// M x, each row a running 32-bit sum over j = 1, 2, 3. This is the innermost operation of
// the run, so it lives here, inline.
inline Vec3 MVMUL(const Mat3& m, const Vec3& x) {
  Vec3 r;
  for (int i = 1; i <= 3; ++i) {
    r(i) = 0.0f;
    for (int j = 1; j <= 3; ++j) r(i) = r(i) + m(i, j) * x(j);
  }
  return r;
}

Mat3 transpose(const Mat3& a);

// The nine elements row by row, (1, 1), (1, 2), ..., (3, 3): the order of the SIMD kernels
// and of the symmetry operators.
inline std::array<float, 9> elements_by_rows(const Mat3& m) {
  std::array<float, 9> rows;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) rows[static_cast<std::size_t>(3 * (i - 1) + (j - 1))] = m(i, j);
  }
  return rows;
}

// T H for N index triples: column c of the result is T times column c of H,
// h' = (T11 h + T12 k) + T13 l and so on.
template <int N>
void multiply(const Mat3& t, const Mat3xN<N>& h, Mat3xN<N>& product) {
  for (int c = 1; c <= N; ++c) {
    for (int i = 1; i <= 3; ++i) {
      product(i, c) = t(i, 1) * h(1, c) + t(i, 2) * h(2, c) + t(i, 3) * h(3, c);
    }
  }
}

}  // namespace velsa
