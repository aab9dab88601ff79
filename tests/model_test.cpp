// Fc2 from a structure model: the refinement's instructions and its data, or a CIF's model and
// data; the R1 the refinements reported; the faults that stop the run.
#include <cmath>
#include <complex>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "input/cif_reflection_list.hpp"
#include "e2e_support.hpp"
#include "input/cif_model.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"
#include "reflections/fcf_header.hpp"
#include "reflections/fcf_rows.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;

// |F|^2 summed the plain way: every operation, centring and inversion included, with the
// library's cos, sin and exp; Friedel mates averaged; sin^2(theta)/lambda^2 from gemmi's cell.
double direct_f_squared(const StructureModel& model, const std::array<int, 3>& hkl) {
  const double two_pi = 2.0 * std::acos(-1.0);
  const gemmi::UnitCell cell(model.cell[0], model.cell[1], model.cell[2], model.cell[3],
                             model.cell[4], model.cell[5]);
  const double stol2 = cell.calculate_1_d2(hkl) / 4.0;  // gemmi's metric, not VELSA's
  const std::array<double, 3> star = {cell.ar, cell.br, cell.cr};
  double mean = 0.0;
  for (int sign : {1, -1}) {
    const std::array<double, 3> h = {double(sign * hkl[0]), double(sign * hkl[1]),
                                     double(sign * hkl[2])};
    std::complex<double> f = 0.0;
    for (const std::string& triplet : model.symmetry) {
      const gemmi::Op op = gemmi::parse_triplet(triplet);
      std::array<double, 3> k{};  // h R
      double shift = 0.0;         // h t
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) k[j] += h[i] * op.rot[i][j] / gemmi::Op::DEN;
        shift += h[i] * op.tran[i] / double(gemmi::Op::DEN);
      }
      for (const ModelAtom& atom : model.atoms) {
        const ScatteringType& type = model.types[atom.type];
        double f0 = type.c;
        for (std::size_t i = 0; i < kGaussians; ++i) f0 += type.a[i] * std::exp(-type.b[i] * stol2);
        double t = std::exp(-8.0 * std::pow(two_pi / 2.0, 2) * atom.u_iso * stol2);
        if (atom.u) {
          const std::array<double, 6>& u = *atom.u;  // U11 U22 U33 U23 U13 U12
          const double q = k[0] * k[0] * u[0] * star[0] * star[0] +
                           k[1] * k[1] * u[1] * star[1] * star[1] +
                           k[2] * k[2] * u[2] * star[2] * star[2] +
                           2.0 * k[1] * k[2] * u[3] * star[1] * star[2] +
                           2.0 * k[0] * k[2] * u[4] * star[0] * star[2] +
                           2.0 * k[0] * k[1] * u[5] * star[0] * star[1];
          t = std::exp(-2.0 * std::pow(two_pi / 2.0, 2) * q);
        }
        const double phase =
            two_pi * (k[0] * atom.xyz[0] + k[1] * atom.xyz[1] + k[2] * atom.xyz[2] + shift);
        f += atom.occupancy * t * std::complex<double>(f0 + type.f_prime, type.f_double_prime) *
             std::polar(1.0, phase);
      }
    }
    mean += 0.5 * std::norm(f);
  }
  return mean;
}

