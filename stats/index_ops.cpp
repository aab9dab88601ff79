// Helpers on operations on reflection indices.
#include "stats/index_ops.hpp"

#include <algorithm>
#include <cmath>    // for acos, cos, fabs, sqrt
#include <numeric>  // for gcd
#include <stdexcept>
#include <string>

namespace velsa::stats_detail {

int rotation_order(const IndexOp& m) {
  IndexOp power = m;
  for (int n = 1; n <= 6; ++n) {
    if (power == kIdentityOp) return n;
    power = product<int>(power, m);
  }
  return 0;
}

Hkl fixed_row(const IndexOp& m) {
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

Metrics cell_metrics(const std::array<double, 6>& cell) {
  const double pi = std::acos(-1.0);
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * pi / 180.0), cb = std::cos(cell[4] * pi / 180.0),
               cg = std::cos(cell[5] * pi / 180.0);
  Metrics m;
  m.direct = {a * a,      a * b * cg, a * c * cb, a * b * cg, b * b,
              b * c * ca, a * c * cb, b * c * ca, c * c};
  const double det = determinant(m.direct);
  bool sound = det > 1e-6 * (a * b * c) * (a * b * c);
  for (int i = 0; i < 3; ++i) sound = sound && cell[i] > 0 && cell[3 + i] > 0 && cell[3 + i] < 180;
  for (double v : cell) sound = sound && std::isfinite(v);
  if (!sound) throw std::invalid_argument("the cell is degenerate");
  m.reciprocal = inverse(m.direct);
  return m;
}

double row_angle_deg(const Metrics& metrics, const Hkl& u, const Hkl& h) {
  const std::array<double, 3> ud = {double(u[0]), double(u[1]), double(u[2])};
  const std::array<double, 3> hd = {double(h[0]), double(h[1]), double(h[2])};
  const double dot = ud[0] * hd[0] + ud[1] * hd[1] + ud[2] * hd[2];
  const double cosine =
      std::fabs(dot) / std::sqrt(form(metrics.direct, ud, ud) * form(metrics.reciprocal, hd, hd));
  return std::acos(std::min(1.0, cosine)) * 180.0 / std::acos(-1.0);
}

RealMatrix cartesian_basis(const RealMatrix& g) {
  RealMatrix b{};
  b[0] = std::sqrt(g[0]);
  b[1] = g[1] / b[0];
  b[2] = g[2] / b[0];
  b[4] = std::sqrt(std::max(0.0, g[4] - b[1] * b[1]));
  b[5] = (g[5] - b[1] * b[2]) / b[4];
  b[8] = std::sqrt(std::max(0.0, g[8] - b[2] * b[2] - b[5] * b[5]));
  return b;
}

}  // namespace velsa::stats_detail
