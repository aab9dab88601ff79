// What the summary states is what a refinement of what it hands over gives: the HKLF 5 file
// written, refitted here on its own (least squares over its groups with the reflection file's
// Fc2, the weights of a refinement with WGHT 0.1), gives the stated fractions and R1.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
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

// Fc2 of every reflection of a list code 4 file and of its Laue equivalents.
std::map<std::array<int, 3>, double> calculated(const std::string& fcf, const LaueGroup& laue) {
  std::map<std::array<int, 3>, double> f2calc;
  for (const std::string& line : test::split_lines(fcf)) {
    int h, k, l;
    double fc2, fo2, sigma;
    char status;
    if (std::sscanf(line.c_str(), "%d %d %d %lf %lf %lf %c", &h, &k, &l, &fc2, &fo2, &sigma,
                    &status) != 7) {
      continue;
    }
    for (const IndexOp& g : laue.ops) {
      f2calc[{g[0] * h + g[1] * k + g[2] * l, g[3] * h + g[4] * k + g[5] * l,
              g[6] * h + g[7] * k + g[8] * l}] = fc2;
    }
  }
  return f2calc;
}

struct Refit {
  std::vector<double> fractions;  // of components 2, 3, ...
  double r1 = 0.0;
};

// Fo2 = sum over a group's lines of b_m Fc2(h_m), m its component (1 for the reflection's own),
// by weighted least squares; fractions b_m / sum b.
Refit refit_hklf5(const std::string& hklf5, const std::map<std::array<int, 3>, double>& f2calc) {
  struct Group {
    std::vector<double> x;  // summed Fc2 of each component
    double fo2 = 0, sigma = 0;
  };
  std::vector<Group> groups;
  std::size_t components = 1;
  Group group;
  for (const std::string& line : test::split_lines(hklf5)) {
    if (line.size() < 32) continue;
    const int h = std::stoi(line.substr(0, 4)), k = std::stoi(line.substr(4, 4)),
              l = std::stoi(line.substr(8, 4));
    const int component = std::stoi(line.substr(28, 4));
    if (component == 0) break;
    const std::size_t m = static_cast<std::size_t>(std::abs(component));
    components = std::max(components, m);
    if (group.x.size() < m) group.x.resize(m, 0.0);
    const auto found = f2calc.find({h, k, l});
    group.x[m - 1] += found == f2calc.end() ? 0.0 : found->second;
    group.fo2 = std::stod(line.substr(12, 8));
    group.sigma = std::stod(line.substr(20, 8));
    if (component > 0) {
      groups.push_back(group);
      group = {};
    }
  }
  for (Group& g : groups) g.x.resize(components, 0.0);
  // The scale of a single crystal, for the weights: found with the weights themselves, as a
  // refinement's scale is, from the scale weighted 1 / sigma^2 until it settles.
  auto weight = [](const Group& g, double k) {
    const double p = (std::max(g.fo2, 0.0) + 2.0 * k * g.x[0]) / 3.0;
    return 1.0 / (g.sigma * g.sigma + 0.01 * p * p);
  };
  double cross = 0, square = 0;
  for (const Group& g : groups) {
    cross += g.fo2 * g.x[0] / (g.sigma * g.sigma);
    square += g.x[0] * g.x[0] / (g.sigma * g.sigma);
  }
  double k = cross / square;
  for (int round = 0; round < 200; ++round) {
    cross = square = 0;
    for (const Group& g : groups) {
      cross += weight(g, k) * g.fo2 * g.x[0];
      square += weight(g, k) * g.x[0] * g.x[0];
    }
    const double next = cross / square;
    const bool settled = std::fabs(next - k) <= 1e-12 * k;
    k = next;
    if (settled) break;
  }
  const std::size_t n = components;
  std::vector<std::vector<double>> normal(n, std::vector<double>(n + 1, 0.0));
  for (const Group& g : groups) {
    const double w = weight(g, k);
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) normal[a][b] += w * g.x[a] * g.x[b];
      normal[a][n] += w * g.x[a] * g.fo2;
    }
  }
  for (std::size_t c = 0; c < n; ++c) {  // Gauss-Jordan
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = normal[r][c] / normal[c][c];
      for (std::size_t j = 0; j <= n; ++j) normal[r][j] -= f * normal[c][j];
    }
  }
  std::vector<double> b(n);
  double sum = 0;
  for (std::size_t a = 0; a < n; ++a) sum += b[a] = normal[a][n] / normal[a][a];
  Refit refit;
  for (std::size_t a = 1; a < n; ++a) refit.fractions.push_back(b[a] / sum);
  double difference = 0, observed = 0;
  for (const Group& g : groups) {
    if (!(g.fo2 > 2.0 * g.sigma)) continue;
    double model = 0;
    for (std::size_t a = 0; a < n; ++a) model += b[a] * g.x[a];
    difference += std::fabs(std::sqrt(g.fo2) - std::sqrt(std::max(model, 0.0)));
    observed += std::sqrt(g.fo2);
  }
  refit.r1 = difference / observed;
  return refit;
}

