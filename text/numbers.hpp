// Numbers written as text: the one grammar every reader of the program accepts, turned into
// correctly rounded 32-bit reals and 32-bit integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velsa {

// Converts a number token to the nearest float (ties to even, as strtof rounds). A magnitude
// too large for a float is not a number: returns false. A value too small rounds to zero.
// When the token has no decimal point, its last `implied_decimals` digits are the fraction
// (125 with two implied decimals is 1.25), the way a fixed-column field without a point reads.
bool to_float(std::string_view token, float& value, int implied_decimals = 0);

// The same conversion, telling a text that is not a number from a number out of range.
enum class NumberRead { Ok, NotANumber, OutOfRange };
NumberRead read_number(std::string_view token, float& value, int implied_decimals = 0);

// The powers of ten that are exact floats.
inline constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                              1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The common case of reading a number that stands in a line, done quickly (it is called six
// times for every reflection row): at `p`, an optional sign and digits with at most one
// decimal point, worth at most 2^24 without the point, ending at a blank, a tab or `end`.
// On success stores the correctly rounded value, moves `p` past the number and returns true;
// otherwise (an exponent, more digits, not a number at all) returns false and leaves `p`
// alone, and the caller reads the token the general way.
inline bool read_plain_number(const char*& p, const char* end, float& value) {
  const char* q = p;
  const bool negative = q != end && *q == '-';
  if (q != end && (*q == '-' || *q == '+')) ++q;
  std::uint64_t mantissa = 0;
  const char* const first = q;
  unsigned d = 0;
  while (q != end && (d = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
    mantissa = mantissa * 10 + d;
    ++q;
  }
  long digits = q - first;
  const char* fraction = q;
  if (q != end && *q == '.') {
    fraction = ++q;
    while (q != end && (d = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
      mantissa = mantissa * 10 + d;
      ++q;
    }
    digits += q - fraction;
  }
  const long decimals = q - fraction;
  // Up to eighteen digits cannot overflow; a mantissa up to 2^24 is an exact float, so the
  // division is the one rounding, a correct one.
  if (digits == 0 || digits > 18 || mantissa > (1u << 24) || decimals > 10 ||
      (q != end && *q != ' ' && *q != '\t')) {
    return false;
  }
  const float v = static_cast<float>(mantissa) / kExactPowersOfTen[decimals];
  value = negative ? -v : v;
  p = q;
  return true;
}

// Converts an optional sign and digits to a 32-bit integer; anything else, or a value out of
// range, returns false.
bool to_int(std::string_view token, int& value);

// Nearest whole number with halves going away from zero (2.5 -> 3, -2.5 -> -3), computed
// exactly: 0.49999997 -> 0, although 0.49999997f + 0.5f rounds to 1.0f.
float nearest_whole(float x);

// The nearest whole number as an integer for an integer field; values beyond any field width
// saturate (the field then shows its overflow mark).
long long whole_for_field(float x);

// `value` with `decimals` places, as printf's %.*f writes it, but without a minus sign on a
// value that rounds to zero.
std::string decimal_text(double value, int decimals);

// A setting as the summary shows it: two places, or the shortest text that reads back as the
// value when two places would not show it (5.00, 0.125).
std::string setting_text(float value);

// A small value in fixed notation with the fewest decimals, `least` at least, that read back
// as it (0.02, 0.0016, 0.00056; 0.020 with three at least), or its shortest text when twelve do
// not (1e-13).
std::string fixed_text(double value, int least = 1);

// "1 row", "3 rows": the count and the word that goes with it.
std::string plural(long count, const char* one, const char* many);

// The shortest text that reads back as the same value (1.5, 0.1, 1e+20).
std::string shortest_text(float value);
std::string shortest_text(double value);
// The same from printf: what a standard library without the floating-point to_chars uses.
std::string shortest_text_by_printf(float value);
std::string shortest_text_by_printf(double value);

}  // namespace velsa
