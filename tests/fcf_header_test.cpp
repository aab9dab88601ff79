// The reflection file's header: path rule, list code, cell block, end of the loop header.
#include "reflections/fcf_header.hpp"

#include <string>

#include <gtest/gtest.h>

#include "text/errors.hpp"
#include "text/lines.hpp"

namespace velsa {
namespace {

// The whole header, as the reading takes it: the list code and the cell, then on to the end
// of the loop header.
FcfHeader whole_header(LineSource& file, const std::string& label) {
  // Both calls advance the same source, so their order matters: the second goes on from where the
  // first stopped reading.
  const FcfHeader header = read_list_code_and_cell(file, label);
  skip_loop_header(file, label);
  return header;
}

// Only blanks at the end are dropped. Leading blanks and a closing tab stay in the name, and a
// name that already ends in .fcf gets a second one.
TEST(FcfPath, NameWithoutTrailingBlanksAndAlwaysDotFcf) {
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"quartz", "quartz.fcf"},      {"quartz.fcf", "quartz.fcf.fcf"}, {"quartz   ", "quartz.fcf"},
      {"  quartz ", "  quartz.fcf"}, {std::string(251, ' '), ".fcf"},  {"a b\t", "a b\t.fcf"},
  };
  for (const Case& c : cases) {
    // The function is given a blank-padded field of 251 characters, and 251 plus the 4 of ".fcf"
    // makes the 255 checked below.
    std::string padded = c.name;
    padded.resize(251, ' ');
    const std::string field = fcf_path_field(padded);
    EXPECT_EQ(field.size(), 255u);
    // The result is itself padded with blanks, so it is cut at its last non-blank character before
    // the comparison. An all-blank name leaves just ".fcf".
    EXPECT_EQ(field.substr(0, static_cast<std::size_t>(LENG(field))), c.path) << c.name;
  }
  // A name that fills all 251 characters has no blanks to drop and must come through uncut, with
  // the extension in the last four places.
  const std::string full(251, 'x');
  EXPECT_EQ(fcf_path_field(full), full + ".fcf");
  // Blanks alone are trimmed: the closing NUL counts as a character and so keeps the tab and the
  // blank before it. The explicit length 5 is needed because a view made from the bare literal
  // would end at the NUL.
  EXPECT_EQ(LENG(std::string_view("ab\t \0", 5)), 5);
  EXPECT_EQ(LENG("   "), 0);
}

const std::string kCell =
    "_cell_length_a     9.5434\n"
    "_cell_length_b     2.9127\n"
    "_cell_length_c    11.1936\n"
    "_cell_angle_alpha  90.000\n"
    "_cell_angle_beta  115.832\n"
    "_cell_angle_gamma  90.000\n";
// The last name is the one that ends the header; loop_ and _refln_index_h do not, as the case
// without a loop name shows. Nothing follows it, which the check on the rest of the file relies
// on.
const std::string kLoop = "loop_\n _refln_index_h\n _refln_observed_status\n";

struct HeaderCase {
  const char* what;
  std::string text;
  int list_code;           // expected list code, or 0 when the header stops the run
  const char* error_part;  // part of the stop's message
};

