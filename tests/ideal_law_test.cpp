// Ideal forms of twin laws: the simple fractions a listed matrix stands for, offered only when
// exact for the element tried and within a few degrees of the listed operation.
#include "laws/ideal_law.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/metric.hpp"
#include "test_support.hpp"

namespace velsa {
namespace {

using test::recip_metric_of;
using test::rows;

std::vector<ReflectionRow> reflections_up_to(int largest) {
  std::vector<ReflectionRow> rows;
  for (int h = -largest; h <= largest; h += 3) {
    for (int k = -largest; k <= largest; k += 3) {
      for (int l = -largest; l <= largest; l += 3) {
        rows.push_back(
            {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l), 1, 1, 1});
      }
    }
  }
  return rows;
}

TEST(IdealLaw, SimpleFractionsWhenExactAndWithinAFewDegrees) {
  // Monoclinic, c cos(beta) = -a/4: the twofold about a maps half the nodes onto nodes.
  const float beta = static_cast<float>(std::acos(-10.0 / (4.0 * 12.0)) * 57.29577951308232);
  const Mat3 monoclinic = recip_metric_of({10, 11, 12, 90, beta, 90});
  const auto reflections = reflections_up_to(20);
  const auto half =
      idealise(rows({-1, 0, 0}, {0, -1, 0}, {0.5004f, 0, 1}), reflections, monoclinic, 180.0f, 1);
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->denominator, 2);
  EXPECT_EQ(half->twin_index, 2);
  EXPECT_NEAR(half->misfit_deg, 0.0, 0.01);  // an exact twofold of this cell
  EXPECT_FALSE(half->integral());

  // Orthorhombic with a close to b: the twofold about [110] is integral, slightly oblique.
  const Mat3 pseudo_tetragonal = recip_metric_of({10.0f, 10.05f, 7, 90, 90, 90});
  const auto swap = idealise(rows({0.001f, 0.999f, 0}, {1.001f, -0.001f, 0}, {0, 0, -1}),
                             reflections, pseudo_tetragonal, 180.0f, 1);
  ASSERT_TRUE(swap.has_value());
  EXPECT_TRUE(swap->integral());
  EXPECT_EQ(swap->twin_index, 1);
  EXPECT_EQ(integral_twin_instruction(*swap), "TWIN 0 1 0 1 0 0 0 0 -1");
  EXPECT_GT(swap->misfit_deg, 0.1);  // arctan of 0.05 / 10 about, in degrees: 0.29
  EXPECT_LT(swap->misfit_deg, 0.4);

  // A thirds law: one node in three.
  const auto third = idealise(rows({-1, 0, 0}, {0, -1, 0}, {0.3333f, 0, 1}), reflections,
                              recip_metric_of({10, 11, 12, 90, 95, 90}), 180.0f, 1);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->denominator, 3);
  EXPECT_EQ(third->twin_index, 3);
}

TEST(IdealLaw, TheNearestExactRoundingWithinAFewDegreesOrNothing) {
  const Mat3 large = recip_metric_of({21, 23, 25, 90, 90, 90});
  const auto reflections = reflections_up_to(30);
  // -0.5356 is offered as -1/2 however far that moves reflections of order 30 (0.04 1/A): the
  // fit of the data decides between the two matrices.
  const auto offered =
      idealise(rows({-1, 0, 0}, {0, -1, 0}, {-0.5356f, 0, 1}), reflections, large, 180.0f, 1);
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ(offered->denominator, 2);
  // 0.45 rounds to 0, a twofold of the cell itself, but some 20 degrees from the listed
  // operation: passed over for the nearer 1/2.
  const auto near_half =
      idealise(rows({-1, 0, 0}, {0, -1, 0}, {0.45f, 0, 1}), reflections, large, 180.0f, 1);
  ASSERT_TRUE(near_half.has_value());
  EXPECT_EQ(near_half->denominator, 2);
  // With c* three times a*, 0.59 is near no simple fraction: 1/2 and 2/3 lie more than six
  // degrees away.
  EXPECT_FALSE(idealise(rows({-1, 0, 0}, {0, -1, 0}, {0.59f, 0, 1}), reflections,
                        recip_metric_of({25, 23, 8, 90, 90, 90}), 180.0f, 1)
                   .has_value());
  // A rounding that is no twofold: (T_ideal)^2 is not the identity.
  EXPECT_FALSE(
      idealise(rows({1, 1, 0}, {0, 1, 0}, {0, 0, 1}), reflections, large, 180.0f, 1).has_value());
  // A rotation tried as a roto-inversion: the determinant has the wrong sign.
  EXPECT_FALSE(idealise(rows({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}), reflections, large, 180.0f, -1)
                   .has_value());
  // The same matrix negated is a mirror, the roto-inversion of the twofold.
  EXPECT_TRUE(
      idealise(rows({1, 0, 0}, {0, 1, 0}, {0, 0, -1}), reflections, large, 180.0f, -1).has_value());
  // No crystallographic order: 37 degrees.
  EXPECT_FALSE(
      idealise(rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), reflections, large, 37.0f, 1).has_value());
}

