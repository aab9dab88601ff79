// The cell in double precision for the analysis: degrees to radians, the direct and the
// reciprocal metric, the Cartesian basis of reciprocal space and the angle between a direct and a
// reciprocal row. The listing keeps its own 32-bit metric (geometry/metric.hpp).
#pragma once

#include <algorithm>  // for max, min
#include <array>
#include <cmath>    // for acos, cos, isfinite, sqrt
#include <numbers>  // for pi
#include <stdexcept>

#include "laws/matrix33.hpp"

namespace velsa {

// Degrees and radians in double (the listing divides by its float 57.29578f).
inline constexpr double kRadiansPerDegreeExact = std::numbers::pi / 180.0;
inline constexpr double kDegreesPerRadianExact = 180.0 / std::numbers::pi;

// The cosines of alpha, beta, gamma of a cell (a b c, alpha beta gamma in degrees).
inline std::array<double, 3> cell_cosines(const std::array<double, 6>& cell) {
  return {std::cos(cell[3] * kRadiansPerDegreeExact), std::cos(cell[4] * kRadiansPerDegreeExact),
          std::cos(cell[5] * kRadiansPerDegreeExact)};
}

// The direct metric G of a cell, row by row: G_ij = a_i . a_j.
inline RealMatrix direct_metric(const std::array<double, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const auto [ca, cb, cg] = cell_cosines(cell);
  return {a * a, a * b * cg, a * c * cb, a * b * cg, b * b, b * c * ca, a * c * cb, b * c * ca, c * c};
}

// The reciprocal metric G* = G^-1.
inline RealMatrix reciprocal_metric(const std::array<double, 6>& cell) {
  return inverse(direct_metric(cell));
}

// The direct metric G and the reciprocal metric G* of a cell, row by row.
struct CellMetrics {
  RealMatrix direct{}, reciprocal{};
};

// Both metrics; throws std::invalid_argument for a degenerate cell (an edge not above 0, an angle
// not strictly between 0 and 180 degrees, a value not finite, or det G not above
// 1e-6 (a b c)^2: flat).
inline CellMetrics cell_metrics(const std::array<double, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  CellMetrics m;
  m.direct = direct_metric(cell);
  const double det = determinant(m.direct);
  bool sound = det > 1e-6 * (a * b * c) * (a * b * c);
  for (int i = 0; i < 3; ++i) sound = sound && cell[i] > 0 && cell[3 + i] > 0 && cell[3 + i] < 180;
  for (double v : cell) sound = sound && std::isfinite(v);
  if (!sound) throw std::invalid_argument("the cell is degenerate");
  m.reciprocal = inverse(m.direct);
  return m;
}

// Upper-triangular B with B^T B = g (row by row): for the reciprocal metric, Cartesian
// reciprocal vectors s = B h (the Cholesky factor of g).
inline RealMatrix cartesian_basis(const RealMatrix& g) {
  RealMatrix b{};
  b[0] = std::sqrt(g[0]);
  b[1] = g[1] / b[0];
  b[2] = g[2] / b[0];
  b[4] = std::sqrt(std::max(0.0, g[4] - b[1] * b[1]));
  b[5] = (g[5] - b[1] * b[2]) / b[4];
  b[8] = std::sqrt(std::max(0.0, g[8] - b[2] * b[2] - b[5] * b[5]));
  return b;
}

// The angle in degrees between a direct row u and a reciprocal row h of the lattice, from the
// metrics G (`direct`) and G* (`reciprocal`).
inline double row_angle_deg(const RealMatrix& direct, const RealMatrix& reciprocal,
                            const std::array<double, 3>& u, const std::array<double, 3>& h) {
  const double dot = u[0] * h[0] + u[1] * h[1] + u[2] * h[2];
  const double cosine = std::fabs(dot) / std::sqrt(form(direct, u, u) * form(reciprocal, h, h));
  return std::acos(std::min(1.0, cosine)) * 180.0 / std::numbers::pi;
}

}  // namespace velsa
