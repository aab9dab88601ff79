// A cell of a protein's size: its nodes lie so close together that nearly every direction
// passes the figure-of-merit limit by chance. The figure of merit chance gives is stated, the
// laws of lowest figure of merit are fitted as far as the rows allow, the rest are listed as
// not fitted, and the conclusion says so.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/summary.hpp"
#include "e2e_support.hpp"
#include "geometry/metric.hpp"
#include "report/hklf5.hpp"
#include "scoring/chance.hpp"
#include "scoring/merit.hpp"
#include "twin_generator.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;

// The median of many random test sets, drawn otherwise than the program draws them, in cells
// from a small molecule's to a protein's: within 2 % (the median of 1000 sets has a standard
// error below 1 %).
TEST(LargeCell, ChanceFigureOfMeritIsTheMedianOfRandomIndices) {
  struct Case {
    std::array<float, 6> cell;
  };
  const Case cases[] = {
      {{10.0f, 10.0f, 10.0f, 90.0f, 90.0f, 90.0f}},
      {{41.2f, 37.1f, 45.2f, 90.0f, 103.7f, 90.0f}},
      {{106.3f, 113.4f, 120.5f, 90.0f, 90.0f, 90.0f}},
      {{10.0f, 10.0f, 150.0f, 90.0f, 90.0f, 90.0f}},
  };
  std::uint32_t state = 12345;  // a linear congruential generator: other numbers than the program's
  auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (const Case& c : cases) {
    Mat3 direct, recip;
    float volume;
    GTENS(c.cell, direct, recip, volume);
    std::vector<float> foms(4001);
    for (float& fom : foms) {
      Mat3x30 transformed;
      for (float& index : transformed.e) index = 20.0f * uniform() - 10.0f;
      fom = figure_of_merit_only(transformed, recip);
    }
    std::nth_element(foms.begin(), foms.begin() + 2000, foms.end());
    EXPECT_NEAR(chance_figure_of_merit(recip), foms[2000], 0.02 * foms[2000]) << c.cell[0];
  }
}

// A twofold twin of a 106 x 113 x 120 A cell: every one of the 12 674 candidates passes the
// limit. The true law is found and refined; the search's candidates lie where random indices
// do; the laws fitted are those whose best candidates have the lowest figures of merit, as
// many as the rows allow.
TEST(LargeCell, ATwinIsFoundAmongCandidatesAtTheLevelOfChance) {
  synth::TwinRecipe recipe;
  recipe.cell = {106.3, 113.4, 120.5, 90.0, 90.0, 90.0};
  recipe.d_min = 4.0;
  recipe.axis = {1, 0, 0};
  recipe.twin_fraction = 0.3;
  TempDir dir;
  dir.write("x.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
  const RunResult result = dir.run({"x.fcf", "--json", "x.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json json = nlohmann::json::parse(dir.read("x.json"));
  EXPECT_EQ(json.at("verdict"), "twinned") << result.out;
  ASSERT_FALSE(json.at("twin_model").is_null());
  EXPECT_NEAR(json.at("twin_model").at("fractions")[0].get<double>(), 0.3, 0.02);

  const double chance = json.at("chance_fom").get<double>();
  EXPECT_NE(result.out.find("Chance            random test sets give a figure of merit of " +
                            std::to_string(chance).substr(0, 4)),
            std::string::npos)
      << result.out;
  std::vector<double> listed;
  std::map<long, double> best_of_law;  // each law's lowest figure of merit among its candidates
  for (const nlohmann::json& candidate : json.at("candidates")) {
    const double fom = candidate.at("fom").get<double>();
    listed.push_back(fom);
    const long law = candidate.at("law").get<long>();
    best_of_law[law] = best_of_law.count(law) ? std::min(best_of_law[law], fom) : fom;
  }
  ASSERT_EQ(listed.size(), 12674u);
  std::nth_element(listed.begin(), listed.begin() + listed.size() / 2, listed.end());
  EXPECT_NEAR(listed[listed.size() / 2], chance, 0.1 * chance);

  const long rows = json.at("rows_scored").get<long>();
  long twin_laws = 0, not_fitted = 0;
  double highest_fitted = 0.0, lowest_not_fitted = 1e9;
  for (const nlohmann::json& law : json.at("laws")) {
    if (law.at("crystal_symmetry").get<bool>()) continue;
    ++twin_laws;
    // The law's best candidate (the fit may have kept another candidate's matrix).
    const double fom = best_of_law.at(law.at("law").get<long>());
    if (law.at("verdict") == "not fitted") {
      ++not_fitted;
      lowest_not_fitted = std::min(lowest_not_fitted, fom);
      EXPECT_TRUE(law.at("twin_fraction").is_null());
    } else {
      highest_fitted = std::max(highest_fitted, fom);
    }
  }
  EXPECT_EQ(twin_laws - not_fitted, static_cast<long>(laws_fitted(static_cast<std::size_t>(rows))));
  EXPECT_GT(not_fitted, 1000);
  EXPECT_LE(highest_fitted, lowest_not_fitted);
}

// The conclusion with laws left unfitted: "not twinned" covers the laws fitted and names the
// others, beside what chance gives; a twin found among the fitted laws stands; --law N of a law
// not fitted is refused.
TEST(LargeCell, LawsLeftUnfittedQualifyTheConclusion) {
  struct Case {
    const char* name;
    bool twin;
    const char* verdict;
    const char* says;
  };
  const Case cases[] = {
      {"no twin among the laws fitted", false, "not twinned",
       "meets the criteria for a twin (the 100 twin laws whose best candidates have the lowest "
       "figures of merit fitted; 1 "
       "more, from 2.00 up, not fitted: random indices give a figure of merit of 3.30 in this "
       "cell)"},
      {"a twin among those fitted", true, "twinned", "explains the outliers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Summary summary;
    summary.tally.rows_scored = 500000;
    summary.tally.filled_slots = 30;
    summary.test_score[0] = 20.0f;
    summary.chance_fom = 3.3f;
    ReportedCandidate candidate{};
    candidate.axis = {1.0f, 0.0f, 0.0f};
    candidate.axis_kind = AxisKind::Direct;
    for (int n = 0; n < 101; ++n) {
      candidate.fom = n == 100 ? 2.0f : 1.0f;
      summary.candidates.push_back(candidate);
      LawRecord law;
      law.law.best = static_cast<std::size_t>(n);
      law.law.members = {static_cast<std::size_t>(n)};
      law.judgement.verdict = n == 100 ? Verdict::NotFitted : Verdict::NotSignificant;
      summary.laws.push_back(law);
    }
    if (c.twin) {
      summary.laws[0].judgement.verdict = Verdict::Twin;
      summary.model.laws = {0};
      summary.model.fractions = {0.3};
      summary.model.fraction_sus = {0.001};
    }
    const Conclusion conclusion = decide(summary);
    EXPECT_EQ(outcome_text(conclusion.outcome), c.verdict) << conclusion.reason;
    EXPECT_NE(conclusion.reason.find(c.says), std::string::npos) << conclusion.reason;
    // A law that was not fitted has no radius to write an HKLF 5 file with: refused.
    std::ostringstream out, err;
    Messages messages(out, err);
    try {
      hklf5_laws(summary, 101, messages);
      ADD_FAILURE() << "--law 101 was not refused";
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.status(), kExitUsage);
      EXPECT_NE(std::string(stop.what())
                    .find("law 101 (--law 101) was not fitted (beyond the 100 twin laws fitted "
                          "against 500000 rows"),
                std::string::npos)
          << stop.what();
    }
  }
}

}  // namespace
}  // namespace velsa
