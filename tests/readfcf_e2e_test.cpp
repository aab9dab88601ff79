// Reading reflection files end to end: real files of every list code and writer, and the
// ways a reflection file stops the run.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "test_support.hpp"

namespace velsa::test {
namespace {

// Indices into these lines count from 0, so at(10) below is the eleventh line of the listing.
std::vector<std::string> listing_lines(const TempDir& dir) {
  return split_lines(dir.read("velsa.lst"));
}

// Every line gets its line end back, so the text compares byte for byte with a stored file. A
// listing that ends early gives a shorter text, and the comparison fails instead of reading past
// the end.
std::string lines_between(const std::vector<std::string>& lines, std::size_t from,
                          std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count && i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

// The cell line and test set of each real file, against tables computed independently
// (tests/tools/expected_test_set.py). Covers list codes 4 (current and older SHELXL, Jana,
// CRLF line ends) and 6 (SHELXL and olex2.refine).
TEST(RealFiles, CellAndTestSetAsComputedIndependently) {
  for (const char* name : kRealFcfFiles) {
    TempDir dir;
    dir.copy_in(test_data(std::string("real/") + name + ".fcf"), std::string(name) + ".fcf");
    // After N the control file carries a third line of settings; the runs that answer Y have none.
    dir.write("velsa.ins", std::string(name) + "\nN\n180 1 0.001\n");
    const RunResult result = dir.run();
    EXPECT_EQ(result.status, 0) << name << result.err;
    EXPECT_EQ(lines_between(listing_lines(dir), 7, 13),
              read_file(test_data(std::string("expected/") + name + ".testset")))
        << name;
  }
}

TEST(RealFiles, OneScoreCheckedByHand) {
  // dom1_mc.fcf line 236: "   1   1   6        444.59       2671.27       104.52 o";
  // (2671.27 - 444.59) / 104.52 = 21.304, the largest score of the file.
  TempDir dir;
  dir.copy_in(test_data("real/dom1_mc.fcf"), "dom1_mc.fcf");
  dir.write("velsa.ins", "dom1_mc\nY\n");
  ASSERT_EQ(dir.run().status, 0);
  EXPECT_EQ(listing_lines(dir).at(10).substr(0, 24), "   1   1   6   21.30    ");
}

TEST(ReflectionFile, MissingFileGivesTheFixedConsoleLine) {
  for (const char* name : {"nowhere", "a dir"}) {
    TempDir dir;
    // The second name does exist, but as a directory. It has to end in the same message as a name
    // that is not there at all.
    std::filesystem::create_directory(dir / "a dir.fcf");
    dir.write("velsa.ins", std::string(name) + "   \nY\n");
    const RunResult result = dir.run();
    EXPECT_EQ(result.status, 1);
    // The name without the blanks that pad it to its 255-character field.
    const std::string path = std::string(name) + ".fcf";
    EXPECT_EQ(result.out, "Error opening FCF file : " + path + "\n");
    EXPECT_TRUE(result.err.empty());
    // Seven lines means the run stopped before the cell line, which would be lines[7].
    EXPECT_EQ(listing_lines(dir).size(), 7u);
  }
}

// A blank at the front belongs to the name, unlike the padding behind it. The heading shows the
// name cut short after "my cr", while the file is opened by its full name.
TEST(ReflectionFile, NameWithSpacesIsOpened) {
  TempDir dir;
  dir.copy_in(test_data("tiny.fcf"), " my crystal.fcf");
  dir.write("velsa.ins", " my crystal\nY\n");
  const RunResult result = dir.run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(listing_lines(dir).at(3), "Symmetry element generation for:  my cr");
}

TEST(ReflectionFile, ListCodeWithoutRowLayoutStopsAfterTheHeadings) {
  TempDir dir;
  dir.write("x.fcf", fcf_header(5) + "   1   0   0 1 2 3\n");
  dir.write("velsa.ins", "x\nY\n");
  const RunResult result = dir.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("list code 5"), std::string::npos) << result.err;
  const auto lines = listing_lines(dir);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7],
            "Cell dimensions:    10.0000   11.0000   12.0000   90.0000  100.0000   90.0000");
  EXPECT_EQ(lines[9], "These have the largest values of [F2obs-F2calc]/sigma.");
}

TEST(ReflectionFile, NoScorableRowStopsAfterTheTestSetTable) {
  const std::string rows[] = {
      "",                                                                     // no row at all
      "   1   0   0  10.0  20.0  0.0 o\n   2   0   0  10.0  20.0  0.00 o\n",  // zero sigmas
      "   1   0   0  20000.0  10.0  1.0 o\n",                                 // score below -1000
  };
  for (const std::string& body : rows) {
    TempDir dir;
    dir.write("x.fcf", fcf_header(4) + body);
    dir.write("velsa.ins", "x\nY\n");
    const RunResult result = dir.run();
    EXPECT_EQ(result.status, 1) << body;
    EXPECT_NE(result.err.find("no test set"), std::string::npos) << result.err;
    const auto lines = listing_lines(dir);
    ASSERT_EQ(lines.size(), 20u) << body;
    EXPECT_EQ(lines[19],
              "   0   0   0-1000.00       0   0   0-1000.00       0   0   0-1000.00    ");
  }
}

// The first row scores (20 - 10) / 1 = 10.00. The second has sigma 0 and is passed over, which
// leaves one filled slot of 30: enough to go on with a warning and status 0.
TEST(ReflectionFile, FewerThanThirtyRowsWarnAndRunOn) {
  TempDir dir;
  dir.write("x.fcf",
            fcf_header(4) + "   1   0   0  10.0  20.0  1.0 o\n   2   0   0  10.0  20.0  0 o\n");
  dir.write("velsa.ins", "x\nY\n");
  const RunResult result = dir.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("only 1 of the 30 test slots"), std::string::npos) << result.err;
  EXPECT_EQ(listing_lines(dir).at(10).substr(0, 24), "   1   0   0   10.00    ");
}

TEST(ReflectionFile, DegenerateCellStopsAfterTheNotes) {
  struct Case {
    const char* cell;
    const char* message_part;
  };
  // One cell for each check: an edge of 0, an angle of 180, and angles that are each allowed but
  // add up as 30 + 40 = 70, which puts the three axes in one plane and leaves no volume.
  const Case cases[] = {
      {"10 0 12 90 100 90", "degenerate cell 10 0 12 90 100 90: an edge is not greater than 0"},
      {"10 11 12 90 180 90", "degenerate cell 10 11 12 90 180 90: an angle"},
      {"10 11 12 30 40 70", "degenerate cell 10 11 12 30 40 70: the cell is flat"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("x.fcf", fcf_header(0, c.cell) + "   1   0   0  10.0  20.0  1.0 o\n");
    dir.write("velsa.ins", "x\nY\n");
    const RunResult result = dir.run();
    EXPECT_EQ(result.status, 1) << c.cell;
    EXPECT_NE(result.err.find("velsa: x.fcf: " + std::string(c.message_part)), std::string::npos)
        << result.err;
    const auto lines = listing_lines(dir);
    ASSERT_EQ(lines.size(), 30u) << c.cell;
    EXPECT_EQ(lines.back(), "of merit less than 2 are marked with a row of asterisks: ***********");
  }
}

}  // namespace
}  // namespace velsa::test
