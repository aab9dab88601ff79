// The figure of merit: the 27-node search and the omission steps.
#include "scoring/merit.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/metric.hpp"
#include "test_support.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

using test::recip_metric_of;

// A deviation table whose column 1 holds `d1` (the rest 0), scored by the omission steps.
struct Omissions {
  DeviationTable table;
  float fom = -1;
  std::array<float, kMaxOmitted> steps{};
  int n_omitted = 0;
  explicit Omissions(const std::vector<float>& d1) {
    for (int i = 1; i <= kTestSize; ++i) table(i, 1) = d1[i - 1];
    omit_largest(table, fom, steps, n_omitted);
  }
  int omitted_rows() const {
    int count = 0;
    for (int i = 1; i <= kTestSize; ++i) count += table(i, 1) < 0.0f;
    return count;
  }
};

std::vector<float> zeros() { return std::vector<float>(kTestSize, 0.0f); }

TEST(FigureOfMerit, AllIntegralGivesZeroEverywhere) {
  Mat3x30 trans;
  for (int c = 1; c <= kTestSize; ++c) {
    trans(1, c) = static_cast<float>(c - 15);
    trans(2, c) = 3.0f;
    trans(3, c) = -7.0f;
  }
  float fom = -1;
  std::array<float, kMaxOmitted> steps;
  steps.fill(9.0f);
  DeviationTable table;
  int n_omitted = -1;
  FIGURE_OF_MERIT(trans, recip_metric_of({4.1f, 6.3f, 15.2f, 62, 75, 118}), fom, steps, table,
                  n_omitted);
  EXPECT_EQ(fom, 0.0f);
  EXPECT_EQ(n_omitted, 0);
  for (float step : steps) EXPECT_EQ(step, 0.0f);
  for (int i = 1; i <= kTestSize; ++i) {
    EXPECT_EQ(table(i, 1), 0.0f);
    EXPECT_EQ(table(i, 5), 0.0f);
    EXPECT_EQ(table(i, 2), trans(1, i));
    EXPECT_EQ(table(i, 4), -7.0f);
  }
}

TEST(FigureOfMerit, OmissionSteps) {
  // A mean below 0.002 at once: nothing omitted, fom is the first step.
  {
    auto d1 = zeros();
    d1[4] = 0.03f;
    const Omissions o(d1);
    EXPECT_EQ(o.n_omitted, 0);
    EXPECT_EQ(o.fom, o.steps[0]);
    EXPECT_EQ(o.fom, (0.03f / 30.0f) * 1000.0f);
    for (int k = 1; k < kMaxOmitted; ++k) EXPECT_EQ(o.steps[k], 0.0f);
  }
  // A mean of exactly 0.002 goes on: one reflection is left out.
  {
    float d = 0.06f;
    while (d / 30.0f < 0.002f) d = std::nextafter(d, 1.0f);
    while (d / 30.0f > 0.002f) d = std::nextafter(d, 0.0f);
    ASSERT_EQ(d / 30.0f, 0.002f);
    auto d1 = zeros();
    d1[7] = d;
    const Omissions o(d1);
    EXPECT_EQ(o.n_omitted, 1);
    EXPECT_LT(o.table(8, 1), 0.0f);
    EXPECT_EQ(o.steps[0], 0.002f * 1000.0f);
    EXPECT_EQ(o.fom, 0.0f);
    EXPECT_EQ(o.steps[1], 0.0f);
  }
  // m < 15 omissions: equal largest deviations go lowest position first, and fom is
  // step m + 1 with the later steps 0.
  {
    auto d1 = zeros();
    for (int position : {3, 7, 9, 20, 25}) d1[position - 1] = 0.05f;
    const Omissions o(d1);
    EXPECT_EQ(o.n_omitted, 4);
    EXPECT_EQ(o.omitted_rows(), 4);
    for (int position : {3, 7, 9, 20}) EXPECT_EQ(o.table(position, 1), -0.05f) << position;
    EXPECT_EQ(o.table(25, 1), 0.05f);
    EXPECT_EQ(o.fom, o.steps[4]);
    EXPECT_EQ(o.steps[4], (0.05f / 26.0f) * 1000.0f);
    for (int k = 5; k < kMaxOmitted; ++k) EXPECT_EQ(o.steps[k], 0.0f);
  }
  // Means that never fall below 0.002: fifteen omissions, fom the mean of the fifteen kept,
  // and the last mean is not a step.
  {
    std::vector<float> d1;
    for (int i = 1; i <= kTestSize; ++i) d1.push_back(0.1f + 0.001f * static_cast<float>(i % 7));
    const Omissions o(d1);
    EXPECT_EQ(o.n_omitted, 15);
    EXPECT_EQ(o.omitted_rows(), 15);
    float kept = 0.0f;
    for (int i = 1; i <= kTestSize; ++i) {
      if (o.table(i, 1) > 0.0f) kept = kept + o.table(i, 1);
    }
    EXPECT_NEAR(o.fom, kept / 15.0f * 1000.0f, 1e-3);
    EXPECT_GT(o.steps[14], 0.0f);
    EXPECT_NE(o.steps[14], o.fom);
    // The omitted are the fifteen largest: none kept exceeds any omitted.
    for (int i = 1; i <= kTestSize; ++i) {
      for (int j = 1; j <= kTestSize; ++j) {
        if (o.table(i, 1) > 0 && o.table(j, 1) < 0) {
          EXPECT_LE(o.table(i, 1), -o.table(j, 1));
        }
      }
    }
  }
}

TEST(FigureOfMerit, HalfwayTieInARightAngledCellTakesTheFirstNode) {
  const Mat3 gs = recip_metric_of({5, 6, 7, 90, 90, 90});
  const NearestNode n = nearest_node(2.5f, 1.0f, -4.0f, gs);
  EXPECT_EQ(nearest_whole(2.5f), 3.0f);
  EXPECT_EQ(n.node(1), 2.0f);
  EXPECT_EQ(n.node(2), 1.0f);
  EXPECT_EQ(n.node(3), -4.0f);
  EXPECT_NEAR(n.d1, 0.5f * std::sqrt(gs(1, 1)), 1e-7);
  EXPECT_EQ(n.d2, 0.0f);
}

TEST(FigureOfMerit, D2PositiveExactlyWhenANeighbourOfTheRoundedNodeIsNearer) {
  const Mat3 gs = recip_metric_of({4.1f, 6.3f, 15.2f, 62, 75, 118});
  int differing = 0;
  for (int i = 0; i < 4000; ++i) {
    const float h = -6.0f + 0.0031f * static_cast<float>(i);
    const float k = 2.0f - 0.0017f * static_cast<float>(i);
    const float l = 0.37f + 0.0023f * static_cast<float>(i);
    const NearestNode n = nearest_node(h, k, l, gs);
    const bool same = n.node(1) == nearest_whole(h) && n.node(2) == nearest_whole(k) &&
                      n.node(3) == nearest_whole(l);
    EXPECT_GE(n.d2, 0.0f);
    EXPECT_EQ(n.d2 > 0.0f, !same) << h << " " << k << " " << l;
    differing += !same;
  }
  EXPECT_GT(differing, 100);  // the skew cell does move nodes
}

}  // namespace
}  // namespace velsa
