// What deposition and the next refinement get: the twin as CIF items (read by gemmi, and its
// twin reflections read back by VELSA as the HKLF 5 data they are) and the model's own
// instructions with the twin in them (read by VELSA's reader of instructions).
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gemmi/cif.hpp>
#include <gemmi/numb.hpp>  // for as_number
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;

// 30 atoms at random sites in P2(1)/c with `cell`, and its data twinned by h' = T h at 0.3: a
// reflection whose image is a node carries the partner's intensity, one whose image falls
// between nodes the first domain's alone.
struct Twinned {
  std::string res, hkl;
};
Twinned twinned_model(const std::string& cell, const std::array<double, 9>& t) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> site(0.0, 1.0);
  std::string res = "TITL twin\nCELL 0.71073 " + cell +
                    "\nZERR 4 0.001 0.001 0.001 0 0.01 0\nLATT 1\nSYMM -X, 1/2+Y, 1/2-Z\n"
                    "SFAC C O\nUNIT 96 24\nL.S. 10\nWGHT 0.1\nFVAR 1.0\n";
  for (int n = 0; n < 30; ++n) {
    char atom[96];
    std::snprintf(atom, sizeof atom, "C%d %d %.5f %.5f %.5f 11.00000 0.02500\n", n + 1,
                  n % 5 == 0 ? 2 : 1, site(random), site(random), site(random));
    res += atom;
  }
  res += "HKLF 4\nEND\n";
  const StructureModel model = read_shelx_instructions(res, "t.res");
  std::vector<std::array<int, 3>> hkl, partners;
  std::vector<bool> overlapped;
  for (int h = -9; h <= 9; ++h) {
    for (int k = 0; k <= 11; ++k) {
      for (int l = 0; l <= 13; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        if (sin_theta_over_lambda_squared(model.cell, {h, k, l}) > 0.25 / 0.9) continue;
        std::array<double, 3> image{};
        std::array<int, 3> node{};
        bool whole = true;
        for (int i = 0; i < 3; ++i) {
          image[i] = t[3 * i] * h + t[3 * i + 1] * k + t[3 * i + 2] * l;
          node[i] = static_cast<int>(std::lround(image[i]));
          whole = whole && std::fabs(image[i] - node[i]) < 1e-6;
        }
        hkl.push_back({h, k, l});
        partners.push_back(whole ? node : std::array<int, 3>{h, k, l});
        overlapped.push_back(whole);
      }
    }
  }
  const std::vector<double> f2 = structure_factors_squared(model, hkl);
  const std::vector<double> f2_partner = structure_factors_squared(model, partners);
  std::string data;
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    const double twinned = (0.7 * f2[i] + (overlapped[i] ? 0.3 * f2_partner[i] : 0.0));
    if (twinned > 99999.0) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", hkl[i][0], hkl[i][1], hkl[i][2],
                  twinned, 0.5 + 0.02 * twinned);
    data += line;
  }
  return {res, data + "   0   0   0    0.00    0.00\n"};
}

// The individuals of the fragment: each one's fraction and matrix, row by row, and its kind.
struct Individual {
  double fraction;
  std::array<double, 9> matrix;
  std::string type;
};
std::vector<Individual> individuals(gemmi::cif::Block& block) {
  std::vector<std::string> tags = {"id", "mass_fraction_refined", "twin_lattice_type"};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) tags.push_back("twin_matrix_" + std::to_string(10 * i + j));
  }
  std::vector<Individual> out;
  for (const gemmi::cif::Table::Row row : block.find("_twin_individual_", tags)) {
    Individual one;
    one.fraction = gemmi::cif::as_number(row[1]);
    one.type = row[2];
    for (int e = 0; e < 9; ++e) one.matrix[e] = gemmi::cif::as_number(row[3 + e]);
    out.push_back(one);
  }
  return out;
}

