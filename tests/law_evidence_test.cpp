// What the pair statistics say about a model's laws: a model's matrix found among the candidate
// laws (modulo the Laue group, T against T^-1, off by its obliquity); the pair tests over the
// pairs a fit overlaps, on a pseudo-merohedral twin whose far reflections miss their partners'
// nodes; and the H and Britton fractions predicted for several domains, exact for two and
// against Wilson intensities drawn, mixed and merged here for four.
#include "stats/law_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/model_free.hpp"
#include "stats/index_ops.hpp"

namespace velsa::test {
namespace {

using Hkl = std::array<int, 3>;
const double kPi = std::acos(-1.0);

RealMatrix real_of(const IndexOp& m) {
  RealMatrix r{};
  for (std::size_t e = 0; e < 9; ++e) r[e] = m[e];
  return r;
}

// The operation on indices of the Cartesian rotation by `angle_deg` about `axis` (a Cartesian
// direction in the frame of the cell's reciprocal basis B, s = B h): B^-1 R B.
RealMatrix rotation_on_indices(const std::array<double, 6>& cell, std::array<double, 3> axis,
                               double angle_deg) {
  const RealMatrix b = stats_detail::cartesian_basis(stats_detail::cell_metrics(cell).reciprocal);
  const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (double& x : axis) x /= len;
  const double c = std::cos(angle_deg * kPi / 180.0), s = std::sin(angle_deg * kPi / 180.0);
  RealMatrix r{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j)
      r[3 * i + j] = (1 - c) * axis[i] * axis[j] + (i == j ? c : 0);
  }
  r[1] -= s * axis[2];
  r[2] += s * axis[1];
  r[3] += s * axis[2];
  r[5] -= s * axis[0];
  r[6] -= s * axis[1];
  r[7] += s * axis[0];
  return product<double>(product<double>(inverse(b), r), b);
}

// The Cartesian direction of the direct lattice row u: A u with A = B^-T.
std::array<double, 3> direct_direction(const std::array<double, 6>& cell, const Hkl& u) {
  const RealMatrix a = transposed(
      inverse(stats_detail::cartesian_basis(stats_detail::cell_metrics(cell).reciprocal)));
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3; ++i)
    out[i] = a[3 * i] * u[0] + a[3 * i + 1] * u[1] + a[3 * i + 2] * u[2];
  return out;
}

const std::vector<std::string> kP4 = {"x,y,z", "-y,x,z", "-x,-y,z", "y,-x,z"};