// The structure factors against the plain sum, in groups where the shortcuts differ: the
// inversion at the origin (pairs summed once), centring (a factor of its own), no inversion,
// and an inversion away from the origin; triclinic, with anisotropic and isotropic atoms, a
// partly occupied site and anomalous scattering.
TEST(Model, StructureFactorsAreThePlainSum) {
  StructureModel model;
  model.cell = {7.1, 9.3, 11.7, 81.0, 97.5, 103.0};
  model.types.push_back(
      {"Fe", {11.77, 7.36, 3.52, 2.30}, {4.76, 0.31, 15.35, 76.88}, 1.04, 0.30, 0.85});
  model.types.push_back(
      {"O", {3.05, 2.29, 1.55, 0.87}, {13.28, 5.70, 0.32, 32.91}, 0.25, 0.01, 0.006});
  ModelAtom fe{"FE1", 0,   {0.1234, 0.3456, 0.7771},
               1.0,   0.0, std::array<double, 6>{0.021, 0.034, 0.027, 0.004, -0.006, 0.002}};
  ModelAtom o1{"O1", 1, {0.8125, 0.0625, 0.4001}, 0.5, 0.031, std::nullopt};
  ModelAtom o2{"O2", 1,   {0.45, 0.91, 0.13},
               1.0,  0.0, std::array<double, 6>{0.05, 0.02, 0.04, -0.01, 0.003, 0.007}};
  model.atoms = {fe, o1, o2};
  const std::vector<std::vector<std::string>> groups = {
      {"x,y,z", "-x,-y,-z", "-x,y+1/2,-z+1/2", "x,-y+1/2,z+1/2"},  // P 21/c
      {"x,y,z", "-x,y,-z+1/2", "-x,-y,-z", "x,-y,z+1/2", "x+1/2,y+1/2,z", "-x+1/2,y+1/2,-z+1/2",
       "-x+1/2,-y+1/2,-z", "x+1/2,-y+1/2,z+1/2"},                          // C 2/c
      {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"},  // P 21 21 21
      {"x,y,z", "-x+1/2,-y+1/2,-z+1/2"},  // P -1 with the inversion at 1/4 1/4 1/4
  };
  const std::vector<std::array<int, 3>> hkl = {{1, 0, 0},  {0, 1, 1},  {2, -3, 1},
                                               {5, 7, -9}, {-4, 0, 6}, {11, -13, 17}};
  for (const std::vector<std::string>& group : groups) {
    model.symmetry = group;
    const std::vector<double> fast = structure_factors_squared(model, hkl);
    for (std::size_t r = 0; r < hkl.size(); ++r) {
      const double plain = direct_f_squared(model, hkl[r]);
      // Both in double; they differ in the order of the sums and in the shortcuts of the
      // fast one: 6.7e-13 of the value at most, measured.
      EXPECT_NEAR(fast[r], plain, 1e-11 * (plain + 1.0))
          << group[1] << ": " << hkl[r][0] << " " << hkl[r][1] << " " << hkl[r][2];
    }
  }
}

// The refinement's own Fc2 of urea (in the CIF's embedded list) against those of
// the CIF's model: the same up to the scale.
TEST(Model, FcFromTheModelCorrelateWithTheRefinementsOwn) {
  const std::string cif = test::read_file(test::test_data("real/urea_cifvis_embedded_fcf.cif"));
  const CifModel found = read_cif_model(cif, "urea.cif");
  ASSERT_TRUE(found.model.has_value());
  const std::optional<EmbeddedList> list = find_embedded_list(cif, "urea.cif");
  ASSERT_TRUE(list.has_value());
  TextLines lines(list->text);
  const FcfHeader header = read_list_code_and_cell(lines, "urea");
  skip_loop_header(lines, "urea");
  std::vector<std::array<int, 3>> hkl;
  std::vector<double> theirs;
  for_each_scored_row(lines, header.list_code, "urea", [&](const ReflectionRow& row) {
    hkl.push_back({int(row.h), int(row.k), int(row.l)});
    theirs.push_back(row.f2calc);
  });
  ASSERT_GT(hkl.size(), 1000u);
  const std::vector<double> ours = structure_factors_squared(*found.model, hkl);
  double n = 0, mx = 0, my = 0, xx = 0, yy = 0, xy = 0;  // centred sums
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    n += 1;
    const double dx = ours[i] - mx, dy = theirs[i] - my;
    mx += dx / n;
    my += dy / n;
    xx += dx * (ours[i] - mx);
    yy += dy * (theirs[i] - my);
    xy += dx * (theirs[i] - my);
  }
  // The refinement's Fc2 carry its own form factors and rounding: 1 - r was 1.8e-9.
  EXPECT_LT(1.0 - xy / std::sqrt(xx * yy), 1e-8);
}

