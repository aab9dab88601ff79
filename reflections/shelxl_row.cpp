// Current SHELXL rows by their columns.
#include "reflections/shelxl_row.hpp"

#include <cstdint>
#include <cstring>

#include "text/bytes.hpp"

namespace velsa {
namespace {

// An index field of four columns: a blank, then a right-aligned whole number, perhaps
// negative. The leading blank keeps it apart from the field before, so that the field is
// also a blank-separated token.
bool index_field(const char* f, float& value) {
  if (f[0] != ' ') return false;
  int i = 1;
  while (i < 4 && f[i] == ' ') ++i;
  const bool negative = i < 4 && f[i] == '-';
  i += negative;
  if (i == 4) return false;
  int n = 0;
  for (; i < 4; ++i) {
    const unsigned d = static_cast<unsigned char>(f[i]) - unsigned{'0'};
    if (d > 9) return false;
    n = n * 10 + static_cast<int>(d);
  }
  value = negative ? -static_cast<float>(n) : static_cast<float>(n);
  return true;
}

// An intensity field of `width` columns with two decimals: blanks, then right-aligned
// digits (at most eight before the point), the point and two digits.
bool intensity_field(const char* f, int width, float& value) {
  const int point = width - 3;
  if (f[point] != '.') return false;
  const unsigned tenths = static_cast<unsigned char>(f[point + 1]) - unsigned{'0'};
  const unsigned hundredths = static_cast<unsigned char>(f[point + 2]) - unsigned{'0'};
  if (tenths > 9 || hundredths > 9) return false;
  for (int i = 0; i < point - 8; ++i) {
    if (f[i] != ' ') return false;
  }
  std::uint64_t columns;
  std::memcpy(&columns, f + point - 8, 8);  // the first column in the lowest byte
  // Digits become 0 to 9 under ^ '0'; adding 0x76 to the low seven bits sets the high bit
  // of every byte from 10 up.
  const std::uint64_t offset = columns ^ every_byte('0');
  const std::uint64_t not_digit =
      (((offset & every_byte(0x7F)) + every_byte(0x76)) | offset) & every_byte(0x80);
  const std::uint64_t not_blank = nonzero_bytes(columns ^ every_byte(' '));
  if ((not_digit & not_blank) != 0) return false;  // a sign, a tab, anything else
  const std::uint64_t digits = ~not_digit & every_byte(0x80);
  const std::uint64_t blanks = ~not_blank & every_byte(0x80);
  if (digits != 0 && blanks >= (digits & (~digits + 1))) return false;  // digits, then blanks
  // Blanks read as 0 here, digits as themselves; the first column is the most significant.
  std::uint64_t v = columns & every_byte(0x0F);
  v = ((v & 0x0F000F000F000F00ULL) >> 8) + (v & 0x000F000F000F000FULL) * 10;
  v = ((v & 0x00FF000000FF0000ULL) >> 16) + (v & 0x000000FF000000FFULL) * 100;
  v = ((v & 0x0000FFFF00000000ULL) >> 32) + (v & 0x000000000000FFFFULL) * 10000;
  const std::uint64_t hundredths_total = v * 100 + tenths * 10 + hundredths;
  if (hundredths_total > (1u << 24)) return false;
  // An exact float divided by an exact 100: one correct rounding.
  value = static_cast<float>(hundredths_total) / 100.0f;
  return true;
}

}  // namespace

bool read_shelxl_row(std::string_view line, ReflectionRow& row) {
  constexpr std::size_t kColumns = 53;
  if (line.size() < kColumns || (line.size() > kColumns && line[kColumns] != ' ')) return false;
  const char* f = line.data();
  return f[12] == ' ' && f[26] == ' ' && f[40] == ' ' && index_field(f, row.h) &&
         index_field(f + 4, row.k) && index_field(f + 8, row.l) &&
         intensity_field(f + 12, 14, row.f2calc) && intensity_field(f + 26, 14, row.f2obs) &&
         intensity_field(f + 40, 13, row.sigma);
}

}  // namespace velsa
