// The figure of merit of a candidate: how far the transformed indices of the thirty test
// reflections lie from reciprocal-lattice nodes, lowered by leaving out up to fifteen of the
// largest deviations.
#pragma once

#include <array>

#include "geometry/matrix.hpp"
#include "reflections/test_set.hpp"

namespace velsa {

inline constexpr int kMaxOmitted = 15;

// Per test reflection i (row): d1 (negated when the reflection was left out), the nearest
// node's h, k, l, and d2. Distances in reciprocal Angstrom.
struct DeviationTable {
  std::array<float, kTestSize * 5> e{};
  float& operator()(int i, int column) { return e[(i - 1) + kTestSize * (column - 1)]; }
  float operator()(int i, int column) const { return e[(i - 1) + kTestSize * (column - 1)]; }
};

// fom: 1000 x the mean d1 of the reflections kept; fom_steps(k): the same with k - 1 left
// out (0 for steps not taken); n_omitted: 0 to 15. The node search runs across the thirty
// reflections in SIMD lanes.
void FIGURE_OF_MERIT(const Mat3x30& trans_hkl, const Mat3& recip_metric, float& fom,
                     std::array<float, kMaxOmitted>& fom_steps, DeviationTable& deviation_table,
                     int& n_omitted);

// The same, one reflection at a time: the straightforward form that the lanes must match
// bit for bit.
void figure_of_merit_scalar(const Mat3x30& trans_hkl, const Mat3& recip_metric, float& fom,
                            std::array<float, kMaxOmitted>& fom_steps,
                            DeviationTable& deviation_table, int& n_omitted);

// True when the figure of merit of `twin_matrix` applied to the test set is certainly not
// below `limit`: the mean of the fifteen smallest d1, which no kept set's mean undercuts,
// already reaches it. Most candidates are settled this way without the omission steps.
bool merit_certainly_at_least(const Mat3& twin_matrix, const Mat3x30& test_hkl,
                              const Mat3& recip_metric, float limit);

// The figure of merit alone, the value FIGURE_OF_MERIT gives, for the picture of every
// candidate: when the fifteen smallest deviations already average 2 or more, the fifteen
// largest are all left out and the mean of the rest is formed at once, without the steps.
float figure_of_merit_only(const Mat3x30& trans_hkl, const Mat3& recip_metric);

// The 27-node search for one transformed index triple: d1, the nearest node and d2.
struct NearestNode {
  float d1;
  Vec3 node;
  float d2;
};
NearestNode nearest_node(float h, float k, float l, const Mat3& recip_metric);

// The omission steps on a deviation table whose column 1 holds every d1.
void omit_largest(DeviationTable& deviation_table, float& fom,
                  std::array<float, kMaxOmitted>& fom_steps, int& n_omitted);

}  // namespace velsa
