// The verdict goes no further than the model's fit to its data: a model that does not describe
// the data gets "inconclusive" with the figure that shows it; damaged models are named in
// warnings; twins refined as single crystals are still judged.
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/verdict.hpp"
#include "e2e_support.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"
#include "report/hklf5.hpp"
#include "report/summary_json.hpp"
#include "report/summary_text.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;
using test::replaced;

struct HklRow {
  std::array<int, 3> hkl;
  double f2, sigma;
};

std::vector<HklRow> read_rows(const std::string& text) {
  std::vector<HklRow> rows;
  for (const std::string& line : test::split_lines(text)) {
    if (line.size() < 28) continue;
    HklRow row{
        {std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)), std::stoi(line.substr(8, 4))},
        std::stod(line.substr(12, 8)),
        std::stod(line.substr(20, 8))};
    if (row.hkl == std::array<int, 3>{0, 0, 0}) break;
    rows.push_back(row);
  }
  return rows;
}

std::string hkl_text(const std::vector<HklRow>& rows) {
  std::string text;
  char line[64];
  for (const HklRow& r : rows) {
    // F8.2 holds up to 99999.99; a larger value is written without decimals, which the
    // refinement reads with two implied ones (99000000 is 990000.00), and so does VELSA.
    std::snprintf(line, sizeof line,
                  r.f2 < 99999.995 ? "%4d%4d%4d%8.2f%8.2f\n" : "%4d%4d%4d%8.0f%8.2f\n", r.hkl[0],
                  r.hkl[1], r.hkl[2], r.f2, r.sigma);
    text += line;
  }
  return text + "   0   0   0    0.00    0.00\n";
}

