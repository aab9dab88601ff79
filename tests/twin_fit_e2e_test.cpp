// The fit of each law on synthetic twins from the project's generator: the twin fraction
// used to make the data comes back, R1 falls, the injected law ranks first; and the HKLF 5
// file, --law and --overlap.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "driver/run_state.hpp"
#include "e2e_support.hpp"
#include "fit/fit_rows.hpp"
#include "fit/law_fit.hpp"
#include "fit/reflection_table.hpp"
#include "geometry/metric.hpp"
#include "reflections/fcf_header.hpp"
#include "reflections/fcf_rows.hpp"
#include "reflections/readfcf.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"
#include "twin_generator.hpp"

namespace velsa::test {
namespace {

// The whole header, as the reading takes it: the list code and the cell, then on to the end
// of the loop header.
FcfHeader whole_header(LineSource& file, const std::string& label) {
  const FcfHeader header = read_list_code_and_cell(file, label);
  skip_loop_header(file, label);
  return header;
}

// A twin by a twofold about the direct axis [100] of a P21/c cell with angle beta: at
// 101.627 degrees every reflection with even h overlaps exactly (pseudo-merohedry), at 100.9
// only the low-order ones do (a non-merohedral twin).
void write_twin(const TempDir& dir, double beta, double fraction, std::uint64_t seed = 1) {
  synth::TwinRecipe recipe;
  recipe.cell = {7.9, 10.2, 9.8, 90.0, beta, 90.0};
  recipe.twin_fraction = fraction;
  recipe.seed = seed;
  dir.write("twin.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
}

nlohmann::json run_json(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "twin.fcf");
  args.push_back("--json");
  args.push_back("out.json");
  const RunResult result = dir.run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::json::parse(dir.read("out.json"));
}

// True when the candidates of law `law` include the twofold about the direct axis [100].
bool law_holds_injected_axis(const nlohmann::json& json, double law) {
  for (const nlohmann::json& c : json.at("candidates")) {
    if (c.at("law").get<double>() == law && c.at("kind").get<std::string>() == "direct" &&
        c.at("axis")[0].get<double>() == 1 && c.at("axis")[1].get<double>() == 0 &&
        c.at("axis")[2].get<double>() == 0) {
      return true;
    }
  }
  return false;
}

TEST(TwinFit, RecoversTheFractionAndRanksTheInjectedLawFirst) {
  struct Case {
    double beta;
    double fraction;
    const char* limit;
  };
  const Case cases[] = {{101.627, 0.15, "5"},
                        {101.627, 0.3, "5"},
                        {101.627, 0.45, "5"},
                        {100.9, 0.25, "20"},
                        {100.9, 0.4, "20"}};
  for (const Case& c : cases) {
    TempDir dir;
    write_twin(dir, c.beta, c.fraction);
    const nlohmann::json json = run_json(dir, {"--limit", c.limit});
    const auto& laws = json.at("laws");
    ASSERT_FALSE(laws.empty());
    const nlohmann::json& first = laws[0];
    EXPECT_FALSE(first.at("crystal_symmetry").get<bool>());
    EXPECT_NEAR(first.at("twin_fraction").get<double>(), c.fraction, 0.03)
        << c.beta << " " << c.fraction;
    EXPECT_LT(first.at("r1_with").get<double>(), first.at("r1_without").get<double>());
    EXPECT_GT(first.at("n_overlap").get<double>(), 0);
    EXPECT_TRUE(law_holds_injected_axis(json, first.at("law").get<double>())) << c.beta;
    EXPECT_EQ(first.at("verdict"), "twin");
    // The non-merohedral case has other twin-law candidates, ranked after it and judged
    // beside it: none is a second twin law.
    if (c.beta == 100.9) {
      ASSERT_GT(laws.size(), 3u);
      for (std::size_t n = 1; n < laws.size(); ++n) EXPECT_NE(laws[n].at("verdict"), "twin");
    }
  }
}

// Non-merohedral twins whose true matrix has an irrational element: a twofold about a direct
// axis of a monoclinic cell with beta well away from 90 degrees. Rounded to the nearest simple
// fraction (-0.829 to -3/4 or -1, -0.281 to -1/3, 0.728 to 2/3), the matrix would send the
// partners of high-angle reflections to other nodes: the ideal form is refused, the law keeps
// its own matrix, fitted and handed over in an HKLF 5 file, and its fraction comes back.
TEST(TwinFit, IrrationalLawKeepsItsOwnMatrix) {
  struct Case {
    std::array<double, 3> axis;
    double beta;
    double coefficient;  // the twin matrix's off-diagonal element, as the generator makes it
    int row, column;     // where it stands, counted from 0
    double fraction;
  };
  const Case cases[] = {{{1, 0, 0}, 109.52, -0.829, 2, 0, 0.3},
                        {{1, 0, 0}, 96.503, -0.281, 2, 0, 0.2},
                        {{1, 0, 0}, 107.06, -0.728, 2, 0, 0.4},
                        {{0, 0, 1}, 103.0, -0.363, 0, 2, 0.35},
                        {{0, 0, 1}, 100.04, -0.281, 0, 2, 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.axis[0]) + " " + std::to_string(c.axis[2]) + " beta " +
                 std::to_string(c.beta));
    synth::TwinRecipe recipe;
    recipe.cell = {7.9, 10.2, 9.8, 90.0, c.beta, 90.0};
    recipe.axis = c.axis;
    recipe.twin_fraction = c.fraction;
    const auto law = synth::twin_matrix(recipe.cell, c.axis, 'd', 180.0);
    ASSERT_NEAR(law[static_cast<std::size_t>(3 * c.row + c.column)], c.coefficient, 0.002);
    TempDir dir;
    dir.write("twin.fcf", synth::write_fcf(recipe, synth::generate(recipe)));
    const RunResult result =
        dir.run({"twin.fcf", "--limit", "20", "--json", "out.json", "--hklf5", "twin.hkl"});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json json = nlohmann::json::parse(dir.read("out.json"));
    const nlohmann::json& first = json.at("laws").at(0);
    EXPECT_EQ(first.at("verdict"), "twin");
    EXPECT_NE(first.at("fitted"), "ideal");
    EXPECT_TRUE(first.at("twin").is_null());
    ASSERT_TRUE(first.at("ideal_refused").is_string());
    const std::string reason = first.at("ideal_refused").get<std::string>();
    EXPECT_NE(reason.find("an HKLF 5 file is needed"), std::string::npos) << reason;
    EXPECT_NE(result.out.find("HKLF 5 required: " + reason), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\n  TWIN "), std::string::npos) << result.out;
    EXPECT_TRUE(dir.exists("twin.hkl"));
    const double fitted = first.at("twin_fraction").get<double>();
    const double su = first.at("twin_fraction_su").get<double>();
    EXPECT_NEAR(fitted, c.fraction, std::max(0.03, 3 * su));
  }
}

TEST(TwinFit, OverlapDistanceDecidesTheOverlappedReflections) {
  TempDir dir;
  write_twin(dir, 101.627, 0.3);
  const nlohmann::json none = run_json(dir, {"--overlap", "1e-7"});
  const nlohmann::json usual = run_json(dir, {});
  const nlohmann::json wide = run_json(dir, {"--overlap", "0.05"});
  // The cell's last digits are rounded and the listed matrix is a 32-bit one, so within 1e-7
  // of a node only the ideal matrix (the law of halves that this cell has exactly) finds the
  // partners: the fit keeps it, with every row of even h overlapped.
  EXPECT_EQ(none.at("laws")[0].at("fitted"), "ideal");
  EXPECT_GT(none.at("laws")[0].at("n_overlap").get<double>(), 600);
  EXPECT_GE(wide.at("laws")[0].at("n_overlap").get<double>(),
            usual.at("laws")[0].at("n_overlap").get<double>());
  // --overlap fixes the radius; without it each law keeps one of the ladder's.
  EXPECT_EQ(wide.at("laws")[0].at("overlap_radius").get<double>(), 0.05);
  const double chosen = usual.at("laws")[0].at("overlap_radius").get<double>();
  EXPECT_GE(chosen, 0.002);
  EXPECT_LE(chosen, 0.02);
}

// The ladder of radii stops at a quarter of the shortest reciprocal axis: with c* = 0.024
// reciprocal Angstrom, 0.015 would make every row "overlapped".
TEST(TwinFit, OverlapLadderStaysBelowAQuarterOfTheShortestAxis) {
  Mat3 metric;
  metric(1, 1) = 0.01f;
  metric(2, 2) = 0.01f;
  metric(3, 3) = 0.024f * 0.024f;
  EXPECT_EQ(overlap_ladder(metric), (std::vector<double>{0.002, 0.003, 0.005}));
  metric(3, 3) = 0.01f;
  EXPECT_EQ(overlap_ladder(metric).back(), 0.02);
  // A cell too long for the ladder: the quarter of c* to two significant digits, rounded down
  // (c = 150 A: 0.0016; c = 444 A: 0.00056), as the summary shows it.
  for (const auto& [c, radius, shown] :
       {std::tuple{150.0f, 0.0016, "0.0016"}, std::tuple{444.0f, 0.00056, "0.00056"}}) {
    metric(3, 3) = 1.0f / (c * c);
    EXPECT_EQ(overlap_ladder(metric), std::vector<double>{radius});
    EXPECT_EQ(fixed_text(radius), shown);
  }
  EXPECT_EQ(fixed_text(0.02), "0.02");
  EXPECT_EQ(fixed_text(0.02, 3), "0.020");
  EXPECT_EQ(fixed_text(0.0004), "0.0004");
}

struct HklLine {
  int h, k, l;
  double f2, sigma;
  int component;
};

std::vector<HklLine> read_hkl(const std::string& text) {
  std::vector<HklLine> lines;
  for (const std::string& line : split_lines(text)) {
    EXPECT_EQ(line.size(), 32u) << line;
    lines.push_back({std::atoi(line.substr(0, 4).c_str()), std::atoi(line.substr(4, 4).c_str()),
                     std::atoi(line.substr(8, 4).c_str()), std::atof(line.substr(12, 8).c_str()),
                     std::atof(line.substr(20, 8).c_str()), std::atoi(line.substr(28, 4).c_str())});
  }
  return lines;
}

TEST(TwinFit, Hklf5FileReadsBack) {
  TempDir dir;
  write_twin(dir, 101.627, 0.3);
  const RunResult result = dir.run({"twin.fcf", "--hklf5", "twin.hkl", "--json", "out.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("HKLF 5"), std::string::npos);
  EXPECT_NE(result.out.find("BASF 0.3"), std::string::npos) << result.out;
  const nlohmann::json json = nlohmann::json::parse(dir.read("out.json"));
  const auto lines = read_hkl(dir.read("twin.hkl"));
  ASSERT_FALSE(lines.empty());
  const HklLine& last = lines.back();
  EXPECT_TRUE(last.h == 0 && last.k == 0 && last.l == 0 && last.component == 0);

  // The law as the generator made it, to check each partner's indices independently.
  synth::TwinRecipe recipe;
  recipe.cell = {7.9, 10.2, 9.8, 90.0, 101.627, 90.0};
  const auto law = synth::twin_matrix(recipe.cell, {1, 0, 0}, 'd', 180.0);
  long reflections = 0, overlapped = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const HklLine& line = lines[i];
    if (line.component == -2) {
      ASSERT_LT(i + 2, lines.size());
      const HklLine& own = lines[i + 1];
      EXPECT_EQ(own.component, 1);
      EXPECT_EQ(own.f2, line.f2);
      EXPECT_EQ(own.sigma, line.sigma);
      const int hkl[3] = {own.h, own.k, own.l};
      const int partner[3] = {line.h, line.k, line.l};
      // The partner is T h or, the law being defined up to the 2/m symmetry, an equivalent.
      double image[3] = {0, 0, 0};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) image[r] += law[3 * r + c] * hkl[c];
      }
      const bool same = std::abs(std::lround(image[0]) - partner[0]) == 0 &&
                        std::abs(std::lround(image[2]) - partner[2]) == 0;
      const bool mirrored = std::abs(std::lround(-image[0]) - partner[0]) == 0 &&
                            std::abs(std::lround(-image[2]) - partner[2]) == 0;
      EXPECT_TRUE((same || mirrored) && std::abs(std::abs(partner[1]) - std::abs(own.k)) == 0)
          << own.h << " " << own.k << " " << own.l;
      ++overlapped;
      continue;
    }
    EXPECT_EQ(line.component, 1);
    ++reflections;
  }
  EXPECT_EQ(reflections, static_cast<long>(json.at("rows_scored").get<double>()));
  EXPECT_EQ(overlapped, static_cast<long>(json.at("laws")[0].at("n_overlap").get<double>()));
}

TEST(TwinFit, LawChoiceAndUnwritablePaths) {
  TempDir dir;
  write_twin(dir, 101.627, 0.3);
  EXPECT_EQ(dir.run({"twin.fcf", "--hklf5", "a.hkl", "--law", "1"}).status, 0);
  EXPECT_TRUE(dir.exists("a.hkl"));
  const RunResult symmetry = dir.run({"twin.fcf", "--hklf5", "b.hkl", "--law", "2"});
  EXPECT_EQ(symmetry.status, 2);
  EXPECT_NE(symmetry.err.find("crystal's own symmetry"), std::string::npos) << symmetry.err;
  EXPECT_EQ(dir.run({"twin.fcf", "--hklf5", "b.hkl", "--law", "9"}).status, 2);
  EXPECT_FALSE(dir.exists("b.hkl"));
  const RunResult unwritable = dir.run({"twin.fcf", "--hklf5", "no/such/dir/c.hkl"});
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_NE(unwritable.err.find("no/such/dir does not exist"), std::string::npos) << unwritable.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// A law whose partners never land on a node: nothing overlaps, alpha is 0 and R1 unchanged.
TEST(TwinFit, LawWithoutOverlapGivesZeroFraction) {
  TempDir dir;
  write_twin(dir, 101.627, 0.3);
  const LaueGroup laue = laue_group_of({"x, y, z", "-x, y+1/2, -z+1/2"});
  FcfTally tally;
  std::ostringstream ignored;
  RunState state;
  const std::string path = (dir / "twin").string();
  state.fcf_name.fill(' ');
  std::copy(path.begin(), path.end(), state.fcf_name.begin());
  Messages messages(ignored, ignored);
  READFCF(state.fcf_name, state.cell, state.test_hkl, state.test_score, ignored, tally, messages);
  GTENS(state.cell, state.direct_metric, state.recip_metric, state.cell_volume);
  FileLines file;
  ASSERT_TRUE(file.open(tally.file));
  const FcfHeader header = whole_header(file, tally.file);
  std::vector<ReflectionRow> rows;
  for_each_scored_row(file, header.list_code, tally.file,
                      [&](const ReflectionRow& row) { rows.push_back(row); });
  const ReflectionTable table(std::move(rows), laue);
  Mat3 generic;
  const float elements[9] = {0.7071f, 0.1234f, 0.05f, -0.31f, 0.93f, 0.11f, 0.17f, -0.2f, 0.97f};
  for (int e = 0; e < 9; ++e) generic.e[static_cast<std::size_t>(e)] = elements[e];
  const std::vector<double> weights = fit_weights(table.rows());
  const LawFitter fitter(table, weights, state.recip_metric);
  const double radius = 1e-4;
  PartnerTerm term;
  LawFit fit = fitter.fit(generic, std::span<const double>(&radius, 1), &term);
  fitter.finish(fit, term);
  EXPECT_EQ(fit.n_overlap, 0);
  EXPECT_EQ(fit.twin_fraction, 0.0);
  EXPECT_EQ(fit.r1_with, fit.r1_without);
  EXPECT_GT(fit.r1_without, 0.05);
}

}  // namespace
}  // namespace velsa::test