// Free variables, a riding atom's Uiso, PART's occupancy, continuation lines, comments and the
// cuts.
TEST(Model, InstructionsReadAsTheRefinementMeantThem) {
  const std::string text =
      "TITL test\n"
      "    a comment line that begins with a blank\n"
      "CELL 0.71073 10 11 12 90 100 90\n"
      "LATT -7\n"
      "SYMM -X, Y, 1/2-Z\n"
      "SFAC C H\n"
      "DISP C 0.5 0.25\n"
      "UNIT 4 4\n"
      "OMIT 1 2 3\n"
      "OMIT -3 50\n"
      "SHEL 10 0.8\n"
      "EXTI 0.01\n"
      "TWIN -1 0 0 0 -1 0 0 0 -1\n"
      "FVAR 1.0 0.75\n"
      "C1 1 0.1 0.2 10.25 21.0 0.02 0.03 0.04 =\n"
      "   0.001 0.002 0.003\n"
      "H1 2 0.15 0.25 0.3 -21.0 -1.5\n"
      "H2 2 0.16 0.26 0.3 11.0 0.08\n"
      "H3 2 0.17 0.27 0.3 11.0 -1.2\n"
      "C2 1 0.5 0.5 0.5 10.5 0.04\n"
      "PART 1 -21\n"
      "C3 1 0.3 0.3 0.3 11.0 0.04\n"
      "PART 0\n"
      "C4 1 0.4 0.4 0.4 10.5 0.04\n"
      "C5 1 0.0 0.3 0.25 11.0 0.04\n"
      "PART 2 21\n"
      "C6 1 0.0 0.35 0.25 20.5 0.04\n"
      "HKLF 4\n"
      "END\n"
      "Q1 1 0 0 0 11 0.05\n";
  const StructureModel model = read_shelx_instructions(text, "t.res");
  ASSERT_EQ(model.atoms.size(), 9u);
  EXPECT_EQ(model.symmetry.size(), 4u);  // two operations, C centring, no inversion
  EXPECT_NEAR(model.atoms[0].xyz[2], 0.25, 1e-12);
  EXPECT_NEAR(model.atoms[0].occupancy, 0.75, 1e-12);  // 1 x fv(2)
  EXPECT_NEAR(model.atoms[1].occupancy, 0.25, 1e-12);  // 1 x (1 - fv(2))
  EXPECT_NEAR(model.atoms[4].occupancy, 0.5, 1e-12);
  // PART's occupancy in place of the atom's own, up to the next PART.
  EXPECT_NEAR(model.atoms[5].occupancy, 0.25, 1e-12);
  EXPECT_NEAR(model.atoms[6].occupancy, 0.5, 1e-12);
  // The default 11.0 on the twofold axis at x = 0, z = 1/4 is the site's share, as the
  // refinement constrains it; a value written otherwise (here fv(2) x 0.5, under a PART of
  // another occupancy) is the atom's own.
  EXPECT_NEAR(model.atoms[7].occupancy, 0.5, 1e-12);
  EXPECT_NEAR(model.atoms[8].occupancy, 0.375, 1e-12);
  ASSERT_TRUE(model.atoms[0].u.has_value());
  EXPECT_NEAR((*model.atoms[0].u)[5], 0.003, 1e-12);
  // The riding H1 takes 1.5 Ueq of C1, Ueq = 1/3 sum_ij U^ij a*_i a*_j a_i.a_j (Fischer &
  // Tillmanns 1988, Acta Cryst. C44, 775), here in the cell 10 11 12 90 100 90.
  {
    const double beta = 100.0 * std::acos(-1.0) / 180.0;
    const double a[3] = {10, 11, 12};
    const double star[3] = {1 / (a[0] * std::sin(beta)), 1 / a[1], 1 / (a[2] * std::sin(beta))};
    const double u[3][3] = {{0.02, 0.003, 0.002}, {0.003, 0.03, 0.001}, {0.002, 0.001, 0.04}};
    const double metric[3][3] = {{a[0] * a[0], 0, a[0] * a[2] * std::cos(beta)},
                                 {0, a[1] * a[1], 0},
                                 {a[0] * a[2] * std::cos(beta), 0, a[2] * a[2]}};
    double ueq = 0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) ueq += u[i][j] * star[i] * star[j] * metric[i][j] / 3.0;
    }
    EXPECT_NEAR(model.atoms[1].u_iso, 1.5 * ueq, 1e-12);
    // H3 rides on C1 too, not on the freely refined H2 before it.
    EXPECT_NEAR(model.atoms[3].u_iso, 1.2 * ueq, 1e-12);
  }
  EXPECT_NEAR(model.types[0].f_prime, 0.5, 1e-12);
  EXPECT_NEAR(model.types[0].f_double_prime, 0.25, 1e-12);
  EXPECT_EQ(model.cuts.omitted.size(), 1u);
  EXPECT_EQ(model.cuts.two_theta_limit, 50.0);
  EXPECT_EQ(model.cuts.d_min, 0.8);
  EXPECT_EQ(model.extinction, 0.01);
  EXPECT_TRUE(model.twin_set_aside);
}