// The stated BASF values, one per component of the file.
std::vector<double> basf_values(const std::string& line) {
  std::vector<double> values;
  std::size_t at = line.find(' ');
  while (at != std::string::npos) {
    values.push_back(std::stod(line.substr(at + 1)));
    at = line.find(' ', at + 1);
  }
  return values;
}

TEST(Handover, TheHklf5FileRefitsToTheStatedNumbers) {
  auto non_normalising = [](synth::TwinRecipe& r) {
    r.cell = {7.9, 10.2, 9.8, 90, 104.3, 90};
    r.axis = {0, 1, 1};
  };
  auto two_laws = [](synth::TwinRecipe& r) {
    r.cell = {7, 8, 9, 90, 90, 90};
    r.symops = {"x, y, z", "-x, -y, -z"};
    r.twin_fraction = 0.2;
    r.more_domains = {{{0, 1, 0}, 'd', 180, 0.15}};
  };
  // Tetragonal P-4 in a nearly cubic cell, twinned by a cubic twofold: the four classes of
  // partners meet on one reflection at special indices.
  auto metrically_cubic = [](synth::TwinRecipe& r) {
    r.cell = {10, 10, 10.06, 90, 90, 90};
    r.symops = {"x, y, z", "-x, -y, z", "y, -x, -z", "-y, x, -z"};
    r.axis = {1, 0, 1};
  };
  struct Case {
    const char* name;
    std::function<void(synth::TwinRecipe&)> make;  // none: the bundled example
  };
  const Case cases[] = {
      {"the example", nullptr},
      {"merged data, a law that does not normalise the Laue group", non_normalising},
      {"two laws", two_laws},
      {"a law whose partners fall in several classes", metrically_cubic}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    synth::TwinRecipe recipe;
    if (c.make) {
      c.make(recipe);
      dir.write("x.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
    } else {
      dir.copy_in(std::filesystem::path(VELSA_EXAMPLES) / "twin.fcf", "x.fcf");  // P2(1)/c
    }
    const RunResult result = dir.run({"x.fcf", "--hklf5", "x.hkl", "--json", "x.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json model = nlohmann::json::parse(dir.read("x.json")).at("twin_model");
    ASSERT_TRUE(model.at("hklf5_required").get<bool>()) << result.out;
    const Refit refit =
        refit_hklf5(dir.read("x.hkl"), calculated(dir.read("x.fcf"), laue_group_of(recipe.symops)));
    const std::vector<double> basf = basf_values(model.at("basf"));
    ASSERT_EQ(refit.fractions.size(), basf.size()) << result.out;
    // The refit solves the same least squares as VELSA's fit of the file, in double from the
    // file's text where VELSA holds Fc2 as 32-bit floats (relative rounding 6e-8): they agreed
    // to 1.3e-8 in the fractions and 8e-10 in R1 on these cases, checked to 1e-7 and 1e-8.
    // BASF is written to three decimals: the stated values lie within half a unit of the last.
    constexpr double kFractionAgreement = 1e-7, kR1Agreement = 1e-8, kBasfRounding = 0.0005;
    for (std::size_t m = 0; m < basf.size(); ++m) {
      EXPECT_NEAR(refit.fractions[m], basf[m], kBasfRounding + kFractionAgreement);
    }
    EXPECT_NEAR(refit.r1, model.at("r1_with").get<double>(), kR1Agreement) << result.out;
    // Each law's fraction is the sum of its components'.
    double sum = 0;
    for (double f : model.at("fractions")) sum += f;
    double refit_sum = 0;
    for (double f : refit.fractions) refit_sum += f;
    EXPECT_NEAR(refit_sum, sum, kFractionAgreement);
    // A note on the components names the model's law by its row.
    if (!model.at("hklf5_note").is_null()) {
      EXPECT_EQ(model.at("hklf5_note")
                    .get<std::string>()
                    .rfind("law " + std::to_string(model.at("laws")[0].get<int>()) + " ", 0),
                0u)
          << model.at("hklf5_note");
    }
    // No group names a partner twice under two laws: with one component per law, no two
    // partner lines of a group carry the same indices (a partner may be the reflection itself).
    // The components of one law, the classes of partners that merging averaged, can meet on
    // one reflection of special indices, which the merged intensity then received twice.
    if (model.at("laws").size() == basf.size()) {
      std::vector<std::string> partners;
      for (const std::string& line : test::split_lines(dir.read("x.hkl"))) {
        if (std::stoi(line.substr(28, 4)) >= 0) {
          partners.clear();
          continue;
        }
        for (const std::string& earlier : partners) EXPECT_NE(earlier, line.substr(0, 12));
        partners.push_back(line.substr(0, 12));
      }
    }
  }
}

}  // namespace
}  // namespace velsa