TEST(IdealLaw, FourfoldInAPseudoTetragonalCellHasAMisfit) {
  const auto reflections = reflections_up_to(6);
  const auto exact = idealise(rows({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), reflections,
                              recip_metric_of({10, 10, 7, 90, 90, 90}), 90.0f, 1);
  ASSERT_TRUE(exact.has_value());
  EXPECT_NEAR(exact->misfit_deg, 0.0, 1e-4);
  const auto near = idealise(rows({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), reflections,
                             recip_metric_of({10, 10.1f, 7, 90, 90, 90}), 90.0f, 1);
  ASSERT_TRUE(near.has_value());
  // The fourfold stretches b* onto a* by b / a and a* onto b* by a / b: singular values 1.01
  // and 1 / 1.01, a misfit of asin((1.01 - 1 / 1.01) / (1.01 + 1 / 1.01)).
  const double r = 10.1 / 10.0;
  EXPECT_NEAR(near->misfit_deg, std::asin((r - 1 / r) / (r + 1 / r)) * 57.29577951308232, 1e-3);
}

// The ideal form must put the outliers' partners as near their nodes as the found matrix does.
TEST(IdealLaw, CheckedAgainstTheOutliersNodes) {
  const Mat3 metric = recip_metric_of({7.9f, 10.2f, 9.8f, 90, 107.06f, 90});
  const auto reflections = reflections_up_to(9);
  // A non-merohedral twofold, h' = -h, l' = 0.728 h + l: the outliers are the rows whose
  // partners lie near nodes (h = 4: 2.912; h = 7: 5.096; h = 11: 8.008).
  const Mat3 found = rows({-1, 0, 0}, {0, -1, 0}, {0.728f, 0, 1});
  const std::vector<std::array<float, 3>> outliers = {
      {4, 1, 2}, {4, 2, -3}, {7, 0, 1}, {7, 3, -2}, {11, 1, 0}, {11, 0, -4}, {0, 2, 3}, {2, 1, 1}};
  const std::vector<double> radii = {0.002, 0.01, 0.02};
  const auto ideal = idealise(found, reflections, metric, 180.0f, 1);
  ASSERT_TRUE(ideal.has_value());
  EXPECT_EQ(ideal->denominator, 3);  // 2/3
  const IdealCheck refused = check_ideal(found, *ideal, reflections, outliers, metric, radii);
  EXPECT_FALSE(refused.maps_as_found());
  EXPECT_EQ(refused.outliers_within, 7);  // (2 1 1) misses by 0.46 in l: beyond every radius
  EXPECT_GT(refused.ideal_miss, 3 * refused.tolerance);
  EXPECT_NE(refused_ideal_reason(*ideal, refused, "the refined matrix")
                .find("its ideal form (-1 0 0 / 0 -1 0 / 2/3 0 1) puts the outliers' partners"),
            std::string::npos);
  // Refined on those outliers (least squares of the index misses), the matrix keeps their nodes.
  const auto refined = refine_on_outliers(found, outliers, metric, radii.back());
  ASSERT_TRUE(refined.has_value());
  const IdealCheck after = check_ideal(*refined, *ideal, reflections, outliers, metric, radii);
  EXPECT_EQ(after.outliers_within, 7);
  EXPECT_LT(after.found_miss, 2 * refused.found_miss);
  // Too few outliers to refine on.
  EXPECT_FALSE(refine_on_outliers(found, {{4, 1, 2}, {7, 0, 1}}, metric, radii.back()));

  // A pseudo-merohedral twofold 0.3 degrees oblique: the found matrix misses by the obliquity
  // times |h|, the integral ideal form hits the nodes.
  const Mat3 tetragonal = recip_metric_of({10.0f, 10.05f, 7, 90, 90, 90});
  const Mat3 oblique = rows({0.001f, 0.999f, 0}, {1.001f, -0.001f, 0}, {0, 0, -1});
  const auto swap = idealise(oblique, reflections, tetragonal, 180.0f, 1);
  ASSERT_TRUE(swap.has_value());
  const IdealCheck kept = check_ideal(oblique, *swap, reflections,
                                      {{8, 1, 2}, {3, 9, 1}, {5, 5, 4}}, tetragonal, radii);
  EXPECT_TRUE(kept.maps_as_found());
  EXPECT_EQ(kept.ideal_miss, 0.0);
}

}  // namespace
}  // namespace velsa
