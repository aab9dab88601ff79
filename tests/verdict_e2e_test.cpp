// The verdict on synthetic crystals made to show one verdict each, and on the real files.
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "laws/symmetry.hpp"
#include "twin_generator.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;

const std::vector<std::string> kP21c = {"x, y, z", "-x, y+1/2, -z+1/2", "-x, -y, -z",
                                        "x, -y-1/2, z-1/2"};

struct VerdictCase {
  const char* name;
  std::function<void(synth::TwinRecipe&)> make;
  const char* verdict;
  double fraction;  // of the true law: every domain it stands for; < 0: no law expected
  bool twin_line;   // the model fits one TWIN line (else HKLF 5)
  // How near the fitted fraction comes to `fraction`: about twice its largest departure over
  // the noise draws of seeds 1 to 8 (given beside each), which the data's noise sets.
  double fraction_tolerance;
};

// The noise draws each case is run with: its verdict must hold for every one.
constexpr std::uint64_t kSeeds[] = {1, 2, 3, 4};

// The cases, each a small variation of the default monoclinic crystal.
std::vector<VerdictCase> verdict_cases() {
  auto nonmerohedral = [](synth::TwinRecipe& r) {
    r.cell = {7.9, 10.2, 9.8, 90, 104.3, 90};  // 2 c cos(beta) / a = -0.61: no simple fraction
  };
  return {
      {"merohedral, P4 twinned by the twofold about [110]",
       [](synth::TwinRecipe& r) {
         r.cell = {7.5, 7.5, 11.2, 90, 90, 90};
         r.symops = {"x, y, z", "-x, -y, z", "-y, x, z", "y, -x, z"};
         r.axis = {1, 1, 0};
       },
       "twinned", 0.3, true, 0.01 /* 0.0039 */},
      {"pseudo-merohedral, beta 90.3 degrees",
       [](synth::TwinRecipe& r) {
         r.cell = {7.9, 10.2, 9.8, 90, 90.3, 90};
         r.twin_fraction = 0.25;
         // The spots of the two domains overlap at every angle: the listed law moves them at
         // most 0.012 1/A apart. (Beyond 0.01 the generator would count them as split, and
         // the fit, seeing them, rightly keeps the listed matrix and an HKLF 5 file.)
         r.overlap = 0.015;
       },
       "twinned", 0.25, true, 0.005 /* 0.0017 */},
      {"pseudo-merohedral in a 20 A cell, beta 91: spots integrated as one out to 0.03",
       [](synth::TwinRecipe& r) {
         // The listed law moves partners of order 13 by 0.022 1/A, beyond every overlap
         // radius tried: only the integral law explains them.
         r.cell = {20.1, 20.3, 20.5, 90, 91.0, 90};
         r.d_min = 1.5;
         r.overlap = 0.03;
         r.twin_fraction = 0.2;
       },
       "twinned", 0.2, true, 0.005 /* 0.0013 */},
      {"reticular, a half-integral law", [](synth::TwinRecipe&) {}, "twinned", 0.3, false,
       0.005 /* 0.0017 */},
      {"non-merohedral", nonmerohedral, "twinned", 0.3, false, 0.01 /* 0.0041 */},
      {"three domains, a pseudo-hexagonal drilling of a C-centred cell",
       [](synth::TwinRecipe& r) {
         r.cell = {5.0, 8.66, 7.0, 90, 90, 90};
         r.symops = {"x, y, z",
                     "-x, -y, z+1/2",
                     "-x, y, -z+1/2",
                     "x, -y, -z",
                     "x+1/2, y+1/2, z",
                     "-x+1/2, -y+1/2, z+1/2",
                     "-x+1/2, y+1/2, -z+1/2",
                     "x+1/2, -y+1/2, -z"};
         r.axis = {0, 0, 1};
         r.angle_deg = 120;
         r.twin_fraction = 0.25;
         r.more_domains = {{{0, 0, 1}, 'd', 240, 0.25}};
       },
       "twinned", 0.5, true, 0.02 /* 0.0083 */},
      {"three domains of a triclinic crystal, metrically orthorhombic",
       [](synth::TwinRecipe& r) {
         r.cell = {7, 8, 9, 90, 90, 90};
         r.symops = {"x, y, z", "-x, -y, -z"};
         r.twin_fraction = 0.2;
         r.more_domains = {{{0, 1, 0}, 'd', 180, 0.15}};
       },
       "twinned", 0.2, false, 0.02 /* 0.0092 */},
      // Two domains beside the reference, whose laws are one operation up to the fourfold:
      // merged data see one law of four classes of partners, and the intensity statistics of
      // the lattice's law, which mix all three domains, agree with what that model predicts.
      {"three domains of a metrically cubic P-4 crystal",
       [](synth::TwinRecipe& r) {
         r.cell = {10, 10, 10.05, 90, 90, 90};
         r.symops = {"x, y, z", "-x, -y, z", "y, -x, -z", "-y, x, -z"};
         r.axis = {1, 0, 1};
         r.twin_fraction = 0.25;
         r.more_domains = {{{0, 1, 1}, 'd', 180, 0.2}};
         r.atoms = 40;
       },
       "twinned", 0.45, false, 0.02},
      // The lattice is only nearly monoclinic: beyond 2.6 A the domains' spots split, and the
      // H-test over every pair (0.13) would contradict the fit; over the pairs the fit
      // overlaps it agrees.
      {"pseudo-merohedral, triclinic, half the partners overlapped",
       [](synth::TwinRecipe& r) {
         r.cell = {7, 8, 9, 90, 90.6, 90};
         r.symops = {"x, y, z", "-x, -y, -z"};
         r.atoms = 30;
         r.d_min = 0.75;
       },
       "twinned", 0.3, false, 0.01},
      {"merged data, the law does not normalise the Laue group",
       [&](synth::TwinRecipe& r) {
         nonmerohedral(r);
         r.axis = {0, 1, 1};
       },
       "twinned", 0.3, false, 0.03 /* 0.0145 */},
      {"spots overlapping out to 0.004",
       [&](synth::TwinRecipe& r) {
         nonmerohedral(r);
         r.overlap = 0.004;
       },
       "twinned", 0.3, false, 0.012 /* 0.0051 */},
      {"spots overlapping out to 0.015",
       [&](synth::TwinRecipe& r) {
         nonmerohedral(r);
         r.overlap = 0.015;
         r.twin_fraction = 0.22;
       },
       "twinned", 0.22, false, 0.012 /* 0.0061 */},
      {"list code 3",
       [&](synth::TwinRecipe& r) {
         nonmerohedral(r);
         r.list_code = 3;
       },
       "twinned", 0.3, false, 0.01 /* 0.0042 */},
      {"list code 6",
       [&](synth::TwinRecipe& r) {
         nonmerohedral(r);
         r.list_code = 6;
       },
       "twinned", 0.3, false, 0.01 /* 0.0041 */},
      {"untwinned control", [](synth::TwinRecipe& r) { r.twin_fraction = 0; }, "not twinned", -1,
       false, 0},
      {"a P2/c structure refined in P1: a missed symmetry",
       [](synth::TwinRecipe& r) {
         r.cell = {7.9, 10.2, 9.8, 90, 97.0, 90};
         r.file_symops = {"x, y, z"};
         r.twin_fraction = 0;
       },
       "not twinned", -1, false, 0},
  };
}