TEST(Deposition, TheTwinAsCifItemsAndInTheInstructions) {
  struct Case {
    const char* what;
    std::string cell;
    std::array<double, 9> law;  // h' = T h, row by row
    bool hklf5;                 // handed over as HKLF 5 data, else one TWIN line
    const char* type;           // the kind of twin lattice
  };
  const Case cases[] = {
      // 2 c cos(beta) / a = -1/2: the twofold about a maps one node in two onto a node.
      {"a reticular law, as HKLF 5 data", "7.9 10.2 9.8 90 101.627 90",
       {-1, 0, 0, 0, -1, 0, 0.5, 0, 1}, true, "rmt"},
      // An orthogonal cell: the twofold about a is a symmetry of the lattice.
      {"a merohedral law, as a TWIN line", "9.1 10.3 11.7 90 90 90", {1, 0, 0, 0, -1, 0, 0, 0, -1},
       false, "mt_II"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Twinned input = twinned_model(c.cell, c.law);
    dir.write("t.res", input.res);
    dir.write("t.hkl", input.hkl);
    const RunResult result = dir.run({"t.res", "--json", "t.json", "--hklf5", "t5.hkl", "--cif",
                                      "t.cif", "--ins", "t.ins"});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json json = nlohmann::json::parse(dir.read("t.json"));
    const nlohmann::json& model = json.at("twin_model");
    ASSERT_EQ(json.at("verdict"), "twinned") << result.out;
    ASSERT_EQ(model.at("hklf5_required").get<bool>(), c.hklf5) << result.out;

    // gemmi reads the fragment: the fractions sum to 1 and are the summary's, the second
    // individual's matrix is the law's.
    gemmi::cif::Document cif = gemmi::cif::read_file((dir.path() / "t.cif").string());
    gemmi::cif::Block& block = cif.sole_block();
    const std::vector<Individual> found = individuals(block);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].type, "ref");
    EXPECT_NEAR(found[0].fraction + found[1].fraction, 1.0, 1e-9);  // as written
    EXPECT_NEAR(found[1].fraction, model.at("fractions")[0].get<double>(), 0.005);
    EXPECT_NEAR(found[1].fraction, 0.3, 0.02);
    EXPECT_EQ(found[1].type, c.type);
    for (int e = 0; e < 9; ++e) {
      bool same = std::fabs(found[1].matrix[e] - c.law[e]) < 1e-4;
      EXPECT_TRUE(same) << "element " << e << ": " << found[1].matrix[e];
    }
    EXPECT_NE(block.find_value("_twin_special_details"), nullptr);
    const bool has_reflections = block.find_loop("_twin_refln_datum_id").length() > 0;
    EXPECT_EQ(has_reflections, c.hklf5);

    // VELSA's reader of instructions reads the twin in them; nothing else is changed.
    const std::string ins = dir.read("t.ins");
    const StructureModel instructions = read_shelx_instructions(ins, "t.ins");
    EXPECT_TRUE(instructions.twin_set_aside) << ins;
    EXPECT_EQ(instructions.hklf, c.hklf5 ? 5 : 4) << ins;
    EXPECT_EQ(instructions.atoms.size(), 30u);
    EXPECT_NE(ins.find("\nBASF "), std::string::npos) << ins;
    EXPECT_EQ(ins.find("\nTWIN ") != std::string::npos, !c.hklf5) << ins;
    EXPECT_LT(ins.find("\nBASF "), ins.find("\nFVAR ")) << ins;
    EXPECT_NE(ins.find("\nWGHT 0.1\n"), std::string::npos) << ins;

    if (c.hklf5) {
      // The CIF's twin reflections are the HKLF 5 file's: VELSA reads either beside the
      // instructions written for them with the same observations and R1.
      const RunResult file = dir.run({"t.ins", "--hkl", "t5.hkl", "--json", "a.json", "--force"});
      const RunResult loop = dir.run({"t.ins", "--hkl", "t.cif", "--json", "b.json", "--force"});
      ASSERT_EQ(file.status, 0) << file.err;
      ASSERT_EQ(loop.status, 0) << loop.err;
      const nlohmann::json a = nlohmann::json::parse(dir.read("a.json")).at("computed_from_model");
      const nlohmann::json b = nlohmann::json::parse(dir.read("b.json")).at("computed_from_model");
      EXPECT_EQ(a.at("observations"), b.at("observations"));
      EXPECT_EQ(a.at("other_domains"), b.at("other_domains"));
      EXPECT_NEAR(a.at("r1").get<double>(), b.at("r1").get<double>(), 1e-6);
      // Row by row the loop is the file: every field, also one that fills its columns.
      gemmi::cif::Table rows = block.find("_twin_refln_", {"individual_id", "index_h",
                                                               "index_k", "index_l",
                                                               "F_squared_meas", "F_squared_sigma"});
      std::istringstream file_lines(dir.read("t5.hkl"));
      std::string line;
      std::size_t row = 0;
      bool filled = false;
      while (std::getline(file_lines, line) && line.size() >= 32 &&
             std::stoi(line.substr(28, 4)) != 0) {
        ASSERT_LT(row, rows.length());
        const auto cell = [&](int at) { return rows[row][at]; };
        filled = filled || line[12] != ' ' || line[0] != ' ' || line[4] != ' ' || line[8] != ' ';
        EXPECT_EQ(std::stoi(cell(0)), std::abs(std::stoi(line.substr(28, 4)))) << line;
        for (int i = 0; i < 3; ++i)
          EXPECT_EQ(std::stoi(cell(1 + i)), std::stoi(line.substr(4 * i, 4))) << line;
        EXPECT_EQ(std::stod(cell(4)), std::stod(line.substr(12, 8))) << line;
        EXPECT_EQ(std::stod(cell(5)), std::stod(line.substr(20, 8))) << line;
        ++row;
      }
      EXPECT_EQ(row, rows.length());
      EXPECT_TRUE(filled) << "no field of the file fills its columns: the case shows nothing";
      // Beside the old instructions (HKLF 4) the file's partner rows would be observations of
      // their own: said.
      const RunResult old = dir.run({"t.res", "--hkl", "t5.hkl", "--listing", "o.lst"});
      EXPECT_NE(old.err.find("as the partner rows of HKLF 5 data do"), std::string::npos)
          << old.err;
    }
  }
}

