// Number texts: the grammar, correct rounding, overflow, and the nearest whole number.
#include "text/numbers.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace velsa {
namespace {

// Only the grammar is judged here: any result but NotANumber passes as a number, and the value
// read is not compared. At least one digit must stand beside the point, an exponent needs digits
// of its own, and the whole text must match, so a leading blank fails.
TEST(Numbers, GrammarAcceptsSignDigitsPointAndExponent) {
  struct Case {
    const char* text;
    bool number;
  };
  const Case cases[] = {
      {"180", true},        {"180.0", true}, {"1.8E2", true}, {"1.8e+2", true}, {"-.5", true},
      {"+5.", true},        {"0.001", true}, {".", false},    {"", false},      {"-", false},
      {"1.2.3", false},     {"1e", false},   {"1e+", false},  {"nan", false},   {"inf", false},
      {"-Infinity", false}, {"1,5", false},  {" 1", false},   {"1d3", false},   {"0x10", false},
  };
  for (const Case& c : cases) {
    float value = 0;
    EXPECT_EQ(read_number(c.text, value) != NumberRead::NotANumber, c.number) << c.text;
  }
}

TEST(Numbers, ConversionIsCorrectlyRoundedLikeStrtof) {
  // The list holds edge cases: 16777217 is 2^24 + 1, halfway between two floats, and goes to the
  // even one, 16777216; 1e-45 is subnormal; 3.4028235e38 is the largest finite float and must not
  // count as overflow.
  const char* texts[] = {"12387.90",   "0.1",
                         "3361.02",    "9.5434",
                         "115.832",    "1e-7",
                         "123456789",  "0.20072379670821386",
                         "-47.150",    "16777217",
                         "1e-45",      "3.4028235e38",
                         "0.49999997", "1234567890123456789012345",
                         "2.5e-3"};
  for (const char* text : texts) {
    float value = 0.0f;
    ASSERT_TRUE(to_float(text, value)) << text;
    // Comparing bit patterns lets no difference pass, not even one in the last place or in the
    // sign of a zero.
    EXPECT_EQ(std::bit_cast<unsigned>(value), std::bit_cast<unsigned>(std::strtof(text, nullptr)))
        << text;
  }
}

TEST(Numbers, TooLargeForAFloatIsNotANumberButTinyValuesRoundToZero) {
  float value = 7.0f;
  EXPECT_FALSE(to_float("1e39", value));
  EXPECT_FALSE(to_float("-1E999999999999", value));
  // Both failed reads must leave the caller's value as it was, hence the 7 set beforehand.
  EXPECT_EQ(value, 7.0f);
  ASSERT_TRUE(to_float("1e-60", value));
  EXPECT_EQ(value, 0.0f);
}

TEST(Numbers, ImpliedDecimalsApplyOnlyWithoutAPoint) {
  struct Case {
    const char* text;
    int implied;
    float expected;
  };
  // Without a point the digits are scaled by 10^-implied, exponent included: 1E2 with 2 implied is
  // 100 / 100 = 1. A point in the text switches the scaling off, so 12.5 stays 12.5.
  const Case cases[] = {{"125", 2, 1.25f}, {"12.5", 2, 12.5f},  {"543", 3, 0.543f},
                        {"12", 0, 12.0f},  {"-125", 2, -1.25f}, {"1E2", 2, 1.0f}};
  for (const Case& c : cases) {
    float value = 0.0f;
    ASSERT_TRUE(to_float(c.text, value, c.implied)) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST(Numbers, IntegersAreWholeNumbersOnly) {
  int value = 0;
  EXPECT_TRUE(to_int("-1", value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(to_int("+12", value));
  EXPECT_EQ(value, 12);
  for (const char* bad : {"1.0", "1e2", "", "-", "3x", "2147483648"}) {
    EXPECT_FALSE(to_int(bad, value)) << bad;
  }
  // The lowest int is valid although its magnitude, 2147483648, is refused above as one too many;
  // reading the digits into an int and negating afterwards would overflow.
  EXPECT_TRUE(to_int("-2147483648", value));
}

TEST(Numbers, NearestWholeTakesHalvesAwayFromZeroExactly) {
  struct Case {
    float x;
    float whole;
  };
  // 0.49999997f is the largest float below one half. Adding 0.5 to it in float arithmetic gives
  // exactly 1, so rounding by floor(x + 0.5) would fail this case.
  const Case cases[] = {{2.5f, 3.0f},   {-2.5f, -3.0f}, {0.49999997f, 0.0f}, {-0.49999997f, 0.0f},
                        {0.5f, 1.0f},   {-0.5f, -1.0f}, {1.4999999f, 1.0f},  {-7.0f, -7.0f},
                        {1e20f, 1e20f}, {0.0f, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(nearest_whole(c.x), c.whole) << c.x;
  // NaN has no nearest whole number, so a fixed value, -10^15, stands in for it.
  EXPECT_EQ(whole_for_field(std::numeric_limits<float>::quiet_NaN()), -1000000000000000LL);
  EXPECT_EQ(whole_for_field(-2.5f), -3);
}

// The shortest text made from printf, which a standard library without the floating-point
// to_chars uses, is to_chars' own: floats and doubles of every magnitude, random bits.
TEST(Numbers, ShortestTextFromPrintfIsToCharsText) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    float f;
    // One draw serves both types: its low 32 bits make the float, all 64 the double.
    const std::uint32_t low = static_cast<std::uint32_t>(bits);
    std::memcpy(&f, &low, sizeof f);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Random bits can also form infinities and NaNs, which are skipped.
    if (std::isfinite(f)) {
      ASSERT_EQ(shortest_text_by_printf(f), shortest_text(f)) << f;
    }
    if (std::isfinite(d)) {
      ASSERT_EQ(shortest_text_by_printf(d), shortest_text(d)) << d;
    }
  }
  // Chosen values that random bits would hardly hit: both zeros, short decimals, powers of ten and
  // a subnormal.
  for (float f : {0.0f, -0.0f, 1.0f, 0.1f, 1e20f, 1e-7f, 123456.0f, 1234567.0f, 0.3f, 2.5e-45f}) {
    EXPECT_EQ(shortest_text_by_printf(f), shortest_text(f)) << f;
  }
  for (double d : {0.1, 0.3, 1e21, 1e22, 123456789012.0, 5e-324, 0.0002, 27.536622}) {
    EXPECT_EQ(shortest_text_by_printf(d), shortest_text(d)) << d;
  }
}

}  // namespace
}  // namespace velsa