// The case whose name starts with `name`.
VerdictCase case_named(const std::string& name) {
  for (const VerdictCase& c : verdict_cases()) {
    if (std::string(c.name).starts_with(name)) return c;
  }
  throw std::invalid_argument("no verdict case " + name);
}

// The matrix the fit kept for a law of the JSON.
std::array<double, 9> fitted_matrix(const nlohmann::json& law) {
  const nlohmann::json& m = law.at("fitted") == "ideal" ? law.at("ideal_matrix") : law.at("matrix");
  std::array<double, 9> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) out[3 * i + j] = m[i][j].get<double>();
  }
  return out;
}

// True when `found` is `truth` up to elements of the Laue group on either side, within
// `tolerance` per element (an ideal matrix lies off the true law by its misfit).
bool same_law(const std::array<double, 9>& truth, const std::array<double, 9>& found,
              const LaueGroup& laue, double tolerance = 0.02) {
  for (const IndexOp& left : laue.ops) {
    for (const IndexOp& right : laue.ops) {
      const RealMatrix equivalent = product<double>(product<double>(left, truth), right);
      bool near = true;
      for (std::size_t e = 0; e < 9; ++e) {
        near = near && std::fabs(equivalent[e] - found[e]) < tolerance;
      }
      if (near) return true;
    }
  }
  return false;
}