// A crystal the refinement twinned by inversion (racemic) keeps that twin beside the law: on a
// TWIN line as a negative N, the components' fractions the law's times the inversion's; beside
// HKLF 5 data, which cannot hold it, said in the file.
TEST(Deposition, TheRefinementsInversionTwinStaysWithTheLaw) {
  struct Case {
    const char* what;
    std::string cell;
    std::array<double, 9> law;
    std::vector<std::string> lines;  // expected in the written instructions
  };
  const Case cases[] = {
      {"a merohedral law", "9.1 10.3 11.7 90 90 90", {1, 0, 0, 0, -1, 0, 0, 0, -1},
       {" -4\n", "\nBASF 0.27", "REM with the refinement's inversion twin (TWIN; BASF 0.1)"}},
      {"an HKLF 5 law", "7.9 10.2 9.8 90 101.627 90", {-1, 0, 0, 0, -1, 0, 0.5, 0, 1},
       {"REM the refinement's own twin (TWIN; BASF 0.1) is not in the HKLF 5 data", "\nHKLF 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Twinned input = twinned_model(c.cell, c.law);
    dir.write("t.res", test::replaced(input.res, "FVAR", "TWIN\nBASF 0.1\nFVAR"));
    dir.write("t.hkl", input.hkl);
    const RunResult result = dir.run({"t.res", "--ins", "t.ins"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string ins = dir.read("t.ins");
    for (const std::string& line : c.lines) EXPECT_NE(ins.find(line), std::string::npos) << ins;
    const std::size_t basf = ins.find("\nBASF ");
    ASSERT_NE(basf, std::string::npos) << ins;
    // f (1 - x), (1 - f) x and f x for f 0.3 and x 0.1 on the TWIN line; the law's f alone
    // beside HKLF 5.
    const std::vector<std::string> values = [&] {
      std::istringstream words(ins.substr(basf + 6, ins.find('\n', basf + 1) - basf - 6));
      std::vector<std::string> out;
      for (std::string w; words >> w;) out.push_back(w);
      return out;
    }();
    ASSERT_EQ(values.size(), c.lines.size() == 3 ? 3u : 1u) << ins;
    if (values.size() == 3) {
      EXPECT_NEAR(std::stod(values[0]), 0.27, 0.01);
      EXPECT_NEAR(std::stod(values[1]), 0.07, 0.01);
      EXPECT_NEAR(std::stod(values[2]), 0.03, 0.01);
    }
  }
}

// Nothing is written where nothing is handed over: an untwinned crystal has no twin to deposit.
TEST(Deposition, NoTwinNoFiles) {
  TempDir dir;
  const Twinned input = twinned_model("9.1 10.3 11.7 90 90 90", {1, 0, 0, 0, 1, 0, 0, 0, 1});
  dir.write("t.res", input.res);
  dir.write("t.hkl", input.hkl);
  for (const char* option : {"--cif", "--ins"}) {
    const RunResult result = dir.run({"t.res", option, "out.txt"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("the twin model has no law"), std::string::npos) << result.err;
    EXPECT_FALSE(dir.exists("out.txt"));
  }
}

}  // namespace
}  // namespace velsa
