// Number texts: grammar check, correctly rounded conversion, nearest whole numbers.
#include "driver/numbers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace velsa {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parts of a number token, once its grammar has been checked.
struct NumberParts {
  bool negative = false;
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after the point
  bool has_point = false;
  long exponent = 0;          // clamped to +-100000: far beyond any float either way
};

bool split_number(std::string_view s, NumberParts& parts) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    parts.negative = s[i] == '-';
    ++i;
  }
  const std::size_t whole_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  parts.whole = s.substr(whole_start, i - whole_start);
  if (i < s.size() && s[i] == '.') {
    parts.has_point = true;
    const std::size_t fraction_start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    parts.fraction = s.substr(fraction_start, i - fraction_start);
  }
  if (parts.whole.empty() && parts.fraction.empty()) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exponent_negative = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return false;
    long e = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (e < 100000) e = e * 10 + (s[i] - '0');
    }
    parts.exponent = exponent_negative ? -e : e;
  }
  return i == s.size();
}

constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

}  // namespace

bool is_number(std::string_view token) {
  NumberParts parts;
  return split_number(token, parts);
}

bool to_float(std::string_view token, float& value, int implied_decimals) {
  return read_number(token, value, implied_decimals) == NumberRead::Ok;
}

NumberRead read_number(std::string_view token, float& value, int implied_decimals) {
  NumberParts parts;
  if (!split_number(token, parts)) return NumberRead::NotANumber;
  long exponent = parts.exponent;
  if (!parts.has_point) exponent -= implied_decimals;

  // Significant digits as one integer, the point moved into the exponent.
  std::uint64_t mantissa = 0;
  int digits = 0;
  bool exact = true;
  auto take = [&](std::string_view run, bool after_point) {
    for (char c : run) {
      if (digits == 0 && c == '0') {
        if (after_point) --exponent;
        continue;
      }
      if (digits < 19) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        ++digits;
        if (after_point) --exponent;
      } else {
        exact = false;
        if (!after_point) ++exponent;
      }
    }
  };
  take(parts.whole, false);
  take(parts.fraction, true);

  if (mantissa == 0 && exact) {
    value = parts.negative ? -0.0f : 0.0f;
    return NumberRead::Ok;
  }
  // Both the mantissa and the power of ten are exact floats, so one IEEE operation gives
  // the correctly rounded result.
  if (exact && mantissa <= (1u << 24) && exponent >= -10 && exponent <= 10) {
    const float m = static_cast<float>(mantissa);
    const float v = exponent < 0 ? m / kPowersOfTen[-exponent] : m * kPowersOfTen[exponent];
    value = parts.negative ? -v : v;
    return NumberRead::Ok;
  }
  // Everything else goes through the C library's correctly rounded conversion.
  std::string text;
  text.reserve(token.size() + 16);
  if (parts.negative) text += '-';
  text.append(parts.whole);
  text += '.';
  text.append(parts.fraction);
  text += 'e';
  text += std::to_string(parts.has_point ? parts.exponent : parts.exponent - implied_decimals);
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (!std::isfinite(v)) return NumberRead::OutOfRange;
  value = v;
  return NumberRead::Ok;
}

bool to_int(std::string_view token, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  if (i == token.size()) return false;
  long long v = 0;
  for (; i < token.size(); ++i) {
    if (!is_digit(token[i])) return false;
    v = v * 10 + (token[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v < -2147483648LL || v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

float nearest_whole(float x) {
  // x - trunc(x) is exact in float, so this is trunc(x + 0.5) with an exact addition.
  const float whole = std::trunc(x);
  const float part = x - whole;
  if (x >= 0.0f) return part >= 0.5f ? whole + 1.0f : whole;
  return part <= -0.5f ? whole - 1.0f : whole;
}

long long whole_for_field(float x) {
  const float n = nearest_whole(x);
  if (!(n > -1e15f)) return -1000000000000000LL;  // also NaN: shown as the overflow mark
  if (n > 1e15f) return 1000000000000000LL;
  return static_cast<long long>(n);
}

}  // namespace velsa
