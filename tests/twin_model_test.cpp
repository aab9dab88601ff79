// The joint twin model, Hamilton's test and the cyclic twin instruction.
#include "analysis/twin_model.hpp"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fit/fit_rows.hpp"
#include "fit/pair_statistics.hpp"
#include "fit/significance.hpp"
#include "laws/twin_instruction.hpp"

namespace velsa {
namespace {

TEST(Significance, QuantilesOfTheNormalAndHamiltonsRatio) {
  EXPECT_NEAR(normal_quantile(0.025), 1.959964, 1e-5);
  EXPECT_NEAR(normal_quantile(0.005), 2.575829, 1e-5);
  // One parameter, 1000 degrees of freedom, 5 %: t = 1.96234, ratio sqrt(1 + t^2 / 1000).
  EXPECT_NEAR(hamilton_critical_ratio(1000, 0.05), std::sqrt(1 + 1.962339 * 1.962339 / 1000), 1e-6);
  // Few degrees of freedom ask for more: t(100) at 0.1 % is 3.3905.
  EXPECT_NEAR(hamilton_critical_ratio(100, 0.001), std::sqrt(1 + 3.390493 * 3.390493 / 100), 1e-4);
}

// The correlation that decides "model symmetry" (0.999) of pairs that share a large common
// part, where the raw sums n sum(xy) - sum(x) sum(y) lose every digit that matters.
TEST(Significance, CorrelationOfPairsWithALargeCommonPart) {
  PairStatistics close, opposite, flat;
  for (int i = 0; i < 1000; ++i) {
    const double x = 1e9 + i;
    close.add(x, x + (i % 2 == 0 ? 0.01 : -0.01));
    opposite.add(x, 1e9 - i);
    flat.add(x, 5.0);
  }
  EXPECT_GT(close.correlation(), 0.99999);
  EXPECT_NEAR(opposite.correlation(), -1.0, 1e-9);
  EXPECT_EQ(flat.correlation(), 0.0);
  EXPECT_LT(close.relative_difference(), 1e-11);
  EXPECT_EQ(PairStatistics{}.relative_difference(), 1.0);
}

// Rows Fo2 = 0.7 Fc2 + 0.3 P with noise; `echo` holds P on two rows in five (a law whose
// partners fall where the real law's do), `unrelated` a partner term of other rows.
struct Synthetic {
  std::vector<ReflectionRow> rows;
  PartnerTerm real, echo, unrelated, sparse;
};

Synthetic synthetic_twin() {
  Synthetic s;
  std::mt19937 random(7);
  std::exponential_distribution<double> intensity(1.0 / 1000.0);
  std::normal_distribution<double> noise;
  const std::size_t n = 3000;
  std::vector<double> fc2(n);
  for (double& f : fc2) f = intensity(random);
  for (std::size_t i = 0; i < n; ++i) {
    const double partner = fc2[(i * 7 + 11) % n];
    const double truth = 0.7 * fc2[i] + 0.3 * partner;
    const double sigma = 0.03 * truth + 2.0;
    ReflectionRow row;
    row.h = static_cast<float>(i);
    row.f2calc = static_cast<float>(fc2[i]);
    row.f2obs = static_cast<float>(truth + sigma * noise(random));
    row.sigma = static_cast<float>(sigma);
    s.rows.push_back(row);
    auto add = [&](PartnerTerm& term, double value) {
      term.rows.push_back(static_cast<std::uint32_t>(i));
      term.f2calc.push_back(value);
    };
    add(s.real, partner);
    if (i % 5 < 2) add(s.echo, partner * (1.0 + 0.05 * noise(random)));
    if (i % 3 == 0) add(s.unrelated, fc2[(i * 13 + 5) % n]);
    if (i < 6) add(s.sparse, partner);
  }
  return s;
}

TEST(TwinModel, TheRealLawEntersAndItsEchoIsNotSignificantBesideIt) {
  const Synthetic s = synthetic_twin();
  const std::vector<double> weights = fit_weights(s.rows);
  // The echo alone would look like a twin.
  const ModelResult echo_alone = judge_laws(s.rows, weights, {{&s.echo}});
  ASSERT_EQ(echo_alone.model.laws.size(), 1u);

  const std::vector<ModelLaw> laws = {
      {&s.echo}, {&s.real}, {&s.unrelated}, {&s.sparse}, {nullptr, Verdict::ModelSymmetry}};
  const ModelResult result = judge_laws(s.rows, weights, laws);
  ASSERT_EQ(result.model.laws, std::vector<std::size_t>{1});
  EXPECT_NEAR(result.model.fractions[0], 0.3, 0.01);
  EXPECT_GT(result.model.fraction_sus[0], 0.0);
  EXPECT_LT(result.model.r1_with, result.model.r1_without);
  EXPECT_EQ(result.judgements[0].verdict, Verdict::NotSignificant);
  EXPECT_LT(std::fabs(result.judgements[0].twin_fraction), 0.02);
  EXPECT_EQ(result.judgements[1].verdict, Verdict::Twin);
  EXPECT_EQ(result.judgements[2].verdict, Verdict::NotSignificant);
  EXPECT_EQ(result.judgements[3].verdict, Verdict::Untestable);
  EXPECT_EQ(result.judgements[4].verdict, Verdict::ModelSymmetry);
}

IdealLaw whole_law(std::array<long, 9> m) {
  IdealLaw law;
  law.numerator = m;
  return law;
}

TEST(TwinInstruction, CyclicGroupsGiveOneTwinLine) {
  const LaueGroup mmm = laue_group_of({"x, y, z", "-x, -y, z", "-x, y, -z", "x, -y, -z"});
  const LaueGroup triclinic = triclinic_laue_group();
  // Monoclinic 2/m (b unique) and the twofold about a: two components.
  const LaueGroup monoclinic = laue_group_of({"x, y, z", "-x, y, -z"});
  const auto two = cyclic_twin(monoclinic, {whole_law({1, 0, 0, 0, -1, 0, 0, 0, -1})}, {0.3});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->components, 2);
  EXPECT_EQ(twin_line(*two), "TWIN 1 0 0 0 -1 0 0 0 -1");
  EXPECT_EQ(basf_line(two->fractions), "BASF 0.300");

