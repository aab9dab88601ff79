// The model's scale as the refinement found it: least squares with the refinement's weights
// (WGHT from the instructions, _refine_ls_weighting_details from a CIF, else WGHT 0.1), so that a
// row of tiny sigma cannot carry it; and what instructions that cannot be read as a model still
// say of the data.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "input/cif_model.hpp"
#include "input/computed_list.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"

namespace velsa {
namespace {

using test::replaced;

// Two atoms in P-1; the data are its Fc2 times 3 with sigma 5 % of Fo2 + 1, but for one strong
// reflection measured once more as Fo2 0.3 with sigma 0.01, as some data files hold.
TEST(ModelScale, ARowOfTinySigmaDoesNotCarryTheScale) {
  const std::string instructions =
      "CELL 0.71073 6 7 8 90 95 90\nLATT 1\nSFAC C O\n"
      "C1 1 0.1 0.2 0.3 11.0 0.02\nO1 2 0.35 0.15 0.05 11.0 0.03\n";
  std::vector<std::array<int, 3>> hkl;
  for (int h = -4; h <= 4; ++h) {
    for (int k = 0; k <= 4; ++k) {
      for (int l = 1; l <= 5; ++l) hkl.push_back({h, k, l});
    }
  }
  const StructureModel plain = read_shelx_instructions(instructions + "HKLF 4\n", "t.res");
  const std::vector<double> f2 = structure_factors_squared(plain, hkl);
  ObservedData data;
  data.source = "t.hkl";
  data.layout = "HKLF 4";
  std::size_t strongest = 0;
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    data.observations.push_back({hkl[i], 3.0 * f2[i], 0.05 * 3.0 * f2[i] + 1.0});
    if (f2[i] > f2[strongest]) strongest = i;
  }
  data.observations.push_back({hkl[strongest], 0.3, 0.01});
  // The scale with weights 1 / sigma^2 follows that row: far from 3.
  double product = 0.0, square = 0.0;
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    const Observation& o = data.observations[i];
    const double merged = i == strongest ? 0.3 : o.f2;  // the row's 1/sigma^2 outweighs its mate
    const double sigma = i == strongest ? 0.01 : o.sigma;
    product += merged * f2[i] / (sigma * sigma);
    square += f2[i] * f2[i] / (sigma * sigma);
  }
  ASSERT_LT(product / square, 1.5);

