// The figure of merit.
#include "scoring/merit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scoring/node_search.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// A mean deviation below this (reciprocal Angstrom) ends the omissions: a figure of merit
// of 2.0, the bound below which a candidate is flagged.
constexpr float kGoodMean = 0.002f;

}  // namespace

NearestNode nearest_node(float h, float k, float l, const Mat3& recip_metric) {
  const float rounded[3] = {nearest_whole(h), nearest_whole(k), nearest_whole(l)};
  const float transformed[3] = {h, k, l};
  // Starting from "no node yet" rather than from a fixed 100 reciprocal Angstrom chooses the
  // same node whenever one lies nearer than that, and a defined one (the nearest) otherwise.
  float best = std::numeric_limits<float>::infinity();
  int best_offset[3] = {0, 0, 0};
  float d0 = 0.0f;
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      for (int c = -1; c <= 1; ++c) {
        const int offset[3] = {a, b, c};
        Vec3 delta;
        for (int i = 1; i <= 3; ++i) {
          delta(i) = (rounded[i - 1] + static_cast<float>(offset[i - 1])) - transformed[i - 1];
        }
        const Vec3 y = MVMUL(recip_metric, delta);
        float dot = delta(1) * y(1) + delta(2) * y(2) + delta(3) * y(3);
        // Rounding can leave a tiny negative square in a very skew cell; its root is 0.
        if (dot < 0.0f) dot = 0.0f;
        const float distance = std::sqrt(dot);
        if (distance < best) {
          best = distance;
          best_offset[0] = a;
          best_offset[1] = b;
          best_offset[2] = c;
        }
        if (a == 0 && b == 0 && c == 0) d0 = distance;
      }
    }
  }
  NearestNode result;
  result.d1 = best;
  for (int i = 1; i <= 3; ++i) {
    result.node(i) = rounded[i - 1] + static_cast<float>(best_offset[i - 1]);
  }
  result.d2 = d0 - best;
  return result;
}

void omit_largest(DeviationTable& deviation_table, float& fom,
                  std::array<float, kMaxOmitted>& fom_steps, int& n_omitted) {
  std::array<float, kTestSize> kept_d1;
  for (int i = 1; i <= kTestSize; ++i) kept_d1[i - 1] = deviation_table(i, 1);

  auto kept_sum = [&] {
    float sum = 0.0f;
    for (float d : kept_d1) sum = sum + d;
    return sum;
  };
  bool stopped = false;
  for (int k = 1; k <= kMaxOmitted; ++k) {
    const float mean = kept_sum() / static_cast<float>(kTestSize - n_omitted);
    fom_steps[k - 1] = mean;
    fom = mean;
    if (mean < kGoodMean) {
      stopped = true;
      break;
    }
    ++n_omitted;
    int largest = 1;  // the lowest position among equal largest entries
    for (int j = 2; j <= kTestSize; ++j) {
      if (kept_d1[j - 1] > kept_d1[largest - 1]) largest = j;
    }
    deviation_table(largest, 1) = -deviation_table(largest, 1);
    kept_d1[largest - 1] = 0.0f;
  }
  if (!stopped) fom = kept_sum() / static_cast<float>(kTestSize - kMaxOmitted);

  fom = fom * 1000.0f;
  for (float& step : fom_steps) step = step * 1000.0f;
}

void figure_of_merit_scalar(const Mat3x30& trans_hkl, const Mat3& recip_metric, float& fom,
                            std::array<float, kMaxOmitted>& fom_steps,
                            DeviationTable& deviation_table, int& n_omitted) {
  fom_steps.fill(0.0f);
  fom = 0.0f;
  n_omitted = 0;
  for (int i = 1; i <= kTestSize; ++i) {
    const NearestNode nearest =
        nearest_node(trans_hkl(1, i), trans_hkl(2, i), trans_hkl(3, i), recip_metric);
    deviation_table(i, 1) = nearest.d1;
    for (int c = 1; c <= 3; ++c) deviation_table(i, c + 1) = nearest.node(c);
    deviation_table(i, 5) = nearest.d2;
  }
  omit_largest(deviation_table, fom, fom_steps, n_omitted);
}

namespace {

NodeSearchInput lanes_of(const Mat3x30& hkl) {
  NodeSearchInput in;
  for (int i = 1; i <= kLanes; ++i) {
    const bool reflection = i <= kTestSize;  // the padding lanes search about 0 0 0
    in.h.v[i - 1] = reflection ? hkl(1, i) : 0.0f;
    in.k.v[i - 1] = reflection ? hkl(2, i) : 0.0f;
    in.l.v[i - 1] = reflection ? hkl(3, i) : 0.0f;
  }
  return in;
}

}  // namespace

namespace {

constexpr int kKept = kTestSize - kMaxOmitted;

// The d1 of the thirty test reflections, from the widest node-search kernel.
std::array<float, kTestSize> deviations_of(const Mat3x30& trans_hkl, const Mat3& recip_metric) {
  const NodeSearchInput in = lanes_of(trans_hkl);
  const std::array<float, 9> metric = elements_by_rows(recip_metric);
  NodeSearchOutput out;
  node_search_kernel()(nullptr, metric.data(), in, out);
  std::array<float, kTestSize> d1;
  std::copy(out.d1.v, out.d1.v + kTestSize, d1.begin());
  return d1;
}

}  // namespace

