// Where the axes lie: the crystal's own rotation axes, and the stereographic projection of an
// axis onto the upper hemisphere of a Cartesian frame of the cell (x along a, z along c*, y
// completing a right-handed set).
#pragma once

#include <array>
#include <vector>

#include "geometry/matrix.hpp"
#include "geometry/rotation.hpp"
#include "laws/matrix33.hpp"
#include "laws/symmetry.hpp"

namespace velsa {

// A rotation axis of the Laue group: a reciprocal-lattice direction and its order.
struct RotationAxis {
  std::array<int, 3> direction;  // h k l, smallest whole numbers
  int order;                     // 2, 3, 4 or 6
};
std::vector<RotationAxis> rotation_axes(const LaueGroup& laue);

// The stereographic projection of axes onto the upper hemisphere of the cell's Cartesian frame.
class StereoFrame {
 public:
  explicit StereoFrame(const std::array<float, 6>& cell);

  // The point of the unit disc where the axis [u v w] (direct) or (h k l) (reciprocal) meets
  // the upper hemisphere: (0, 0) is the pole z, along c*. An axis is a line: a downward
  // direction stands for its opposite; an axis on the equator meets the circle twice, at this
  // point and its opposite.
  std::array<double, 2> point(const Vec3& axis, AxisKind kind) const;

 private:
  RealMatrix direct_, reciprocal_;  // the basis vectors as columns
};

// True for a point of the circle itself: the axis lies on the equator.
inline bool on_equator(const std::array<double, 2>& point) {
  return point[0] * point[0] + point[1] * point[1] > 1.0 - 1e-9;
}

}  // namespace velsa