// Each text is read from its start to the loop name. Cases with list code 0 must stop with a
// message that holds the given part; the others must return the list code and the cell.
TEST(FcfHeader, ListCodeCellAndLoopEnd) {
  const HeaderCase cases[] = {
      {"no list-code line", "data_x\n" + kCell + kLoop, 4, ""},
      {"two list-code lines: the second counts",
       "_shelx_refln_list_code 3\n_shelx_refln_list_code          6\n" + kCell + kLoop, 6, ""},
      {"a list-code line after the cell has no effect",
       "_shelx_refln_list_code 6\n" + kCell + "_shelx_refln_list_code 3\n" + kLoop, 6, ""},
      {"Jana spells the item with a capital F: not seen",
       "_shelx_reFln_list_code 6\n" + kCell + kLoop, 4, ""},
      {"list code anywhere in columns 23 to 80, the rest ignored",
       "_shelx_refln_list_code                 3  x\n" + kCell + kLoop, 3, ""},
      {"columns 23 to 80 are read wherever the item starts",
       " _shelx_refln_list_code 3\n" + kCell + kLoop, 0, "line 1: expected a whole-number"},
      {"an indented cell item is one", "  _cell_length_a 5\n" + kCell + kLoop, 0,
       "line 2: _cell_length_a stands twice (also on line 1)"},
      {"any of the three loop names ends the header", kCell + " _refln_B_calc\n", 4, ""},
      {"phase name", kCell + " _refln_phase_calc\n", 4, ""},
      {"list code not a whole number", "_shelx_refln_list_code 4.0\n" + kCell + kLoop, 0,
       "line 1: expected a whole-number list code"},
      {"list code blank", "_shelx_refln_list_code\n" + kCell + kLoop, 0, "list code"},
      {"no cell block", "data_x\nCELL\ncell_length_a 5\n", 0,
       "line 3: no unit cell found: the file needs _cell_length_a"},
      {"no cell before the loop", "data_x\n" + kLoop + kCell, 0,
       "line 4: no unit cell found: the file needs _cell_length_a"},
      {"a cell item in capitals is one (CIF names ignore case)",
       "_CELL_LENGTH_A 5\n_Cell_Length_A 5\n", 0, "line 2: _cell_length_a stands twice"},
      {"cell block cut short", "_cell_length_a 5\n_cell_length_b 5\n", 0,
       "line 2: the file ends without the unit cell's _cell_length_c, _cell_angle_alpha, "
       "_cell_angle_beta and _cell_angle_gamma"},
      {"an item missing before the loop",
       kCell.substr(0, kCell.rfind("_cell_angle_beta")) + "_cell_angle_gamma 90\n" + kLoop, 0,
       "line 8: the reflection loop begins without the unit cell's _cell_angle_beta"},
      {"no loop name after the cell", kCell + "loop_\n _refln_index_h\n", 0,
       "line 8: no reflection list found"},
      {"a loop name beyond column 80 is not seen",
       kCell + std::string(80, ' ') + "_refln_observed_status\n", 0, "no reflection list found"},
      {"cell items in another order, other items between them",
       "data_x\n_cell_angle_gamma 90\n_cell_length_b 2.9127\n_cell_special_details\n;\nat 100 "
       "K\n;\n"
       "_cell_angle_alpha 90\n_cell_volume 300\n_cell_length_c 11\n_cell_angle_beta 100\n"
       "_cell_length_a 9\n" +
           kLoop,
       4, ""},
      {"another cell item first", "_cell_measurement_temperature 100\n" + kCell + kLoop, 4, ""},
      {"a cell value that is not a number", "_cell_length_a 5\n_cell_length_b ?\n", 0,
       "line 2: expected a number after _cell_length_b, found \"?\""},
      {"a cell value too large", "_cell_length_a 1e39\n", 0, "out of range"},
      {"a cell value missing", "_cell_length_a\n", 0, "found \"\""},
  };
  for (const HeaderCase& c : cases) {
    // A new source for each case, since reading uses it up and line numbers must start at 1 again.
    TextLines lines(c.text);
    if (c.list_code == 0) {
      try {
        whole_header(lines, "x.fcf");
        // Reached only when no exception came. It records the failure without throwing, so the
        // remaining cases still run.
        ADD_FAILURE() << c.what << ": no stop";
      } catch (const RunStop& stop) {
        EXPECT_NE(std::string(stop.what()).find(c.error_part), std::string::npos)
            << c.what << ": " << stop.what();
        // The message must open with the label passed in, so that the user sees which file it is
        // about.
        EXPECT_TRUE(std::string(stop.what()).starts_with("x.fcf")) << stop.what();
      }
      continue;
    }
    const FcfHeader header = whole_header(lines, "x.fcf");
    EXPECT_EQ(header.list_code, c.list_code) << c.what;
    // Every case that succeeds has 2.9127 as its b axis, also the one with its items in another
    // order, so this shows that values are stored by item name and not by position.
    EXPECT_EQ(header.cell[1], 2.9127f) << c.what;
    std::string_view rest;
    // Having no further line is fine. Had the reading stopped early, at _refln_index_h, the next
    // line would be _refln_observed_status and the check would fail.
    EXPECT_FALSE(lines.next_line(rest) && rest.find("_refln") != std::string_view::npos)
        << c.what << ": the header must end at the loop name";
  }
}

TEST(FcfHeader, CellValuesAreWholeTokensWithoutUncertainty) {
  struct Case {
    const char* line;
    float value;
  };
  const Case cases[] = {
      {"_cell_length_a     9.5434", 9.5434f},
      {"_cell_length_a    11.1936", 11.1936f},
      {"_cell_length_a  8.0661(18)", 8.0661f},
      {"_cell_length_a 90", 90.0f},
      {"_cell_length_a\t543", 543.0f},
      {"_cell_length_a 1.5E1 extra", 15.0f},
      {"_cell_length_a                    7.7727(9)", 7.7727f},
  };
  for (const Case& c : cases) {
    // The text of kCell after its first newline starts at _cell_length_b, so the case's line takes
    // the place of the a axis. Putting it in front of the full block would give _cell_length_a
    // twice and stop the run.
    TextLines lines(std::string(c.line) + "\n" + kCell.substr(kCell.find('\n') + 1) + kLoop);
    // The a axis is element 0. An uncertainty in brackets is dropped, so 8.0661(18) gives 8.0661,
    // and text after the number is ignored, so "1.5E1 extra" gives 15.
    EXPECT_EQ(whole_header(lines, "x.fcf").cell[0], c.value) << c.line;
  }
}

}  // namespace
}  // namespace velsa