// Runs the crystal of `recipe` and checks what `c` designed it to show.
void expect_verdict(const synth::TwinRecipe& recipe, const VerdictCase& c) {
  TempDir dir;
  dir.write("x.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
  const RunResult result = dir.run({"x.fcf", "--json", "x.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json json = nlohmann::json::parse(dir.read("x.json"));
  EXPECT_EQ(json.at("verdict"), c.verdict) << result.out;
  EXPECT_NE(result.out.find(std::string("Verdict           ") + c.verdict + ":"),
            std::string::npos);
  const nlohmann::json& model = json.at("twin_model");
  if (c.fraction < 0) {
    EXPECT_TRUE(model.is_null());
    for (const nlohmann::json& law : json.at("laws")) EXPECT_NE(law.at("verdict"), "twin");
    return;
  }
  ASSERT_FALSE(model.is_null()) << result.out;
  // The true law among the model's, its fraction near the truth. The matrix kept is either
  // the search's candidate on its own axis, up to 0.012 off the true law in these cases, or
  // an ideal form, off it by the law's obliquity: up to 0.036 (the 20 A cell at beta 91).
  const LaueGroup laue =
      laue_group_of(recipe.file_symops.empty() ? recipe.symops : recipe.file_symops);
  const auto truth =
      synth::twin_matrix(recipe.cell, recipe.axis, recipe.axis_kind, recipe.angle_deg);
  bool found = false;
  for (std::size_t k = 0; k < model.at("laws").size(); ++k) {
    const nlohmann::json& law = json.at("laws")[model.at("laws")[k].get<std::size_t>() - 1];
    EXPECT_EQ(law.at("verdict"), "twin");
    if (!same_law(truth, fitted_matrix(law), laue, law.at("fitted") == "ideal" ? 0.05 : 0.02)) {
      continue;
    }
    found = true;
    EXPECT_NEAR(model.at("fractions")[k].get<double>(), c.fraction, c.fraction_tolerance)
        << result.out;
  }
  EXPECT_TRUE(found) << result.out;
  EXPECT_EQ(model.at("twin").is_string(), c.twin_line) << result.out;
  EXPECT_EQ(model.at("hklf5_required").get<bool>(), !c.twin_line);
  EXPECT_LT(model.at("r1_with").get<double>(), model.at("r1_without").get<double>());
}

TEST(Verdict, EachSyntheticCrystalReachesItsVerdict) {
  for (const std::uint64_t seed : kSeeds) {
    for (const VerdictCase& c : verdict_cases()) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      synth::TwinRecipe recipe;
      c.make(recipe);
      recipe.seed = seed;
      expect_verdict(recipe, c);
    }
  }
}

// Three domains by 120 and 240 degrees about c: one TWIN line of the threefold, three
// components, the two minor domains sharing the law's fraction.
TEST(Verdict, ADrillingIsOneThreefoldTwinInstruction) {
  synth::TwinRecipe recipe;
  case_named("three domains, a pseudo-hexagonal drilling").make(recipe);
  TempDir dir;
  dir.write("x.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
  const RunResult result = dir.run({"x.fcf", "--json", "x.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json model = nlohmann::json::parse(dir.read("x.json")).at("twin_model");
  const std::string twin = model.at("twin");
  EXPECT_TRUE(twin.starts_with("TWIN ") && twin.ends_with(" 3")) << twin;
  const std::string basf = model.at("basf");
  double first = 0, second = 0;
  ASSERT_EQ(std::sscanf(basf.c_str(), "BASF %lf %lf", &first, &second), 2) << basf;
  // As the law's fraction, 0.0083 at most from the truth over eight noise draws.
  EXPECT_NEAR(first, 0.25, 0.02);
  EXPECT_NEAR(second, 0.25, 0.02);
  EXPECT_NE(result.out.find("  " + twin + "\n  " + basf + "\n"), std::string::npos) << result.out;
}

// Two laws in the model and no single TWIN line: the HKLF 5 file holds each law's partners,
// component -2 for the first, -3 for the second, before the reflection's own line.
TEST(Verdict, Hklf5OfATwoLawModelAndNoFileWithoutAModel) {
  synth::TwinRecipe recipe;
  case_named("three domains of a triclinic crystal").make(recipe);
  TempDir dir;
  dir.write("x.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
  const RunResult result = dir.run({"x.fcf", "--hklf5", "x.hkl"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("starting from BASF 0.2"), std::string::npos) << result.out;
  std::vector<std::string> block;  // the lines of one reflection
  long two_partner_blocks = 0;
  for (const std::string& line : test::split_lines(dir.read("x.hkl"))) {
    ASSERT_EQ(line.size(), 32u) << line;
    block.push_back(line);
    if (line.ends_with("   1") || line.ends_with("   0")) {
      if (block.size() == 3) {
        ++two_partner_blocks;
        EXPECT_TRUE(block[0].ends_with("  -2") && block[1].ends_with("  -3")) << block[0];
        // Fo2 and sigma of the partner lines are the reflection's own.
        EXPECT_EQ(block[0].substr(12, 16), block[2].substr(12, 16));
      }
      block.clear();
    }
  }
  EXPECT_GT(two_partner_blocks, 1000);

  // An untwinned crystal: no model, no HKLF 5 file, status 1, only the listing written.
  recipe = {};
  recipe.twin_fraction = 0;
  TempDir plain;
  plain.write("x.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
  const RunResult refused = plain.run({"x.fcf", "--hklf5", "x.hkl", "--json", "x.json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("no HKLF 5 file: the twin model has no law (verdict: not twinned)"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(plain.exists("x.hkl"));
  EXPECT_FALSE(plain.exists("x.json"));
  EXPECT_TRUE(plain.exists("velsa.lst"));
}

TEST(Verdict, RealFiles) {
  struct Case {
    const char* file;
    const char* verdict;
    bool strong_outliers;
  };
  const Case cases[] = {
      {"cu3182_p212121_truncated", "not twinned", false},
      {"sr_p1_simulated", "not twinned", false},
      {"cod_bk5076_extract", "inconclusive", true},
      {"caf2", "not twinned", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.copy_in(test::test_data(std::string("real/") + c.file + ".fcf"), "x.fcf");
    const RunResult result = dir.run({"x.fcf", "--json", "x.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json json = nlohmann::json::parse(dir.read("x.json"));
    EXPECT_EQ(json.at("verdict"), c.verdict) << result.out;
    EXPECT_FALSE(json.at("verdict_reason").get<std::string>().empty());
    EXPECT_EQ(json.at("strong_outliers").get<bool>(), c.strong_outliers);
    EXPECT_EQ(result.out.find("no strong outliers: no test reflection has (F2obs \u2212 F2calc)/"
                              "sigma above 10") != std::string::npos,
              !c.strong_outliers);
    EXPECT_TRUE(json.at("twin_model").is_null());
  }
  // The metrically cubic P1 model: every law is model symmetry, none has a TWIN line.
  TempDir dir;
  dir.copy_in(test::test_data("real/sr_p1_simulated.fcf"), "sr.fcf");
  ASSERT_EQ(dir.run({"sr.fcf", "--json", "sr.json"}).status, 0);
  const nlohmann::json sr = nlohmann::json::parse(dir.read("sr.json"));
  for (const nlohmann::json& law : sr.at("laws")) {
    EXPECT_EQ(law.at("verdict"), "model symmetry");
  }
}

// Real twins and near-twins, judged as a crystallographer would: what the summary states
// holds, and every verdict short of "twin" names its criterion and figure.
TEST(Verdict, RealTwinsAndNearTwins) {
  TempDir dir;
  // FePSe3 in P1: a 0.024 fraction that leaves the outliers where they were is no twin.
  dir.copy_in(test::test_data("real/fepse3_p1_pseudohex_10gpa.fcf"), "p1.fcf");
  const RunResult p1 = dir.run({"p1.fcf", "--json", "p1.json"});
  ASSERT_EQ(p1.status, 0) << p1.err;
  const nlohmann::json p1_json = nlohmann::json::parse(dir.read("p1.json"));
  EXPECT_NE(p1_json.at("verdict"), "twinned") << p1.out;
  EXPECT_NE(p1.out.find("it does not explain the outliers: the test reflections' mean score goes "
                        "from "),
            std::string::npos)
      << p1.out;
  // At 120 degrees the verdict is on the element tested.
  const RunResult p1_120 = dir.run({"p1.fcf", "--angle", "120", "--listing", "p1_120.lst"});
  EXPECT_NE(p1_120.out.find("among the 120.0 degree rotations tested"), std::string::npos)
      << p1_120.out;

  // FePSe3 in R-3m: a law too few reflections overlap to judge says how many (71, copied
  // from the program's output: a regression guard).
  dir.copy_in(test::test_data("real/fepse3_rm3_10gpa.fcf"), "rm3.fcf");
  const RunResult rm3 = dir.run({"rm3.fcf", "--json", "rm3.json"});
  const nlohmann::json rm3_json = nlohmann::json::parse(dir.read("rm3.json"));
  EXPECT_EQ(rm3_json.at("verdict"), "inconclusive");
  EXPECT_NE(rm3_json.at("verdict_reason")
                .get<std::string>()
                .find("71 reflections overlap; a twin needs 100"),
            std::string::npos)
      << rm3.out;
  for (const nlohmann::json& law : rm3_json.at("laws")) {
    EXPECT_FALSE(law.at("reason").get<std::string>().empty());
  }

  // The pseudo-merohedral twin its authors refined with TWIN 0 -1 0 -1 0 0 0 0 -1 (P2/c, a
  // 20.62, b 20.54, c 20.46 A, beta 91.24): the integral law on one TWIN line, no operation
  // in the model twice.
  dir.copy_in(test::test_data("real/atomstwoline.cif"), "atoms.cif");
  const RunResult atoms = dir.run({"atoms.cif", "--json", "atoms.json"});
  ASSERT_EQ(atoms.status, 0) << atoms.err;
  const nlohmann::json atoms_json = nlohmann::json::parse(dir.read("atoms.json"));
  EXPECT_EQ(atoms_json.at("verdict"), "twinned") << atoms.out;
  const nlohmann::json& model = atoms_json.at("twin_model");
  ASSERT_TRUE(model.at("twin").is_string()) << atoms.out;
  const LaueGroup laue = laue_group_of({"x, y, z", "-x, y, -z+1/2"});
  bool authors_law = false;
  std::vector<std::array<double, 9>> in_model;
  for (const nlohmann::json& n : model.at("laws")) {
    const nlohmann::json& law = atoms_json.at("laws")[n.get<std::size_t>() - 1];
    EXPECT_EQ(law.at("fitted"), "ideal");
    const std::array<double, 9> m = fitted_matrix(law);
    for (const std::array<double, 9>& earlier : in_model) EXPECT_FALSE(same_law(earlier, m, laue));
    in_model.push_back(m);
    authors_law = authors_law || same_law({0, -1, 0, -1, 0, 0, 0, 0, -1}, m, laue);
  }
  EXPECT_TRUE(authors_law) << atoms.out;
  EXPECT_LT(model.at("r1_with").get<double>(), model.at("r1_without").get<double>());
  EXPECT_LT(model.at("test_score_twinned").get<double>(),
            model.at("test_score_single").get<double>());
}

}  // namespace
}  // namespace velsa
