// Cell metrics.
#include "geometry/metric.hpp"

#include <cmath>

#include "geometry/trig.hpp"

namespace velsa {
namespace {

// Builds the direct metric from edges and angles, and derives the reciprocal metric and volume
// from it. The volume in turn scales the permutation tensor, so GTENS comes before MAKE_P. GTENS
// checks nothing itself; degenerate_cell_reason tests the same single-precision metric and has to
// pass first.
Mat3 direct_metric_of(const std::array<float, 6>& cell) {
  const float a = cell[0];
  const float b = cell[1];
  const float c = cell[2];
  const float alpha = cell[3] / kDegreesPerRadian;
  const float beta = cell[4] / kDegreesPerRadian;
  const float gamma = cell[5] / kDegreesPerRadian;
  Mat3 g;
  g(1, 1) = a * a;
  g(1, 2) = cos_of(gamma) * b * a;
  g(2, 1) = g(1, 2);
  g(1, 3) = cos_of(beta) * c * a;
  g(3, 1) = g(1, 3);
  g(2, 2) = b * b;
  g(2, 3) = cos_of(alpha) * c * b;
  g(3, 2) = g(2, 3);
  g(3, 3) = c * c;
  return g;
}

}  // namespace

void GTENS(const std::array<float, 6>& cell, Mat3& direct_metric, Mat3& recip_metric,
           float& cell_volume) {
  direct_metric = direct_metric_of(cell);
  recip_metric = INVMAT(direct_metric);
  cell_volume = std::sqrt(DET(direct_metric));
}

void MAKE_P(Tensor3& perm_tensor, float cell_volume) {
  perm_tensor = Tensor3{};
  perm_tensor(1, 2, 3) = 1.0f;
  perm_tensor(2, 3, 1) = 1.0f;
  perm_tensor(3, 1, 2) = 1.0f;
  perm_tensor(1, 3, 2) = -1.0f;
  perm_tensor(2, 1, 3) = -1.0f;
  perm_tensor(3, 2, 1) = -1.0f;
  for (float& element : perm_tensor.e) element = element * cell_volume;
}

std::string degenerate_cell_reason(const std::array<float, 6>& cell) {
  for (float value : cell) {
    if (!std::isfinite(value)) return "a value is not finite";
  }
  for (int i = 0; i < 3; ++i) {
    if (!(cell[i] > 0.0f)) return "an edge is not greater than 0";
  }
  for (int i = 3; i < 6; ++i) {
    if (!(cell[i] > 0.0f && cell[i] < 180.0f)) {
      return "an angle is not strictly between 0 and 180 degrees";
    }
  }
  const Mat3 g = direct_metric_of(cell);
  const double det_g = DET(g);
  const double abc = static_cast<double>(cell[0]) * cell[1] * cell[2];
  // Tested before flatness, because an infinite determinant would pass the comparison below and a
  // NaN would be reported as a flat cell.
  if (!std::isfinite(det_g)) return "the metric tensor is out of range";
  // Dividing det G by (abc)^2 leaves a number set by the angles alone: 1 for three right angles, 0
  // for three of 120 degrees, which each pass the range test yet span no volume. The limit
  // corresponds to V = 0.001 abc.
  if (!(det_g > 1e-6 * abc * abc)) return "the cell is flat (det G is not above 1e-6 (abc)^2)";
  return "";
}

}  // namespace velsa
