// Number texts: grammar check, correctly rounded conversion, nearest whole numbers.
#include "text/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velsa {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number token taken apart in one pass: its significant digits as an integer and the
// power of ten that places them.
struct ScannedNumber {
  bool negative = false;
  bool has_point = false;
  std::uint64_t mantissa = 0;  // the first 19 significant digits
  long exponent = 0;           // value = mantissa x 10^exponent, digits beyond 19 aside
  long written_exponent = 0;   // the exponent as written after E, clamped to +-100000
  std::string_view whole;      // digits before the point
  std::string_view fraction;   // digits after the point
};

bool scan_number(std::string_view s, ScannedNumber& n) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (p != end && (*p == '+' || *p == '-')) {
    n.negative = *p == '-';
    ++p;
  }
  int digits = 0;
  const char* run = p;
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d > 9) break;
    if (digits == 0 && d == 0) continue;
    if (digits < 19) {
      n.mantissa = n.mantissa * 10 + d;
      ++digits;
    } else {
      ++n.exponent;
    }
  }
  n.whole = std::string_view(run, static_cast<std::size_t>(p - run));
  if (p != end && *p == '.') {
    n.has_point = true;
    run = ++p;
    for (; p != end; ++p) {
      const unsigned d = static_cast<unsigned>(*p - '0');
      if (d > 9) break;
      if (digits == 0 && d == 0) {
        --n.exponent;
      } else if (digits < 19) {
        n.mantissa = n.mantissa * 10 + d;
        ++digits;
        --n.exponent;
      }
    }
    n.fraction = std::string_view(run, static_cast<std::size_t>(p - run));
  }
  if (n.whole.empty() && n.fraction.empty()) return false;
  if (p != end && (*p == 'E' || *p == 'e')) {
    ++p;
    bool exponent_negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
      exponent_negative = *p == '-';
      ++p;
    }
    if (p == end) return false;
    long e = 0;
    for (; p != end && is_digit(*p); ++p) {
      if (e < 100000) e = e * 10 + (*p - '0');
    }
    n.written_exponent = exponent_negative ? -e : e;
    n.exponent += n.written_exponent;
  }
  return p == end;
}

}  // namespace

bool to_float(std::string_view token, float& value, int implied_decimals) {
  return read_number(token, value, implied_decimals) == NumberRead::Ok;
}

NumberRead read_number(std::string_view token, float& value, int implied_decimals) {
  ScannedNumber n;
  if (!scan_number(token, n)) return NumberRead::NotANumber;
  if (!n.has_point) n.exponent -= implied_decimals;

  if (n.mantissa == 0) {
    value = n.negative ? -0.0f : 0.0f;
    return NumberRead::Ok;
  }
  // Both the mantissa and the power of ten are exact floats, so one IEEE operation gives
  // the correctly rounded result. (A mantissa this small has no digits beyond the 19th.)
  if (n.mantissa <= (1u << 24) && n.exponent >= -10 && n.exponent <= 10) {
    const float m = static_cast<float>(n.mantissa);
    const float v =
        n.exponent < 0 ? m / kExactPowersOfTen[-n.exponent] : m * kExactPowersOfTen[n.exponent];
    value = n.negative ? -v : v;
    return NumberRead::Ok;
  }
  // Everything else goes through the C library's correctly rounded conversion.
  std::string text;
  text.reserve(token.size() + 16);
  if (n.negative) text += '-';
  text.append(n.whole);
  text += '.';
  text.append(n.fraction);
  text += 'e';
  text += std::to_string(n.has_point ? n.written_exponent : n.written_exponent - implied_decimals);
  const float v = std::strtof(text.c_str(), nullptr);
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

namespace {

// The shortest text from printf, which rounds correctly: the fewest digits that read back as
// the value, written as "%f" or "%e" would write them, whichever is shorter (fixed on a tie),
// as to_chars does.
template <typename Real>
std::string shortest_by_printf(Real value) {
  char text[64];
  if (!std::isfinite(value) || value == 0) {
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
  }
  constexpr int kMostDigits = sizeof(Real) == sizeof(float) ? 9 : 17;
  int digits = 1;
  for (; digits < kMostDigits; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(value));
    const Real back = sizeof(Real) == sizeof(float) ? static_cast<Real>(std::strtof(text, nullptr))
                                                    : static_cast<Real>(std::strtod(text, nullptr));
    if (back == value) break;
  }
  std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(value));
  const std::string scientific = text;
  // The digits and the exponent of the scientific form, for the fixed one.
  const std::size_t e = scientific.find('e');
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  std::string mantissa = scientific.substr(0, e);
  const bool negative = mantissa[0] == '-';
  std::string significant;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') significant += c;
  }
  std::string fixed = negative ? "-" : "";
  if (exponent < 0) {
    fixed += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + significant;
  } else if (static_cast<std::size_t>(exponent) + 1 >= significant.size()) {
    // A whole number: as long as the shortest digits padded with zeros, and nearer the value,
    // its exact digits.
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
    fixed = text;
  } else {
    fixed += significant.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
             significant.substr(static_cast<std::size_t>(exponent) + 1);
  }
  return fixed.size() <= scientific.size() ? fixed : scientific;
}

template <typename Real>
std::string shortest_of(Real value) {
#if defined(__cpp_lib_to_chars)
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
#else
  // A standard library without the floating-point to_chars (libc++ before 17, as in the
  // WebAssembly build).
  return shortest_by_printf(value);
#endif
}

}  // namespace

std::string decimal_text(double value, int decimals) {
  char text[400];  // room for the largest double in full
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string_view shown = text;
  if (shown.starts_with('-') && shown.find_first_not_of("0.", 1) == std::string_view::npos) {
    shown.remove_prefix(1);
  }
  return std::string(shown);
}

std::string setting_text(float value) {
  const std::string two = decimal_text(value, 2);
  return std::strtof(two.c_str(), nullptr) == value ? two : shortest_text(value);
}

std::string shortest_text(float value) { return shortest_of(value); }
std::string shortest_text(double value) { return shortest_of(value); }
std::string shortest_text_by_printf(float value) { return shortest_by_printf(value); }
std::string shortest_text_by_printf(double value) { return shortest_by_printf(value); }

std::string fixed_text(double value, int least) {
  char text[64];
  for (int decimals = least; decimals <= 12; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (std::strtod(text, nullptr) == value) return text;
  }
  return shortest_text(value);
}

std::string plural(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace velsa
