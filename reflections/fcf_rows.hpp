// Reflection rows in the layouts of list codes 3, 4 and 6, and their score.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "text/errors.hpp"
#include "text/lines.hpp"

namespace velsa {

// One reflection row of any list code, as the twin search and the twin fit use it.
struct ReflectionRow {
  float h = 0, k = 0, l = 0;    // indices, whole numbers in practice
  float f2obs = 0;              // observed squared structure factor
  float f2calc = 0;             // calculated squared structure factor
  float sigma = 0;              // standard uncertainty of f2obs
  bool sigma_replaced = false;  // list code 3: a zero sigma, given 0.01 to be scored
};

// Indices below 2^19 in magnitude: whole numbers held exactly, and their images under any
// Laue group stay below 2^20.
inline constexpr int kLargestWholeIndex = 1 << 19;

// The indices of a row as whole numbers, or false when they are not whole (or absurdly large).
bool whole_indices(const ReflectionRow& row, std::array<int, 3>& hkl);

bool has_row_layout(int list_code);

// Where a row's values stand. Where the loop names the list code's items first and in its
// order, the list code's own layout (its columns, or its free format) reads them. Where the
// same items stand in another order or with others between them, each row is one line of as
// many blank-separated tokens as the loop has items, and each value is the token of its item.
struct RowLayout {
  // A list code alone is its own layout: every row read as that list code writes it.
  RowLayout(int code = 4) : list_code(code) {}  // NOLINT(google-explicit-constructor)
  int list_code;
  bool by_name = false;
  // By name: the token (from 0) of each value the list code reads, in the order of its layout
  // (h, k, l, then F2calc, F2obs, sigma for list code 4; Fobs, sigma(Fobs), A, B for 3; F2obs,
  // sigma, Fcalc for 6), and the number of tokens of a row.
  std::array<int, 7> token{};
  int row_tokens = 0;
};

// The item names each list code's rows hold, in the order of its layout.
std::vector<std::string> layout_items(int list_code);

// True when `items` name every item of the list code's rows (in any order).
bool names_every_item(int list_code, const std::vector<std::string>& items);

// How the rows of `list_code` are read under a loop that names `items`: the list code's own
// layout, or by name. A loop whose items are not the list code's (amplitudes where it gives
// squares, an item missing or given twice) stops the run naming `file_label`, the loop's last
// line, the list code, the items it reads and those found.
RowLayout row_layout(int list_code, const std::vector<std::string>& items,
                     const std::string& file_label, long line);

// True when every row is one line (list codes 3 and 4, and any list read by name).
bool one_row_a_line(const RowLayout& layout);

// Reads the rows of one list code from a file positioned at the first row.
class RowReader {
 public:
  RowReader(LineSource& lines, const RowLayout& layout) : lines_(lines), layout_(layout) {}

  // The next row; false when the rows are over: a row that cannot be read (the end of the
  // file, a text line after the loop) or the indices 0 0 0.
  bool next(ReflectionRow& row);
  // After next() returned false: true when the rows ended because the data did, not at a row
  // that cannot be read or at 0 0 0.
  bool data_ended() const { return data_ended_; }

 private:
  bool read_row(ReflectionRow& row);
  bool read_named_row(std::string_view line, ReflectionRow& row) const;

  LineSource& lines_;
  RowLayout layout_;
  bool data_ended_ = false;
};

// A row with a zero sigma cannot be scored.
inline bool scorable(const ReflectionRow& row) { return row.sigma != 0.0f; }

// (F2obs - F2calc) / sigma, formed in double precision and stored as a float.
float row_score(const ReflectionRow& row);

struct RowCount {
  long read = 0;            // rows read before the rows ended
  long scored = 0;          // of those, rows with a non-zero sigma
  bool data_ended = false;  // the rows ended with the data, not at a bad row or 0 0 0
  long stop_line = 0;       // where they ended otherwise: the line read last
  long rows_after = 0;      // lines after that one that read as rows, left unread
};

// Counts the lines from here to the end that read as rows of `list_code` (0 0 0 rows left
// out): what a stop before the end of the data leaves unread.
long count_rows_left(LineSource& file, const RowLayout& layout);

// The one walk over a file's reflection rows, from the first row to the end of the rows:
// every scored row goes to `take`, in file order. A file that cannot be read stops the run.
template <class Take>
RowCount for_each_scored_row(LineSource& file, const RowLayout& layout,
                             const std::string& file_label, Take&& take) {
  RowReader rows(file, layout);
  ReflectionRow row;
  RowCount count;
  while (rows.next(row)) {
    ++count.read;
    if (!scorable(row)) continue;
    ++count.scored;
    take(row);
  }
  count.data_ended = rows.data_ended();
  if (file.failed()) stop_in_file(file_label, file.line_number(), "the file cannot be read");
  if (!count.data_ended) {
    count.stop_line = file.line_number();
    count.rows_after = count_rows_left(file, layout);
  }
  return count;
}

}  // namespace velsa