TEST(VerdictModelFit, AModelThatDoesNotFitIsInconclusive) {
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  const std::vector<HklRow> rows = read_rows(test::read_file(test::test_data("model/twin4.hkl")));
  ASSERT_GT(rows.size(), 3000u);

  // Random data: the measured values dealt out to other reflections (a fixed permutation).
  std::vector<HklRow> shuffled = rows;
  for (std::size_t i = shuffled.size() - 1, seed = 12345; i > 0; --i) {
    seed = seed * 1103515245 + 12345;
    std::swap(shuffled[i].f2, shuffled[(seed >> 8) % (i + 1)].f2);
  }
  // One absurd row that the least-squares scale follows.
  std::vector<HklRow> absurd = rows;
  absurd[100].f2 = 9.9e7;
  absurd[100].sigma = 1.0;
  // A twin of two equal domains refined as a single crystal: each reflection h measured with
  // its partner -h -k l (a twofold about c, no symmetry of P-1).
  std::map<std::array<int, 3>, double> measured;
  for (const HklRow& r : rows) measured[r.hkl] = r.f2;
  std::vector<HklRow> twin;
  for (const HklRow& r : rows) {
    auto partner = measured.find({-r.hkl[0], -r.hkl[1], r.hkl[2]});
    if (partner == measured.end()) partner = measured.find({r.hkl[0], r.hkl[1], -r.hkl[2]});
    if (partner != measured.end()) twin.push_back({r.hkl, 0.5 * (r.f2 + partner->second), r.sigma});
  }

  struct Case {
    const char* what;
    std::string res;
    std::string hkl;
    const char* verdict;  // "" when any verdict but the guard's will do
    const char* reason;   // part of the verdict's reason, or ""
    const char* warning;  // part of the standard error, or ""
  };
  const Case cases[] = {
      {"the refinement as it is", res, hkl_text(rows), "not twinned", "", ""},
      {"random data", res, hkl_text(shuffled), "inconclusive",
       "the model does not describe the data: R1 0.7", ""},
      // Weighted 1 / sigma^2 (WGHT 0), the least-squares scale follows one absurd row; under
      // the refinement's own weights (aP)^2 keeps it from carrying the scale, and the model is
      // judged with one outlier.
      {"one absurd row, weights 1 / sigma^2", replaced(res, "WGHT    0.042300", "WGHT 0 !"),
       hkl_text(absurd), "inconclusive", "its scale rests on 1 row (1 5 0 (Fo2 9.9e+05, ",
       "1 row gives Fo2 without a decimal point (the first here) and 3951 rows with one"},
      {"one absurd row, the refinement's weights", res, hkl_text(absurd), "not twinned", "",
       "1 row gives Fo2 without a decimal point (the first here) and 3951 rows with one"},
      {"every atom hydrogen", replaced(res, "SFAC C H N O", "SFAC H H H H"), hkl_text(rows),
       "inconclusive", "the model was not read as it was refined: R1 0.6",
       "every atom of the model is hydrogen (46)"},
      {"the wrong lattice type", replaced(res, "LATT  1", "LATT  2"), hkl_text(rows),
       "inconclusive", "observations that its lattice centring makes absent have mean I/sigma",
       "the lattice type (LATT, or the centring of the symmetry operators) does not fit"},
      {"impossible displacements, as refined (its R1 reported): named, still judged",
       replaced(replaced(replaced(res, "11.00000    0.02761", "11.00000   -0.02761"),
                         "11.00000    0.01757", "11.00000   -0.01757"),
                "REM R1 = 0.0540", "REM R1 = 0.1190"),
       hkl_text(rows), "not twinned", "", "atoms C1 and N002 have an impossible displacement"},
      {"a twin of equal domains refined as a single crystal (its R1 reported)",
       replaced(res, "REM R1 = 0.0540", "REM R1 = 0.3500"), hkl_text(twin), "", "", ""},
      {"the same data beside the untwinned model's reported R1", res, hkl_text(twin),
       "inconclusive", "the model was not read as it was refined: R1 0.3", ""},
      {"an atom line begun with a blank (a comment): R1 far above the reported one",
       replaced(res, "\nO001", "\n O001"), hkl_text(rows), "inconclusive",
       "the model was not read as it was refined: R1 0.28", "reads as atom O001"},
      {"the same refined with TWIN: the reported R1 is the twin's, no guard",
       replaced(replaced(res, "\nO001", "\n O001"), "LATT  1\n", "LATT  1\nTWIN\n"), hkl_text(rows),
       "", "", "reads as atom O001"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.res.empty()) << c.what;
    TempDir dir;
    dir.write("t.res", c.res);
    dir.write("t.hkl", c.hkl);
    const RunResult result = dir.run({"t.res", "--json", "t.json"});
    ASSERT_EQ(result.status, 0) << c.what << ": " << result.err;
    const auto json = nlohmann::json::parse(dir.read("t.json"));
    const std::string verdict = json.at("verdict");
    if (*c.verdict != '\0') {
      EXPECT_EQ(verdict, c.verdict) << c.what << "\n" << result.out;
    }
    EXPECT_NE(result.out.find(c.reason), std::string::npos) << c.what << "\n" << result.out;
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << c.what << ": " << result.err;
    if (*c.warning == '\0') {
      EXPECT_EQ(result.err.find("warning"), std::string::npos) << c.what << ": " << result.err;
    }
    if (*c.verdict == '\0') {
      EXPECT_EQ(result.out.find("does not describe the data"), std::string::npos) << c.what << "\n"
                                                                                  << result.out;
      EXPECT_EQ(result.out.find("not read as it was refined"), std::string::npos) << c.what << "\n"
                                                                                  << result.out;
    }
  }
}

