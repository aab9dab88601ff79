// Reading reflection rows.
#include "reflections/fcf_rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "reflections/fcf_header.hpp"
#include "reflections/shelxl_row.hpp"
#include "text/bytes.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {

bool whole_indices(const ReflectionRow& row, std::array<int, 3>& hkl) {
  const float values[3] = {row.h, row.k, row.l};
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(values[i]) < kLargestWholeIndex)) return false;
    const int whole = static_cast<int>(values[i]);  // exact below 2^19, whole or not
    if (static_cast<float>(whole) != values[i]) return false;
    hkl[static_cast<std::size_t>(i)] = whole;
  }
  return true;
}
namespace {

// List code 4, current SHELXL: h, k, l, F2calc, F2obs, sigma; the status flag is not read.
const Layout kList4Row = {Rep(3, R(4, 0)), R(14, 0), R(14, 0), R(13, 0)};
// List code 3: h, k, l, Fobs, sigma(Fobs), A, B.
const Layout kList3Row = {Rep(3, R(4, 0)), Rep(4, R(12, 2))};

// The last column of each field of a list code 3 row.
constexpr std::array<std::size_t, 7> kList3FieldEnds = {4, 8, 12, 24, 36, 48, 60};

// Older SHELXL (3I4, 2F12.2, F10.2) and Jana (3I4, 3F9.2) write list code 4 rows in other
// columns; whenever the first six blank-separated tokens are numbers, they are the values,
// whatever their columns. Returns false when the line is not six such tokens. List code 3 in
// free format is read the same way, from its first seven tokens.
enum class TokenRow { Values, NotTokens, OutOfRange };

template <std::size_t N>
TokenRow read_token_row(std::string_view line, std::array<float, N>& values) {
  const char* p = line.data();
  const char* const end = p + line.size();
  bool out_of_range = false;
  for (float& value : values) {
    p = skip_blanks(p, end);
    if (read_plain_number(p, end, value)) continue;
    const char* const start = p;
    while (p != end && !is_blank(*p)) ++p;
    switch (read_number(std::string_view(start, static_cast<std::size_t>(p - start)), value)) {
      case NumberRead::Ok:
        break;
      case NumberRead::OutOfRange:
        out_of_range = true;
        break;
      case NumberRead::NotANumber:
        return TokenRow::NotTokens;
    }
  }
  return out_of_range ? TokenRow::OutOfRange : TokenRow::Values;
}

// A derived square too large for a float makes the row unreadable, as a value too large to
// read does: no infinity enters the test set.
bool derived_values_fit(const ReflectionRow& row) {
  return std::isfinite(row.f2obs) && std::isfinite(row.f2calc) && std::isfinite(row.sigma);
}

// List code 3's values: the squares of the amplitudes, and sigma(F2) = 2 F sigma(F), a zero
// one given 0.01 so that the row is scored.
bool from_amplitudes(ReflectionRow& row, float fobs, float sigma_fobs, float a, float b) {
  row.sigma = 2.0f * fobs * sigma_fobs;
  row.sigma_replaced = row.sigma == 0.0f;
  if (row.sigma_replaced) row.sigma = 0.01f;
  row.f2obs = fobs * fobs;
  row.f2calc = a * a + b * b;
  return derived_values_fit(row);
}

// True when each of the first seven tokens of `line` lies within its own field of list code
// 3's columns: then the columns hold the tokens, and read them as SHELXL wrote them (a field
// without a point has two implied decimals). A row in free format does not.
bool tokens_in_list3_columns(std::string_view line) {
  std::size_t pos = 0, field_start = 0;
  for (std::size_t field_end : kList3FieldEnds) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos < field_start) return false;
    while (pos < line.size() && !is_blank(line[pos])) ++pos;
    if (pos > field_end) return false;
    field_start = field_end;
  }
  return true;
}

constexpr std::string_view kIndexItems[] = {"_refln_index_h", "_refln_index_k", "_refln_index_l"};

// Each value item and the item that gives its amplitude or its square instead.
struct OtherForm {
  std::string_view item, other;
};
constexpr OtherForm kOtherForms[] = {
    {"_refln_F_squared_meas", "_refln_F_meas"},   {"_refln_F_squared_sigma", "_refln_F_sigma"},
    {"_refln_F_squared_calc", "_refln_F_calc"},   {"_refln_F_meas", "_refln_F_squared_meas"},
    {"_refln_F_sigma", "_refln_F_squared_sigma"}, {"_refln_F_calc", "_refln_F_squared_calc"}};

