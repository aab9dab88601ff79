// The verdict goes no further than the model's fit to its data: a model that does not describe
// the data gets "inconclusive" with the figure that shows it; damaged models are named in
// warnings; twins refined as single crystals are still judged.
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;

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
    // F8.2 holds up to 99999.99; a larger value is written without decimals.
    std::snprintf(line, sizeof line,
                  r.f2 < 99999.995 ? "%4d%4d%4d%8.2f%8.2f\n" : "%4d%4d%4d%8.0f%8.2f\n", r.hkl[0],
                  r.hkl[1], r.hkl[2], r.f2, r.sigma);
    text += line;
  }
  return text + "   0   0   0    0.00    0.00\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return "";
  return text.replace(at, from.size(), to);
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
      {"one absurd row", res, hkl_text(absurd), "inconclusive",
       "its scale rests on 1 row (1 5 0 (Fo2 9.9e+07, 100 %))", ""},
      {"every atom hydrogen", replaced(res, "SFAC C H N O", "SFAC H H H H"), hkl_text(rows),
       "inconclusive", "random atoms give (Wilson 1950)",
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
       "inconclusive", "the model was not read as it was refined: R1 0.4", ""},
      {"an atom line begun with a blank (a comment): R1 far above the reported one",
       replaced(res, "\nO001", "\n O001"), hkl_text(rows), "inconclusive",
       "the model was not read as it was refined: R1 0.39", "reads as atom O001"},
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

// A real twin refined with TWIN, here as a single crystal (R1 0.249): still judged, and twinned.
TEST(VerdictModelFit, ARealTwinRefinedAsASingleCrystalIsJudged) {
  TempDir dir;
  dir.copy_in(test::test_data("real/atomstwoline.cif"), "a.cif");
  const RunResult result = dir.run({"a.cif", "--json", "a.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto json = nlohmann::json::parse(dir.read("a.json"));
  EXPECT_EQ(json.at("verdict"), "twinned") << result.out;
  // A regression guard: 0.249 is the program's own figure for this model as a single crystal
  // (no refinement reports it), kept to say that the guard was tried at this level of misfit.
  EXPECT_NEAR(json.at("computed_from_model").at("r1").get<double>(), 0.249, 0.002);
}

}  // namespace
}  // namespace velsa