// A refinement folder (instructions, data beside them, compressed or named with --hkl) and
// the real CIFs: R1 of VELSA's Fc2 against the data beside the R1 the refinement reported.
TEST(Model, RealModelsGiveTheRefinementsR1) {
  struct Case {
    std::vector<std::string> files;  // copied in: from tests/data
    std::vector<std::string> args;
    double r1;         // what VELSA's R1 is checked against
    double tolerance;  // and within what, for the reason beside it
    const char* said;
  };
  const Case cases[] = {
      // The refinement's own instructions and data: its R1 is stated to four decimals, so
      // within 0.00005 of ours; ours is 0.05399.
      {{"model/twin4.res", "model/twin4.hkl"},
       {"twin4.res"},
       0.0540,
       0.0001,
       "the refinement reported R1 0.0540"},
      {{"model/twin4.res", "model/twin4.hkl"},
       {"twin4.res", "--hkl", "twin4.hkl"},
       0.0540,
       0.0001,
       "twin4.hkl (HKLF 4): 3952 observations"},
      {{"real/dk_ml766_twin4_hklf4_notwinlaw.cif"},
       {"dk_ml766_twin4_hklf4_notwinlaw.cif"},
       0.0540,
       0.0001,
       "(_shelx_hkl_file, HKLF 4)"},
      // The CIF holds the diffractometer's 1045 raw intensities, not the 1022 the refinement
      // used: 817 reflections above 2 sigma against its 803; R1 0.0261 as reported.
      {{"real/urea_cifvis_embedded_fcf.cif"},
       {"urea_cifvis_embedded_fcf.cif", "--calculate"},
       0.0261,
       0.001,
       "the refinement reported R1 0.0261"},
      // The twin refined with TWIN (R1 0.1836 as a twin): the single-crystal model's R1 has
      // no outside value. A regression guard: VELSA's own figure, 0.2469, when this was written.
      {{"real/atomstwoline.cif"},
       {"atomstwoline.cif"},
       0.2469,
       0.0005,
       "TWIN and BASF of the instructions set aside"},
      // One observation, (-10 0 -12) with Fo2 -0.26 and sigma 0.01 (the median sigma is 30.7),
      // took over a scale weighted 1 / sigma^2 (R1 1.0000); with the refinement's weights
      // (WGHT 0.0562 37.0852) R1 is 0.0418 against the reported 0.0381, whose refinement also
      // corrected for absorption (mu 68 mm^-1).
      {{"real/colliard_U-Dimer.cif"},
       {"colliard_U-Dimer.cif"},
       0.0381,
       0.02,
       "the refinement reported R1 0.0381"},
      // Refined with a solvent mask (ABIN): its A and B, embedded as _shelx_fab_file, added to
      // Fc give R1 0.0432 against the reported 0.0409 (0.0563 without them).
      {{"real/colliard_Dy-U6.cif"},
       {"colliard_Dy-U6.cif"},
       0.0409,
       0.01,
       "solvent mask"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& file : c.files) {
      dir.copy_in(test::test_data(file), std::filesystem::path(file).filename().string());
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "x.json"});
    const RunResult result = dir.run(args);
    ASSERT_EQ(result.status, 0) << c.args[0] << result.err;
    EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    const auto json = nlohmann::json::parse(dir.read("x.json"));
    EXPECT_NEAR(json.at("computed_from_model").at("r1").get<double>(), c.r1, c.tolerance)
        << c.args[0];
  }
}

// The urea CIF's verdict is the same from its embedded list and from its model.
TEST(Model, TheSameVerdictFromTheModelAsFromTheList) {
  TempDir dir;
  dir.copy_in(test::test_data("real/urea_cifvis_embedded_fcf.cif"), "urea.cif");
  ASSERT_EQ(dir.run({"urea.cif", "--json", "list.json", "--listing", "a.lst"}).status, 0);
  ASSERT_EQ(
      dir.run({"urea.cif", "--calculate", "--json", "model.json", "--listing", "b.lst"}).status, 0);
  const auto list = nlohmann::json::parse(dir.read("list.json"));
  const auto model = nlohmann::json::parse(dir.read("model.json"));
  EXPECT_EQ(list.at("verdict"), model.at("verdict"));
  EXPECT_TRUE(list.at("computed_from_model").is_null());
  EXPECT_FALSE(model.at("computed_from_model").is_null());
}