// A twin found beside a model that was not read as refined (its data twinned, its reported R1
// an untwinned refinement's): the verdict is inconclusive and nothing is handed over to paste;
// --hklf5 is refused, --law N writes its file with a warning. Without the reported R1 the same
// twin is handed over.
TEST(VerdictModelFit, NoHandOverBesideAModelThatDoesNotDescribeItsData) {
  // 30 atoms at random sites in P2(1)/c with an orthogonal cell, so that the twofold about a,
  // h' = (h, -k, -l), maps every node onto a node.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> site(0.0, 1.0);
  std::string res =
      "TITL twin\nCELL 0.71073 9.1 10.3 11.7 90 90 90\nLATT 1\nSYMM -X, 1/2+Y, 1/2-Z\n"
      "SFAC C O\nUNIT 96 24\nFVAR 1.0\n";
  for (int n = 0; n < 30; ++n) {
    char atom[96];
    std::snprintf(atom, sizeof atom, "C%d %d %.5f %.5f %.5f 11.00000 0.02500\n", n + 1,
                  n % 5 == 0 ? 2 : 1, site(random), site(random), site(random));
    res += atom;
  }
  res += "HKLF 4\nEND\n";
  const StructureModel model = read_shelx_instructions(res, "t.res");
  std::vector<std::array<int, 3>> hkl, partners;
  for (int h = 0; h <= 10; ++h) {
    for (int k = 0; k <= 11; ++k) {
      for (int l = -13; l <= 13; ++l) {
        if ((h == 0 && l < 0) || (h == 0 && k == 0 && l == 0)) continue;
        if (sin_theta_over_lambda_squared(model.cell, {h, k, l}) > 0.25 * 1.0 / 0.9) continue;
        hkl.push_back({h, k, l});
        partners.push_back({h, -k, -l});
      }
    }
  }
  const std::vector<double> f2 = structure_factors_squared(model, hkl);
  const std::vector<double> f2_partner = structure_factors_squared(model, partners);
  // Measured with errors of a fifth of each intensity: even the twin model leaves R1 near 0.1,
  // far above the 0.03 that the second case's refinement claims.
  std::normal_distribution<double> error(0.0, 1.0);
  std::vector<HklRow> rows;
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    const double twinned = 0.01 * (0.7 * f2[i] + 0.3 * f2_partner[i]);
    if (model.symmetry.empty() || twinned > 99999.0) continue;
    const double sigma = 0.5 + 0.2 * twinned;
    rows.push_back({hkl[i], twinned + sigma * error(random), sigma});
  }
  ASSERT_GT(rows.size(), 1000u);

  struct Case {
    const char* what;
    std::string res;
    bool handed_over;
  };
  const Case cases[] = {
      {"the twinned data, as they are", res, true},
      {"beside the reported R1 of an untwinned refinement",
       replaced(res, "HKLF 4", "REM R1 = 0.0300 for 1000 Fo > 4sig(Fo)\nHKLF 4"), false},
      // The refinement's own twin model, its TWIN and BASF turned into remarks, kept its R1:
      // the twin model's R1 is the one to compare, and it reaches it.
      {"beside the reported R1 of a twinned refinement",
       replaced(res, "HKLF 4",
                "REM TWIN 1 0 0 0 -1 0 0 0 -1\nREM BASF 0.3\nREM R1 = 0.0700 for 1000 Fo > "
                "4sig(Fo)\nHKLF 4"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("t.res", c.res);
    dir.write("t.hkl", hkl_text(rows));
    const RunResult result = dir.run({"t.res", "--json", "t.json", "--hklf5", "t5.hkl"});
    ASSERT_EQ(result.status, c.handed_over ? 0 : 1) << result.err;
    EXPECT_EQ(dir.exists("t5.hkl"), c.handed_over);
    if (!c.handed_over) {
      EXPECT_NE(result.err.find("no HKLF 5 file: the model was not read as it was refined"),
                std::string::npos)
          << result.err;
      EXPECT_NE(result.out.find("not handed over: the model does not describe its data"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(result.out.find("\n  BASF"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("\n  TWIN"), std::string::npos) << result.out;
      // The one law's file, asked for by number, is written, with a warning.
      const RunResult one =
          dir.run({"t.res", "--json", "t.json", "--hklf5", "t5.hkl", "--law", "1"});
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_TRUE(dir.exists("t5.hkl"));
      EXPECT_NE(one.err.find("--law 1: the model was not read as it was refined"),
                std::string::npos)
          << one.err;
      EXPECT_EQ(result.out.find("Each law"), std::string::npos) << result.out;
    }
    const auto json = nlohmann::json::parse(dir.read("t.json"));
    EXPECT_EQ(json.at("verdict"), c.handed_over ? "twinned" : "inconclusive") << result.out;
    const nlohmann::json& twin_model = json.at("twin_model");
    ASSERT_FALSE(twin_model.is_null()) << result.out;
    EXPECT_NEAR(twin_model.at("fractions")[0].get<double>(), 0.3, 0.02);
    EXPECT_EQ(twin_model.at("handed_over").get<bool>(), c.handed_over);
    EXPECT_EQ(twin_model.at("twin").is_string(), c.handed_over);
    EXPECT_EQ(twin_model.at("basf").is_string(), c.handed_over);
    EXPECT_EQ(json.at("laws")[0].at("twin").is_string(), c.handed_over);
    // The single crystal's R1 alone lies beyond both refinements' reported R1: the twin model's
    // decides.
    EXPECT_GT(json.at("computed_from_model").at("r1").get<double>(), 0.15) << result.out;
    EXPECT_LT(twin_model.at("r1_with").get<double>(), 0.14) << result.out;
  }
}

// Beside a model that does not describe its data, no law is handed over, even when none
// joined a twin model: the summary prints no law's TWIN line, the JSON gives none, and --law N
// writes its file only with a warning.
TEST(VerdictModelFit, NoLawHandedOverBesideAModelThatDoesNotFit) {
  Summary summary;
  summary.tally.rows_scored = 5000;
  summary.tally.filled_slots = 30;
  summary.test_score[0] = 20.0f;
  ModelReport report;
  report.r1 = 0.81;
  report.r1_random = 0.828;
  summary.model_report = report;
  ReportedCandidate candidate{};
  candidate.axis = {1.0f, 0.0f, 0.0f};
  candidate.axis_kind = AxisKind::Direct;
  candidate.twin_matrix = {-1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  summary.candidates = {candidate};
  LawRecord law;
  law.law.best = 0;
  law.law.members = {0};
  law.law.ideal = IdealLaw{{-1, 0, 0, 0, -1, 0, 0, 0, 1}, 1, 1, 0.0};
  law.fit.fitted = law.fit.ideal = true;
  law.judgement.verdict = Verdict::Possible;
  summary.laws = {law};
  summary.conclusion = decide(summary);
  EXPECT_EQ(summary.conclusion.outcome, Outcome::Inconclusive);
  EXPECT_NE(summary.conclusion.withheld.find("the model does not describe the data"),
            std::string::npos);
  std::ostringstream text, json, err;
  print_summary(text, summary);
  write_json(json, summary);
  EXPECT_EQ(text.str().find("TWIN"), std::string::npos) << text.str();
  EXPECT_TRUE(nlohmann::json::parse(json.str()).at("laws")[0].at("twin").is_null());
  std::ostringstream out;
  Messages messages(out, err);
  EXPECT_EQ(hklf5_laws(summary, 1, messages), std::vector<std::size_t>{0});
  EXPECT_NE(err.str().find("--law 1: the model does not describe the data"), std::string::npos)
      << err.str();
}

// The R1 a program appends after END, on indented REM lines, is the refinement's own: with it
// the guard catches a model read otherwise than refined (here NEUT added: neutron lengths
// for X-ray data), when the CIF states no R factor of its own.
TEST(VerdictModelFit, TheR1WrittenAfterEndGuardsTheVerdict) {
  const std::string cif =
      replaced(test::read_file(test::test_data("real/urea_cifvis_embedded_fcf.cif")),
               "_refine_ls_R_factor_gt             0.0261", "_refine_ls_R_factor_gt             ?");
  ASSERT_FALSE(cif.empty());
  struct Case {
    const char* what;
    std::string cif;
    const char* verdict;
  };
  const Case cases[] = {
      {"as refined", cif, "not twinned"},
      {"read with neutron lengths", replaced(cif, "ZERR 2 ", "NEUT\nZERR 2 "), "inconclusive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.cif.empty());
    TempDir dir;
    dir.write("u.cif", c.cif);
    const RunResult result = dir.run({"u.cif", "--calculate", "--json", "u.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = nlohmann::json::parse(dir.read("u.json"));
    EXPECT_EQ(json.at("computed_from_model").at("r1_reported"), 0.0261);
    EXPECT_EQ(json.at("verdict"), c.verdict) << result.out;
  }
}

// A real twin refined with TWIN, here as a single crystal (R1 0.247): still judged, and twinned.
TEST(VerdictModelFit, ARealTwinRefinedAsASingleCrystalIsJudged) {
  TempDir dir;
  dir.copy_in(test::test_data("real/atomstwoline.cif"), "a.cif");
  const RunResult result = dir.run({"a.cif", "--json", "a.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto json = nlohmann::json::parse(dir.read("a.json"));
  EXPECT_EQ(json.at("verdict"), "twinned") << result.out;
  // A regression guard: 0.247 is the program's own figure for this model as a single crystal
  // (no refinement reports it), kept to say that the guard was tried at this level of misfit.
  EXPECT_NEAR(json.at("computed_from_model").at("r1").get<double>(), 0.247, 0.002);
}

}  // namespace
}  // namespace velsa