  struct Case {
    const char* what;
    const char* wght;      // the WGHT line before HKLF
    bool carried;          // the row carries the scale (named in scale_rows)
  };
  const Case cases[] = {
      {"the default WGHT 0.1", "", false},
      {"WGHT 0.05 1.2", "WGHT 0.05 1.2\n", false},
      {"WGHT 0: weights 1 / sigma^2, as the refinement then weighs", "WGHT 0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StructureModel model =
        read_shelx_instructions(instructions + c.wght + "HKLF 4\n", "t.res");
    const ModelReport report = compute_reflection_list(model, data).report;
    if (c.carried) {
      ASSERT_FALSE(report.scale_rows.empty());
      EXPECT_NE(report.scale_rows.front().find("(Fo2 0.3"), std::string::npos);
      EXPECT_LT(report.scale / report.robust_scale, 0.5);  // the guard's factor 2
      continue;
    }
    // One outlier among 225 reflections, weighed as the refinement weighs it, moves the scale
    // by a few per cent, not by half.
    EXPECT_NEAR(report.scale, 3.0, 0.3);
    EXPECT_NEAR(report.robust_scale, 3.0, 1e-6);
    EXPECT_TRUE(report.scale_rows.empty());
    // The strong reflection merged to 0.3 stands in R1 as the one misfit.
    EXPECT_LT(report.r1, 0.1);
  }
}

// WGHT as the instructions give it; a CIF's account of the weights when it has no instructions;
// the default otherwise.
TEST(ModelScale, WeightsAsTheInstructionsAndTheCifGiveThem) {
  const std::string head = "CELL 0.71073 6 7 8 90 95 90\nLATT 1\nSFAC C\nC1 1 0.1 0.2 0.3 11 0.02\n";
  struct Instructions {
    const char* lines;  // between the atom and HKLF
    WeightingScheme expected;
    const char* warning;
  };
  const Instructions instructions[] = {
      {"", {0.1, 0, 0, 0, 0, 1.0 / 3.0, ""}, ""},
      {"WGHT 0.0539 1.43\n", {0.0539, 1.43, 0, 0, 0, 1.0 / 3.0, "WGHT, line 5"}, ""},
      {"WGHT\n", {0.1, 0, 0, 0, 0, 1.0 / 3.0, "WGHT, line 5"}, ""},
      {"WGHT 0.1 0 =\n 0 0 0 0.5\n", {0.1, 0, 0, 0, 0, 0.5, "WGHT, line 5"}, ""},
      {"WGHT 0.2\nWGHT 0.03 2\n", {0.03, 2, 0, 0, 0, 1.0 / 3.0, "WGHT, line 6"}, ""},
      {"WGHT 0.1 -1\n", {0.1, 0, 0, 0, 0, 1.0 / 3.0, ""}, "weights below 0"},
  };
  for (const Instructions& c : instructions) {
    SCOPED_TRACE(c.lines);
    // The WGHT a refinement appends after END suggests the next weights: not read.
    const StructureModel model = read_shelx_instructions(
        head + c.lines + "HKLF 4\nEND\nWGHT 0.5 9\n", "t.res");
    const WeightingScheme& w = model.weighting;
    EXPECT_EQ(w.a, c.expected.a);
    EXPECT_EQ(w.b, c.expected.b);
    EXPECT_EQ(w.f, c.expected.f);
    EXPECT_EQ(w.source, c.expected.source);
    const std::string warnings = model.warnings.empty() ? "" : model.warnings.front();
    EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
  }

  // The twin4 CIF's atom sites (its instructions `?`), its weighting details as written.
  const std::string cif =
      test::read_file(test::test_data("real/dk_ml766_twin4_hklf4_notwinlaw.cif"));
  const std::size_t res = cif.find("_shelx_res_file\n;");
  const std::string sites =
      cif.substr(0, res) + "_shelx_res_file ?\n" + cif.substr(cif.find("\n;\n", res + 18) + 3);
  const std::string details =
      "'w=1/[\\s^2^(Fo^2^)+(0.0423P)^2^+0.9970P] where P=(Fo^2^+2Fc^2^)/3'";
  struct Details {
    std::string text;
    double a, b;
    const char* source;
    const char* warning;
  };
  const Details texts[] = {
      {details, 0.0423, 0.997, "_refine_ls_weighting_details", ""},
      {"'calc w=1/[\\s^2^(Fo^2^)+(0.0306P)^2^] where P=(Fo^2^+2Fc^2^)/3'", 0.0306, 0.0,
       "_refine_ls_weighting_details", ""},
      {"'w=1/[\\s^2^(Fo^2^)+ 12.5P] where P=(Fo^2^+2Fc^2^)/3'", 0.0, 12.5,
       "_refine_ls_weighting_details", ""},
      {"'w = 1/[\\s^2^(Fo^2^)]'", 0.0, 0.0, "_refine_ls_weighting_details", ""},
      {"?", 0.1, 0.0, "", ""},
      {"'unit weights of F'", 0.1, 0.0, "", "gives no weights"},
  };
  for (const Details& c : texts) {
    SCOPED_TRACE(c.text);
    const CifModel found =
        read_cif_model(replaced(sites, details, c.text), "x.cif", "", false);
    ASSERT_TRUE(found.model.has_value());
    EXPECT_NEAR(found.model->weighting.a, c.a, 1e-12);
    EXPECT_NEAR(found.model->weighting.b, c.b, 1e-12);
    EXPECT_EQ(found.model->weighting.source, c.source);
    bool warned = *c.warning == '\0';
    for (const std::string& w : found.warnings) warned = warned || w.find(c.warning) != w.npos;
    EXPECT_TRUE(warned);
  }
  // The instructions' WGHT stands before the CIF's account.
  const CifModel with_res = read_cif_model(replaced(cif, details, "'w=1/[\\s^2^(Fo^2^)]'"),
                                           "x.cif", "", false);
  ASSERT_TRUE(with_res.model.has_value());
  EXPECT_EQ(with_res.model->weighting.a, 0.0423);
  EXPECT_EQ(with_res.model->weighting.b, 0.997);
}

// Instructions that cannot be read as a model (here a line that includes another file): the atom
// sites are the model, and the data are read as the instructions' HKLF says, in the setting its
// matrix gives, with their WGHT, OMIT and twin.
TEST(ModelScale, UnreadableInstructionsStillSayHowTheDataWereRead) {
  const std::string cif =
      test::read_file(test::test_data("real/dk_ml766_twin4_hklf4_notwinlaw.cif"));
  const std::string broken =
      replaced(replaced(cif, "\nHKLF 4\n", "\n+extra.ins\nOMIT 1 2 3\nTWIN\nHKLF 4 2 0 1 0 1 0 0 0 0 -1 3\n"),
               "WGHT    0.042300    0.997000", "WGHT 0.07 2");
  const CifModel found = read_cif_model(broken, "x.cif", "", false);
  ASSERT_TRUE(found.model.has_value());
  const StructureModel& model = *found.model;
  EXPECT_NE(model.source.find("_atom_site_ loops"), std::string::npos) << model.source;
  EXPECT_EQ(model.hkl_transform, (std::array<double, 9>{0, 1, 0, 1, 0, 0, 0, 0, -1}));
  EXPECT_EQ(model.hkl_scale, 2.0);
  EXPECT_EQ(model.hkl_sigma_scale, 3.0);
  EXPECT_EQ(model.weighting.a, 0.07);
  EXPECT_EQ(model.cuts.omitted.size(), 1u);
  EXPECT_TRUE(model.twin_set_aside);
  ASSERT_TRUE(found.data.has_value());
  // The first row, 1 0 0 in the file, is 0 1 0 through the matrix, its Fo2 and sigma scaled.
  EXPECT_EQ(found.data->observations.front().hkl, (std::array<int, 3>{0, 1, 0}));
}

}  // namespace
}  // namespace velsa