// HKLF 5 data: of each group, the first domain's reflection; groups without one said.
TEST(Model, Hklf5DataKeepTheFirstDomainsReflections) {
  TempDir dir;
  dir.copy_in(test::test_data("model/twin4.res"), "t.res");
  std::string res = dir.read("t.res");
  res.replace(res.find("HKLF 4"), 6, "HKLF 5");
  dir.write("t.res", res);
  // Every tenth reflection overlapped by a partner (-2), every seventh one of domain 2 only.
  std::string hkl;
  long row = 0;
  for (const std::string& line :
       test::split_lines(test::read_file(test::test_data("model/twin4.hkl")))) {
    if (line.size() < 28 || line.substr(0, 12) == "   0   0   0") continue;
    ++row;
    if (row % 10 == 0) hkl += line.substr(0, 28) + "  -2\n";
    hkl += line.substr(0, 28) + (row % 7 == 0 ? "   2\n" : "   1\n");
  }
  dir.write("t.hkl", hkl + "   0   0   0    0.00    0.00   0\n");
  const RunResult result = dir.run({"t.res"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("t.hkl (HKLF 5): " + std::to_string(row - row / 7) + " observations"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(std::to_string(row / 7) +
                            " HKLF 5 groups without a reflection of the first domain"),
            std::string::npos)
      << result.out;
}

// What cannot give a model or data stops with status 1, one line naming the file, and nothing
// written.
TEST(Model, FaultsStopBeforeAnythingIsWritten) {
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  auto without = [&](const std::string& prefix) {
    std::string out;
    for (const std::string& line : test::split_lines(res)) {
      if (!line.starts_with(prefix)) out += line + "\n";
    }
    return out;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string out = res;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    const char* what;
    std::string res;
    std::string hkl;
    const char* said;
  };
  const std::string hkl = test::read_file(test::test_data("model/twin4.hkl"));
  const Case cases[] = {
      {"no CELL", without("CELL"), hkl, "no CELL instruction"},
      {"no SFAC", without("SFAC"), hkl, "no SFAC instruction"},
      {"no atoms", replaced("FVAR", "END\nFVAR"), hkl, "no atoms in the instructions"},
      {"a type beyond SFAC", replaced("C1    1 ", "C1    7 "), hkl,
       "atom C1 has scattering type 7, beyond the 4 of SFAC"},
      {"an element without a form factor", replaced("SFAC C H N O", "SFAC C H N Qq"), hkl,
       "SFAC Qq: no element of that name"},
      {"data with no reflection", res, "   0   0   0    0.00    0.00\n",
       "no reflection to compare with the model"},
      {"no data", res, "", "t.hkl: no such file"},
      {"a row that cannot be read", res, "   1   2   3  abc    1.00\n",
       "t.hkl, line 1: expected a reflection in the HKLF 4 layout"},
      {"a coded parameter far too large (found by fuzzing)",
       replaced("C1    1    0.054780", "C1    1    2e29"), hkl,
       "is no parameter: too large to code a free variable"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("t.res", c.res);
    if (!c.hkl.empty()) dir.write("t.hkl", c.hkl);
    const RunResult result = dir.run({"t.res", "--json", "t.json"});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.what << ": " << result.err;
    EXPECT_EQ(test::split_lines(result.err).size(), 1u) << result.err;
    EXPECT_FALSE(dir.exists("velsa.lst")) << c.what;
    EXPECT_FALSE(dir.exists("t.json")) << c.what;
  }
  // A CIF of atom sites without symmetry; a reflection list asked for its model.
  TempDir dir;
  dir.write("sites.cif",
            "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n_cell_angle_alpha 90\n"
            "_cell_angle_beta 90\n_cell_angle_gamma 90\nloop_\n_atom_site_label\n"
            "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
            "C1 C 0.1 0.2 0.3\n");
  dir.copy_in(test::test_data("model/twin4.hkl"), "sites.hkl");
  RunResult result = dir.run({"sites.cif", "--hkl", "sites.hkl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no symmetry operators"), std::string::npos) << result.err;
  dir.copy_in(test::test_data("tiny.fcf"), "tiny.fcf");
  result = dir.run({"tiny.fcf", "--calculate"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("--calculate: the file is a reflection list"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace velsa
