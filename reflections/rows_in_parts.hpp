// The test set of a large reflection file read in two parts at once, one on each core. Each
// part keeps its own thirty best rows; the merge keeps the order that one pass gives (higher
// score first, the later row first among equal scores), and the first row that ends the rows
// ends them wherever it falls. The result is exactly that of one pass, also where the rows
// stopped and how many more rows the file holds after that.
#pragma once

#include <string>
#include <vector>

#include "reflections/fcf_rows.hpp"
#include "reflections/test_set.hpp"
#include "text/lines.hpp"

namespace velsa {

struct RowsRead {
  Mat3x30 test_hkl{};
  TestScores test_score = empty_test_scores();
  int filled = 0;  // slots holding a row
  RowCount count;
};

// Reads the rows of `first` and, in a second thread, those of `second` (the lines that follow
// the first's; null: none). One row a line: list codes 3 and 4, or a list read by name. A part that cannot be read
// stops the run with a message naming `label`. `kept`, when given, receives every scored row
// up to the end of the rows, in file order.
RowsRead read_rows_in_parts(LineSource& first, LineSource* second, const RowLayout& layout,
                            const std::string& label, std::vector<ReflectionRow>* kept = nullptr);

}  // namespace velsa