// CIF names ignore case.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "a, b and c".
std::string listed_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

long count_of(const std::vector<std::string>& items, std::string_view name) {
  return std::count_if(items.begin(), items.end(),
                       [&](const std::string& item) { return same_name(item, name); });
}

}  // namespace

std::vector<std::string> layout_items(int list_code) {
  std::vector<std::string> items(std::begin(kIndexItems), std::end(kIndexItems));
  switch (list_code) {
    case 3:
      items.insert(items.end(),
                   {"_refln_F_meas", "_refln_F_sigma", "_refln_A_calc", "_refln_B_calc"});
      return items;
    case 4:
      items.insert(items.end(),
                   {"_refln_F_squared_calc", "_refln_F_squared_meas", "_refln_F_squared_sigma"});
      return items;
    case 6:
      items.insert(items.end(),
                   {"_refln_F_squared_meas", "_refln_F_squared_sigma", "_refln_F_calc"});
      return items;
    default:
      return {};
  }
}

bool names_every_item(int list_code, const std::vector<std::string>& items) {
  const std::vector<std::string> expected = layout_items(list_code);
  return std::all_of(expected.begin(), expected.end(),
                     [&](const std::string& name) { return count_of(items, name) > 0; });
}

RowLayout row_layout(int list_code, const std::vector<std::string>& items,
                     const std::string& file_label, long line) {
  RowLayout layout(list_code);
  const std::vector<std::string> expected = layout_items(list_code);
  if (expected.empty()) return layout;
  bool in_order = items.size() >= expected.size();
  std::vector<std::string> missing, twice;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const std::string& item) {
      return same_name(item, expected[i]);
    });
    if (found == items.end()) {
      missing.push_back(expected[i]);
      continue;
    }
    if (count_of(items, expected[i]) > 1) twice.push_back(expected[i]);
    const auto position = found - items.begin();
    layout.token[i] = static_cast<int>(position);
    in_order = in_order && position == static_cast<long>(i);
  }
  // A loop that names no value of a reflection (only indices, or the item that closes the
  // loop) says nothing against the list code's layout.
  const bool names_no_value = std::all_of(items.begin(), items.end(), [](const std::string& item) {
    return std::any_of(std::begin(kIndexItems), std::end(kIndexItems),
                       [&](std::string_view name) { return same_name(item, name); }) ||
           std::any_of(kLoopEndItems.begin(), kLoopEndItems.end(),
                       [&](std::string_view name) { return same_name(item, name); });
  });
  if (twice.empty() && (missing.empty() ? in_order : names_no_value)) {
    return layout;  // the list code's own layout
  }
  if (missing.empty() && twice.empty()) {
    layout.by_name = true;
    layout.row_tokens = static_cast<int>(items.size());
    return layout;
  }
  std::string what = "list code " + std::to_string(list_code) + " rows hold " +
                     listed_names(expected) + ", but the reflection loop gives " +
                     (items.empty() ? std::string("no item names") : listed_names(items));
  if (!twice.empty()) what += "; " + listed_names(twice) + " stand(s) twice";
  std::vector<std::string> other_form, wanted;
  for (const std::string& name : missing) {
    for (const OtherForm& form : kOtherForms) {
      if (same_name(form.item, name) && count_of(items, form.other) > 0) {
        other_form.emplace_back(form.other);
        wanted.push_back(name);
      }
    }
  }
  if (!other_form.empty()) {
    const bool squares_wanted = list_code != 3;
    what += std::string("; it gives ") + (squares_wanted ? "amplitudes" : "squared amplitudes") +
            " (" + listed_names(other_form) + ") where list code " + std::to_string(list_code) +
            " reads " + (squares_wanted ? "their squares" : "amplitudes") + " (" +
            listed_names(wanted) + ")" +
            (squares_wanted ? ": amplitudes are read only as list code 3 gives them (Fo, "
                              "sigma(Fo), A, B); write the list again as list code 4 or 6"
                            : ": give the file the list code of its items (4 or 6)");
  } else if (!missing.empty()) {
    what += "; missing: " + listed_names(missing);
  }
  stop_in_file(file_label, line, what);
}

bool one_row_a_line(const RowLayout& layout) {
  return layout.by_name || layout.list_code == 3 || layout.list_code == 4;
}

bool has_row_layout(int list_code) { return list_code == 3 || list_code == 4 || list_code == 6; }

