// Reading reflection rows.
#include "reflections/fcf_rows.hpp"

#include <array>
#include <cmath>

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

// Older SHELXL (3I4, 2F12.2, F10.2) and Jana (3I4, 3F9.2) write list code 4 rows in other
// columns; whenever the first six blank-separated tokens are numbers, they are the values,
// whatever their columns. Returns false when the line is not six such tokens.
enum class TokenRow { Values, NotTokens, OutOfRange };

TokenRow read_token_row(std::string_view line, std::array<float, 6>& values) {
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

}  // namespace

bool has_row_layout(int list_code) { return list_code == 3 || list_code == 4 || list_code == 6; }

bool RowReader::read_row(ReflectionRow& row) {
  row.sigma_replaced = false;
  if (list_code_ == 6) {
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

  if (list_code_ == 4) {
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

  float fobs = 0, sigma_fobs = 0, a = 0, b = 0;
  if (read_line(line, kList3Row, {row.h, row.k, row.l, fobs, sigma_fobs, a, b}) != kReadOk) {
    return false;
  }
  row.sigma = 2.0f * fobs * sigma_fobs;
  row.sigma_replaced = row.sigma == 0.0f;
  if (row.sigma_replaced) row.sigma = 0.01f;
  row.f2obs = fobs * fobs;
  row.f2calc = a * a + b * b;
  return derived_values_fit(row);
}

bool RowReader::next(ReflectionRow& row) {
  if (!read_row(row)) return false;
  return !(row.h == 0.0f && row.k == 0.0f && row.l == 0.0f);
}

long count_rows_left(LineSource& file, int list_code) {
  RowReader rows(file, list_code);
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
