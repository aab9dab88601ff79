// Writing and reading fixed-column records, and the free-format read.
#include "text/textfields.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "text/bytes.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// The columns [start, start + width) of a line, as if the line were padded with blanks.
std::string columns_of(std::string_view line, std::size_t start, std::size_t width) {
  std::string field(width, ' ');
  // Past the end of the line the field stays blank; the test also keeps `line.size() - start` from
  // wrapping around. From "AB", start 1 and width 3 give "B" and two blanks.
  if (start < line.size()) {
    const std::size_t n = std::min(width, line.size() - start);
    std::copy_n(line.data() + start, n, field.begin());
  }
  return field;
}

// For a caller whose layout and arguments disagree, which is an error in the program; bad data in
// a line comes back as a return code instead.
[[noreturn]] void layout_mismatch(const char* what) {
  throw std::logic_error(std::string("layout and values do not match: ") + what);
}

}  // namespace

// Groups are unrolled here, so that writing and reading walk one flat list: a group of two items
// taken three times adds six items.
Layout::Layout(std::initializer_list<std::variant<Item, Group>> pieces) {
  for (const auto& piece : pieces) {
    if (const Item* item = std::get_if<Item>(&piece)) {
      items_.push_back(*item);
    } else {
      const Group& group = std::get<Group>(piece);
      for (int n = 0; n < group.times; ++n) {
        items_.insert(items_.end(), group.items.begin(), group.items.end());
      }
    }
  }
}

// The digits of a float rounded to `decimals` places: correctly rounded from the binary
// value, ties to even, as "%.*f" writes them.
std::string fixed_point_text(float value, int decimals) {
  char buffer[128];  // a float's 39 whole digits, 40 decimals, a sign and the point
#if defined(__cpp_lib_to_chars)
  // to_chars writes no terminating zero, so the text ends at `written.ptr`. The clamp keeps the
  // longest result, 81 characters, inside the buffer.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     std::chars_format::fixed, std::clamp(decimals, 0, 40));
  return std::string(buffer, written.ptr);
#else
  // Without the floating-point to_chars (the WebAssembly build): printf rounds the same way.
  std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 40),
                static_cast<double>(value));
  return buffer;
#endif
}

