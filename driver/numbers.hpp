// Numbers written as text: the one grammar every reader of the program accepts, turned into
// correctly rounded 32-bit reals and 32-bit integers.
#pragma once

#include <string_view>

namespace velsa {

// True when `token` is an optional sign, digits with at most one decimal point (at least one
// digit in all) and an optional exponent (E or e, optional sign, digits). No blanks, no
// "nan" or "inf".
bool is_number(std::string_view token);

// Converts a number token to the nearest float (ties to even, as strtof rounds). A magnitude
// too large for a float is not a number: returns false. A value too small rounds to zero.
// When the token has no decimal point, its last `implied_decimals` digits are the fraction
// (125 with two implied decimals is 1.25), the way a fixed-column field without a point reads.
bool to_float(std::string_view token, float& value, int implied_decimals = 0);

// The same conversion, telling a text that is not a number from a number out of range.
enum class NumberRead { Ok, NotANumber, OutOfRange };
NumberRead read_number(std::string_view token, float& value, int implied_decimals = 0);

// Converts an optional sign and digits to a 32-bit integer; anything else, or a value out of
// range, returns false.
bool to_int(std::string_view token, int& value);

// Nearest whole number with halves going away from zero (2.5 -> 3, -2.5 -> -3), computed
// exactly: 0.49999997 -> 0, although 0.49999997f + 0.5f rounds to 1.0f.
float nearest_whole(float x);

// The nearest whole number as an integer for an integer field; values beyond any field width
// saturate (the field then shows its overflow mark).
long long whole_for_field(float x);

}  // namespace velsa
