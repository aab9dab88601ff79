// Axes for the stereographic projection.
#include "analysis/stereogram.hpp"

#include <cmath>
#include <numeric>
#include <string>

#include "geometry/axes.hpp"
#include "geometry/rotation.hpp"
#include "scoring/merit.hpp"
#include "text/lines.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

using Basis = std::array<double, 9>;  // columns, row by row

// The direct basis a, b, c as columns: a along x, b in the x-y plane, so that z is along c*.
Basis direct_basis(const std::array<float, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * kRadiansPerDegree),
               cb = std::cos(cell[4] * kRadiansPerDegree);
  const double cg = std::cos(cell[5] * kRadiansPerDegree),
               sg = std::sin(cell[5] * kRadiansPerDegree);
  const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
  const double cz = std::sqrt(std::max(c * c - cx * cx - cy * cy, 0.0));
  return {a, b * cg, cx, 0, b * sg, cy, 0, 0, cz};
}

// The reciprocal basis a*, b*, c* as columns: the inverse transpose of the direct one.
Basis reciprocal_basis(const Basis& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  // Rows of the inverse are the columns of the reciprocal basis.
  const Basis inverse = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                         (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                         (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                         (m[0] * m[4] - m[1] * m[3]) / det};
  return {inverse[0], inverse[3], inverse[6], inverse[1], inverse[4],
          inverse[7], inverse[2], inverse[5], inverse[8]};
}

}  // namespace

std::vector<AxisMerit> every_axis_merit(const RunState& state) {
  std::string store;
  PLANES(store);
  TextLines axes(std::move(store));
  std::vector<AxisMerit> merits;
  Vec3 axis{};
  while (read_free(axes, {axis(1), axis(2), axis(3)}) == kReadOk) {
    for (char kind : {'d', 'r'}) {
      Mat3 twin_matrix{};
      ROTATION_MATRIX(state.angle_rad, axis, kind, state.direct_metric, state.recip_metric,
                      twin_matrix, state.perm_tensor);
      if (state.sense < 0) {
        for (float& element : twin_matrix.e) element = -element;
      }
      Mat3x30 trans_hkl;
      multiply(twin_matrix, state.test_hkl, trans_hkl);
      float fom = 0.0f;
      std::array<float, kMaxOmitted> steps;
      DeviationTable deviations;
      int omitted = 0;
      FIGURE_OF_MERIT(trans_hkl, state.recip_metric, fom, steps, deviations, omitted);
      merits.push_back({axis, kind, fom});
    }
  }
  return merits;
}

std::vector<RotationAxis> rotation_axes(const LaueGroup& laue) {
  std::vector<RotationAxis> found;
  for (const IndexOp& op : laue.ops) {
    const int det = op[0] * (op[4] * op[8] - op[5] * op[7]) -
                    op[1] * (op[3] * op[8] - op[5] * op[6]) +
                    op[2] * (op[3] * op[7] - op[4] * op[6]);
    const int trace = op[0] + op[4] + op[8];
    if (det != 1 || trace == 3) continue;  // roto-inversions and the identity
    const int order = trace == -1 ? 2 : trace == 0 ? 3 : trace == 1 ? 4 : trace == 2 ? 6 : 0;
    if (order == 0) continue;
    // The fixed direction: the cross product of two independent rows of R - I.
    const std::array<int, 9> m = {op[0] - 1, op[1], op[2], op[3],    op[4] - 1,
                                  op[5],     op[6], op[7], op[8] - 1};
    std::array<int, 3> direction{};
    for (int r = 0; r < 3 && direction == std::array<int, 3>{}; ++r) {
      for (int s = r + 1; s < 3 && direction == std::array<int, 3>{}; ++s) {
        const int* p = &m[static_cast<std::size_t>(3 * r)];
        const int* q = &m[static_cast<std::size_t>(3 * s)];
        direction = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                     p[0] * q[1] - p[1] * q[0]};
      }
    }
    const int divisor = std::gcd(std::gcd(direction[0], direction[1]), direction[2]);
    if (divisor == 0) continue;
    for (int& d : direction) d /= divisor;
    // One sign for a line: the first non-zero component positive.
    const int first = direction[0] != 0   ? direction[0]
                      : direction[1] != 0 ? direction[1]
                                          : direction[2];
    if (first < 0) {
      for (int& d : direction) d = -d;
    }
    bool known = false;
    for (RotationAxis& axis : found) {
      if (axis.direction == direction) {
        axis.order = std::max(axis.order, order);
        known = true;
      }
    }
    if (!known) found.push_back({direction, order});
  }
  return found;
}

std::array<double, 2> stereographic_point(const std::array<float, 6>& cell, const Vec3& axis,
                                          char kind) {
  const Basis direct = direct_basis(cell);
  const Basis basis = kind == 'd' ? direct : reciprocal_basis(direct);
  double v[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = basis[static_cast<std::size_t>(3 * i)] * axis(1) +
           basis[static_cast<std::size_t>(3 * i + 1)] * axis(2) +
           basis[static_cast<std::size_t>(3 * i + 2)] * axis(3);
  }
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(length > 0.0)) return {0.0, 0.0};
  double x = v[0] / length, y = v[1] / length, z = v[2] / length;
  // On the equator (within rounding of the cell's right angles) both ends are on the circle:
  // the one with y > 0, or x > 0 on the x axis, stands for the axis.
  if (std::fabs(z) < 1e-6) {
    z = 0.0;
    if (y < -1e-9 || (std::fabs(y) <= 1e-9 && x < 0.0)) {
      x = -x;
      y = -y;
    }
  } else if (z < 0.0) {
    x = -x;
    y = -y;
    z = -z;
  }
  return {x / (1.0 + z), y / (1.0 + z)};
}

}  // namespace velsa
