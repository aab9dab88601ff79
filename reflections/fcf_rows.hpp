// Reflection rows in the layouts of list codes 3, 4 and 6, and their score.
#pragma once

#include "driver/lines.hpp"

namespace velsa {

struct ReflectionRow {
  float h = 0, k = 0, l = 0;
  float f2obs = 0, f2calc = 0, sigma = 0;
};

bool has_row_layout(int list_code);

// Reads the rows of one list code from a file positioned at the first row.
class RowReader {
 public:
  RowReader(LineSource& lines, int list_code) : lines_(lines), list_code_(list_code) {}

  // The next row; false when the rows are over: a row that cannot be read (the end of the
  // file, a text line after the loop) or the indices 0 0 0.
  bool next(ReflectionRow& row);

 private:
  bool read_row(ReflectionRow& row);

  LineSource& lines_;
  int list_code_;
};

// A row with a zero sigma cannot be scored.
inline bool scorable(const ReflectionRow& row) { return row.sigma != 0.0f; }

// (F2obs - F2calc) / sigma, formed in double precision and stored as a float.
float row_score(const ReflectionRow& row);

}  // namespace velsa
