// Rotation matrices about lattice directions, and the candidate axes.
#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/axes.hpp"
#include "geometry/metric.hpp"
#include "geometry/rotation.hpp"
#include "test_support.hpp"
#include "text/lines.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

using test::expect_near;
using test::rows;

// Checks the matrices ROTATION_MATRIX builds for a turn about a lattice direction, and the list of
// directions PLANES writes. The rotation tests make a Metric from six cell constants, ask it for
// matrices, and compare these with worked ones or with properties a rotation keeps in any basis.
// Metric's constructor must call GTENS before MAKE_P, which takes the v that GTENS sets. The axis
// tests read the text from PLANES back, through enumerate_axes or line by line, and check its
// count, order, uniqueness and columns.
struct Metric {
  Mat3 g, gs;
  float v = 0;
  Tensor3 p;
  explicit Metric(const std::array<float, 6>& cell) {
    GTENS(cell, g, gs, v);
    MAKE_P(p, v);
  }
  Mat3 rotation(float degrees, std::array<float, 3> uvw, AxisKind kind) const {
    Vec3 axis;
    axis.e = uvw;
    Mat3 t;
    // The angle is passed in radians. The matrix multiplies columns of reciprocal components, so
    // the metric it must preserve is gs, not g.
    ROTATION_MATRIX(degrees / kDegreesPerRadian, axis, kind, g, gs, t, p);
    return t;
  }
};

TEST(Rotation, WorkedMatrices) {
  const Metric cube({1, 1, 1, 90, 90, 90});
  // The one check of the sense of turn: column (1, 0, 0) goes to (0, -1, 0). The property tests
  // below would also pass for the opposite angle, since determinant, trace, metric and axis stay
  // the same.
  expect_near(cube.rotation(90, {0, 0, 1}, AxisKind::Direct),
              rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), 1e-6, "90 about [001]");
  expect_near(cube.rotation(180, {1, 1, 0}, AxisKind::Direct),
              rows({0, 1, 0}, {1, 0, 0}, {0, 0, -1}), 1e-6, "180 about [110]");
  // With a 120 degree angle the direct and reciprocal [100] differ. The direct one has covariant
  // components G(1, 0, 0) = (9, -4.5, 0), and row 2 of its matrix gives -9 + 4.5 = -4.5, so it
  // stays fixed. The reciprocal matrix fixes (1, 0, 0) itself.
  const Metric hexagonal({3, 3, 5, 90, 90, 120});
  expect_near(hexagonal.rotation(180, {1, 0, 0}, AxisKind::Direct),
              rows({1, 0, 0}, {-1, -1, 0}, {0, 0, -1}), 1e-6, "hexagonal [100] direct");
  expect_near(hexagonal.rotation(180, {1, 0, 0}, AxisKind::Reciprocal),
              rows({1, 1, 0}, {0, -1, 0}, {0, 0, -1}), 1e-6, "hexagonal [100] reciprocal");
}

// Expands along the first row. One factor of each product is widened first, so the products and
// their differences are formed in double and add no float rounding to that already in t.
double det(const Mat3& t) {
  return double(t(1, 1)) * (double(t(2, 2)) * t(3, 3) - double(t(2, 3)) * t(3, 2)) -
         double(t(1, 2)) * (double(t(2, 1)) * t(3, 3) - double(t(2, 3)) * t(3, 1)) +
         double(t(1, 3)) * (double(t(2, 1)) * t(3, 2) - double(t(2, 2)) * t(3, 1));
}

// T^T G* T, in double.
Mat3 congruent(const Mat3& t, const Mat3& gs) {
  Mat3 r;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      double s = 0;
      for (int k = 1; k <= 3; ++k) {
        // Taking t(k, i) rather than t(i, k) is what transposes the left factor.
        for (int l = 1; l <= 3; ++l) s += double(t(k, i)) * gs(k, l) * t(l, j);
      }
      r(i, j) = static_cast<float>(s);
    }
  }
  return r;
}

std::array<double, 3> image_of(const Mat3& t, const std::array<double, 3>& x) {
  std::array<double, 3> y{};
  for (int i = 1; i <= 3; ++i) {
    // Mat3 counts its indices from 1 and the arrays from 0, hence the shifts.
    for (int j = 1; j <= 3; ++j) y[i - 1] += double(t(i, j)) * x[j - 1];
  }
  return y;
}

