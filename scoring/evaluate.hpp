// APPLY_M: one candidate matrix applied to the test set, scored, and written to the listing
// when its figure of merit is below the limit.
#pragma once

#include <ostream>

#include "geometry/matrix.hpp"

namespace velsa {

void APPLY_M(const Mat3& twin_matrix, const Vec3& axis, const Mat3x30& test_hkl, float fom_limit,
             float angle_deg, int sense, const Mat3& recip_metric, char axis_kind,
             std::ostream& listing);

}  // namespace velsa
