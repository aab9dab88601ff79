// Reflection rows of list codes 3, 4 and 6: layouts, derived values, the ends of the rows.
#include "reflections/fcf_rows.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reflections/readfcf.hpp"
#include "text/lines.hpp"

namespace velsa {
namespace {

// Tables of small texts with the rows expected from them check how reflection rows are read and
// scored. The first group hands bare rows to a RowReader that knows just the list code, so the
// columns follow from the code and the layout of the text. The last test wraps rows in a whole
// file with a header and a loop of item names and sends it through read_reflections, where the
// names can reorder the columns or stop the reading. In between, row_score and scorable are
// checked on rows built by hand.
struct RowCase {
  const char* what;
  int list_code;
  std::string text;
  bool read;
  ReflectionRow row;  // expected when read
};

// An expected row is h, k, l, observed square, calculated square, sigma, while list 4 text gives
// the calculated square first, so 200.59 before 195.73 comes back swapped. List 3 is squared on
// reading: F 10.00, sigma(F) 0.50, A 6.00 and B 8.00 give 10² = 100, 6² + 8² = 100 and 2 · 10 ·
// 0.5 = 10. List 6 squares just its calculated amplitude: 10 becomes 100, and 1e20 would become
// 1e40, beyond the float range.
TEST(ReflectionRows, LayoutsOfEveryWriter) {
  // Neither fixed columns nor tokens alone would do for list 4. The indices need fields four wide,
  // since "-100-101 102" has no blank to split at. The values of the Jana row need their tokens: a
  // field of 14 after the indices would hold " 12328.20  924", which with its blanks dropped is
  // 12328.20924.
  const RowCase cases[] = {
      {"list 4, current SHELXL",
       4,
       "   2   0   0        200.59        195.73        12.25 o\n",
       true,
       {2, 0, 0, 195.73f, 200.59f, 12.25f}},
      {"list 4, older SHELXL: the flag stands in column 48",
       4,
       "   3   0   0      189.94      203.48      1.68 o\n",
       true,
       {3, 0, 0, 203.48f, 189.94f, 1.68f}},
      {"list 4, Jana: fixed columns would read 12328.20924",
       4,
       "   4   2   0 12328.20  9243.70    34.09 o\n",
       true,
       {4, 2, 0, 9243.70f, 12328.20f, 34.09f}},
      {"list 4: indices of -100 touch their neighbours",
       4,
       "-100-101 102        200.59        195.73        12.25 o\n",
       true,
       {-100, -101, 102, 195.73f, 200.59f, 12.25f}},
      {"list 4: a blank line reads as 0 0 0 and ends the rows", 4, "\n", false, {}},
      {"list 4: the spaces-only closing line", 4, std::string(48, ' ') + "\r\n", false, {}},
      {"list 4: 0 0 0 ends the rows",
       4,
       "   0   0   0         1.00         2.00         1.00 o\n",
       false,
       {}},
      {"list 4: a value too large for a float", 4, "   1   0   0  1e39  2.0  1.0 o\n", false, {}},
      {"list 4: a comment line after the loop", 4, "# end of data\n", false, {}},
      {"list 4: the end of the file", 4, "", false, {}},
      {"list 3: F, sigma(F), A, B",
       3,
       "   1   2   3       10.00        0.50        6.00        8.00\n",
       true,
       {1, 2, 3, 100.0f, 100.0f, 10.0f}},
      {"list 3: implied decimals",
       3,
       "   1   2   3        1000          50         600         800\n",
       true,
       {1, 2, 3, 100.0f, 100.0f, 10.0f}},
      {"list 3: a zero F gets sigma 0.01",
       3,
       "   1   2   3        0.00        0.50        6.00        8.00\n",
       true,
       {1, 2, 3, 0.0f, 100.0f, 0.01f}},
      {"list 6: free format, the phase not read",
       6,
       "1 2 3 150 5 10 45\n",
       true,
       {1, 2, 3, 150.0f, 100.0f, 5.0f}},
      {"list 6: blank lines are passed over, a row may span lines",
       6,
       "\n  \n1 2 3\n150, 5\n10 45\n",
       true,
       {1, 2, 3, 150.0f, 100.0f, 5.0f}},
      {"list 6: a square too large for a float", 6, "1 2 3 150 5 1e20 45\n", false, {}},
      {"list 6: text after the loop", 6, "loop_\n", false, {}},
  };
  for (const RowCase& c : cases) {
    TextLines lines(c.text);
    RowReader reader(lines, c.list_code);
    ReflectionRow row;
    // A wrong return value ends the whole test here, so the later cases of the table do not run;
    // the name of the case in the message tells where it stopped.
    ASSERT_EQ(reader.next(row), c.read) << c.what;
    if (!c.read) continue;
    EXPECT_EQ(row.h, c.row.h) << c.what;
    EXPECT_EQ(row.k, c.row.k) << c.what;
    EXPECT_EQ(row.l, c.row.l) << c.what;
    // The floats are compared exactly, without a tolerance: the reader must arrive at the same
    // float as the literal in the table.
    EXPECT_EQ(row.f2obs, c.row.f2obs) << c.what;
    EXPECT_EQ(row.f2calc, c.row.f2calc) << c.what;
    EXPECT_EQ(row.sigma, c.row.sigma) << c.what;
  }
}

TEST(ReflectionRows, ScoresOfTheWorkedExamples) {
  EXPECT_EQ(row_score({1, 2, 3, 100.0f, 100.0f, 10.0f}), 0.0f);
  // (150 - 100) / 5 = 10; the score keeps the sign of observed minus calculated.
  EXPECT_EQ(row_score({1, 2, 3, 150.0f, 100.0f, 5.0f}), 10.0f);
  // Formed in double: 0.1f - 0.3f in float would round differently before the division.
  const ReflectionRow row{1, 0, 0, 16777217.0f, 0.3f, 3.0f};
  // The first value is 2^24 + 1, which a float stores as 16777216. In float, subtracting 0.3
  // leaves 16777216, and a third of that rounds to 5592405.5. In double the difference stays near
  // 16777215.7, and its third rounds to 5592405.0, so the two ways are told apart.
  EXPECT_EQ(row_score(row), static_cast<float>((double(row.f2obs) - double(row.f2calc)) / 3.0));
  // A sigma of zero would be a division by zero in the score.
  EXPECT_FALSE(scorable({1, 0, 0, 5.0f, 1.0f, 0.0f}));
}

// The third row is well formed, so the false of the second call comes from the 0 0 0 row and not
// from the end of the text.
TEST(ReflectionRows, ZeroZeroZeroInTheMiddleEndsTheRows) {
  TextLines lines(
      "   1   0   0         1.00         2.00         1.00 o\n"
      "   0   0   0         1.00         2.00         1.00 o\n"
      "   2   0   0         1.00         2.00         1.00 o\n");
  RowReader reader(lines, 4);
  ReflectionRow row;
  EXPECT_TRUE(reader.next(row));
  EXPECT_FALSE(reader.next(row));
}

// A reflection file of `list_code` whose reflection loop names `items`, one to a line.
std::string file_with_items(int list_code, const std::vector<std::string>& items,
                            const std::string& rows) {
  std::string text = "data_x\n_shelx_refln_list_code " + std::to_string(list_code) +
                     "\n_cell_length_a 10\n_cell_length_b 11\n_cell_length_c 12\n"
                     "_cell_angle_alpha 90\n_cell_angle_beta 100\n_cell_angle_gamma 90\n\nloop_\n";
  for (const std::string& item : items) text += " " + item + "\n";
  return text + rows;
}

// A case either reads or stops. With `stop` left null the rows must equal `read`; with a text in
// `stop` the reading must throw a RunStop whose message contains it, and `read` stays empty.
struct LoopCase {
  const char* what;
  int list_code;
  std::vector<std::string> items;
  std::string rows;
  std::vector<ReflectionRow> read;  // the rows read, when the file reads
  const char* stop = nullptr;      // part of the stop's message, when it stops
};

// The loop's names decide which column is which, through the reading that both the listing's
// test set and the analysis take their rows from.
TEST(ReflectionLoop, ItemsReadByNameOrStopped) {
  const std::string h = "_refln_index_h", k = "_refln_index_k", l = "_refln_index_l";
  const std::string fc2 = "_refln_F_squared_calc", fo2 = "_refln_F_squared_meas",
                    s2 = "_refln_F_squared_sigma", status = "_refln_observed_status";
  const std::string fo = "_refln_F_meas", sf = "_refln_F_sigma", fc = "_refln_F_calc",
                    a = "_refln_A_calc", b = "_refln_B_calc", phase = "_refln_phase_calc";
  // Names in the code's own order keep the fixed columns, where 1000 in a list 3 row means 10.00;
  // other orders go by tokens, one for each item. An item that is not needed still uses up its
  // token, as 1.5 does for the d spacing. A row with six tokens for seven items ends the rows
  // without a stop, and the good row after it is not read.
  const LoopCase cases[] = {
      {"list 4 in its order: by its columns, the token values of an older writer too",
       4,
       {h, k, l, fc2, fo2, s2, status},
       "   1   2   3         10.00         20.00         2.00 o\n4 5 6 30.5 40 4 o\n",
       {{1, 2, 3, 20.0f, 10.0f, 2.0f}, {4, 5, 6, 40.0f, 30.5f, 4.0f}}},
      {"list 4 with Fo2 and Fc2 swapped: by name",
       4,
       {h, k, l, fo2, fc2, s2, status},
       "   1   2   3         20.00         10.00         2.00 o\n",
       {{1, 2, 3, 20.0f, 10.0f, 2.0f}}},
      {"list 4 with an item between and names in capitals",
       4,
       {h, k, l, "_refln_d_spacing", "_REFLN_F_SQUARED_CALC", fo2, s2, status},
       "1 2 3 1.5 10 20 2 o\n",
       {{1, 2, 3, 20.0f, 10.0f, 2.0f}}},
      {"list 4 whose closing item is not its last: the names after it are read",
       4,
       {h, k, l, fo2, status, s2, fc2},
       "1 2 3 20 o 2 10\n",
       {{1, 2, 3, 20.0f, 10.0f, 2.0f}}},
      {"by name a row with a token short ends the rows",
       4,
       {h, k, l, fo2, fc2, s2, status},
       "1 2 3 20 10 2 o\n1 2 4 20 10 2\n1 2 5 20 10 2 o\n",
       {{1, 2, 3, 20.0f, 10.0f, 2.0f}}},
      {"a loop naming only the indices and its end leaves the columns to the list code",
       4,
       {h, status},
       "   1   2   3         10.00         20.00         2.00 o\n",
       {{1, 2, 3, 20.0f, 10.0f, 2.0f}}},
      {"list 4 given amplitudes", 4, {h, k, l, fc, fo, sf, status}, "1 2 3 3 4 1 o\n", {},
       "line 17: list code 4 rows hold _refln_index_h, _refln_index_k, _refln_index_l, "
       "_refln_F_squared_calc, _refln_F_squared_meas and _refln_F_squared_sigma, but the "
       "reflection loop gives _refln_index_h, _refln_index_k, _refln_index_l, _refln_F_calc, "
       "_refln_F_meas, _refln_F_sigma and _refln_observed_status; it gives amplitudes "
       "(_refln_F_calc, _refln_F_meas and _refln_F_sigma) where list code 4 reads their squares"},
      {"list 4 without its sigma", 4, {h, k, l, fc2, fo2, status}, "1 2 3 10 20 o\n", {},
       "missing: _refln_F_squared_sigma"},
      {"an item given twice", 4, {h, k, l, fc2, fo2, fo2, s2, status}, "1 2 3 10 20 20 2 o\n",
       {}, "_refln_F_squared_meas stand(s) twice"},
      {"list 3 in its columns: implied decimals",
       3,
       {h, k, l, fo, sf, a, b},
       "   1   2   3        1000          50         600         800\n",
       {{1, 2, 3, 100.0f, 100.0f, 10.0f}}},
      {"list 3 in free format: by its tokens",
       3,
       {h, k, l, fo, sf, a, b},
       "1 2 3 10.00 0.50 6.00 8.00\n-1 0 2 10 0 6 8\n",
       {{1, 2, 3, 100.0f, 100.0f, 10.0f}, {-1, 0, 2, 100.0f, 100.0f, 0.01f}}},
      {"list 3 with F and sigma(F) swapped, B before A",
       3,
       {h, k, l, sf, fo, b, a},
       "1 2 3 0.5 10 8 6\n",
       {{1, 2, 3, 100.0f, 100.0f, 10.0f}}},
      {"list 3 given squares", 3, {h, k, l, fo2, s2, a, b}, "1 2 3 100 10 6 8\n", {},
       "it gives squared amplitudes (_refln_F_squared_meas and _refln_F_squared_sigma) where "
       "list code 3 reads amplitudes"},
      {"list 6 with Fc first: by name",
       6,
       {h, k, l, fc, fo2, s2, phase},
       "1 2 3 10 150 5 45\n",
       {{1, 2, 3, 150.0f, 100.0f, 5.0f}}},
  };
  for (const LoopCase& c : cases) {
    TextLines file(file_with_items(c.list_code, c.items, c.rows));
    std::array<float, 6> cell{};
    Mat3x30 test_hkl{};
    TestScores test_score{};
    std::ostringstream listing, out, err;
    FcfTally tally;
    Messages messages(out, err);
    std::vector<ReflectionRow> kept;
    try {
      // The rows are judged through `kept`, which collects them as they are read; the listing, the
      // cell and the test set are needed for the call but not checked here.
      read_reflections(file, "x.fcf", cell, test_hkl, test_score, listing, tally, messages,
                       &kept);
      // Reached when nothing was thrown, so a case that expected a stop fails here.
      EXPECT_EQ(c.stop, nullptr) << c.what << ": read, not stopped";
    } catch (const RunStop& stop) {
      // This must come before the search below, which may not be given a null pointer.
      ASSERT_NE(c.stop, nullptr) << c.what << ": " << stop.what();
      EXPECT_NE(std::string(stop.what()).find(c.stop), std::string::npos)
          << c.what << ": " << stop.what();
      continue;
    }
    // Ends the test on a difference in length, because the loop below indexes both vectors with
    // the same i.
    ASSERT_EQ(kept.size(), c.read.size()) << c.what;
    // The tally must agree with the rows kept: a row that ends the list is not counted.
    EXPECT_EQ(tally.rows_read, static_cast<long>(c.read.size())) << c.what;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].h, c.read[i].h) << c.what;
      EXPECT_EQ(kept[i].k, c.read[i].k) << c.what;
      EXPECT_EQ(kept[i].l, c.read[i].l) << c.what;
      EXPECT_EQ(kept[i].f2obs, c.read[i].f2obs) << c.what;
      EXPECT_EQ(kept[i].f2calc, c.read[i].f2calc) << c.what;
      EXPECT_EQ(kept[i].sigma, c.read[i].sigma) << c.what;
    }
  }
}

}  // namespace
}  // namespace velsa