bool RowReader::read_named_row(std::string_view line, ReflectionRow& row) const {
  constexpr int kMostTokens = 64;  // more items than any reflection loop holds stop earlier
  std::array<std::string_view, kMostTokens> tokens;
  int count = 0;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (;;) {
    p = skip_blanks(p, end);
    if (p == end) break;
    const char* const start = p;
    while (p != end && !is_blank(*p)) ++p;
    if (count == kMostTokens || count == layout_.row_tokens) return false;  // too many tokens
    tokens[static_cast<std::size_t>(count++)] = std::string_view(start, static_cast<std::size_t>(p - start));
  }
  if (count != layout_.row_tokens) return false;
  const std::size_t values = layout_.list_code == 3 ? 7 : 6;
  std::array<float, 7> v{};
  for (std::size_t i = 0; i < values; ++i) {
    const std::string_view token = tokens[static_cast<std::size_t>(layout_.token[i])];
    if (read_number(token, v[i]) != NumberRead::Ok) return false;
  }
  row.h = v[0];
  row.k = v[1];
  row.l = v[2];
  switch (layout_.list_code) {
    case 3:
      return from_amplitudes(row, v[3], v[4], v[5], v[6]);
    case 4:
      row.f2calc = v[3];
      row.f2obs = v[4];
      row.sigma = v[5];
      return true;
    default:
      row.f2obs = v[3];
      row.sigma = v[4];
      row.f2calc = v[5] * v[5];
      return derived_values_fit(row);
  }
}

bool RowReader::read_row(ReflectionRow& row) {
  row.sigma_replaced = false;
  const int list_code = layout_.list_code;
  if (layout_.by_name) {
    std::string_view line;
    if (!lines_.next_line(line)) {
      data_ended_ = true;
      return false;
    }
    return read_named_row(line, row);
  }
  if (list_code == 6) {
    float fcalc = 0.0f;
    const int status = read_free(lines_, {row.h, row.k, row.l, row.f2obs, row.sigma, fcalc});
    if (status != kReadOk) {
      data_ended_ = status == kReadEndOfData;
      return false;
    }
    row.f2calc = fcalc * fcalc;
    return derived_values_fit(row);
  }

  std::string_view line;
  if (!lines_.next_line(line)) {
    data_ended_ = true;
    return false;
  }

  if (list_code == 4) {
    if (read_shelxl_row(line, row)) return true;
    std::array<float, 6> v;
    switch (read_token_row(line, v)) {
      case TokenRow::Values:
        row = {v[0], v[1], v[2], v[4], v[3], v[5]};
        return true;
      case TokenRow::OutOfRange:
        return false;
      case TokenRow::NotTokens:
        return read_line(line, kList4Row,
                         {row.h, row.k, row.l, row.f2calc, row.f2obs, row.sigma}) == kReadOk;
    }
  }

  // List code 3 in its columns, or in free format: seven tokens that are numbers, not each in
  // its own field.
  std::array<float, 7> v;
  switch (read_token_row(line, v)) {
    case TokenRow::Values:
      if (tokens_in_list3_columns(line)) break;
      row.h = v[0];
      row.k = v[1];
      row.l = v[2];
      return from_amplitudes(row, v[3], v[4], v[5], v[6]);
    case TokenRow::OutOfRange:
      if (!tokens_in_list3_columns(line)) return false;
      break;
    case TokenRow::NotTokens:
      break;
  }
  float fobs = 0, sigma_fobs = 0, a = 0, b = 0;
  if (read_line(line, kList3Row, {row.h, row.k, row.l, fobs, sigma_fobs, a, b}) != kReadOk) {
    return false;
  }
  return from_amplitudes(row, fobs, sigma_fobs, a, b);
}

bool RowReader::next(ReflectionRow& row) {
  if (!read_row(row)) return false;
  return !(row.h == 0.0f && row.k == 0.0f && row.l == 0.0f);
}

long count_rows_left(LineSource& file, const RowLayout& layout) {
  RowReader rows(file, layout);
  ReflectionRow row;
  long count = 0;
  for (;;) {
    if (rows.next(row)) {
      ++count;
    } else if (rows.data_ended()) {
      return count;
    }
  }
}

float row_score(const ReflectionRow& row) {
  return static_cast<float>((static_cast<double>(row.f2obs) - static_cast<double>(row.f2calc)) /
                            static_cast<double>(row.sigma));
}

}  // namespace velsa