TEST(Rotation, PropertiesOverCellsOfEveryFamily) {
  const std::array<float, 6> cells[] = {
      {7.9492f, 8.9757f, 11.3745f, 106.974f, 91.963f, 103.456f},  // triclinic
      {4.1f, 6.3f, 15.2f, 62.0f, 75.0f, 118.0f},                  // triclinic, skew
      {9.5434f, 2.9127f, 11.1936f, 90, 115.832f, 90},             // monoclinic
      {7.2057f, 11.0792f, 41.2346f, 90, 90, 90},                  // orthorhombic
      {5.578f, 5.578f, 4.686f, 90, 90, 90},                       // tetragonal
      {6.0155f, 6.0155f, 15.3415f, 90, 90, 120},                  // hexagonal / trigonal
      {5.2f, 5.2f, 5.2f, 77.0f, 77.0f, 77.0f},                    // rhombohedral
      {5.4510f, 5.4510f, 5.4510f, 90, 90, 90},                    // cubic
  };
  const std::array<float, 3> axes[] = {{1, 0, 0},   {0, 1, 0},  {0, 0, 1},   {1, 1, 1},
                                       {-12, 1, 0}, {3, -5, 7}, {11, 12, 12}};
  // 37.5 is no symmetry angle of a lattice, so it shows that the formula holds for a general turn;
  // 0 must give the identity.
  const float angles[] = {180, 90, 120, 60, 37.5f, 0};
  for (const auto& cell : cells) {
    const Metric metric(cell);
    for (const auto& uvw : axes) {
      for (float angle : angles) {
        for (AxisKind kind : kAxisKinds) {
          const Mat3 t = metric.rotation(angle, uvw, kind);
          const std::string what = "cell " + std::to_string(cell[0]) + " axis " +
                                   std::to_string(uvw[0]) + "," + std::to_string(uvw[1]) + "," +
                                   std::to_string(uvw[2]) + " angle " + std::to_string(angle) +
                                   " kind " + static_cast<char>(kind);
          const double phi = double(angle / kDegreesPerRadian);
          // Determinant and trace do not depend on the basis, so the same values hold in oblique
          // cells: the trace is -1 for 180 degrees, 0 for 120 and 2 for 60.
          EXPECT_NEAR(det(t), 1.0, 2e-4) << what;
          EXPECT_NEAR(double(t(1, 1)) + t(2, 2) + t(3, 3), 1.0 + 2.0 * std::cos(phi), 2e-4) << what;
          // The tolerance follows the largest element of gs. In the orthorhombic cell that is
          // 1/7.2057^2, about 0.0193, while the smallest diagonal element is about 0.0006; a plain
          // 2e-4 would hide an error of a third of it.
          double scale = 0;
          for (float e : metric.gs.e) scale = std::max(scale, std::fabs(double(e)));
          expect_near(congruent(t, metric.gs), metric.gs, 2e-4 * scale, what + " T'G*T");
          // The axis stays fixed: as a reciprocal vector, or as the covariant G (u v w).
          std::array<double, 3> fixed{uvw[0], uvw[1], uvw[2]};
          if (kind == AxisKind::Direct) {
            for (int i = 1; i <= 3; ++i) {
              // Cleared because the sum below adds to it and it still holds the uvw component; the
              // sum reads uvw, so overwriting fixed is harmless.
              fixed[i - 1] = 0;
              for (int j = 1; j <= 3; ++j) fixed[i - 1] += double(metric.g(i, j)) * uvw[j - 1];
            }
          }
          const auto image = image_of(t, fixed);
          // Covariant components grow with the square of the cell edges: direct [001] in the
          // orthorhombic cell gives about 1700, so its tolerance is about 0.34.
          double norm = 0;
          for (double f : fixed) norm = std::max(norm, std::fabs(f));
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(image[i], fixed[i], 2e-4 * norm) << what;
          if (angle == 0) expect_near(t, rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1e-5, what);
        }
      }
    }
  }
}

// The length of the axis vector must cancel, which is why the candidate list can leave out
// multiples such as (2, 0, 0).
TEST(Rotation, OnlyTheDirectionCounts) {
  const Metric monoclinic({9.5434f, 2.9127f, 11.1936f, 90, 115.832f, 90});
  for (AxisKind kind : kAxisKinds) {
    expect_near(monoclinic.rotation(120, {2, 0, 0}, kind),
                monoclinic.rotation(120, {1, 0, 0}, kind), 1e-6,
                std::string("kind ") + static_cast<char>(kind));
  }
}

