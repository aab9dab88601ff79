// The verdict goes no further than the data are what the model was refined against: amplitudes
// given as intensities, and data whose file states another crystal's cell.
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;

// An untwinned P 3 crystal (a hexagonal lattice: three twin laws beside the Laue group) of 40
// random atoms, measured to 0.9 A; `amplitudes` writes F in the Fo2 column.
std::string p3_data(const StructureModel& model, bool amplitudes) {
  std::string text;
  char line[64];
  std::vector<std::array<int, 3>> hkl;
  // An index cannot exceed its cell edge divided by d: 12 / 0.9 = 13.3 and 14 / 0.9 = 15.6, so
  // limits of 13 and 15 miss no reflection.
  for (int h = -13; h <= 13; ++h)
    for (int k = -13; k <= 13; ++k)
      for (int l = 0; l <= 15; ++l) {
        // Keeps one of each Friedel pair and leaves out 0 0 0: on the layer l = 0 only h > 0, or h
        // = 0 with k > 0, remains.
        if (l == 0 && (h < 0 || (h == 0 && k <= 0))) continue;
        // The squared sin(theta)/lambda is 1 / (4 d^2), so 0.9 A gives a limit of about 0.309.
        if (sin_theta_over_lambda_squared(model.cell, {h, k, l}) > 0.25 / (0.9 * 0.9)) continue;
        hkl.push_back({h, k, l});
      }
  const std::vector<double> f2 = structure_factors_squared(model, hkl);
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    // The scales keep both kinds within the columns: an F2 of 10000 is written as 100.00 for
    // intensities and, with F = 100, as 1000.00 for amplitudes.
    const double value = amplitudes ? 10.0 * std::sqrt(f2[i]) : 0.01 * f2[i];
    // 99999.00 just fills the eight columns; a wider number would push the sigma out of its place.
    if (value > 99999.0) continue;
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", hkl[i][0], hkl[i][1], hkl[i][2],
                  value, 0.5 + 0.02 * value);
    text += line;
  }
  return text;
}

TEST(DataGuards, AmplitudesGivenAsIntensitiesGetNoVerdictAndNoHandOver) {
  // The fixed seed gives the same atoms from run to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> site(0.0, 1.0);
  std::string res =
      "TITL p3\nCELL 1.0 12.0 12.0 14.0 90 90 120\nLATT -1\nSYMM -Y, X-Y, Z\nSYMM -X+Y, -X, Z\n"
      "SFAC C S\nUNIT 100 20\nFVAR 1.0\n";
  for (int n = 0; n < 40; ++n) {
    char atom[96];
    // Every sixth atom is sulphur, the rest carbon. In SHELX, 11.00000 is an occupancy of 1 held
    // fixed.
    std::snprintf(atom, sizeof atom, "A%d %d %.5f %.5f %.5f 11.00000 0.02500\n", n + 1,
                  n % 6 == 0 ? 2 : 1, site(random), site(random), site(random));
    res += atom;
  }
  res += "HKLF 4\nEND\n";
  // The data are computed from the same text the program will read, so model and data differ only
  // in what p3_data does to the values.
  const StructureModel model = read_shelx_instructions(res, "t.res");
  // The run with intensities is the control: it shows that this crystal does get a verdict, so the
  // missing one is due to the amplitudes.
  for (const bool amplitudes : {false, true}) {
    SCOPED_TRACE(amplitudes ? "amplitudes" : "intensities");
    TempDir dir;
    dir.write("t.res", res);
    dir.write("t.hkl", p3_data(model, amplitudes));
    const RunResult result = dir.run({"t.res", "--json", "t.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = nlohmann::json::parse(dir.read("t.json"));
    if (!amplitudes) {
      EXPECT_EQ(json.at("verdict"), "not twinned") << result.out;
      continue;
    }
    EXPECT_EQ(json.at("verdict"), "inconclusive") << result.out;
    EXPECT_NE(result.out.find("the data are not intensities"), std::string::npos) << result.out;
    // The summary alone ends with status 0, but asking for a file that rests on the verdict is
    // refused with status 1, and no file is left.
    const RunResult hklf5 = dir.run({"t.res", "--hklf5", "t5.hkl"});
    EXPECT_EQ(hklf5.status, 1) << hklf5.err;
    EXPECT_NE(hklf5.err.find("no HKLF 5 file: the data are not intensities"), std::string::npos)
        << hklf5.err;
    EXPECT_FALSE(dir.exists("t5.hkl"));
    EXPECT_EQ(result.out.find("\n  BASF"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\n  TWIN"), std::string::npos) << result.out;
    const RunResult ins = dir.run({"t.res", "--ins", "t2.ins"});
    EXPECT_EQ(ins.status, 1) << ins.err;
    EXPECT_FALSE(dir.exists("t2.ins"));
  }
}

// The model's cell beside a data CIF's: the same cell re-measured runs; another crystal's, and
// the same lattice in another setting, stop the run naming both.
TEST(DataGuards, ADataFileOfAnotherCellStopsTheRun) {
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  const std::string hkl = test::read_file(test::test_data("model/twin4.hkl"));
  std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
                     "_refln_F_squared_meas\n_refln_F_squared_sigma\n";
  for (const std::string& line : test::split_lines(hkl)) {
    // Skips the 0 0 0 line that ends the data, and lines too short for three indices of four
    // columns and two values of eight.
    if (line.size() < 28 || line.substr(0, 12) == "   0   0   0") continue;
    // The values are cut out by column and parted by blanks, since neighbours in fixed columns may
    // touch while a CIF loop needs white space between them.
    loop += line.substr(0, 12) + " " + line.substr(12, 8) + " " + line.substr(20, 8) + "\n";
  }
  // Builds a data CIF with the given cell, three edges and then three angles, so the cases differ
  // in their cell and share the same reflections.
  auto cif = [&](const char* cell) {
    double v[6];
    std::sscanf(cell, "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    char items[256];
    std::snprintf(items, sizeof items,
                  "data_d\n_cell_length_a %g\n_cell_length_b %g\n_cell_length_c %g\n"
                  "_cell_angle_alpha %g\n_cell_angle_beta %g\n_cell_angle_gamma %g\n",
                  v[0], v[1], v[2], v[3], v[4], v[5]);
    return std::string(items) + loop;
  };
  struct Case {
    const char* what;
    const char* cell;
    const char* stop;  // part of the stop line, or "" when the run goes on
  };
  // The first cell differs from the model's by a fraction of a percent and passes; 3 % on the
  // edges, with the angles kept, is already too much. Swapping a and b also swaps alpha and beta,
  // while gamma stays.
  const Case cases[] = {
      {"re-measured", "8.16 9.41 11.63 79.5 82.6 79.7", ""},
      {"another crystal", "60 60 80 90 90 120", "the data are another crystal's"},
      {"edges 3 % longer", "8.39 9.71 11.97 79.43 82.715 79.618", "another crystal's"},
      {"axes a and b swapped", "9.426 8.1475 11.6175 82.715 79.43 79.618",
       "the same lattice in another setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("t.res", res);
    dir.write("d.cif", cif(c.cell));
    const RunResult result = dir.run({"t.res", "--hkl", "d.cif"});
    if (*c.stop == '\0') {
      EXPECT_EQ(result.status, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(c.stop), std::string::npos) << result.err;
    // The message has to name both files, so the user can tell which cell belongs to which.
    EXPECT_NE(result.err.find("d.cif: the data's cell"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("of the model t.res"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace velsa
