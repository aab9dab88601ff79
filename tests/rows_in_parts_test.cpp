// Reading a file's rows in two parts gives exactly the test set and counts of one pass, for
// every line at which the second part may start, and one pass gives what offering every row
// gives: random rows with many equal scores, zero sigmas, scores below -1000, damaged lines
// and 0 0 0 rows anywhere.
#include "reflections/rows_in_parts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace velsa {
namespace {

using test::Lcg;

std::string random_rows(Lcg& random, int list_code, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char row[128];
    const int kind = random.below(40);
    if (kind == 0) {
      text += "this line is not a row\n";
      continue;
    }
    const int h = kind == 1 ? 0 : random.below(9) - 4;
    const int k = kind == 1 ? 0 : random.below(9) - 4;
    const int l = kind == 1 ? 0 : random.below(9) + 1;
    // Few distinct values: many scores tie.
    const double calc = 100.0 * random.below(4);
    const double obs = calc + 10.0 * (random.below(7) - 2) - (kind == 2 ? 50000.0 : 0.0);
    const double sigma = kind == 3 ? 0.0 : 2.5 * (1 + random.below(3));
    if (list_code == 4) {
      std::snprintf(row, sizeof row, "%4d%4d%4d%14.2f%14.2f%13.2f o\n", h, k, l, calc, obs, sigma);
    } else {
      std::snprintf(row, sizeof row, "%4d%4d%4d%12.2f%12.2f%12.2f%12.2f\n", h, k, l, obs / 100.0,
                    sigma / 100.0, calc / 100.0, 0.0);
    }
    text += row;
  }
  return text;
}

// The test set of offering every scored row, none skipped.
RowsRead every_row_offered(const std::string& rows, int list_code) {
  RowsRead reference;
  long entered = 0;
  ViewLines all(rows);
  reference.count = for_each_scored_row(all, list_code, "x.fcf", [&](const ReflectionRow& row) {
    entered += offer_to_test_set(row_score(row), row.h, row.k, row.l, reference.test_hkl,
                                 reference.test_score);
  });
  reference.filled = static_cast<int>(std::min<long>(entered, kTestSize));
  return reference;
}

void expect_same(const RowsRead& a, const RowsRead& b, const std::string& where) {
  EXPECT_EQ(a.filled, b.filled) << where;
  EXPECT_EQ(a.count.read, b.count.read) << where;
  EXPECT_EQ(a.count.scored, b.count.scored) << where;
  EXPECT_EQ(a.count.data_ended, b.count.data_ended) << where;
  for (std::size_t e = 0; e < a.test_hkl.e.size(); ++e) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.test_hkl.e[e]),
              std::bit_cast<std::uint32_t>(b.test_hkl.e[e]))
        << where;
  }
  for (std::size_t s = 0; s < a.test_score.size(); ++s) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.test_score[s]),
              std::bit_cast<std::uint32_t>(b.test_score[s]))
        << where << " slot " << s + 1;
  }
}

TEST(RowsInParts, EverySplitGivesTheResultOfOnePass) {
  Lcg random(2026);
  for (int file = 0; file < 120; ++file) {
    const int list_code = file % 2 == 0 ? 4 : 3;
    const std::string rows = random_rows(random, list_code, 20 + random.below(60));
    ViewLines all(rows);
    std::vector<ReflectionRow> one_pass_rows;
    const RowsRead one_pass = read_rows_in_parts(all, nullptr, list_code, "x.fcf", &one_pass_rows);
    // Rows that cannot enter are skipped: offering every row must give the same.
    expect_same(one_pass, every_row_offered(rows, list_code), "file " + std::to_string(file));
    for (std::size_t split = rows.find('\n') + 1; split < rows.size();
         split = rows.find('\n', split) + 1) {
      ViewLines first(std::string_view(rows).substr(0, split));
      ViewLines second(std::string_view(rows).substr(split));
      const std::string where =
          "file " + std::to_string(file) + " split at " + std::to_string(split);
      std::vector<ReflectionRow> kept;
      expect_same(read_rows_in_parts(first, &second, list_code, "x.fcf", &kept), one_pass, where);
      // The scored rows, up to the end of the rows wherever it falls.
      ASSERT_EQ(kept.size(), one_pass_rows.size()) << where;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i].f2obs, one_pass_rows[i].f2obs) << where;
        ASSERT_EQ(kept[i].sigma, one_pass_rows[i].sigma) << where;
      }
    }
    EXPECT_EQ(static_cast<long>(one_pass_rows.size()), one_pass.count.scored);
  }
}

// Rows whose score the reading may skip without dividing must be exactly those that could not
// enter: scores tie with the thirtieth or fall short of it by less than a float can show.
TEST(RowsInParts, SkippedRowsAreThoseThatCannotEnter) {
  Lcg random(7);
  for (int file = 0; file < 40; ++file) {
    std::string rows;
    for (int i = 0; i < 400; ++i) {
      // Scores about 20: sigma up to 99999.99, Fo2 - Fc2 within a few hundredths of 20 sigma.
      const double sigma = random.below(2) == 0 ? 99999.99 : 0.01 * (1 + random.below(100000));
      const double calc = 0.01 * random.below(100000);
      const double target = random.below(3) == 0 ? 20.0 : 0.5 * random.below(40);
      const double obs =
          std::round((calc + target * sigma) * 100.0) / 100.0 + 0.01 * (random.below(5) - 2);
      char row[128];
      std::snprintf(row, sizeof row, "%4d%4d%4d%14.2f%14.2f%13.2f o\n", 1 + random.below(9),
                    random.below(9), random.below(9), calc, obs, sigma);
      rows += row;
    }
    ViewLines all(rows);
    expect_same(read_rows_in_parts(all, nullptr, 4, "x.fcf"), every_row_offered(rows, 4),
                "file " + std::to_string(file));
  }
}

// A source splits off the later half of what it has not read, from a line start on.
TEST(RowsInParts, SplittingOffTheSecondHalf) {
  ViewLines lines("row 1\nrow 2\nrow 3\nrow 4\n");
  std::string_view line;
  ASSERT_TRUE(lines.next_line(line));
  const auto second = lines.split_off_second_half(1);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(lines.next_line(line));
  EXPECT_EQ(line, "row 2");
  EXPECT_TRUE(lines.next_line(line));
  EXPECT_FALSE(lines.next_line(line));  // row 3 went to the second half
  ASSERT_TRUE(second->next_line(line));
  EXPECT_EQ(line, "row 4");
  EXPECT_EQ(ViewLines("one line\n").split_off_second_half(1), nullptr);
  EXPECT_EQ(ViewLines("a\nb\n").split_off_second_half(100), nullptr);  // too short
}

}  // namespace
}  // namespace velsa
