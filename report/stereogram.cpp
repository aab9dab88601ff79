// Axes for the stereographic projection.
#include "report/stereogram.hpp"

#include <cmath>
#include <numbers>
#include <numeric>

#include "laws/matrix33.hpp"
#include "laws/unit_cell.hpp"  // for cell_cosines

namespace velsa {
namespace {

using Basis = RealMatrix;  // the basis vectors as columns

// The direct basis a, b, c as columns: a along x, b in the x-y plane, so that z is along c*.
Basis direct_basis(const std::array<float, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const auto [ca, cb, cg] =
      cell_cosines({cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]});
  const double sg = std::sin(cell[5] * kRadiansPerDegreeExact);
  const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
  const double cz = std::sqrt(std::max(c * c - cx * cx - cy * cy, 0.0));
  return {a, b * cg, cx, 0, b * sg, cy, 0, 0, cz};
}

// The reciprocal basis a*, b*, c* as columns: the inverse transpose of the direct one.
Basis reciprocal_basis(const Basis& m) { return transposed(inverse(m)); }

}  // namespace

std::vector<RotationAxis> rotation_axes(const LaueGroup& laue) {
  std::vector<RotationAxis> found;
  for (const IndexOp& op : laue.ops) {
    const int det = determinant(op);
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

StereoFrame::StereoFrame(const std::array<float, 6>& cell)
    : direct_(direct_basis(cell)), reciprocal_(reciprocal_basis(direct_)) {}

std::array<double, 2> StereoFrame::point(const Vec3& axis, AxisKind kind) const {
  const Basis& basis = kind == AxisKind::Direct ? direct_ : reciprocal_;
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