float figure_of_merit_only(const Mat3x30& trans_hkl, const Mat3& recip_metric) {
  const std::array<float, kTestSize> d1 = deviations_of(trans_hkl, recip_metric);
  // The steps leave out the largest, the lowest position first among equals: reflection i
  // goes when fewer than fifteen come before it in that order. Counted without branches,
  // which the data would decide at random.
  // In whole vectors: the padding lanes (-1, below every distance) never come before.
  alignas(32) float lanes[kLanes];
  alignas(32) int position[kLanes];
  alignas(32) int before[kLanes] = {};
  for (int j = 0; j < kLanes; ++j) {
    lanes[j] = j < kTestSize ? d1[static_cast<std::size_t>(j)] : -1.0f;
    position[j] = j;
  }
  for (int j = 0; j < kTestSize; ++j) {
    const float dj = lanes[j];
    for (int i = 0; i < kLanes; ++i) {
      before[i] += (dj > lanes[i]) | ((dj == lanes[i]) & (j < position[i]));
    }
  }
  double kept_sum = 0.0;
  float sum = 0.0f;  // in position order, as the steps form it: their zeros add nothing
  for (int i = 0; i < kTestSize; ++i) {
    const float kept = before[i] >= kMaxOmitted ? lanes[i] : 0.0f;
    kept_sum += kept;
    sum = sum + kept;
  }
  // When the kept fifteen average the stopping bound or more, every step's mean does too,
  // whatever the rounding of the 32-bit sums (a few parts in a million): all fifteen steps
  // are taken, and the figure of merit is the mean of the rest. (A NaN fails the test.)
  if (kept_sum / kKept >= static_cast<double>(kGoodMean) * (1.0 + 1e-4)) {
    const float fom = sum / static_cast<float>(kKept);
    return fom * 1000.0f;
  }
  DeviationTable table;
  for (int i = 1; i <= kTestSize; ++i) table(i, 1) = d1[static_cast<std::size_t>(i - 1)];
  float fom = 0.0f;
  std::array<float, kMaxOmitted> steps{};
  int n_omitted = 0;
  omit_largest(table, fom, steps, n_omitted);
  return fom;
}

void FIGURE_OF_MERIT(const Mat3x30& trans_hkl, const Mat3& recip_metric, float& fom,
                     std::array<float, kMaxOmitted>& fom_steps, DeviationTable& deviation_table,
                     int& n_omitted) {
  fom_steps.fill(0.0f);
  fom = 0.0f;
  n_omitted = 0;

  const NodeSearchInput in = lanes_of(trans_hkl);
  const std::array<float, 9> metric = elements_by_rows(recip_metric);
  NodeSearchOutput out;
  node_search_kernel()(nullptr, metric.data(), in, out);

  for (int i = 1; i <= kTestSize; ++i) {
    const int best = static_cast<int>(out.best_offset.v[i - 1]);
    const float offset[3] = {static_cast<float>(best / 9 - 1), static_cast<float>(best / 3 % 3 - 1),
                             static_cast<float>(best % 3 - 1)};
    deviation_table(i, 1) = out.d1.v[i - 1];
    deviation_table(i, 2) = out.rounded_h.v[i - 1] + offset[0];
    deviation_table(i, 3) = out.rounded_k.v[i - 1] + offset[1];
    deviation_table(i, 4) = out.rounded_l.v[i - 1] + offset[2];
    deviation_table(i, 5) = out.d2.v[i - 1];
  }
  omit_largest(deviation_table, fom, fom_steps, n_omitted);
}

bool merit_certainly_at_least(const Mat3& twin_matrix, const Mat3x30& test_hkl,
                              const Mat3& recip_metric, float limit) {
  const NodeSearchInput in = lanes_of(test_hkl);
  const std::array<float, 9> matrix = elements_by_rows(twin_matrix);
  const std::array<float, 9> metric = elements_by_rows(recip_metric);
  NodeSearchOutput out;
  node_search_kernel()(matrix.data(), metric.data(), in, out);

  // The mean of the fifteen smallest d1 is what no kept set's mean undercuts. For any t,
  // sum(min(d1, t)) - 15 t is at most the sum of the fifteen smallest (equal at their
  // largest), so a t near the middle usually settles the question without sorting.
  const double needed = static_cast<double>(limit) / 1000.0 / (1.0 - 1e-4);  // with a margin
  double total = 0.0;
  for (int i = 0; i < kTestSize; ++i) total += out.d1.v[i];
  if (std::isnan(total)) return false;
  const double t = total / kTestSize;
  double clipped = 0.0;
  for (int i = 0; i < kTestSize; ++i) clipped += std::min(static_cast<double>(out.d1.v[i]), t);
  if ((clipped - kKept * t) / kKept >= needed) return true;

  std::array<float, kTestSize> d1;
  std::copy(out.d1.v, out.d1.v + kTestSize, d1.begin());
  std::nth_element(d1.begin(), d1.begin() + kKept - 1, d1.end());
  double smallest_sum = 0.0;
  for (int i = 0; i < kKept; ++i) smallest_sum += d1[static_cast<std::size_t>(i)];
  // The margin covers the rounding of the 32-bit sums (a few parts in a million).
  return smallest_sum / kKept >= needed;
}

}  // namespace velsa
