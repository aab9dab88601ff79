// The obliquity of an operation.
#include "laws/obliquity.hpp"

#include <algorithm>  // for clamp, max, sort
#include <cmath>      // for acos, asin, cos, labs, sqrt
#include <numbers>    // for pi
#include <numeric>    // for gcd

#include "laws/unit_cell.hpp"

namespace velsa {

// Smith 1961, Commun. ACM 4, 168: the trigonometric solution of the characteristic cubic.
std::array<double, 3> symmetric_eigenvalues(const RealMatrix& a) {
  const double off = a[1] * a[1] + a[2] * a[2] + a[5] * a[5];
  const double trace = a[0] + a[4] + a[8];
  if (off == 0.0) {
    std::array<double, 3> d = {a[0], a[4], a[8]};
    std::sort(d.begin(), d.end());
    return d;
  }
  const double q = trace / 3.0;
  const double p2 =
      (a[0] - q) * (a[0] - q) + (a[4] - q) * (a[4] - q) + (a[8] - q) * (a[8] - q) + 2.0 * off;
  const double p = std::sqrt(p2 / 6.0);
  RealMatrix b = a;
  b[0] -= q;
  b[4] -= q;
  b[8] -= q;
  for (double& x : b) x /= p;
  const double half_det = determinant(b) / 2.0;
  const double phi = std::acos(std::clamp(half_det, -1.0, 1.0)) / 3.0;
  const double largest = q + 2.0 * p * std::cos(phi);
  const double smallest = q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
  return {smallest, trace - largest - smallest, largest};
}

std::array<int, 3> fixed_row(const IndexOp& m) {
  // The rows of m - I span the plane normal to the fixed row (in the dual sense): their cross
  // product is the row, for the first pair that is not parallel.
  std::array<std::array<long, 3>, 3> rows{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rows[i][j] = m[3 * i + j] - (i == j ? 1 : 0);
  }
  for (int a = 0; a < 3; ++a) {
    for (int b = a + 1; b < 3; ++b) {
      const std::array<long, 3>& p = rows[a];
      const std::array<long, 3>& q = rows[b];
      std::array<long, 3> v = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                               p[0] * q[1] - p[1] * q[0]};
      long g = std::gcd(std::gcd(std::labs(v[0]), std::labs(v[1])), std::labs(v[2]));
      if (g == 0) continue;
      for (long& x : v) x /= g;
      const long first = v[0] != 0 ? v[0] : v[1] != 0 ? v[1] : v[2];
      if (first < 0) {
        for (long& x : v) x = -x;
      }
      return {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])};
    }
  }
  return {0, 0, 0};
}

namespace {

// The row that T = numerators / denominator keeps: that of numerators - (denominator - 1) I,
// whose difference from I is numerators - denominator I, a multiple of T - I.
std::array<double, 3> kept_row(const IndexOp& numerators, int denominator) {
  IndexOp shifted = numerators;
  for (std::size_t i = 0; i < 3; ++i) shifted[4 * i] -= denominator - 1;
  const std::array<int, 3> row = fixed_row(shifted);
  return {double(row[0]), double(row[1]), double(row[2])};
}

}  // namespace

// The twofold: Le Page 1982, J. Appl. Cryst. 15, 255-259; Nespolo & Ferraris 2004, Acta Cryst.
// A60, 89-95. A higher rotation: with M = R S (S symmetric, R the nearest rotation) the angle
// between M v and R v is that between S v and v, whose largest value over v is
// asin((s_max - s_min) / (s_max + s_min)) over the singular values s of M (Kantorovich 1948,
// Uspekhi Mat. Nauk 3, 89-185, on the extreme values of cos(v, S v)).
double obliquity_deg(const IndexOp& numerators, int denominator, int order,
                     const RealMatrix& direct, const RealMatrix& reciprocal) {
  if (order == 2) {
    const std::array<double, 3> h = kept_row(numerators, denominator);
    const std::array<double, 3> u = kept_row(transposed(numerators), denominator);
    const std::array<double, 3> zero{};
    if (h == zero || u == zero) return 180.0;
    return row_angle_deg(direct, reciprocal, u, h);
  }
  RealMatrix t{};
  for (std::size_t e = 0; e < 9; ++e) t[e] = double(numerators[e]) / double(denominator);
  const RealMatrix b = cartesian_basis(reciprocal);
  const RealMatrix m = product<double>(product<double>(b, t), inverse(b));
  const std::array<double, 3> squares = symmetric_eigenvalues(product<double>(transposed(m), m));
  const double smallest = std::sqrt(std::max(squares[0], 0.0));
  const double largest = std::sqrt(std::max(squares[2], 0.0));
  return std::asin(std::clamp((largest - smallest) / (largest + smallest), 0.0, 1.0)) *
         kDegreesPerRadianExact;
}

}  // namespace velsa
