// Fixed-column fields: writing, reading by a layout, and the free-format read.
#include "text/textfields.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velsa {
namespace {

// The width counts sign and point: 1000.0 needs six columns, so width 5 gives stars. The zero
// before the point goes when there is no room for it: 0.5 is .50 in three columns, 0.50 in six. A
// negative that rounds to zero loses its sign.
TEST(WriteFields, RealFields) {
  struct Case {
    float value;
    int width;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {180.0f, 5, 1, "180.0"},
      {90.0f, 5, 1, " 90.0"},
      {5.0f, 6, 2, "  5.00"},
      {1000.0f, 5, 1, "*****"},
      {1.0f, 4, 0, "  1."},
      {-12.0f, 4, 0, "-12."},
      {-1000.0f, 8, 2, "-1000.00"},
      {0.5f, 6, 2, "  0.50"},
      {0.5f, 3, 2, ".50"},
      {-0.5f, 4, 2, "-.50"},
      {-1.5e-7f, 8, 3, "   0.000"},
      {-0.0f, 4, 0, "  0."},
      {0.125f, 6, 2, "  0.12"},
      {0.375f, 6, 2, "  0.38"},
      {2.5f, 4, 0, "  2."},
      {-100.0f, 4, 0, "****"},
      {100000.0f, 8, 2, "********"},
      {1e38f, 10, 4, "**********"},
      {10.0f, 10, 4, "   10.0000"},
      {0.00001f, 8, 5, " 0.00001"},
      {std::numeric_limits<float>::infinity(), 6, 2, "******"},
      {std::numeric_limits<float>::quiet_NaN(), 8, 5, "********"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_real(c.value, c.width, c.decimals), c.text)
        << c.value << " in R" << c.width << "." << c.decimals;
  }
}

// Real fields must round exactly as printf does, ties to even included, over millions of
// values: random bit patterns, and multiples of 1/1024 that land on the ties.
TEST(WriteFields, RealFieldsRoundAsPrintfDoes) {
  // The same recurrence as Lcg, from a fixed seed, so a failing value comes up again on the next
  // run.
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < 2000000; ++i) {
    const int decimals = static_cast<int>(next() % 9);
    float value = std::bit_cast<float>(next());
    if (!std::isfinite(value)) continue;
    // Even passes use a whole number from -1000000 to 999999 over 1024, which a float holds
    // exactly; 128/1024 = 0.125 is a tie at two decimals.
    if (i % 2 == 0)
      value = static_cast<float>(static_cast<int>(next() % 2000000) - 1000000) / 1024.0f;
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.*f", decimals, static_cast<double>(value));
    std::string text = expected;
    // printf keeps the sign of a value that rounds to zero and the field does not, so -0.00
    // becomes 0.00 before the comparison.
    if (text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    if (decimals == 0) text += '.';
    if (text.size() > 60) continue;
    ASSERT_EQ(format_real(value, 60, decimals), std::string(60 - text.size(), ' ') + text)
        << value << " " << decimals;
  }
}

// B and Lit take no value from the list. A number too wide for its field gives stars, but text is
// cut to the width; Text() without a width writes the whole value, trailing blanks included.
TEST(WriteFields, IntegerTextBlankAndLiteralItems) {
  EXPECT_EQ(format({I(4), I(4), I(2)}, {-12, 7, 123}), " -12   7**");
  const std::string long_name(251, 'q');
  EXPECT_EQ(format({Lit("for: "), Text(6)}, {long_name}), "for: qqqqqq");
  EXPECT_EQ(format({Text(6), Lit("|")}, {"abc"}), "abc   |");
  EXPECT_EQ(format({Text(), Lit("|")}, {"ab  "}), "ab  |");
  EXPECT_EQ(format({I(2), B(3), Lit("x ")}, {5}), " 5   x ");
}

TEST(WriteFields, RepeatGroupsExpandInOrder) {
  const Layout group = {Rep(2, {I(4), R(8, 2), B(4)})};
  // Both rounds draw on one value list in order: 1 and 9.5, then -2 and -1000. Each round fills 4
  // + 8 + 4 columns, 32 in all.
  EXPECT_EQ(format(group, {1, 9.5f, -2, -1000.0f}), "   1    9.50      -2-1000.00    ");
  const Layout head = {R(5, 1), Lit(" about "), Rep(3, R(4, 0)), Lit(": ")};
  EXPECT_EQ(format(head, {180.0f, -12.0f, 1.0f, 0.0f}), "180.0 about -12.  1.  0.: ");
}

// Types must match as well as counts: an int is not converted for a real field.
TEST(WriteFields, ValuesMustMatchTheLayout) {
  EXPECT_THROW(format({R(4, 0)}, {3}), std::logic_error);
  EXPECT_THROW(format({R(4, 0)}, {}), std::logic_error);
  EXPECT_THROW(format({I(4)}, {1, 2}), std::logic_error);
}

// The decimals place the point only when the columns hold none: 125 with two decimals is 1.25, but
// 12.5 stays 12.5. Blanks inside a number are dropped, and 1e39 fails because it exceeds the
// largest float.
TEST(ReadFields, RealFieldsByColumns) {
  struct Case {
    const char* columns;
    int decimals;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"    ", 0, true, 0.0f},          {"  12", 0, true, 12.0f},
      {"         125", 2, true, 1.25f}, {"        12.5", 2, true, 12.5f},
      {" 1 2. 5", 2, true, 12.5f},      {"  -3", 0, true, -3.0f},
      {" 1.5E2", 1, true, 150.0f},      {"  1e39", 0, false, 0.0f},
      {"  12 o", 0, false, 0.0f},       {"  nan", 0, false, 0.0f},
      {"   -", 0, false, 0.0f},         {" 543", 3, true, 0.543f},
  };
  for (const Case& c : cases) {
    float value = -99.0f;
    EXPECT_EQ(read_real_field(c.columns, c.decimals, value), c.ok) << c.columns;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.columns;
    }
  }
}

