// Reading the rows of a large file in two parts.
#include "reflections/rows_in_parts.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>

namespace velsa {
namespace {

// 1 - 2^-20.
constexpr double kSureMargin = 1.0 - 1.0 / 1048576.0;

// Room for the scored rows of `bytes` of a file, rows being at least this long: room not
// filled costs nothing, where a vector grown step by step touches fresh memory at each step.
constexpr std::uint64_t kShortRowBytes = 40;

void make_room(std::vector<ReflectionRow>* kept, std::uint64_t bytes) {
  if (kept != nullptr) kept->reserve(kept->size() + bytes / kShortRowBytes);
}

RowsRead read_part(LineSource& lines, const RowLayout& layout, const std::string& label,
                   std::vector<ReflectionRow>* kept) {
  RowsRead part;
  long entered = 0;
  const float& last_score = part.test_score[kTestSize - 1];
  part.count = for_each_scored_row(lines, layout, label, [&](const ReflectionRow& row) {
    if (kept != nullptr) kept->push_back(row);
    // Once the thirtieth score is positive, a row with a positive sigma whose Fo2 - Fc2 falls
    // short of that score times sigma by more than the rounding of the quotient could make
    // up (a relative 2^-20, far above the 2^-23 of a float) cannot enter: its division is
    // skipped. Nearly every row of a large file is skipped, so the branch is predictable.
    if (last_score > 0.0f && row.sigma > 0.0f &&
        static_cast<double>(row.f2obs) - static_cast<double>(row.f2calc) <
            static_cast<double>(last_score) * static_cast<double>(row.sigma) * kSureMargin) {
      return;
    }
    if (offer_to_test_set(row_score(row), row.h, row.k, row.l, part.test_hkl, part.test_score)) {
      ++entered;
    }
  });
  part.filled = static_cast<int>(std::min<long>(entered, kTestSize));
  return part;
}

// The thirty best of both parts, as one pass over the first and then the second would keep
// them: every row of the second part is later than every row of the first, so among equal
// scores its rows stand first.
// `first_lines` is the number of lines of the first part: the second part's line numbers
// start after it.
RowsRead merge(const RowsRead& first, const RowsRead& second, long first_lines) {
  if (!first.count.data_ended) {  // a row of the first part ended the rows
    RowsRead ended = first;
    ended.count.rows_after += second.count.read + second.count.rows_after;
    return ended;
  }
  RowsRead both;
  both.count = {first.count.read + second.count.read, first.count.scored + second.count.scored,
                second.count.data_ended,
                second.count.data_ended ? 0 : first_lines + second.count.stop_line,
                second.count.rows_after};
  int i = 0, j = 0;
  for (int slot = 1; slot <= kTestSize && (i < first.filled || j < second.filled); ++slot) {
    const bool from_second =
        j < second.filled &&
        (i >= first.filled || second.test_score[static_cast<std::size_t>(j)] >=
                                  first.test_score[static_cast<std::size_t>(i)]);
    const RowsRead& part = from_second ? second : first;
    const int index = from_second ? j++ : i++;
    for (int k = 1; k <= 3; ++k) both.test_hkl(k, slot) = part.test_hkl(k, index + 1);
    both.test_score[static_cast<std::size_t>(slot - 1)] =
        part.test_score[static_cast<std::size_t>(index)];
    both.filled = slot;
  }
  return both;
}

}  // namespace

RowsRead read_rows_in_parts(LineSource& first, LineSource* second, const RowLayout& layout,
                            const std::string& label, std::vector<ReflectionRow>* kept) {
  make_room(kept, first.bytes_left() + (second != nullptr ? second->bytes_left() : 0));
  if (second == nullptr) return read_part(first, layout, label, kept);
  RowsRead later;
  std::vector<ReflectionRow> later_rows;
  if (kept != nullptr) make_room(&later_rows, second->bytes_left());
  std::exception_ptr later_failure;
  std::thread reader([&] {
    try {
      later = read_part(*second, layout, label, kept != nullptr ? &later_rows : nullptr);
    } catch (...) {
      later_failure = std::current_exception();
    }
  });
  RowsRead earlier;
  try {
    earlier = read_part(first, layout, label, kept);
  } catch (...) {
    reader.join();
    throw;
  }
  reader.join();
  // A failure to read the later part counts only when the rows went on into it.
  if (later_failure && earlier.count.data_ended) std::rethrow_exception(later_failure);
  if (kept != nullptr && earlier.count.data_ended) {
    kept->insert(kept->end(), later_rows.begin(), later_rows.end());
  }
  return merge(earlier, later, first.line_number());
}

}  // namespace velsa
