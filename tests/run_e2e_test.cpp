// The control-file run end to end on the built binary, in a temporary directory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/listing.hpp"
#include "e2e_support.hpp"

namespace velsa::test {
namespace {

// A working directory holding `name`.fcf (a small reflection file) and a control file.
struct ControlRun {
  // A member, so that a test can still look for files after the program has ended.
  TempDir dir;
  RunResult result;
  std::vector<std::string> listing;

  // `name` must match the first line of `control`, because the reflection file is copied in under
  // that name.
  ControlRun(const std::string& control, const std::string& name = "tiny") {
    dir.copy_in(test_data("tiny.fcf"), name + ".fcf");
    dir.write("velsa.ins", control);
    result = dir.run();
    listing = split_lines(dir.read("velsa.lst"));
  }
};

TEST(ControlFile, SettingsReachTheHeader) {
  struct Case {
    const char* control;
    const char* element_line;
    const char* limit_line;
  };
  // Y keeps 180 degrees, rotation and limit 5, even when a settings line follows. N takes angle,
  // sense and limit from the next line that is not blank, separated by blanks or commas, and sense
  // -1 means roto-inversion. Lower case, "No" and CR LF line ends are accepted. The limit has six
  // columns: 1000.00 needs seven and prints as asterisks.
  const Case cases[] = {
      {"tiny\nY\n", "Symmetry element tested: 180.0 degree rotation",
       "Max figure of merit printed =   5.00"},
      {"tiny\nn\n90 -1 2.5\n", "Symmetry element tested:  90.0 degree roto-inversion",
       "Max figure of merit printed =   2.50"},
      {"tiny\nn\n90,-1,2.5\n", "Symmetry element tested:  90.0 degree roto-inversion",
       "Max figure of merit printed =   2.50"},
      {"tiny\nY\n90 -1 2.5\n", "Symmetry element tested: 180.0 degree rotation",
       "Max figure of merit printed =   5.00"},
      {"tiny\n\n  \nNo\n\n120 1 3\n", "Symmetry element tested: 120.0 degree rotation",
       "Max figure of merit printed =   3.00"},
      {"tiny\r\nN\r\n1.2E2 -1 1000\r\n", "Symmetry element tested: 120.0 degree roto-inversion",
       "Max figure of merit printed = ******"},
  };
  for (const Case& c : cases) {
    ControlRun run(c.control);
    // Stops the test before the indexing below could run past a short listing.
    ASSERT_GE(run.listing.size(), 7u) << c.control;
    EXPECT_EQ(run.listing[4], c.element_line) << c.control;
    EXPECT_EQ(run.listing[5], c.limit_line) << c.control;
    // A completed run removes its control file; the failing runs further down must leave it.
    EXPECT_FALSE(run.dir.exists("velsa.ins")) << c.control;
  }
}

TEST(ControlFile, HeaderLinesHaveTheirFixedForms) {
  ControlRun run("tiny\nY\n");
  ASSERT_GE(run.listing.size(), 7u);
  EXPECT_EQ(run.listing[0].size(), 62u);
  EXPECT_EQ(run.listing[0].substr(0, 12), "V E L S A : ");
  EXPECT_EQ(run.listing[1].size(), 70u);
  EXPECT_EQ(run.listing[2], "Version 26th November, 2001");
  // The name field is six wide, so "tiny" is followed by two blanks.
  EXPECT_EQ(run.listing[3], "Symmetry element generation for: tiny  ");
  EXPECT_EQ(run.listing[6], "Largest index tested = 12 ");
}

TEST(ControlFile, HeaderLineFourShowsSixCharactersOfTheName) {
  // at() throws when the listing is too short, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(ControlRun("abc\nY\n", "abc").listing.at(3), "Symmetry element generation for: abc   ");
  EXPECT_EQ(ControlRun("abcdefghij\nY\n", "abcdefghij").listing.at(3),
            "Symmetry element generation for: abcdef");
}

TEST(ControlFile, NotesFollowInOrderWithTheirTrailingBlanks) {
  ControlRun run("tiny\nY\n");
  // Written out apart from kNotes, so that a trailing blank lost from the constant itself is
  // noticed; comparing the listing with kNotes alone could not show that.
  const std::vector<std::size_t> lengths = {80, 78, 80, 80, 85, 85, 84, 79, 83, 68};
  // Finds the first note by its text, so the test does not depend on how many lines come before
  // it.
  std::size_t first = 0;
  while (first < run.listing.size() && run.listing[first] != kNotes[0]) ++first;
  // The same as first + 10 <= size: all ten notes must fit. It also fails when the first note was
  // not found, as first then equals the size.
  ASSERT_LT(first + 10, run.listing.size() + 1);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(run.listing[first + i], kNotes[i]);
    EXPECT_EQ(run.listing[first + i].size(), lengths[i]);
  }
}

// A control file that cannot be read, or whose settings cannot run (the checks of the
// command line), stops the run before anything is written: the control file and the old
// listing stay as they were.
TEST(ControlFile, FailedReadsStopAndKeepTheControlFileAndTheOldListing) {
  struct Case {
    const char* control;
    const char* message_part;
  };
  // The cases go from missing lines, through fields that do not read as numbers, to values out of
  // range. The sense must be written as a whole number, so 1.0 is refused, and 0 names neither
  // kind of element. The angle range leaves out both ends, 0 and 360, and the limit must be above
  // 0.
  const Case cases[] = {
      {"", "empty"},
      {"tiny\n", "line 2"},
      {"tiny\n   \n", "line 2"},
      {"tiny\nN\n", "ends after the answer N on line 2"},
      {"tiny\nN\n90 x 2.5\n", "line 3"},
      {"tiny\nN\n90 1.0 2.5\n", "whole number"},
      {"tiny\nN\n90 -1\n", "ends after the answer"},
      {"tiny\nN\n90 0 2.5\n", "sense is 0"},
      {"tiny\nN\nnan 1 2.5\n", "line 3"},
      {"tiny\nN\n0 1 2.5\n", "line 3: the rotation angle 0 is not above 0 and below 360"},
      {"tiny\nN\n360 1 2.5\n", "the rotation angle 360 is not above 0"},
      {"tiny\nN\n1000 1 5\n", "the rotation angle 1000 is not above 0"},
      {"tiny\nN\n1e30 -1 5\n", "the rotation angle 1e+30 is not above 0"},
      {"tiny\nN\n180 1 0\n", "the figure-of-merit limit 0 is not above 0"},
      {"tiny\nN\n180 1 -2\n", "the figure-of-merit limit -2 is not above 0"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, since a refused control file stays behind.
    TempDir dir;
    // The reflection file is present, so a missing one cannot be the cause of the failure.
    dir.copy_in(test_data("tiny.fcf"), "tiny.fcf");
    // Known content that shows whether the run opened or replaced the listing.
    dir.write("velsa.lst", "an old listing\n");
    dir.write("velsa.ins", c.control);
    const RunResult result = dir.run();
    EXPECT_EQ(result.status, 1) << c.control;
    // Exactly one line of error text, which must name both the problem and the control file.
    EXPECT_EQ(split_lines(result.err).size(), 1u) << c.control << result.err;
    EXPECT_NE(result.err.find(c.message_part), std::string::npos) << c.control << result.err;
    EXPECT_NE(result.err.find("velsa.ins"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << c.control;
    EXPECT_TRUE(dir.exists("velsa.ins")) << c.control;
    EXPECT_EQ(dir.read("velsa.lst"), "an old listing\n") << c.control;
  }
}

TEST(ControlFile, MissingControlFileKeepsTheOldListing) {
  TempDir dir;
  dir.write("velsa.lst", "an old listing\n");
  // Run with no velsa.ins in the directory: the message must name the file, and the earlier
  // listing must survive.
  const RunResult result = dir.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velsa.ins"), std::string::npos);
  EXPECT_EQ(dir.read("velsa.lst"), "an old listing\n");
}

}  // namespace
}  // namespace velsa::test
