// The analysis's 3x3 matrix kit: whole-number and double matrices held row by row, with their
// product, determinant, transpose, inverse and the scalar product by a metric. The listing keeps
// its own 32-bit Mat3, whose rounding is the listing's.
#pragma once

#include <array>
#include <cstddef>

#include "geometry/matrix.hpp"

namespace velsa {

// Element (i, j), counted from 0, at 3 i + j.
template <typename T>
using Matrix33 = std::array<T, 9>;

// An operation on reflection indices written as a column (h' = M h).
using IndexOp = Matrix33<int>;
using RealMatrix = Matrix33<double>;

inline constexpr IndexOp kIdentityOp = {1, 0, 0, 0, 1, 0, 0, 0, 1};
inline constexpr IndexOp kInversionOp = {-1, 0, 0, 0, -1, 0, 0, 0, -1};

// The product a b, each element summed in R over k = 0, 1, 2.
template <typename R, typename A, typename B>
Matrix33<R> product(const A& a, const B& b) {
  Matrix33<R> c{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      for (std::size_t k = 0; k < 3; ++k) {
        c[3 * i + j] += static_cast<R>(a[3 * i + k]) * static_cast<R>(b[3 * k + j]);
      }
    }
  }
  return c;
}

// Expanded along the first row.
template <typename T>
T determinant(const Matrix33<T>& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

template <typename T>
Matrix33<T> transposed(const Matrix33<T>& m) {
  return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

// By cofactors; a singular matrix gives infinities.
inline RealMatrix inverse(const RealMatrix& a) {
  const double det = determinant(a);
  return {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
          (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
          (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
          (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
          (a[0] * a[4] - a[1] * a[3]) / det};
}

// v^T M w: with a metric, the scalar product of v and w (w = v: the squared length).
inline double form(const RealMatrix& metric, const std::array<double, 3>& v,
                   const std::array<double, 3>& w) {
  double sum = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) sum += v[i] * metric[3 * i + j] * w[j];
  }
  return sum;
}

// A listing matrix in double, row by row.
inline RealMatrix real_matrix(const Mat3& m) {
  const std::array<float, 9> rows = elements_by_rows(m);
  RealMatrix out{};
  for (std::size_t e = 0; e < 9; ++e) out[e] = rows[e];
  return out;
}

// A double matrix, row by row, as a listing matrix (each element rounded to 32 bits).
inline Mat3 listing_matrix(const RealMatrix& m) {
  Mat3 out;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      out(i, j) = static_cast<float>(m[static_cast<std::size_t>(3 * (i - 1) + j - 1)]);
    }
  }
  return out;
}

}  // namespace velsa
