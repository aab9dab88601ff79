// The SVG picture: well-formed XML that renders, with its marks where they must be.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "twin_generator.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;

// The number in attribute `name` of an element's text.
double attribute(const std::string& element, const std::string& name) {
  std::smatch match;
  const std::regex pattern(" " + name + "=\"([-0-9.]+)\"");
  if (!std::regex_search(element, match, pattern)) return NAN;
  return std::stod(match[1]);
}

// Every element of the SVG that holds `marker`, as its text.
std::vector<std::string> elements_with(const std::string& svg, const std::string& marker) {
  std::vector<std::string> found;
  for (std::size_t at = svg.find(marker); at != std::string::npos; at = svg.find(marker, at + 1)) {
    const std::size_t start = svg.rfind('<', at), end = svg.find('>', at);
    found.push_back(svg.substr(start, end - start + 1));
  }
  return found;
}

// Checks the file with xmllint and draws it with rsvg-convert, as a browser would.
void expect_valid_and_renders(const TempDir& dir, const std::string& svg) {
  const std::string path = (dir / svg).string(), png = (dir / (svg + ".png")).string();
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << svg;
  EXPECT_EQ(std::system(("rsvg-convert -w 1200 -o '" + png + "' '" + path + "'").c_str()), 0)
      << svg;
  EXPECT_TRUE(dir.exists(svg + ".png"));
}

TEST(Plot, TheExamplesPictureShowsTheVerdictTheLawAndBothFits) {
  TempDir dir;
  dir.copy_in(std::string(VELSA_EXAMPLES) + "/twin.fcf", "twin.fcf");
  const RunResult result = dir.run({"twin.fcf", "--plot", "twin.svg"});
  ASSERT_EQ(result.status, 0) << result.err;
  expect_valid_and_renders(dir, "twin.svg");
  const std::string svg = dir.read("twin.svg");
  EXPECT_NE(svg.find(">twin.fcf: twinned</text>"), std::string::npos);
  EXPECT_NE(svg.find("and the line BASF 0.300"), std::string::npos);
  EXPECT_NE(svg.find(">law 1</text>"), std::string::npos);
  // R1 figures copied from the program's output: a regression guard of the summary shown.
  EXPECT_NE(svg.find("Single crystal: R1 0.1383"), std::string::npos);
  EXPECT_NE(svg.find("Twin model (law 1): R1 0.0185"), std::string::npos);
  // Every tested axis is drawn (those on the equator twice), the 30 test reflections twice.
  EXPECT_GE(elements_with(svg, "data-axis=").size(), 12674u);
  EXPECT_EQ(elements_with(svg, "data-hkl=").size(), 60u);
  EXPECT_EQ(elements_with(svg, "class=\"r\"").size(), 2u * 1366u);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  // A plot VELSA wrote may be replaced; another file may not.
  EXPECT_EQ(dir.run({"twin.fcf", "--plot", "twin.svg"}).status, 0);
  dir.write("mine.svg", "<svg/>\n");
  EXPECT_EQ(dir.run({"twin.fcf", "--plot", "mine.svg"}).status, 2);
  EXPECT_EQ(dir.read("mine.svg"), "<svg/>\n");
}

// The picture of a long path and a long verdict: the title names the file, not its folders;
// every line of text fits the page, whose height grows with the header; the law is named as
// in the summary, every axis it was found along ringed, its labels apart from each other.
TEST(Plot, NothingClippedAndTheLawNamedAsInTheSummary) {
  TempDir dir;
  const std::string folder = "a folder with a rather long name/" + std::string(60, 'x');
  std::filesystem::create_directories(dir / folder);
  dir.copy_in(std::string(VELSA_EXAMPLES) + "/twin.fcf", folder + "/twin.fcf");
  const RunResult result = dir.run({folder + "/twin.fcf", "--plot", "twin.svg"});
  ASSERT_EQ(result.status, 0) << result.err;
  expect_valid_and_renders(dir, "twin.svg");
  const std::string svg = dir.read("twin.svg");
  EXPECT_NE(svg.find(">twin.fcf: twinned</text>"), std::string::npos);
  EXPECT_EQ(svg.find("xxxx/twin.fcf: "), std::string::npos);
  EXPECT_NE(svg.find(">Twin law: law 1, twofold about [1 0 0]</text>"), std::string::npos);
  EXPECT_NE(result.out.find("law 1 (twofold about [1 0 0])"), std::string::npos);
  // Texts of 0.6 em a character stay inside the page.
  const double width = attribute(elements_with(svg, "<svg ")[0], "width");
  const double height = attribute(elements_with(svg, "<svg ")[0], "height");
  for (const std::string& text : elements_with(svg, "<text ")) {
    const std::size_t close = svg.find("</text>", svg.find(text));
    const double size = attribute(text, "font-size"), x = attribute(text, "x");
    const double length = 0.6 * size * static_cast<double>(close - svg.find(text) - text.size());
    const bool middle = text.find("text-anchor=\"middle\"") != std::string::npos;
    EXPECT_LE(middle ? x + length / 2 : x + length, width + 1) << text;
    EXPECT_GE(middle ? x - length / 2 : x, -1) << text;
    EXPECT_LE(attribute(text, "y"), height) << text;
  }
  // The law's four axes ([1 0 0], [1 0 4], [0 0 1]* and [-4 0 1]*): at least a ring each.
  EXPECT_GE(elements_with(svg, "r=\"13\" fill=\"none\"").size(), 4u);
  // The labels of the law sit at both ends of [1 0 0] on the equator, apart.
  const std::vector<std::string> labels = elements_with(svg, ">law 1</text>");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_GT(std::fabs(attribute(labels[0], "x") - attribute(labels[1], "x")), 100.0);
}

