// Rotation matrices about lattice directions.
#include "geometry/rotation.hpp"

#include <cmath>

#include "geometry/trig.hpp"

namespace velsa {
namespace {

// The axis scaled to unit length with the metric `metric`.
Vec3 unit_components(const Vec3& x, const Mat3& metric) {
  const Vec3 y = MVMUL(metric, x);
  const float s = x(1) * y(1) + x(2) * y(2) + x(3) * y(3);
  const float length = std::sqrt(s);
  Vec3 unit;
  for (int i = 1; i <= 3; ++i) unit(i) = x(i) / length;
  return unit;
}

}  // namespace

void ROTATION_MATRIX(float angle_rad, const Vec3& axis, AxisKind axis_kind,
                     const Mat3& direct_metric, const Mat3& recip_metric, Mat3& twin_matrix,
                     const Tensor3& perm_tensor) {
  if (axis_kind == AxisKind::Direct) {
    const Vec3 l = unit_components(axis, direct_metric);
    const Vec3 m = MVMUL(direct_metric, l);
    EQN442(angle_rad, l, m, perm_tensor, recip_metric, twin_matrix);
  } else {
    const Vec3 m = unit_components(axis, recip_metric);
    const Vec3 l = MVMUL(recip_metric, m);
    EQN442(angle_rad, l, m, perm_tensor, recip_metric, twin_matrix);
  }
}

void EQN442(float angle_rad, const Vec3& l, const Vec3& m, const Tensor3& perm_tensor,
            const Mat3& recip_metric, Mat3& r) {
  const float cos_phi = cos_of(angle_rad);
  const float sin_phi = sin_of(angle_rad);
  Mat3 r0;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const float delta = i == j ? 1.0f : 0.0f;
      r0(i, j) = m(j) * l(i);
      r0(i, j) = r0(i, j) + cos_phi * (delta - r0(i, j));
      // The cross product n x x in reciprocal components, turned direct by G*.
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) {
        for (int p = 1; p <= 3; ++p) s = s + l(p) * perm_tensor(k, p, j) * recip_metric(i, k);
      }
      r0(i, j) = r0(i, j) + sin_phi * s;
    }
  }
  // R0 acts on direct-lattice coordinates; its transpose acts on indices.
  r = transpose(r0);
}

}  // namespace velsa