std::vector<std::array<int, 3>> enumerate_axes() {
  std::string store;
  PLANES(store);
  TextLines lines(store);
  std::vector<std::array<int, 3>> axes;
  float u, v, w;
  // Takes the first three numbers of each record. A record that cannot be read ends the loop as
  // the end of the text does, and then shows as a wrong count.
  while (read_free(lines, {u, v, w}) == kReadOk) {
    axes.push_back({static_cast<int>(u), static_cast<int>(v), static_cast<int>(w)});
  }
  return axes;
}

TEST(CandidateAxes, CountOrderAndNamedPositions) {
  const auto axes = enumerate_axes();
  ASSERT_EQ(axes.size(), static_cast<std::size_t>(kAxisCount));
  // One entry for each w from 0 to 12, 6337 in all, so the table must grow with kLargestIndex. At
  // w = 1 every pair of u and v is primitive: 25 x 25 = 625.
  const int per_w[] = {184, 625, 456, 544, 456, 600, 400, 616, 456, 544, 440, 616, 400};
  for (int w = 0; w <= kLargestIndex; ++w) {
    int count = 0;
    for (const auto& a : axes) count += a[2] == w;
    EXPECT_EQ(count, per_w[w]) << "w = " << w;
  }
  struct Named {
    std::size_t position;
    std::array<int, 3> uvw;
  };
  // Positions count from 1, with u running fastest, then v, then w. (0, 0, 1) follows the 184 axes
  // of w = 0 and is 313th of its layer (12 x 25 + 13), hence 497. The last is (11, 12, 12) because
  // (12, 12, 12) is not primitive.
  const Named named[] = {{1, {1, 0, 0}},   {2, {-12, 1, 0}}, {3, {-11, 1, 0}},    {14, {0, 1, 0}},
                         {497, {0, 0, 1}}, {523, {1, 1, 1}}, {6337, {11, 12, 12}}};
  for (const Named& n : named) EXPECT_EQ(axes[n.position - 1], n.uvw) << n.position;
}

TEST(CandidateAxes, OnePrimitiveRepresentativeOfEachPair) {
  const auto axes = enumerate_axes();
  std::set<std::array<int, 3>> seen(axes.begin(), axes.end());
  EXPECT_EQ(seen.size(), axes.size());
  for (const auto& a : axes) {
    // An axis and its opposite describe the same line, so one of them is enough. (0, 0, 0) is its
    // own opposite and would fail here too.
    EXPECT_FALSE(seen.count({-a[0], -a[1], -a[2]})) << a[0] << a[1] << a[2];
    EXPECT_EQ(std::gcd(std::gcd(std::abs(a[0]), std::abs(a[1])), std::abs(a[2])), 1);
  }
  const std::array<int, 3> never[] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 0},  {2, 0, 0},  {0, 0, 2},
                                      {3, 3, 0},  {2, 4, 6},  {6, 9, 12}, {11, 0, 11}};
  for (const auto& a : never) EXPECT_FALSE(seen.count(a)) << a[0] << a[1] << a[2];
  const std::array<int, 3> once[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-12, 1, 0}, {12, 11, 1}};
  for (const auto& a : once) EXPECT_TRUE(seen.count(a)) << a[0] << a[1] << a[2];
  // For w = 0 and v = 1 all 25 values of u are primitive; for w = v = 0 only u = 1 remains.
  int w0v1 = 0, w0v0 = 0;
  for (const auto& a : axes) {
    w0v1 += a[2] == 0 && a[1] == 1;
    w0v0 += a[2] == 0 && a[1] == 0;
  }
  EXPECT_EQ(w0v1, 25);
  EXPECT_EQ(w0v0, 1);
}

TEST(CandidateAxes, RecordsOf28Columns) {
  std::string store;
  PLANES(store);
  TextLines lines(store);
  std::string_view line;
  ASSERT_TRUE(lines.next_line(line));
  // The second record is the one compared, since -12 fills its four-column field up to a single
  // blank.
  ASSERT_TRUE(lines.next_line(line));
  EXPECT_EQ(line, " -12   1   0   10.00    1.00");
  TextLines every(store);
  while (every.next_line(line)) {
    // Three fields of 4 and two of 8 make 28. The length must be asserted first, as substr(12)
    // throws on a line shorter than 12.
    ASSERT_EQ(line.size(), 28u);
    ASSERT_EQ(line.substr(12), "   10.00    1.00");
  }
}

}  // namespace
}  // namespace velsa