std::string format_real(float value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(width, '*');
  std::string text = fixed_point_text(value, decimals);
  // A value that rounds to zero carries no minus sign.
  if (text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  // With no decimals the conversion writes no point, but a real field shows one: 3 becomes "3."
  // and the point counts towards the width.
  if (decimals == 0) text += '.';
  // Without room, the zero before the point goes.
  if (static_cast<int>(text.size()) > width) {
    // 0.25 with two decimals fits a width of 3 as ".25", and -0.25 a width of 4 as "-.25".
    if (text.starts_with("0.")) {
      text.erase(0, 1);
    } else if (text.starts_with("-0.")) {
      text.erase(1, 1);
    }
  }
  // The stars fill exactly the field's width, so the columns after an overflow stay in place.
  if (static_cast<int>(text.size()) > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
}

std::string format_integer(long long value, int width) {
  const std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
}

std::string format(const Layout& layout, std::initializer_list<Value> values) {
  std::string line;
  auto next = values.begin();
  auto take = [&]() -> const Value& {
    if (next == values.end()) layout_mismatch("too few values");
    return *next++;
  };
  for (const Item& item : layout.items()) {
    switch (item.kind) {
      case Item::Kind::Real: {
        // The value must hold exactly this type: get_if converts nothing, so an integer given to a
        // real field throws.
        const float* v = std::get_if<float>(&take().get());
        if (v == nullptr) layout_mismatch("a real field needs a float");
        line += format_real(*v, item.width, item.decimals);
        break;
      }
      case Item::Kind::Integer: {
        const long long* v = std::get_if<long long>(&take().get());
        if (v == nullptr) layout_mismatch("an integer field needs an integer");
        line += format_integer(*v, item.width);
        break;
      }
      case Item::Kind::Text: {
        const std::string_view* v = std::get_if<std::string_view>(&take().get());
        if (v == nullptr) layout_mismatch("a text field needs a text");
        // A full text goes out at its own length; any other is cut or padded with blanks to the
        // item's width.
        if (item.width == kFullText) {
          line += *v;
        } else {
          line += columns_of(*v, 0, static_cast<std::size_t>(item.width));
        }
        break;
      }
      case Item::Kind::Blank:
        line.append(static_cast<std::size_t>(item.width), ' ');
        break;
      case Item::Kind::Literal:
        line += item.text;
        break;
    }
  }
  if (next != values.end()) layout_mismatch("too many values");
  return line;
}

void write_line(std::ostream& out, const Layout& layout, std::initializer_list<Value> values) {
  out << format(layout, values) << '\n';
}

bool read_real_field(std::string_view columns, int decimals, float& value) {
  std::string digits;
  digits.reserve(columns.size());
  // Blanks are dropped inside the number too, before the implied decimals are applied: "1 25" with
  // two decimals reads as 1.25. A field of blanks alone is zero.
  for (char c : columns) {
    if (c != ' ') digits += c;
  }
  if (digits.empty()) {
    value = 0.0f;
    return true;
  }
  return to_float(digits, value, decimals);
}

// Fields are stored as they are read, so after a bad value the targets before it are already
// changed. A line shorter than the layout reads as if padded: real fields beyond its end become 0.
int read_line(std::string_view line, const Layout& layout, std::initializer_list<Target> targets) {
  std::size_t column = 0;
  auto next = targets.begin();
  auto take = [&]() -> const Target& {
    if (next == targets.end()) layout_mismatch("too few receiving fields");
    return *next++;
  };
  for (const Item& item : layout.items()) {
    switch (item.kind) {
      case Item::Kind::Real: {
        float* v = take().real();
        if (v == nullptr) layout_mismatch("a real field needs a real");
        const auto width = static_cast<std::size_t>(item.width);
        if (!read_real_field(columns_of(line, column, width), item.decimals, *v)) {
          return kReadBadValue;
        }
        column += width;
        break;
      }
      case Item::Kind::Text: {
        const std::span<char> text = take().text();
        const std::size_t width =
            item.width == kFullText ? text.size() : static_cast<std::size_t>(item.width);
        const std::string field = columns_of(line, column, width);
        // The target is blanked first, so a narrower field leaves no old characters behind it. A
        // field of 6 columns into a target of 4 keeps the first 4, yet `column` still moves by 6.
        std::fill(text.begin(), text.end(), ' ');
        std::copy_n(field.begin(), std::min(width, text.size()), text.begin());
        column += width;
        break;
      }
      case Item::Kind::Blank:
        column += static_cast<std::size_t>(item.width);
        break;
      case Item::Kind::Integer:
      case Item::Kind::Literal:
        layout_mismatch("integer and literal items are for output only");
    }
  }
  if (next != targets.end()) layout_mismatch("too many receiving fields");
  return kReadOk;
}

// Values may spread over several lines, and blank lines are skipped. What follows the last value
// on its line is not looked at, and as that line is already taken from the source, the next read
// starts on the one after. Targets filled before a failure keep their new values.
int read_free(LineSource& lines, std::initializer_list<FreeTarget> targets) {
  std::string_view line;
  std::size_t pos = 0;
  bool have_line = false;
  for (const FreeTarget& target : targets) {
    // The start of the next value, on this line or a later one.
    for (;;) {
      if (!have_line) {
        // This call ends the life of the old view, so each value is converted before the loop
        // comes back here.
        if (!lines.next_line(line)) return kReadEndOfData;
        have_line = true;
        pos = 0;
      }
      while (pos < line.size() && is_blank(line[pos])) ++pos;
      if (pos < line.size()) break;
      have_line = false;
    }
    if (line[pos] == ',') return kReadBadValue;  // an empty value between separators

    std::string_view value;
    const char quote = line[pos];
    // Between quotes, blanks and commas belong to the value, but the closing quote must stand on
    // the same line. For a number a quote is an ordinary character, which the conversion refuses.
    if (target.kind() == FreeTarget::Kind::Character && (quote == '\'' || quote == '"')) {
      const std::size_t close = line.find(quote, pos + 1);
      if (close == std::string_view::npos) return kReadBadValue;
      value = line.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else {
      const std::size_t start = pos;
      while (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',') ++pos;
      value = line.substr(start, pos - start);
    }
    // The separator: blanks, then at most one comma.
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    // Only one comma is taken, so in "1,,2" the second is met by the test for an empty value. A
    // comma ending a line is fine: the next value comes from a later line.
    if (pos < line.size() && line[pos] == ',') ++pos;

    switch (target.kind()) {
      case FreeTarget::Kind::Real:
        // No decimals are implied here: "125" is 125, whatever a fixed-column field would make of
        // it.
        if (!to_float(value, *target.real())) return kReadBadValue;
        break;
      case FreeTarget::Kind::Integer:
        if (!to_int(value, *target.integer())) return kReadBadValue;
        break;
      // Only the first character is kept, and an empty pair of quotes gives a blank.
      case FreeTarget::Kind::Character:
        *target.character() = value.empty() ? ' ' : value.front();
        break;
    }
  }
  return kReadOk;
}

}  // namespace velsa
