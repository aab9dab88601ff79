// Reading reflection files end to end: real files of every list code and writer, and the
// ways a reflection file stops the run.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "test_support.hpp"

namespace velsa::test {
namespace {

// Reads the listing under its default name. The tests address its lines by fixed index from 0 (7
// the cell line, 10 the first row of the test set table), so a heading line added or removed
// shifts them all.
std::vector<std::string> listing_lines(const TempDir& dir) {
  return split_lines(dir.read("velsa.lst"));
}

// Each line gets its newline back, so the result compares with a whole file that ends in one. A
// listing that breaks off early gives a shorter text, and so a failed comparison, not a read past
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
    // Without arguments the run takes its input from velsa.ins: first the file's name without
    // .fcf, then an answer. Here the N is followed by a line of three numbers; the tests that
    // answer Y give none.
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
  // The table begins with the largest score. One slot is 24 characters: three indices of 4, the
  // score in 8 with two decimals (21.304 becomes 21.30), and 4 blanks.
  EXPECT_EQ(listing_lines(dir).at(10).substr(0, 24), "   1   1   6   21.30    ");
}

TEST(ReflectionFile, MissingFileGivesTheFixedConsoleLine) {
  // The second name does exist, but as a directory: it must end in the same message as a file that
  // is not there.
  for (const char* name : {"nowhere", "a dir"}) {
    TempDir dir;
    std::filesystem::create_directory(dir / "a dir.fcf");
    dir.write("velsa.ins", std::string(name) + "   \nY\n");
    const RunResult result = dir.run();
    EXPECT_EQ(result.status, 1);
    // The name without the blanks that pad it to its 255-character field.
    const std::string path = std::string(name) + ".fcf";
    // The whole of standard output is compared, and standard error must stay empty; the other
    // faults tested below are looked for on standard error.
    EXPECT_EQ(result.out, "Error opening FCF file : " + path + "\n");
    EXPECT_TRUE(result.err.empty());
    // Seven lines are indices 0 to 6: the run stops just before the cell line.
    EXPECT_EQ(listing_lines(dir).size(), 7u);
  }
}

TEST(ReflectionFile, NameWithSpacesIsOpened) {
  TempDir dir;
  // The leading blank belongs to the file's name, so only blanks at the end of the name may be
  // dropped.
  dir.copy_in(test_data("tiny.fcf"), " my crystal.fcf");
  dir.write("velsa.ins", " my crystal\nY\n");
  const RunResult result = dir.run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The heading shows just the start of the name, while the file is opened under the full one.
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
  // The listing ends with the table's title at index 9, before its first row: the cell has been
  // read and written by then, and no row has.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7],
            "Cell dimensions:    10.0000   11.0000   12.0000   90.0000  100.0000   90.0000");
  EXPECT_EQ(lines[9], "These have the largest values of [F2obs-F2calc]/sigma.");
}

TEST(ReflectionFile, NoScorableRowStopsAfterTheTestSetTable) {
  // A score is (Fo2 - Fc2) / sigma, with Fc2 in the first column after the indices. The last body
  // gives (10 - 20000) / 1 = -19990, below the -1000 that an empty slot holds, so it takes no
  // slot.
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
    // Seven opening lines, the cell line, two more and the ten table rows make 20. The last row
    // shows three slots still as they were at the start: indices 0 0 0 and score -1000.00.
    ASSERT_EQ(lines.size(), 20u) << body;
    EXPECT_EQ(lines[19],
              "   0   0   0-1000.00       0   0   0-1000.00       0   0   0-1000.00    ");
  }
}

TEST(ReflectionFile, FewerThanThirtyRowsWarnAndRunOn) {
  TempDir dir;
  // The first row scores (20 - 10) / 1 = 10.00; the second has sigma 0 and no score. So one slot
  // of 30 is filled, which is enough to go on with status 0 and a warning.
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
  // One cell for each kind of fault. In the last, alpha + beta = 30 + 40 = 70 = gamma, so the
  // three axes lie in one plane and the volume is 0, though each angle is possible by itself.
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
    // Ten lines more than a run that stops for want of a test set: the bad cell ends the run only
    // after the table and the notes are written.
    ASSERT_EQ(lines.size(), 30u) << c.cell;
    EXPECT_EQ(lines.back(), "of merit less than 2 are marked with a row of asterisks: ***********");
  }
}

// The example with the items _refln_F_squared_calc and _refln_F_squared_meas swapped, and the
// two columns of every row with them: the same reflections, read by name.
std::string example_with_fo2_first(const std::string& example) {
  std::string text = replaced(example, " _refln_F_squared_calc\n _refln_F_squared_meas\n",
                              " _refln_F_squared_meas\n _refln_F_squared_calc\n");
  // 23 is the length of the item's name with its newline. It is the last item of the loop header,
  // so the rows begin right after it.
  const std::size_t rows_from = text.find("_refln_observed_status\n") + 23;
  std::istringstream rows(text.substr(rows_from));
  std::string swapped, line;
  while (std::getline(rows, line)) {
    std::istringstream tokens(line);
    std::string h, k, l, fc2, fo2, rest;
    // Lines with fewer than five fields pass through unchanged. In a row, what follows the fifth
    // field keeps its leading blank, so sigma and the status flag stay in place; the fields before
    // it are now parted by single blanks, not aligned in columns.
    if (tokens >> h >> k >> l >> fc2 >> fo2) {
      std::getline(tokens, rest);
      swapped += h + " " + k + " " + l + " " + fo2 + " " + fc2 + rest + "\n";
    } else {
      swapped += line + "\n";
    }
  }
  return text.substr(0, rows_from) + swapped;
}

TEST(ReflectionFile, ItemsInAnotherOrderReadByName) {
  const std::string example = read_file(std::filesystem::path(VELSA_EXAMPLES) / "twin.fcf");
  // Separate folders let each file have the same name, a.fcf, so that a difference in the outputs
  // can come from the contents alone.
  TempDir as_written, reordered, amplitudes;
  as_written.write("a.fcf", example);
  reordered.write("a.fcf", example_with_fo2_first(example));
  const RunResult first = as_written.run({"a.fcf"});
  const RunResult second = reordered.run({"a.fcf"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(first.out.find("twinned: law 1"), std::string::npos) << first.out;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, first.err);
  // The listing too must agree character for character, not just in the verdict.
  EXPECT_EQ(reordered.read("velsa.lst"), as_written.read("velsa.lst"));

  // The squares' names replaced by the amplitudes': a stop, not squares read as amplitudes.
  std::string as_amplitudes = replaced(example, "_refln_F_squared_calc", "_refln_F_calc");
  as_amplitudes = replaced(as_amplitudes, "_refln_F_squared_meas", "_refln_F_meas");
  // Only the names change; the numbers and the list code of the header stay, and the contradiction
  // between names and code is what must stop the run.
  as_amplitudes = replaced(as_amplitudes, "_refln_F_squared_sigma", "_refln_F_sigma");
  amplitudes.write("a.fcf", as_amplitudes);
  const RunResult stopped = amplitudes.run({"a.fcf"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("velsa: a.fcf, line "), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("where list code 4 reads their squares"), std::string::npos)
      << stopped.err;
}

}  // namespace
}  // namespace velsa::test
