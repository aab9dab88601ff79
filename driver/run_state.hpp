// RunState: every value of the run that lives longer than one procedure call. Fixed-size
// fields only; the run driver hands them to the other procedures by reference.
#pragma once

#include <array>

#include "geometry/matrix.hpp"
#include "geometry/rotation.hpp"
#include "reflections/fcf_header.hpp"
#include "reflections/test_set.hpp"

namespace velsa {

struct RunState {
  TestScores test_score = empty_test_scores();  // score of each test slot
  std::array<char, kNameLength> fcf_name{};     // reflection file name without ".fcf"
  Mat3x30 test_hkl{};                           // h, k, l of each test slot, one column each
  AxisKind axis_kind = AxisKind::Direct;        // how the current axis is read
  int sense = 1;                                // > 0 rotation, < 0 roto-inversion
  Mat3 twin_matrix{};                           // current candidate, acting on indices
  Mat3 recip_metric{};                          // G*
  Mat3 direct_metric{};                         // G
  float cell_volume = 0.0f;                     // V, cubic Angstrom
  Tensor3 perm_tensor{};                        // V eps(i, j, k)
  float angle_rad = 0.0f;
  float angle_deg = 180.0f;
  std::array<float, 6> cell{};  // a, b, c in Angstrom; alpha, beta, gamma in degrees
  Vec3 axis{};                  // u, v, w of the current candidate axis
  float fom_limit = 5.0f;       // report a candidate below this figure of merit
};

}  // namespace velsa
