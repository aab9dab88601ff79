// The matrix kit and the metric of the cell.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "geometry/matrix.hpp"
#include "geometry/metric.hpp"
#include "geometry/rotation.hpp"
#include "geometry/trig.hpp"
#include "reflections/test_set.hpp"
#include "test_support.hpp"

namespace velsa {
namespace {

using test::expect_near;
using test::rows;

// Checks the 3x3 matrix helpers and the direct and reciprocal metrics that GTENS builds from a
// cell, mostly against values that can be worked out by hand. Comparisons are exact where the
// arithmetic or the rounding is fixed and carry a small tolerance elsewhere. The product here is
// the tests' own: it multiplies a computed inverse by its source and compares the result with the
// identity. GTENS has to run before MAKE_P and ROTATION_MATRIX, which take the volume and the
// metrics it fills in.
Mat3 product(const Mat3& a, const Mat3& b) {
  Mat3 c;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      double s = 0;
      // Summing in double and rounding once on the store keeps this helper's own error well below
      // the tolerances of the identity checks.
      for (int k = 1; k <= 3; ++k) s += double(a(i, k)) * b(k, j);
      c(i, j) = static_cast<float>(s);
    }
  }
  return c;
}

const Mat3 kIdentity = rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1});

TEST(MatrixKit, DeterminantInverseAndProducts) {
  struct Case {
    Mat3 a;
    float det;
  };
  // The second matrix is singular because its first two columns are equal: 1(14 - 18) - 1(14 - 18)
  // + 5(6 - 6) = 0. All terms are small whole numbers, so exact comparison holds in float.
  const Case dets[] = {
      {kIdentity, 1.0f},
      {rows({1, 1, 5}, {2, 2, 6}, {3, 3, 7}), 0.0f},
      {rows({2, 0, 0}, {0, 3, 0}, {0, 0, 4}), 24.0f},
  };
  for (const Case& c : dets) EXPECT_EQ(DET(c.a), c.det);

  const Mat3 inv = INVMAT(rows({4, 0, 0}, {0, 9, 0}, {0, 0, 16}));
  EXPECT_EQ(inv(1, 1), 0.25f);
  EXPECT_EQ(inv(2, 2), 1.0f / 9.0f);
  EXPECT_EQ(inv(3, 3), 0.0625f);
  EXPECT_EQ(inv(1, 2), 0.0f);

  // The first index is the row.
  expect_near(INVMAT(rows({1, 2, 0}, {0, 1, 0}, {0, 0, 1})), rows({1, -2, 0}, {0, 1, 0}, {0, 0, 1}),
              0, "inverse of a shear");
  const Mat3 skew = rows({2.5f, -1.25f, 0.3f}, {0.7f, 3.1f, -2.2f}, {1.9f, 0.4f, 4.6f});
  expect_near(product(INVMAT(skew), skew), kIdentity, 2e-6, "A^-1 A");

  // A single element in row 1, column 2 tells M x from its transpose: M x gives (1, 0, 0), the
  // transpose would give all zeros. The zeros expected in y also rely on Mat3 and Vec3 starting at
  // zero.
  Mat3 m;
  m(1, 2) = 1.0f;
  Vec3 x;
  x(2) = 1.0f;
  const Vec3 y = MVMUL(m, x);
  EXPECT_EQ(y(1), 1.0f);
  EXPECT_EQ(y(2), 0.0f);
  EXPECT_EQ(y(3), 0.0f);
  EXPECT_EQ(transpose(skew)(1, 3), skew(3, 1));

  Mat3x30 h, out;
  for (int c = 1; c <= kTestSize; ++c) {
    // Every element gets its own value, such as 72 for row 2 of column 7, so a swapped row or
    // column shows.
    for (int i = 1; i <= 3; ++i) h(i, c) = static_cast<float>(c * 10 + i);
  }
  multiply(kIdentity, h, out);
  EXPECT_EQ(out.e, h.e);
  // Swaps rows 1 and 2 and negates row 3, which a multiplication by the transpose or in the wrong
  // order of rows would not hide behind an identity.
  multiply(rows({0, 1, 0}, {1, 0, 0}, {0, 0, -1}), h, out);
  for (int c = 1; c <= kTestSize; ++c) {
    EXPECT_EQ(out(1, c), h(2, c));
    EXPECT_EQ(out(2, c), h(1, c));
    EXPECT_EQ(out(3, c), -h(3, c));
  }
}