TEST(ReadFields, LineByLayoutPadsShortLinesAndSkipsBlanks) {
  float h = -1, k = -1, l = -1, f = -1;
  // The fields end at column 26, so the trailing o of the first line is not read.
  const Layout row = {Rep(3, R(4, 0)), R(14, 0)};
  EXPECT_EQ(read_line("   1  -2   3         12.50 o", row, {h, k, l, f}), kReadOk);
  EXPECT_EQ(h, 1.0f);
  EXPECT_EQ(k, -2.0f);
  EXPECT_EQ(l, 3.0f);
  EXPECT_EQ(f, 12.5f);
  EXPECT_EQ(read_line("", row, {h, k, l, f}), kReadOk);
  EXPECT_EQ(h + k + l + f, 0.0f);
  EXPECT_EQ(read_line("   1   x", row, {h, k, l, f}), kReadBadValue);

  float a = 0;
  // The real field covers columns 18 to 24, two blanks and 9.543; the final 4 lies outside it.
  EXPECT_EQ(read_line("_cell_length_a     9.5434", {B(17), R(7, 3)}, {a}), kReadOk);
  EXPECT_EQ(a, 9.543f);

  std::array<char, 8> text{};
  EXPECT_EQ(read_line("abc", {Text()}, {std::span<char>(text)}), kReadOk);
  EXPECT_EQ(std::string(text.data(), text.size()), "abc     ");
  EXPECT_EQ(read_line("abcdefghijk", {B(2), Text(3)}, {std::span<char>(text)}), kReadOk);
  EXPECT_EQ(std::string(text.data(), text.size()), "cde     ");
}

TEST(FreeFormat, RealIntegerRealAcrossSeparatorsAndLines) {
  struct Case {
    const char* text;
    int status;
  };
  // The target's type decides what is accepted: 1.0 fails for the int. A line end separates items
  // as a blank does, but two commas in a row enclose an empty item, which fails.
  const Case cases[] = {
      {"90 -1 2.5\n", kReadOk},          {"90,-1,2.5\n", kReadOk},
      {"90 , -1 ,2.5 extra\n", kReadOk}, {"90\n-1\n2.5\n", kReadOk},
      {"\n   \n90 -1 2.5\n", kReadOk},   {"90\t-1\t2.5\r\n", kReadOk},
      {"90 -1\n", kReadEndOfData},       {"", kReadEndOfData},
      {"90 1.0 2.5\n", kReadBadValue},   {"90,,-1 2.5\n", kReadBadValue},
      {"90 -1 abc\n", kReadBadValue},    {"9e99 -1 2\n", kReadBadValue},
  };
  for (const Case& c : cases) {
    TextLines lines(c.text);
    float angle = 0, limit = 0;
    int sense = 0;
    EXPECT_EQ(read_free(lines, {angle, sense, limit}), c.status) << c.text;
    if (c.status == kReadOk) {
      EXPECT_EQ(angle, 90.0f) << c.text;
      EXPECT_EQ(sense, -1) << c.text;
      EXPECT_EQ(limit, 2.5f) << c.text;
    }
  }
}

TEST(FreeFormat, EachReadStartsOnANewLine) {
  TextLines lines("1 2 3 10.00 1.00\n4 5 6\n");
  float a = 0, b = 0;
  // Reading one value uses up its whole line, so the next read begins at 4, not 2. The unread 6 is
  // lost the same way.
  ASSERT_EQ(read_free(lines, {a}), kReadOk);
  EXPECT_EQ(a, 1.0f);
  ASSERT_EQ(read_free(lines, {a, b}), kReadOk);
  EXPECT_EQ(a, 4.0f);
  EXPECT_EQ(b, 5.0f);
  EXPECT_EQ(read_free(lines, {a}), kReadEndOfData);
}

// Quotes come off before the first character is taken, so an empty quoted item gives a blank.
TEST(FreeFormat, CharacterValueKeepsItsFirstCharacter) {
  struct Case {
    const char* text;
    char value;
  };
  const Case cases[] = {{"No\n", 'N'},      {"  yes please\n", 'y'}, {"'n'\n", 'n'},
                        {"\"N o\"\n", 'N'}, {"\n\nn\n", 'n'},        {"'' x\n", ' '}};
  for (const Case& c : cases) {
    TextLines lines(c.text);
    char value = '?';
    ASSERT_EQ(read_free(lines, {value}), kReadOk) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace velsa
