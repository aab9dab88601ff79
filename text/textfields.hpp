// Fixed-column records. A layout is written once, as data, next to the code that writes or
// reads its record:
//     const Layout kHeadLine = {R(5, 1), Lit(" degree rotation about "), Rep(3, R(4, 0))};
//     write(out, kHeadLine, angle, u, v, w);
// and the free-format read takes values separated by blanks or commas across lines.
#pragma once

#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text/lines.hpp"

namespace velsa {

// One item of a layout.
struct Item {
  enum class Kind { Real, Integer, Text, Blank, Literal };
  Kind kind;
  int width = 0;          // columns; kFullText for a text at its own length
  int decimals = 0;       // digits after the point of a real
  std::string_view text;  // a literal's characters
};

inline constexpr int kFullText = -1;

// Rw.d: a real in w columns, d digits after the point.
constexpr Item R(int w, int d) { return {Item::Kind::Real, w, d, {}}; }
// Iw: an integer in w columns.
constexpr Item I(int w) { return {Item::Kind::Integer, w, 0, {}}; }
// Tw: a text in w columns; Text() without a width: the whole text (or as many columns as the
// receiving text holds, on input).
constexpr Item Text(int w) { return {Item::Kind::Text, w, 0, {}}; }
constexpr Item Text() { return {Item::Kind::Text, kFullText, 0, {}}; }
// Bn: n blank columns on output, n columns skipped on input.
constexpr Item B(int n) { return {Item::Kind::Blank, n, 0, {}}; }
// A literal text, written character for character.
constexpr Item Lit(std::string_view s) {
  return {Item::Kind::Literal, static_cast<int>(s.size()), 0, s};
}

// n x (items): a repeated group.
struct Group {
  int times;
  std::vector<Item> items;
};
inline Group Rep(int times, std::initializer_list<Item> items) { return {times, items}; }
inline Group Rep(int times, Item item) { return {times, {item}}; }

class Layout {
 public:
  Layout(std::initializer_list<std::variant<Item, Group>> pieces);
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;  // repeat groups already expanded
};

// A value for a field of a written line. Reals are floats: a double would be rounded once
// more before it is written, so it is refused at compile time.
class Value {
 public:
  Value(float v) : v_(v) {}
  Value(double) = delete;
  Value(int v) : v_(static_cast<long long>(v)) {}
  Value(long long v) : v_(v) {}
  Value(std::string_view v) : v_(v) {}
  Value(const char* v) : v_(std::string_view(v)) {}
  Value(const std::string& v) : v_(std::string_view(v)) {}

  const std::variant<float, long long, std::string_view>& get() const { return v_; }

 private:
  std::variant<float, long long, std::string_view> v_;
};

// One line from a layout and its values (no line end). The values must match the value
// fields of the layout in number and kind.
std::string format(const Layout& layout, std::initializer_list<Value> values);

// Writes one line and its line end.
void write_line(std::ostream& out, const Layout& layout, std::initializer_list<Value> values);

template <class... Values>
void write(std::ostream& out, const Layout& layout, const Values&... values) {
  write_line(out, layout, {Value(values)...});
}

// A single field written on its own, as it appears inside a line.
std::string format_real(float value, int width, int decimals);
std::string format_integer(long long value, int width);

// Read statuses: 0 is success.
inline constexpr int kReadOk = 0;
inline constexpr int kReadBadValue = 1;    // a field or value that cannot be converted
inline constexpr int kReadEndOfData = -1;  // the data ended before all values were read

// A receiving field of a read by a layout: a real, or a text of fixed length.
class Target {
 public:
  Target(float& v) : real_(&v) {}
  Target(std::span<char> text) : text_(text) {}
  float* real() const { return real_; }
  std::span<char> text() const { return text_; }

 private:
  float* real_ = nullptr;
  std::span<char> text_;
};

// Reads one line by a layout of Rw.d, Tw, Text() and Bn items. A short line reads as if
// padded with blanks. Rw.d: blanks are ignored, an all-blank field is 0.0, a field without a
// point has d implied decimals.
int read_line(std::string_view line, const Layout& layout, std::initializer_list<Target> targets);

// Reads one Rw.d field's columns.
bool read_real_field(std::string_view columns, int decimals, float& value);

// A receiving value of a free-format read.
class FreeTarget {
 public:
  enum class Kind { Real, Integer, Character };
  FreeTarget(float& v) : kind_(Kind::Real), real_(&v) {}
  FreeTarget(int& v) : kind_(Kind::Integer), integer_(&v) {}
  FreeTarget(char& v) : kind_(Kind::Character), character_(&v) {}
  Kind kind() const { return kind_; }
  float* real() const { return real_; }
  int* integer() const { return integer_; }
  char* character() const { return character_; }

 private:
  Kind kind_;
  float* real_ = nullptr;
  int* integer_ = nullptr;
  char* character_ = nullptr;
};

// Free-format read starting at the next line of `lines`: values separated by blanks or by a
// comma with blanks on either side or none; lines without values are passed over; the rest
// of the last line read is ignored. Two commas in a row (an empty value) fail.
int read_free(LineSource& lines, std::initializer_list<FreeTarget> targets);

}  // namespace velsa
