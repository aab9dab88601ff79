// Reflection rows of list codes 3, 4 and 6: layouts, derived values, the ends of the rows.
#include "reflections/fcf_rows.hpp"

#include <string>

#include <gtest/gtest.h>

#include "text/lines.hpp"

namespace velsa {
namespace {

// The expected values stand as h, k, l, observed square, calculated square, sigma. List 4 lines
// hold the calculated square first, so the two appear swapped between text and row.
struct RowCase {
  const char* what;
  int list_code;
  std::string text;
  // False covers an end of the rows and a line that cannot be read alike; next() does not tell
  // them apart.
  bool read;
  ReflectionRow row;  // expected when read
};

// For list 3 the row is derived: F = 10 gives 10 * 10 = 100, A = 6 and B = 8 give 36 + 64 = 100,
// and sigma is 2 * 10 * 0.5 = 10. With F = 0 that product would be 0, hence the 0.01. Without a
// decimal point the last two digits are decimals, so 1000 reads as 10.00. List 6 gives F
// calculated, and 10 is squared to 100.
TEST(ReflectionRows, LayoutsOfEveryWriter) {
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
    // A mismatch ends the whole test here, so later cases do not run.
    ASSERT_EQ(reader.next(row), c.read) << c.what;
    // Without a row there is nothing to compare; the empty braces in the table are only filler.
    if (!c.read) continue;
    EXPECT_EQ(row.h, c.row.h) << c.what;
    EXPECT_EQ(row.k, c.row.k) << c.what;
    EXPECT_EQ(row.l, c.row.l) << c.what;
    EXPECT_EQ(row.f2obs, c.row.f2obs) << c.what;
    EXPECT_EQ(row.f2calc, c.row.f2calc) << c.what;
    EXPECT_EQ(row.sigma, c.row.sigma) << c.what;
  }
}

// The score is (observed - calculated) / sigma: (150 - 100) / 5 = 10.
TEST(ReflectionRows, ScoresOfTheWorkedExamples) {
  EXPECT_EQ(row_score({1, 2, 3, 100.0f, 100.0f, 10.0f}), 0.0f);
  EXPECT_EQ(row_score({1, 2, 3, 150.0f, 100.0f, 5.0f}), 10.0f);
  // Formed in double: 0.1f - 0.3f in float would round differently before the division.
  const ReflectionRow row{1, 0, 0, 16777217.0f, 0.3f, 3.0f};
  // The observed value is stored as 16777216, the nearest float. In double the difference is about
  // 16777215.7, and a third of it rounds to 5592405.0; in float the 0.3 would be lost and the
  // result would be 5592405.5.
  EXPECT_EQ(row_score(row), static_cast<float>((double(row.f2obs) - double(row.f2calc)) / 3.0));
  // A sigma of 0 would mean a division by zero, so such a row must be left out of scoring.
  EXPECT_FALSE(scorable({1, 0, 0, 5.0f, 1.0f, 0.0f}));
}

// The 0 0 0 line carries ordinary values and a good row follows it, so the indices alone must end
// the rows.
TEST(ReflectionRows, ZeroZeroZeroInTheMiddleEndsTheRows) {
  TextLines lines(
      "   1   0   0         1.00         2.00         1.00 o\n"
      "   0   0   0         1.00         2.00         1.00 o\n"
      "   2   0   0         1.00         2.00         1.00 o\n");
  RowReader reader(lines, 4);
  ReflectionRow row;
  EXPECT_TRUE(reader.next(row));
  // A reader that merely skipped the 0 0 0 line would return the row 2 0 0 here and fail.
  EXPECT_FALSE(reader.next(row));
}

}  // namespace
}  // namespace velsa