// A model's matrix against the candidate laws: the law itself, written through the Laue group
// on either side or inverted, an exact rotation off the integral matrix by a degree or by a
// pseudo-merohedral obliquity (which a tolerance per element refused), and matrices that are
// no law.
TEST(LawEvidence, MatchesAModelsLawModuloTheLaueGroup) {
  const std::array<double, 6> tetragonal = {12, 12, 14, 90, 90, 90};
  const std::array<double, 6> cubic = {10, 10, 10, 90, 90, 90};
  // Twofold about a in a cell of beta 92.5: h' = (h + 2 cos(beta) c/a l, -k, -l) is 0.2 off
  // the integral (h, -k, -l).
  const std::array<double, 6> oblique = {6.1, 10.2, 14.9, 90, 92.5, 90};
  const std::vector<std::string> p21c = {"x,y,z", "-x,y+1/2,-z+1/2"};
  const IndexOp twofold_a = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  const IndexOp fourfold_c = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const IndexOp fourfold_c_inverse = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  struct Case {
    const char* what;
    std::array<double, 6> cell;
    std::vector<std::string> symops;
    RealMatrix t;
    const char* law;  // the name of the law matched, "" for none
    double max_angle_deg;
  };
  const Case cases[] = {
      {"T", tetragonal, kP4, real_of(twofold_a), "twofold about [1 0 0]", 1e-9},
      {"g T", tetragonal, kP4, real_of(product<int>(fourfold_c, twofold_a)),
       "twofold about [1 0 0]", 1e-9},
      {"T g", tetragonal, kP4, real_of(product<int>(twofold_a, fourfold_c)),
       "twofold about [1 0 0]", 1e-9},
      // Its own class, which the candidates list beside the fourfold's.
      {"T^-1 of a fourfold, metrically cubic P1",
       cubic,
       {"x,y,z"},
       real_of(fourfold_c_inverse),
       "fourfold about [0 0 -1]",
       1e-9},
      {"a twofold a degree off a", tetragonal, kP4,
       rotation_on_indices(tetragonal, {1, std::tan(kPi / 180.0), 0}, 180), "twofold about [1 0 0]",
       2.01},
      {"the exact twofold about a, obliquity 2.5 degrees", oblique, p21c,
       rotation_on_indices(oblique, direct_direction(oblique, {1, 0, 0}), 180),
       "twofold about [1 0 0]", 5.01},
      {"a symmetry operation: no law", tetragonal, kP4, real_of({-1, 0, 0, 0, -1, 0, 0, 0, 1}), "",
       0},
      {"a twofold 10 degrees off a: no law", tetragonal, kP4,
       rotation_on_indices(tetragonal, {1, std::tan(10 * kPi / 180.0), 0}, 180), "", 0},
      {"no rotation at all", tetragonal, kP4, {1.2, 0, 0, 0, -1, 0, 0, 0, -1}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<IndexOp> laue = laue_of(point_group_on_indices(c.symops));
    const std::vector<CandidateLaw> laws = candidate_laws(c.cell, laue);
    const std::optional<LawMatch> match = match_law(laws, c.t, laue, c.cell);
    if (std::string(c.law).empty()) {
      EXPECT_FALSE(match.has_value()) << laws[match->law].name << " " << match->angle_deg;
      continue;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(laws[match->law].name, c.law);
    EXPECT_LE(match->angle_deg, c.max_angle_deg);
    EXPECT_EQ(matching_law(laws, c.t, laue, c.cell), match->law);
    // The aligned matrix lies on the candidate's as near as t lies on its member.
    double off = 0.0;
    for (std::size_t e = 0; e < 9; ++e)
      off = std::max(off, std::fabs(match->aligned[e] - laws[match->law].matrix[e]));
    double member_off = 0.0;
    for (std::size_t e = 0; e < 9; ++e)
      member_off = std::max(member_off, std::fabs(c.t[e] - match->member[e]));
    EXPECT_LE(off, member_off + 0.3) << off;
    if (c.max_angle_deg < 1e-6) {
      EXPECT_LT(off, 1e-9);
    }
  }
}

// Two domains: the prediction is the fraction itself, for the H-test and the Britton plot,
// acentric and centric; and a law that is symmetry of the domains' mixture reads 1/2.
TEST(LawEvidence, TwoDomainsPredictTheirOwnFraction) {
  const std::vector<IndexOp> laue = {kIdentityOp, kInversionOp};
  const IndexOp twofold_c = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  for (const double alpha : {0.0, 0.1, 0.3, 0.45, 0.5}) {
    SCOPED_TRACE(alpha);
    const PairPrediction p =
        predicted_pair_statistics({{kIdentityOp, 1 - alpha}, {twofold_c, alpha}}, twofold_c, laue);
    EXPECT_EQ(p.intensities, 2u);
    EXPECT_NEAR(p.mean_h2_acentric, (1 - 2 * alpha) * (1 - 2 * alpha) / 3, 1e-9);
    EXPECT_NEAR(p.mean_h2_centric, (1 - 2 * alpha) * (1 - 2 * alpha) / 2, 1e-9);
    EXPECT_NEAR(p.h_acentric, alpha, 1e-6);
    EXPECT_NEAR(p.h_centric, alpha, 1e-6);
    if (alpha < 0.5) {  // a perfect twin's plot has no rise to read
      EXPECT_NEAR(p.britton_acentric, alpha, 1e-4);
      EXPECT_NEAR(p.britton_centric, alpha, 1e-4);
    }
  }
  // Fractions are shares: 2 and 1 are 2/3 and 1/3.
  EXPECT_NEAR(
      predicted_pair_statistics({{kIdentityOp, 2}, {twofold_c, 1}}, twofold_c, laue).h_acentric,
      1.0 / 3.0, 1e-6);
  EXPECT_THROW(predicted_pair_statistics({}, twofold_c, laue), std::invalid_argument);
  EXPECT_THROW(predicted_pair_statistics({{kIdentityOp, 0}}, twofold_c, laue),
               std::invalid_argument);
  EXPECT_THROW(predicted_pair_statistics({{kIdentityOp, 1}, {{1, 1, 0, 0, 1, 0, 0, 0, 1}, 1}},
                                         twofold_c, laue),
               std::invalid_argument);
}

// Wilson intensities drawn for every reflection of a box closed under the cubic group in a
// metrically cubic P4 crystal (the Laue group 4/m, six cosets in m-3m), each observed one the
// mixture of the domains' intensities.
StatisticsInput cubic_p4_domains(const std::vector<Domain>& domains, std::uint64_t seed) {
  StatisticsInput input;
  input.cell = {10, 10, 10, 90, 90, 90};
  input.point_group = point_group_on_indices(kP4);
  const std::vector<IndexOp> laue = laue_of(input.point_group);
  std::mt19937_64 random(seed);
  std::exponential_distribution<double> exponential;
  std::map<Hkl, double> j;  // one true intensity per set of equivalents in 4/m
  const auto truth = [&](const Hkl& h) {
    const Hkl key = stats_detail::canonical(laue, h);
    const auto [it, fresh] = j.emplace(key, 0.0);
    if (fresh) it->second = exponential(random);
    return it->second;
  };
  const int m = 17;
  for (int h = -m; h <= m; ++h) {
    for (int k = -m; k <= m; ++k) {
      for (int l = -m; l <= m; ++l) {
        const Hkl v{h, k, l};
        if (v == Hkl{0, 0, 0}) continue;
        double observed = 0.0;
        for (const Domain& d : domains)
          observed += d.fraction * truth(stats_detail::apply_op(d.op, v));
        input.reflections.push_back({v, 1000.0 * observed, 1e-3});
      }
    }
  }
  return input;
}

const IndexOp kTwofold110 = {0, 1, 0, 1, 0, 0, 0, 0, -1};
const IndexOp kThreefold111 = {0, 0, 1, 1, 0, 0, 0, 1, 0};
const IndexOp kTwofold101 = {0, 0, 1, 0, -1, 0, 1, 0, 0};

// Four domains of the metrically cubic P4 crystal, merged by the statistics in 4/m: each
// candidate law's H and Britton fractions as predicted, though neither is any domain's
// fraction.
TEST(LawEvidence, PredictionAgreesWithSimulatedDomains) {
  const std::vector<Domain> domains = {
      {kIdentityOp, 0.45}, {kTwofold110, 0.25}, {kThreefold111, 0.18}, {kTwofold101, 0.12}};
  const StatisticsInput input = cubic_p4_domains(domains, 5);
  const std::vector<IndexOp> laue = laue_of(input.point_group);
  const IntensityStatistics s = intensity_statistics(input);
  ASSERT_EQ(s.laws.size(), 2u);
  for (std::size_t n = 0; n < s.laws.size(); ++n) {
    SCOPED_TRACE(s.laws[n].name);
    const LawStatistics& measured = s.law_stats[n];
    ASSERT_GT(measured.acentric_pairs, 1500u);
    const PairPrediction p = predicted_pair_statistics(domains, s.laws[n].matrix, laue);
    EXPECT_GE(p.intensities, 3u);
    const double h = predicted_h_fraction(p, measured);
    EXPECT_NEAR(measured.h_fraction, h, 4 * measured.h_fraction_su + 0.005)
        << "su " << measured.h_fraction_su;
    EXPECT_NEAR(measured.britton_fraction, predicted_britton_fraction(p, measured), 0.03);
    // No domain's fraction is what the pairs read.
    for (const Domain& d : domains) EXPECT_GT(std::fabs(h - d.fraction), 0.02) << d.fraction;
  }
}

// A twin model of two laws (three domains) beside the statistics of its data: with the
// fractions the crystal has, each law's H agrees with what the model predicts, where its own
// fraction would not; a model whose fractions are wrong still disagrees.
TEST(LawEvidence, AThreeDomainModelAgreesThroughThePrediction) {
  const double f1 = 0.3, f2 = 0.25;
  const StatisticsInput input =
      cubic_p4_domains({{kIdentityOp, 1 - f1 - f2}, {kTwofold110, f1}, {kThreefold111, f2}}, 9);
  Summary summary;
  for (std::size_t i = 0; i < 6; ++i) summary.cell[i] = static_cast<float>(input.cell[i]);
  summary.laue.ops = laue_of(input.point_group);
  summary.statistics = intensity_statistics(input);
  summary.statistics_input = input;
  for (const IndexOp& op : {kTwofold110, kThreefold111}) {
    RealMatrix t{};
    for (std::size_t e = 0; e < 9; ++e) t[e] = op[e];
    summary.candidates.push_back({Vec3{}, AxisKind::Direct, listing_matrix(t), 1.0f, 1.0f, 0});
    LawRecord law;
    law.law.best = summary.candidates.size() - 1;
    law.law.members = {law.law.best};
    summary.laws.push_back(law);
  }
  map_statistics_laws(summary);
  summary.model.laws = {0, 1};
  summary.model.fraction_sus = {0.005, 0.005};
  const EvidenceThresholds rule;
  const auto disagrees = [&](const LawEvidence& e) {
    const double difference = std::fabs(e.observed - e.predicted);
    return difference > rule.fraction_difference && difference > rule.significance * e.su;
  };
  summary.model.fractions = {f1, f2};
  bool own_fraction_disagrees = false;
  for (const LawEvidence& e : model_law_evidence(summary)) {
    SCOPED_TRACE(e.disagreement);
    ASSERT_TRUE(e.statistics_law.has_value());
    EXPECT_TRUE(e.judged);
    EXPECT_FALSE(disagrees(e)) << e.observed << " against " << e.predicted << " su " << e.su;
    const double own = summary.model.fractions[e.law];
    own_fraction_disagrees = own_fraction_disagrees || std::fabs(e.observed - own) > 0.1;
  }
  EXPECT_TRUE(own_fraction_disagrees);
  summary.model.fractions = {0.05, 0.05};
  bool any = false;
  for (const LawEvidence& e : model_law_evidence(summary)) any = any || disagrees(e);
  EXPECT_TRUE(any);
}

// A pseudo-merohedral P-1 twin, fraction 0.30, whose reflections overlap only out to where the
// exact twofold's image of h misses the node T h by more than the radius (70 % of them): the
// pairs over all reflections read less, the pairs the fit overlaps read the fraction; with no
// filter the pairs are those of intensity_statistics.
TEST(LawEvidence, PairsTheFitOverlapsReadItsFraction) {
  const std::array<double, 6> cell = {10, 12, 14, 90.6, 97, 90.4};
  StatisticsInput input;
  input.cell = cell;
  input.point_group = point_group_on_indices({"x,y,z", "-x,-y,-z"});
  const std::vector<IndexOp> laue = laue_of(input.point_group);
  const RealMatrix t = rotation_on_indices(cell, direct_direction(cell, {0, 1, 0}), 180);
  const IndexOp t_int = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  const RealMatrix metric = stats_detail::cell_metrics(cell).reciprocal;
  const auto miss = [&](const Hkl& h) {
    std::array<double, 3> d{};
    for (std::size_t i = 0; i < 3; ++i)
      d[i] = t[3 * i] * h[0] + t[3 * i + 1] * h[1] + t[3 * i + 2] * h[2] -
             (t_int[3 * i] * h[0] + t_int[3 * i + 1] * h[1] + t_int[3 * i + 2] * h[2]);
    return std::sqrt(form(metric, d, d));
  };
  // P-1 is centrosymmetric: every true intensity is centric, chi-square of one degree.
  std::mt19937_64 random(3);
  std::normal_distribution<double> normal;
  std::map<Hkl, double> j;
  const auto truth = [&](const Hkl& h) {
    const auto [it, fresh] = j.emplace(stats_detail::canonical(laue, h), 0.0);
    if (fresh) {
      const double z = normal(random);
      it->second = z * z;
    }
    return it->second;
  };
  std::vector<Hkl> all;
  std::vector<double> misses;
  for (int h = -11; h <= 11; ++h) {
    for (int k = -14; k <= 14; ++k) {
      for (int l = -16; l <= 16; ++l) {
        const Hkl v{h, k, l};
        if (v == Hkl{0, 0, 0} || stats_detail::canonical(laue, v) != v) continue;
        const std::array<double, 3> hd = {double(h), double(k), double(l)};
        if (form(metric, hd, hd) > 1.0 / (0.9 * 0.9)) continue;
        all.push_back(v);
        misses.push_back(miss(v));
      }
    }
  }
  std::vector<double> sorted = misses;
  std::sort(sorted.begin(), sorted.end());
  const double radius = sorted[sorted.size() * 7 / 10];
  const double alpha = 0.3;
  for (std::size_t n = 0; n < all.size(); ++n) {
    const double own = truth(all[n]);
    const double observed =
        misses[n] <= radius
            ? (1 - alpha) * own + alpha * truth(stats_detail::apply_op(t_int, all[n]))
            : own;
    input.reflections.push_back({all[n], 1000.0 * observed, 1e-3});
  }
  const IntensityStatistics s = intensity_statistics(input);
  const std::optional<LawMatch> match = match_law(s.laws, t, laue, cell);
  ASSERT_TRUE(match.has_value());
  const CandidateLaw& law = s.laws[match->law];
  const LawStatistics everything = law_statistics(input, law, {});
  EXPECT_EQ(everything.pairs, s.law_stats[match->law].pairs);
  EXPECT_DOUBLE_EQ(everything.h_fraction, s.law_stats[match->law].h_fraction);
  EXPECT_LT(everything.h_fraction, alpha - 0.05);

  const LawStatistics overlapped =
      law_statistics(input, law, overlapped_pairs(match->aligned, cell, radius));
  EXPECT_GT(overlapped.pairs, everything.pairs / 2);
  EXPECT_LT(overlapped.pairs, everything.pairs * 9 / 10);
  EXPECT_NEAR(overlapped.h_fraction, alpha, 0.03);
  EXPECT_NEAR(overlapped.britton_fraction, alpha, 0.03);
}

}  // namespace
}  // namespace velsa::test