  // Tetragonal 4/m and the twofold about [110]: 4/mmm, two components.
  const LaueGroup four = laue_group_of({"x, y, z", "-y, x, z", "-x, -y, z", "y, -x, z"});
  const auto swap = cyclic_twin(four, {whole_law({0, 1, 0, 1, 0, 0, 0, 0, -1})}, {0.2});
  ASSERT_TRUE(swap.has_value());
  EXPECT_EQ(swap->components, 2);

  // Triclinic and the twofold about c: -1 has two cosets in 2/m.
  EXPECT_TRUE(cyclic_twin(triclinic, {whole_law({-1, 0, 0, 0, -1, 0, 0, 0, 1})}, {0.1}));

  // Triclinic with the twofolds about a and b: mmm over -1 is four cosets, not cyclic.
  EXPECT_FALSE(cyclic_twin(
      triclinic,
      {whole_law({1, 0, 0, 0, -1, 0, 0, 0, -1}), whole_law({-1, 0, 0, 0, 1, 0, 0, 0, -1})},
      {0.2, 0.15}));

  // An orthohexagonal C cell (mmm) and a twofold at 60 degrees to a: the hexagonal group has
  // three cosets, generated by a threefold of halves; the law stands for both minor domains.
  IdealLaw drilling;
  drilling.numerator = {-1, 1, 0, 3, 1, 0, 0, 0, -2};
  drilling.denominator = 2;
  const auto three = cyclic_twin(mmm, {drilling}, {0.5});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->components, 3);
  EXPECT_TRUE(twin_line(*three).ends_with(" 3")) << twin_line(*three);
  EXPECT_NE(twin_line(*three).find("0.5"), std::string::npos);
  EXPECT_EQ(basf_line(three->fractions), "BASF 0.250 0.250");
}

}  // namespace
}  // namespace velsa
