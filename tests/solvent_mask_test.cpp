// The solvent mask a refinement added to Fc (ABIN): its A and B read from NAME.fab beside the
// instructions or from a CIF's _shelx_fab_file, taken for each reflection from the row of any
// equivalent (the phase of the operation's translation, the Friedel mate's conjugate), scaled
// by ABIN's free variable; without the mask, R1 shows what the model lacks.
#include <cmath>
#include <complex>
#include <cstdio>
#include <gemmi/symmetry.hpp>  // for parse_triplet
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "input/cif_model.hpp"
#include "input/computed_list.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"

namespace velsa {
namespace {

using test::TempDir;

// Three atoms in P4(1), whose screw axis gives equivalents phase shifts of a quarter turn.
constexpr const char* kInstructions =
    "TITL mask in P4(1)\n"
    "CELL 0.71073 6.1 6.1 9.3 90 90 90\n"
    "LATT -1\n"
    "SYMM -X,-Y,0.5+Z\n"
    "SYMM -Y,X,0.25+Z\n"
    "SYMM Y,-X,0.75+Z\n"
    "SFAC C O\n"
    "ABIN_LINE\n"
    "FVAR 1.0 0.5\n"
    "C1 1 0.12 0.23 0.07 11.0 0.02\n"
    "C2 1 0.31 0.08 0.19 11.0 0.025\n"
    "O1 2 0.27 0.41 0.33 11.0 0.03\n"
    "HKLF 4\n"
    "END\n";

std::string instructions(const std::string& abin) {
  std::string text = kInstructions;
  text.replace(text.find("ABIN_LINE"), 9, abin);
  return text;
}

// The "solvent": two diffuse lumps of density, a constant scattering of 4 electrons each.
struct Lump {
  std::array<double, 3> xyz;
  double u;
};
const Lump kSolvent[] = {{{0.45, 0.38, 0.1}, 0.12}, {{0.07, 0.55, 0.62}, 0.15}};

// F of the solvent at index q: sum over the operations and lumps of
// 4 exp(-8 pi^2 U s^2) exp(2 pi i q.(R x + t)).
std::complex<double> solvent_f(const StructureModel& model, const std::array<int, 3>& q) {
  const double stol2 = sin_theta_over_lambda_squared(model.cell, q);
  std::complex<double> f;
  for (const std::string& triplet : model.symmetry) {
    const gemmi::Op op = gemmi::parse_triplet(triplet);
    for (const Lump& lump : kSolvent) {
      const std::array<double, 3> x = op.apply_to_xyz(lump.xyz);
      const double phase = 2.0 * std::numbers::pi * (q[0] * x[0] + q[1] * x[1] + q[2] * x[2]);
      f += 4.0 * std::exp(-8.0 * std::numbers::pi * std::numbers::pi * lump.u * stol2) *
           std::polar(1.0, phase);
    }
  }
  return f;
}

// The data of the atoms and the solvent together (an .hkl of HKLF 4), and the mask's rows
// (a .fab): each row for another equivalent of its reflection than the data's, in turn the
// reflection itself, its image under the fourfold screw, under the twofold screw with the
// Friedel mate taken, and under the other fourfold; `scale` multiplies A and B. The rows of
// the reflections with |l| = `l_left_out` (and so of all their equivalents) are left out.
struct Files {
  std::string hkl, fab;
};
Files make_files(double scale = 1.0, int l_left_out = -1) {
  StructureModel total = read_shelx_instructions(instructions(""), "x.res");
  const std::size_t solvent_type = total.types.size();
  total.types.push_back({"W", {0, 0, 0, 0}, {0, 0, 0, 0}, 4.0, 0.0, 0.0});
  for (const Lump& lump : kSolvent) {
    ModelAtom atom;
    atom.name = "W";
    atom.type = solvent_type;
    atom.xyz = lump.xyz;
    atom.u_iso = lump.u;
    total.atoms.push_back(atom);
  }
  std::vector<std::array<int, 3>> hkl;
  for (int h = 0; h <= 6; ++h) {
    for (int k = -6; k <= 6; ++k) {
      for (int l = -9; l <= 9; ++l) {
        const std::array<int, 3> index = {h, k, l};
        if ((h == 0 && k <= 0) || sin_theta_over_lambda_squared(total.cell, index) > 0.25) continue;
        hkl.push_back(index);
      }
    }
  }
  const std::vector<double> f2 = structure_factors_squared(total, hkl);
  const char* rotations[] = {"x,y,z", "-y,x,z", "-x,-y,z", "y,-x,z"};
  Files files;
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    const std::array<int, 3>& h = hkl[i];
    char row[64];
    std::snprintf(row, sizeof row, "%4d%4d%4d%8.2f%8.2f\n", h[0], h[1], h[2], f2[i],
                  std::max(0.5, 0.02 * f2[i]));
    files.hkl += row;
    if (std::abs(h[2]) == l_left_out) continue;
    const gemmi::Op op = gemmi::parse_triplet(rotations[i % 4]);
    std::array<int, 3> q{};
    for (std::size_t j = 0; j < 3; ++j) {
      q[j] = (h[0] * op.rot[0][j] + h[1] * op.rot[1][j] + h[2] * op.rot[2][j]) / gemmi::Op::DEN;
      if (i % 4 == 2) q[j] = -q[j];
    }
    const std::complex<double> f = scale * solvent_f(total, q);
    std::snprintf(row, sizeof row, "%d %d %d %.5f %.5f\n", q[0], q[1], q[2], f.real(), f.imag());
    files.fab += row;
  }
  files.hkl += "   0   0   0    0.00    0.00\n";
  files.fab += "0 0 0 0 0\n";
  return files;
}

// The instructions, data and mask as a CIF deposit embeds them.
std::string deposit(const std::string& res, const Files& files, bool with_fab) {
  std::string cif = "data_mask\n_refine_ls_R_factor_gt 0.001\n_shelx_res_file\n;\n" + res +
                    ";\n_shelx_hkl_file\n;\n" + files.hkl + ";\n";
  if (with_fab) cif += "_shelx_fab_file\n;\n" + files.fab + ";\n";
  return cif;
}

struct MaskRun {
  int status = -1;
  double r1 = -1.0;
  long reflections = 0;  // after merging
  std::string out, err;
};

MaskRun run(const std::vector<std::pair<std::string, std::string>>& written,
            const std::string& file) {
  TempDir dir;
  for (const auto& [name, content] : written) dir.write(name, content);
  const test::RunResult result = dir.run({file, "--json", "x.json"});
  MaskRun outcome{result.status, -1.0, 0, result.out, result.err};
  if (result.status == 0) {
    const nlohmann::json model =
        nlohmann::json::parse(dir.read("x.json")).at("computed_from_model");
    outcome.r1 = model.at("r1");
    outcome.reflections = model.at("reflections");
  }
  return outcome;
}

TEST(SolventMask, AddedFromItsFileOrTheCifFromAnyEquivalent) {
  const Files files = make_files();
  const Files doubled = make_files(2.0);
  const Files short_of_rows = make_files(1.0, 1);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> written;
    std::string file;
    bool fits;            // R1 near 0: the mask added as the refinement added it
    std::string summary;  // in the summary's model lines (N: every reflection of the data)
    std::string warning;  // on the standard error; empty: none about the mask
  };
  const Case cases[] = {
      {"the .fab beside the .res",
       {{"x.res", instructions("ABIN")}, {"x.hkl", files.hkl}, {"x.fab", files.fab}},
       "x.res",
       true,
       "with the solvent mask's A and B (ABIN) from x.fab added to Fc for N reflections\n",
       ""},
      {"no .fab beside the .res",
       {{"x.res", instructions("ABIN")}, {"x.hkl", files.hkl}},
       "x.res",
       false,
       "Fc2               from the model, on the data's scale",
       "x.res: ABIN: the refinement added a solvent mask's A and B to Fc, from x.fab, which is "
       "not there"},
      {"ABIN's free variable scales A and B",
       {{"x.res", instructions("ABIN 2")}, {"x.hkl", files.hkl}, {"x.fab", doubled.fab}},
       "x.res",
       true,
       "from x.fab added to Fc",
       ""},
      {"a free variable that FVAR does not give",
       {{"x.res", instructions("ABIN 3")}, {"x.hkl", files.hkl}, {"x.fab", files.fab}},
       "x.res",
       true,
       "from x.fab added to Fc",
       "ABIN 3: free variable 3, which multiplies the mask's A and B, is not given by FVAR"},
      {"rows missing from the .fab",
       {{"x.res", instructions("ABIN")}, {"x.hkl", files.hkl}, {"x.fab", short_of_rows.fab}},
       "x.res",
       false,
       "of the data's had none\n",
       "x.fab: the solvent mask gives no A and B for "},
      {"the .fab embedded in the CIF",
       {{"x.cif", deposit(instructions("ABIN"), files, true)}},
       "x.cif",
       true,
       "from x.cif (data block mask, _shelx_fab_file) added to Fc for N reflections\n",
       ""},
      {"a CIF without the .fab",
       {{"x.cif", deposit(instructions("ABIN"), files, false)}},
       "x.cif",
       false,
       "Fc2               from the model, on the data's scale",
       "and the data block holds no _shelx_fab_file to take them from"},
  };
  for (const Case& c : cases) {
    const MaskRun outcome = run(c.written, c.file);
    ASSERT_EQ(outcome.status, 0) << c.what << "\n" << outcome.err;
    if (c.fits) {
      EXPECT_LT(outcome.r1, 0.002) << c.what;
    } else {
      EXPECT_GT(outcome.r1, 0.01) << c.what << "\n"
                                  << outcome.out
                                  << outcome.err;  // the mask's effect, about 0.1 of R1 here
    }
    std::string summary = c.summary;  // N: every reflection of the data
    if (const std::size_t at = summary.find(" N "); at != std::string::npos) {
      summary.replace(at + 1, 1, std::to_string(outcome.reflections));
    }
    EXPECT_NE(outcome.out.find(summary), std::string::npos) << c.what << "\n" << outcome.out;
    if (c.warning.empty()) {
      EXPECT_EQ(outcome.err.find("mask"), std::string::npos) << c.what << "\n" << outcome.err;
    } else {
      EXPECT_NE(outcome.err.find(c.warning), std::string::npos) << c.what << "\n" << outcome.err;
    }
  }
  // A row that does not read stops the run naming the file and line.
  const MaskRun damaged = run({{"x.res", instructions("ABIN")},
                               {"x.hkl", files.hkl},
                               {"x.fab", "1 0 0 3.5 0.1\n1 1 0 x 0.2\n"}},
                              "x.res");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("x.fab, line 2: expected a row of the solvent mask"),
            std::string::npos)
      << damaged.err;
}

// A real deposit refined with a mask: every reflection of its data has the mask's A and B, and
// the model fits its data better with them than without.
TEST(SolventMask, ARealDepositTakesItsMaskForEveryReflection) {
  const std::string cif = test::read_file(test::test_data("real/colliard_Dy-U6.cif"));
  const CifModel found = read_cif_model(cif, "Dy-U6.cif");
  ASSERT_TRUE(found.model && found.data);
  ASSERT_TRUE(found.model->solvent_mask);
  const ModelReport with = compute_reflection_list(*found.model, *found.data).report;
  EXPECT_EQ(with.mask_reflections, with.reflections);
  EXPECT_EQ(with.mask_missing, 0);
  StructureModel bare = *found.model;
  bare.solvent_mask.reset();
  const ModelReport without = compute_reflection_list(bare, *found.data).report;
  EXPECT_LT(with.r1, without.r1 - 0.01) << with.r1 << " " << without.r1;
}

}  // namespace
}  // namespace velsa
