// Small character tests and the eight-bytes-at-a-time tricks that let the row readers pass
// over the blank columns of a reflection file quickly.
#pragma once

#include <cstdint>
#include <cstring>  // for memcpy

namespace velsa {

// Blanks and tabs separate the values of a line.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A 64-bit word with `byte` in each of its eight bytes.
constexpr std::uint64_t every_byte(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }

// The high bit of every byte of x that is not zero.
constexpr std::uint64_t nonzero_bytes(std::uint64_t x) {
  return (((x & every_byte(0x7F)) + every_byte(0x7F)) | x) & every_byte(0x80);
}

// The first character from `p` on that is not a blank or a tab, or `end`; eight columns at a
// time where it can, since reflection rows are mostly blanks.
inline const char* skip_blanks(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ every_byte(' ');  // zero bytes where there are blanks
    if (x == 0) {
      p += 8;
      continue;
    }
    // The lowest byte that is not a blank is the first in the line.
    p += __builtin_ctzll(nonzero_bytes(x)) / 8;
    break;
  }
  while (p != end && is_blank(*p)) ++p;
  return p;
}

}  // namespace velsa
