// The matrix of a rotation about a lattice direction, acting on reflection indices.
#pragma once

#include "geometry/matrix.hpp"

namespace velsa {

// How an axis [u v w] is read: as the direct-lattice direction u a + v b + w c, or as the
// reciprocal-lattice direction u a* + v b* + w c*. The characters are the listing's own.
enum class AxisKind : char { Direct = 'd', Reciprocal = 'r' };

// Each axis is tried as a direct and then as a reciprocal direction.
inline constexpr AxisKind kAxisKinds[] = {AxisKind::Direct, AxisKind::Reciprocal};

// The rotation by `angle_rad` about `axis` (u, v, w), taken as the direct-lattice direction
// u a + v b + w c or as the reciprocal-lattice direction u a* + v b* + w c*, by `axis_kind`.
// `twin_matrix` maps indices as h' = T h.
void ROTATION_MATRIX(float angle_rad, const Vec3& axis, AxisKind axis_kind,
                     const Mat3& direct_metric, const Mat3& recip_metric, Mat3& twin_matrix,
                     const Tensor3& perm_tensor);

// Rodrigues' formula (Rodrigues 1840, J. Math. Pures Appl. 5, 380-440) in lattice components
// for the unit axis with direct components l and reciprocal components m, the cross product
// taken with the permutation tensor V eps(i, j, k) and the metric (Sands 1982, Vectors and
// Tensors in Crystallography, Addison-Wesley, ch. 4), transposed so that it acts on indices.
void EQN442(float angle_rad, const Vec3& l, const Vec3& m, const Tensor3& perm_tensor,
            const Mat3& recip_metric, Mat3& r);

}  // namespace velsa