TEST(CellMetrics, WorkedCells) {
  Mat3 g, gs;
  float v = 0;
  GTENS({10, 10, 10, 90, 90, 90}, g, gs, v);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      if (i == j) {
        EXPECT_EQ(g(i, j), 100.0f);
        EXPECT_NEAR(gs(i, j), 0.01f, 1e-9);
      } else {
        EXPECT_NE(g(i, j), 0.0f);  // cos(90 deg) of a 32-bit angle is about 7.5e-8
        EXPECT_LT(std::fabs(g(i, j)), 1e-5f);
      }
    }
  }
  EXPECT_NEAR(v, 1000.0f, 1e-3);

  GTENS({5, 6, 7, 90, 120, 90}, g, gs, v);
  // g(1, 3) = 5 * 7 * cos 120 = -17.5. With sin^2 120 = 0.75, gs(1, 1) = 1 / (25 * 0.75) = 4/75,
  // and the volume is 210 * sin 120 = 105 sqrt(3).
  expect_near(g, rows({25, 0, -17.5f}, {0, 36, 0}, {-17.5f, 0, 49}), 2e-5, "G");
  expect_near(gs, rows({4.0f / 75, 0, 2.0f / 105}, {0, 1.0f / 36, 0}, {2.0f / 105, 0, 4.0f / 147}),
              1e-7, "G*");
  EXPECT_NEAR(v, 105.0 * std::sqrt(3.0), 1e-4);
}

// cos and sin of a float come from double precision, rounded once: the same bits on every
// platform. At these angles the C library's cosf gives the neighbouring float on some systems.
TEST(CellMetrics, CosineIsTheSameFloatEverywhere) {
  Mat3 g, gs;
  float v = 0;
  GTENS({10, 11, 12, 90, 76.2f, 90}, g, gs, v);
  // Float products depend on their order, so the expected value multiplies cosine, c and a in this
  // sequence.
  EXPECT_EQ(g(1, 3), 0x1.e88446p-3f * 12.0f * 10.0f);
  GTENS({10, 11, 12, 90, 90, 61.1f}, g, gs, v);
  EXPECT_EQ(g(1, 2), 0x1.eee198p-2f * 11.0f * 10.0f);
  // A rotation by 46.5 degrees about c of a cubic cell: its diagonal holds the cosine.
  GTENS({10, 10, 10, 90, 90, 90}, g, gs, v);
  Tensor3 p;
  MAKE_P(p, v);
  Mat3 t;
  ROTATION_MATRIX(46.5f / kDegreesPerRadian, Vec3{{0, 0, 1}}, AxisKind::Direct, g, gs, t, p);
  EXPECT_NEAR(t(1, 1), 0x1.607002p-1f, 2e-7f);
  EXPECT_EQ(cos_of(46.5f / kDegreesPerRadian), 0x1.607002p-1f);
}

TEST(CellMetrics, MetricTimesReciprocalIsIdentity) {
  // The last cell is nearly flat yet valid: 30 + 40 exceeds 69 by one degree.
  const std::array<float, 6> cells[] = {
      {7.2057f, 11.0792f, 41.2346f, 90, 90, 90},
      {9.5434f, 2.9127f, 11.1936f, 90, 115.832f, 90},
      {6.0155f, 6.0155f, 15.3415f, 90, 90, 120},
      {7.9492f, 8.9757f, 11.3745f, 106.974f, 91.963f, 103.456f},
      {5.0f, 5.0f, 5.0f, 80, 80, 80},
      {3, 4, 30, 30, 40, 69},
  };
  for (const auto& cell : cells) {
    Mat3 g, gs;
    float v = 0;
    GTENS(cell, g, gs, v);
    expect_near(product(g, gs), kIdentity, 1e-4, "G G*");
    EXPECT_TRUE(degenerate_cell_reason(cell).empty());
  }
}

TEST(CellMetrics, PermutationTensor) {
  Tensor3 p;
  // Even permutations of 1, 2, 3 give the volume, odd ones its negative, and a repeated index
  // gives 0.
  MAKE_P(p, 1000.0f);
  EXPECT_EQ(p(1, 2, 3), 1000.0f);
  EXPECT_EQ(p(2, 3, 1), 1000.0f);
  EXPECT_EQ(p(3, 1, 2), 1000.0f);
  EXPECT_EQ(p(2, 1, 3), -1000.0f);
  EXPECT_EQ(p(1, 3, 2), -1000.0f);
  EXPECT_EQ(p(3, 2, 1), -1000.0f);
  EXPECT_EQ(p(1, 1, 2), 0.0f);
  EXPECT_EQ(p(3, 3, 3), 0.0f);
}

TEST(CellMetrics, DegenerateCells) {
  struct Case {
    std::array<float, 6> cell;
    const char* reason_part;
  };
  // 30 + 40 = 70 puts the three axes in one plane. At 179.99 degrees the volume is not quite zero,
  // but the cell still counts as flat. The square of 1e30 exceeds what a float can hold.
  const Case cases[] = {
      {{0, 11, 12, 90, 100, 90}, "edge"},
      {{10, -1, 12, 90, 100, 90}, "edge"},
      {{10, 11, 12, 90, 180, 90}, "angle"},
      {{10, 11, 12, 0, 100, 90}, "angle"},
      {{10, 11, 12, 30, 40, 70}, "flat"},
      {{10, 11, 12, 90, 90, 179.99f}, "flat"},
      {{10, 11, 1e30f, 90, 100, 90}, "out of range"},
      {{10, 11, 12, 90, std::nanf(""), 90}, "not finite"},
  };
  for (const Case& c : cases) {
    const std::string reason = degenerate_cell_reason(c.cell);
    // An empty reason, meaning a usable cell, contains none of these words and so fails too.
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace velsa
