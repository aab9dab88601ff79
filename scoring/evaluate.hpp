// APPLY_M: one candidate matrix applied to the test set, scored, and written to the listing
// when its figure of merit is below the limit.
#pragma once

#include <ostream>
#include <vector>

#include "geometry/matrix.hpp"
#include "geometry/rotation.hpp"
#include "reflections/test_set.hpp"

namespace velsa {

// A candidate that went to the listing, as the listing shows it.
struct ReportedCandidate {
  Vec3 axis;
  AxisKind axis_kind;
  Mat3 twin_matrix;
  float fom;
  float fom_no_omissions;
  int n_omitted;
};
using CandidateLog = std::vector<ReportedCandidate>;

// Every candidate tried, with its figure of merit whether or not below the limit: what the
// picture of the tested axes draws.
struct AxisMerit {
  Vec3 axis;
  AxisKind kind;
  float fom;
};

// `log`, when given, receives every reported candidate as well; `merit`, when given, the
// candidate's figure of merit even when it is not reported.
void APPLY_M(const Mat3& twin_matrix, const Vec3& axis, const Mat3x30& test_hkl, float fom_limit,
             float angle_deg, int sense, const Mat3& recip_metric, AxisKind axis_kind,
             std::ostream& listing, CandidateLog* log = nullptr, float* merit = nullptr);

}  // namespace velsa
