// Reading the header of a reflection file.
#include "reflections/fcf_header.hpp"

#include "text/bytes.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

constexpr std::size_t kHeaderColumns = 80;  // a header line is read as 80 columns
constexpr std::string_view kListCodeItem = "shelx_refln_list_code";
constexpr std::string_view kNoCell =
    "no unit cell found: the file needs _cell_length_a, _cell_length_b, _cell_length_c, "
    "_cell_angle_alpha, _cell_angle_beta and _cell_angle_gamma, one to a line, before its "
    "reflections";

std::string_view first_columns(std::string_view line) { return line.substr(0, kHeaderColumns); }

// The next blank-separated token from `pos` on; empty at the end of the line.
std::string_view next_token(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !is_blank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

// "8.0661(18)" -> "8.0661": a trailing standard uncertainty is dropped.
std::string_view without_uncertainty(std::string_view token) {
  const std::size_t open = token.find('(');
  if (open == std::string_view::npos || token.back() != ')' || open + 2 > token.size() - 1) {
    return token;
  }
  for (std::size_t i = open + 1; i + 1 < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return token;
  }
  return token.substr(0, open);
}

std::string quoted(std::string_view text) {
  std::string q = "\"";
  q.append(text);
  q += '"';
  return q;
}

void read_list_code(std::string_view line, const std::string& file_label, long line_number,
                    int& list_code) {
  const std::string_view value = line.size() > 22 ? first_columns(line).substr(22) : "";
  TextLines value_columns{std::string(value)};
  if (read_free(value_columns, {list_code}) != kReadOk) {
    stop_in_file(file_label, line_number,
                 "expected a whole-number list code in columns 23-80 of " + quoted(line));
  }
}

// Which of the cell items the line's first token names (CIF names ignore case), or -1.
int cell_item_of(std::string_view line) {
  std::size_t pos = 0;
  const std::string_view name = next_token(line, pos);
  for (std::size_t i = 0; i < kCellItems.size(); ++i) {
    const std::string_view item = kCellItems[i];
    if (name.size() != item.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < item.size() && same; ++c) {
      same = (name[c] | 0x20) == item[c] || name[c] == item[c];
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// The value after the item that names the line.
float read_cell_value(std::string_view line, std::string_view item, const std::string& file_label,
                      long line_number) {
  std::size_t pos = 0;
  next_token(line, pos);
  const std::string_view token = next_token(line, pos);
  float value = 0.0f;
  switch (read_number(without_uncertainty(token), value)) {
    case NumberRead::Ok:
      return value;
    case NumberRead::OutOfRange:
      stop_in_file(file_label, line_number,
                   "the value of " + std::string(item) + " is out of range: " + quoted(token));
    case NumberRead::NotANumber:
      break;
  }
  stop_in_file(file_label, line_number,
               "expected a number after " + std::string(item) + ", found " + quoted(token));
}

// "_cell_angle_beta and _cell_angle_gamma": the items not yet read.
std::string missing_items(const std::array<long, 6>& read_on_line) {
  std::string names;
  std::size_t count = 0;
  for (long line : read_on_line) count += line == 0;
  for (std::size_t i = 0, n = 0; i < kCellItems.size(); ++i) {
    if (read_on_line[i] != 0) continue;
    ++n;
    if (n > 1) names += n == count ? " and " : ", ";
    names += kCellItems[i];
  }
  return names;
}

// The next line, or a stop with `missing`: what the file ends without, and what it needs.
void next_line_or_stop(LineSource& file, const std::string& file_label, std::string_view& line,
                       const std::string& missing) {
  if (file.next_line(line)) return;
  if (file.failed()) stop_in_file(file_label, 0, "the file cannot be read");
  stop_in_file(file_label, file.line_number(), missing);
}

// The line without its comment.
std::string_view without_comment(std::string_view line) { return line.substr(0, line.find('#')); }

// True, with the names, when the line's tokens are all item names (one at least).
bool item_names_of(std::string_view line, std::vector<std::string_view>& names) {
  names.clear();
  const std::string_view text = without_comment(line);
  std::size_t pos = 0;
  for (std::string_view token = next_token(text, pos); !token.empty();
       token = next_token(text, pos)) {
    if (token[0] != '_') return false;
    names.push_back(token);
  }
  return !names.empty();
}

}  // namespace

bool ends_loop_header(std::string_view line) {
  const std::string_view columns = first_columns(line);
  for (std::string_view name : kLoopEndItems) {
    if (columns.find(name) != std::string_view::npos) return true;
  }
  return false;
}

int LENG(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? 0 : static_cast<int>(last + 1);
}

std::string fcf_path_field(std::string_view fcf_name) {
  std::string path(fcf_name.substr(0, static_cast<std::size_t>(LENG(fcf_name))));
  path += ".fcf";
  path.resize(kPathLength, ' ');
  return path;
}

FcfHeader read_list_code_and_cell(LineSource& file, const std::string& file_label) {
  // The six items are found by name, in whatever order they stand and with other items between
  // them, as CIF allows; the list code is read from the lines before the first of them.
  FcfHeader header;
  std::array<long, 6> read_on_line{};  // the line each item was read from; 0: not yet
  std::size_t read = 0;
  std::string_view line;
  while (read < kCellItems.size()) {
    if (!file.next_line(line)) {
      if (file.failed()) stop_in_file(file_label, 0, "the file cannot be read");
      stop_in_file(file_label, file.line_number(),
                   read == 0
                       ? std::string(kNoCell)
                       : "the file ends without the unit cell's " + missing_items(read_on_line));
    }
    if (read == 0 && first_columns(line).find(kListCodeItem) != std::string_view::npos) {
      read_list_code(line, file_label, file.line_number(), header.list_code);
    }
    const int item = cell_item_of(line);
    if (item < 0) {
      if (ends_loop_header(line)) {
        stop_in_file(file_label, file.line_number(),
                     read == 0 ? std::string(kNoCell)
                               : "the reflection loop begins without the unit cell's " +
                                     missing_items(read_on_line));
      }
      continue;
    }
    const std::string_view name = kCellItems[static_cast<std::size_t>(item)];
    long& first_read = read_on_line[static_cast<std::size_t>(item)];
    if (first_read != 0) {
      stop_in_file(file_label, file.line_number(),
                   std::string(name) + " stands twice (also on line " + std::to_string(first_read) +
                       "): the unit cell must be given once");
    }
    header.cell[static_cast<std::size_t>(item)] =
        read_cell_value(line, name, file_label, file.line_number());
    first_read = file.line_number();
    ++read;
  }
  return header;
}

LoopItems skip_loop_header(LineSource& file, const std::string& file_label) {
  // The line after the sixth cell line is the first that may end the loop header.
  std::string_view line;
  const std::string no_list =
      "no reflection list found: after the unit cell the file needs the loop of reflections a "
      "refinement writes (its _refln_ columns ending with _refln_observed_status, "
      "_refln_B_calc or _refln_phase_calc)";
  LoopItems items;
  bool in_loop_header = false;  // after a loop_, before the first line that is not a name
  bool after_loop = false;      // a loop_ was seen: its names are the ones
  std::vector<std::string_view> names;
  do {
    next_line_or_stop(file, file_label, line, no_list);
    std::string_view text = without_comment(line);
    std::size_t pos = 0;
    const std::string_view token = next_token(text, pos);
    if (token.size() == 5 && (token[0] | 0x20) == 'l' && (token[1] | 0x20) == 'o' &&
        (token[2] | 0x20) == 'o' && (token[3] | 0x20) == 'p' && token[4] == '_') {
      items.names.clear();
      in_loop_header = after_loop = true;
      text.remove_prefix(pos);
    }
    if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
    // A loop's header is its names, one or more to a line; the first value ends it.
    const bool all_names = item_names_of(text, names);
    if (in_loop_header && !all_names) in_loop_header = false;
    if (in_loop_header || (!after_loop && all_names && names.size() == 1 &&
                           names[0].starts_with("_refln_"))) {
      for (std::string_view name : names) items.names.emplace_back(name);
    }
  } while (!ends_loop_header(line));
  items.last_line = file.line_number();
  return items;
}

bool read_names_after_loop_end(LineSource& file, LoopItems& items, std::string& ahead) {
  std::string_view line;
  std::vector<std::string_view> names;
  while (file.next_line(line)) {
    if (!item_names_of(line, names)) {
      ahead.assign(line);
      return true;
    }
    for (std::string_view name : names) items.names.emplace_back(name);
    items.last_line = file.line_number();
  }
  return false;
}

}  // namespace velsa