// An orthogonal cell: [001] along c* is the centre of the projection; [100] lies on the
// circle to the right, [010] at the top.
TEST(Plot, AxesOfAnOrthogonalCellSitWhereTheyMust) {
  TempDir dir;
  dir.copy_in(test::test_data("ortho.fcf"), "ortho.fcf");
  ASSERT_EQ(dir.run({"ortho.fcf", "--plot", "o.svg"}).status, 0);
  const std::string svg = dir.read("o.svg");
  const double cx = 330.0, cy = 450.0, radius = 290.0;
  const std::vector<std::string> pole = elements_with(svg, "data-axis=\"d 0 0 1\"");
  ASSERT_EQ(pole.size(), 1u);
  EXPECT_NEAR(attribute(pole[0], "cx"), cx, 0.05);
  EXPECT_NEAR(attribute(pole[0], "cy"), cy, 0.05);
  const std::vector<std::string> a = elements_with(svg, "data-axis=\"d 1 0 0\"");
  ASSERT_EQ(a.size(), 2u);  // on the equator: both ends
  EXPECT_NEAR(attribute(a[0], "cx"), cx + radius, 0.05);
  EXPECT_NEAR(attribute(a[0], "cy"), cy, 0.05);
  const std::vector<std::string> b = elements_with(svg, "data-axis=\"d 0 1 0\"");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NEAR(attribute(b[0], "cx"), cx, 0.05);
  EXPECT_NEAR(attribute(b[0], "cy"), cy - radius, 0.05);
}

// Reflections with Fo2 equal to the scaled Fc2 lie on the diagonal; a file of nine rows
// still makes a picture.
TEST(Plot, AnExactFitLiesOnTheDiagonal) {
  synth::TwinRecipe recipe;
  recipe.twin_fraction = 0;
  synth::TwinData data = synth::generate(recipe);
  for (synth::Reflection& r : data.reflections) {
    r.f2calc = std::round(r.f2calc * 100) / 100;  // as the file writes them
    r.f2obs = r.f2calc;
  }
  TempDir dir;
  dir.write("exact.fcf", synth::write_fcf(recipe, data));
  ASSERT_EQ(dir.run({"exact.fcf", "--plot", "exact.svg"}).status, 0);
  const std::string svg = dir.read("exact.svg");
  const std::vector<std::string> diagonal = elements_with(svg, "class=\"diagonal\"");
  ASSERT_EQ(diagonal.size(), 1u);
  const double x1 = attribute(diagonal[0], "x1"), y1 = attribute(diagonal[0], "y1");
  const double x2 = attribute(diagonal[0], "x2"), y2 = attribute(diagonal[0], "y2");
  long dots = 0;
  for (const std::string& dot : elements_with(svg, "class=\"r\"")) {
    const double u = (attribute(dot, "cx") - x1) / (x2 - x1);
    const double v = (attribute(dot, "cy") - y1) / (y2 - y1);
    if (u <= 0.0 && v <= 0.0) continue;  // Fo2 of 0 and below sit in the corner
    EXPECT_NEAR(u, v, 0.002) << dot;
    ++dots;
  }
  EXPECT_GT(dots, 1000);

  dir.copy_in(test::test_data("real/cod_bk5076_extract.fcf"), "few.fcf");
  ASSERT_EQ(dir.run({"few.fcf", "--plot", "few.svg"}).status, 0);
  expect_valid_and_renders(dir, "few.svg");
  EXPECT_NE(dir.read("few.svg").find("All 9 scored reflections"), std::string::npos);
}

TEST(Plot, APathThatCannotBeWrittenIsRefusedFirst) {
  TempDir dir;
  dir.copy_in(std::string(VELSA_EXAMPLES) + "/twin.fcf", "twin.fcf");
  const RunResult result = dir.run({"twin.fcf", "--plot", "missing/dir/x.svg"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--plot"), std::string::npos) << result.err;
  EXPECT_FALSE(dir.exists("velsa.lst"));
}

}  // namespace
}  // namespace velsa
