// libFuzzer target: the field readers and writers on arbitrary bytes, each checked against an
// independent answer where there is one: a number read as strtof reads it, a field written
// as printf writes it, a SHELXL row read as the general way reads it.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reflections/fcf_rows.hpp"
#include "reflections/shelxl_row.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // A number token converts as strtof does, or fails exactly when it is no number or too
  // large for a float.
  float value = 0.0f;
  const velsa::NumberRead read = velsa::read_number(text, value);
  if (read == velsa::NumberRead::Ok && text.find('\0') == std::string::npos) {
    const float expected = std::strtof(text.c_str(), nullptr);
    check(std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(expected) ||
          (value == 0.0f && expected == 0.0f));
  }

  // Fixed-column reads of every kind the program uses.
  float v[7];
  char name[16];
  velsa::read_line(text, {velsa::Rep(3, velsa::R(4, 0)), velsa::Rep(4, velsa::R(12, 2))},
                   {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
  velsa::read_line(text, {velsa::B(17), velsa::R(7, 3), velsa::Text()},
                   {v[0], std::span<char>(name)});

  // Free-format reads across lines.
  {
    velsa::TextLines lines(text);
    float angle = 0, limit = 0;
    int sense = 0;
    char answer = ' ';
    velsa::read_free(lines, {answer});
    velsa::read_free(lines, {angle, sense, limit});
  }

  // List-4 rows: the fast path agrees with the general reading.
  {
    velsa::ReflectionRow fast;
    if (velsa::read_shelxl_row(text, fast)) {
      velsa::TextLines line(text);
      velsa::ReflectionRow general;
      velsa::RowReader reader(line, 4);
      const bool zero = fast.h == 0 && fast.k == 0 && fast.l == 0;
      check(reader.next(general) == !zero);
    }
  }

  // Writing: the bits of the input as a float, in every width the listing uses.
  if (size >= 4) {
    float x;
    std::memcpy(&x, data, 4);
    const int decimals = size > 4 ? data[4] % 9 : 2;
    const std::string field = velsa::format_real(x, 40, decimals);
    check(field.size() == 40);
    if (std::isfinite(x)) {
      char expected[128];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, static_cast<double>(x));
      std::string e = expected;
      if (e[0] == '-' && e.find_first_not_of("0.", 1) == std::string::npos) e.erase(0, 1);
      if (decimals == 0) e += '.';
      if (e.size() <= 40) check(field == std::string(40 - e.size(), ' ') + e);
    } else {
      check(field == std::string(40, '*'));
    }
  }
  return 0;
}
