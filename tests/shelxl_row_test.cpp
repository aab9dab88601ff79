// The fast path for current SHELXL rows against the general reading of a list-4 row:
// whenever it accepts a row, the same six values to the bit; on every row, the same outcome.
#include "reflections/shelxl_row.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reflections/fcf_rows.hpp"
#include "test_support.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

// A list-4 row read the general way, written out here from the rule: six blank-separated
// numbers are the values; otherwise the fixed columns 3 x R4.0, R14.0, R14.0, R13.0.
bool general_reading(const std::string& line, ReflectionRow& row) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : line + " ") {
    if (c == ' ' || c == '\t') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  bool numbers = tokens.size() >= 6;
  for (std::size_t i = 0; numbers && i < 6; ++i) {
    float value = 0;
    numbers = read_number(tokens[i], value) != NumberRead::NotANumber;
  }
  if (numbers) {
    float v[6];
    for (int i = 0; i < 6; ++i) {
      if (!to_float(tokens[static_cast<std::size_t>(i)], v[i])) return false;
    }
    row = {v[0], v[1], v[2], v[4], v[3], v[5]};
    return true;
  }
  return read_line(line, {Rep(3, R(4, 0)), R(14, 0), R(14, 0), R(13, 0)},
                   {row.h, row.k, row.l, row.f2calc, row.f2obs, row.sigma}) == kReadOk;
}

bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_row(const ReflectionRow& a, const ReflectionRow& b) {
  return same(a.h, b.h) && same(a.k, b.k) && same(a.l, b.l) && same(a.f2obs, b.f2obs) &&
         same(a.f2calc, b.f2calc) && same(a.sigma, b.sigma);
}

// A value of every size the fast path meets.
double random_value(test::Lcg& random) {
  switch (random.below(6)) {
    case 0:
      return random.below(100) / 100.0;
    case 1:
      return -random.below(10000) / 100.0;
    case 2:
      return random.below(1000000000) / 100.0;
    case 3:
      return random.below(2000000) / 100.0 + 160000.0;  // about 2^24 hundredths
    default:
      return random.below(500000) / 100.0;
  }
}

// Every value the fast path can meet: the product form equals the correctly rounded quotient
// of two exact floats.
TEST(ShelxlRow, HundredthsConvertAsADivisionWouldForEveryValue) {
  for (std::uint32_t n = 0; n <= (1u << 24); ++n) {
    ASSERT_EQ(hundredths_to_float(n), static_cast<float>(n) / 100.0f) << n;
  }
}

TEST(ShelxlRow, AgreesWithTheGeneralReading) {
  test::Lcg random(7);
  const char noise[] = {'\t', '+', '-', 'e', 'E', '.', 'o', '*', '0', ' ', '9', '\0'};
  int accepted = 0;
  for (int trial = 0; trial < 300000; ++trial) {
    char text[160];
    const int index_range = random.below(4) == 0 ? 1200 : 40;
    std::snprintf(text, sizeof text, "%4d%4d%4d%14.2f%14.2f%13.2f %c",
                  random.below(index_range) - index_range / 2,
                  random.below(index_range) - index_range / 2, random.below(80) - 10,
                  random_value(random), random_value(random), random_value(random),
                  "o<x-"[random.below(4)]);
    std::string line = text;
    const int edits = random.below(4) == 0 ? random.below(3) + 1 : 0;
    for (int e = 0; e < edits; ++e) {
      line[static_cast<std::size_t>(random.below(static_cast<int>(line.size())))] =
          noise[random.below(static_cast<int>(sizeof noise))];
    }
    if (random.below(10) == 0) line.resize(static_cast<std::size_t>(random.below(60)));
    if (random.below(20) == 0) line += "  extra words";

    ReflectionRow fast, general;
    const bool general_ok = general_reading(line, general);
    if (read_shelxl_row(line, fast)) {
      ++accepted;
      ASSERT_TRUE(general_ok) << '"' << line << '"';
      ASSERT_TRUE(same_row(fast, general)) << '"' << line << '"';
    }
    // And the row reader as a whole, fast path included, gives the general outcome.
    TextLines lines(line);
    RowReader reader(lines, 4);
    ReflectionRow whole;
    const bool zero = general_ok && general.h == 0 && general.k == 0 && general.l == 0;
    ASSERT_EQ(reader.next(whole), general_ok && !zero) << '"' << line << '"';
    if (general_ok && !zero) {
      ASSERT_TRUE(same_row(whole, general)) << '"' << line << '"';
    }
  }
  EXPECT_GT(accepted, 50000);  // the common rows do take the fast path
}

}  // namespace
}  // namespace velsa
