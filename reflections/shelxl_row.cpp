// Current SHELXL rows by their columns.
#include "reflections/shelxl_row.hpp"

#include <cstdint>
#include <cstring>

#include "text/bytes.hpp"

namespace velsa {
namespace {

// An index field of four columns: a right-aligned whole number, perhaps negative, after a
// blank or filling the field as -100 to -999 do. Where a field is not its own blank-separated
// token (-120 right after a digit), the general reading takes the columns too, so both agree.
bool index_field(const char* f, float& value) {
  if (f[0] == '-') {
    int n = 0;
    for (int i = 1; i < 4; ++i) {
      const unsigned d = static_cast<unsigned char>(f[i]) - unsigned{'0'};
      if (d > 9) return false;
      n = n * 10 + static_cast<int>(d);
    }
    value = -static_cast<float>(n);
    return true;
  }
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
// digits (at most eight before the point), perhaps with a minus sign just before the first,
// the point and two digits.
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
  // One minus sign may stand before the digits: read as a blank, it must touch the first.
  const std::uint64_t minus = ~nonzero_bytes(columns ^ every_byte('-')) & every_byte(0x80);
  const bool negative = minus != 0;
  if (negative) {
    if ((minus & (minus - 1)) != 0) return false;
    columns ^= (minus >> 7) * static_cast<std::uint64_t>('-' ^ ' ');
  }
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
  if (negative && (digits == 0 || (minus << 8) != (digits & (~digits + 1)))) return false;
  // Blanks read as 0 here, digits as themselves; the first column is the most significant.
  std::uint64_t v = columns & every_byte(0x0F);
  v = ((v & 0x0F000F000F000F00ULL) >> 8) + (v & 0x000F000F000F000FULL) * 10;
  v = ((v & 0x00FF000000FF0000ULL) >> 16) + (v & 0x000000FF000000FFULL) * 100;
  v = ((v & 0x0000FFFF00000000ULL) >> 32) + (v & 0x000000000000FFFFULL) * 10000;
  const std::uint64_t hundredths_total = v * 100 + tenths * 10 + hundredths;
  if (hundredths_total > (1u << 24)) return false;
  const float magnitude = hundredths_to_float(static_cast<std::uint32_t>(hundredths_total));
  value = negative ? -magnitude : magnitude;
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
