// Where the axes lie: every tested axis with its figure of merit, the crystal's own rotation
// axes, and their stereographic projection onto the upper hemisphere of a Cartesian frame of
// the cell (x along a, z along c*, y completing a right-handed set).
#pragma once

#include <array>
#include <vector>

#include "analysis/symmetry.hpp"
#include "driver/run_state.hpp"
#include "geometry/matrix.hpp"

namespace velsa {

struct AxisMerit {
  Vec3 axis;
  char kind;  // 'd' direct, 'r' reciprocal
  float fom;  // the full figure of merit, whether or not below the limit
};

// Every axis the search tries, as a direct and as a reciprocal direction, in the order tried,
// with the figure of merit of its matrix on the test set of `state`.
std::vector<AxisMerit> every_axis_merit(const RunState& state);

// A rotation axis of the Laue group: a reciprocal-lattice direction and its order.
struct RotationAxis {
  std::array<int, 3> direction;  // h k l, smallest whole numbers
  int order;                     // 2, 3, 4 or 6
};
std::vector<RotationAxis> rotation_axes(const LaueGroup& laue);

// The point of the unit disc where the axis [u v w] (`kind` 'd') or (h k l) (`kind` 'r')
// meets the upper hemisphere, projected stereographically: (0, 0) is the pole z, along c*.
// An axis is a line: a downward direction stands for its opposite; an axis on the equator
// meets the circle twice, at this point and its opposite.
std::array<double, 2> stereographic_point(const std::array<float, 6>& cell, const Vec3& axis,
                                          char kind);

// True for a point of the circle itself: the axis lies on the equator.
inline bool on_equator(const std::array<double, 2>& point) {
  return point[0] * point[0] + point[1] * point[1] > 1.0 - 1e-9;
}

}  // namespace velsa
