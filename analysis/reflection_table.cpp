// The table of scored reflections.
#include "analysis/reflection_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace velsa {
namespace {

// Indices below 2^19 in magnitude; their images under the Laue group stay below 2^20, so a key
// packs three of them, offset by 2^20, into 21 bits each.
constexpr int kLargestTableIndex = 1 << 19;

// The columns may hold this many times as many index triples (4 bytes each) as there are
// rows, and have as many columns (12 bytes each), plus a little: beyond that the reflections
// are too sparse for columns, and the hash takes less memory.
constexpr std::size_t kSparsest = 16;
constexpr std::size_t kAtLeast = std::size_t{1} << 16;

}  // namespace

bool whole_indices(const ReflectionRow& row, std::array<int, 3>& hkl) {
  const float values[3] = {row.h, row.k, row.l};
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(values[i]) < kLargestTableIndex)) return false;
    const int whole = static_cast<int>(values[i]);  // exact below 2^19, whole or not
    if (static_cast<float>(whole) != values[i]) return false;
    hkl[static_cast<std::size_t>(i)] = whole;
  }
  return true;
}

ReflectionTable::ReflectionTable(std::vector<ReflectionRow> rows, const LaueGroup& laue)
    : laue_(laue), rows_(std::move(rows)) {
  file_rows();
}

void ReflectionTable::file_rows() {
  if (fill_columns()) return;
  index_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::array<int, 3> hkl;
    if (whole_indices(rows_[i], hkl)) index_.emplace(key(hkl), static_cast<long>(i));
  }
}

std::array<int, 3> ReflectionTable::representative(const std::array<int, 3>& hkl) const {
  // The largest of the equivalent index triples stands for all of them.
  std::array<int, 3> best = hkl;
  for (const IndexOp& op : laue_.ops) {
    const std::array<int, 3> image = {op[0] * hkl[0] + op[1] * hkl[1] + op[2] * hkl[2],
                                      op[3] * hkl[0] + op[4] * hkl[1] + op[5] * hkl[2],
                                      op[6] * hkl[0] + op[7] * hkl[1] + op[8] * hkl[2]};
    best = std::max(best, image);
  }
  return best;
}

std::uint64_t ReflectionTable::key(const std::array<int, 3>& hkl) const {
  std::uint64_t packed = 0;
  for (int index : representative(hkl)) {
    packed = (packed << 21) | static_cast<std::uint64_t>(index + (1 << 20));
  }
  return packed;
}

bool ReflectionTable::fill_columns() {
  // Rows and cells are counted in 32 bits.
  if (rows_.size() > (std::size_t{UINT32_MAX} - kAtLeast) / kSparsest) return false;
  // Calls visit(representative, row) for each whole-numbered row, in row order. Three walks
  // over the rows cost less than keeping their representatives.
  auto for_each_representative = [&](auto visit) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      std::array<int, 3> hkl;
      if (whole_indices(rows_[i], hkl)) visit(representative(hkl), i);
    }
  };
  bool any = false;
  for_each_representative([&](const std::array<int, 3>& r, std::size_t) {
    low_h_ = any ? std::min(low_h_, r[0]) : r[0];
    high_h_ = any ? std::max(high_h_, r[0]) : r[0];
    low_k_ = any ? std::min(low_k_, r[1]) : r[1];
    high_k_ = any ? std::max(high_k_, r[1]) : r[1];
    any = true;
  });
  if (!any) return false;
  const std::size_t largest = kSparsest * rows_.size() + kAtLeast;
  const std::size_t count = static_cast<std::size_t>(high_h_ - low_h_ + 1) *
                            static_cast<std::size_t>(high_k_ - low_k_ + 1);
  if (count > largest) return false;
  columns_.assign(count, Column{});
  for_each_representative([&](const std::array<int, 3>& r, std::size_t) {
    Column& column = columns_[static_cast<std::size_t>(column_of(r[0], r[1]))];
    if (column.lo > column.hi) {
      column.lo = column.hi = r[2];
    } else {
      column.lo = std::min(column.lo, r[2]);
      column.hi = std::max(column.hi, r[2]);
    }
  });
  std::size_t cells = 0;
  for (Column& column : columns_) {
    column.start = static_cast<std::uint32_t>(cells);
    if (column.lo <= column.hi) cells += static_cast<std::size_t>(column.hi - column.lo) + 1;
    if (cells > largest) {
      columns_ = {};
      return false;
    }
  }
  cells_.assign(cells, -1);
  // The first row of a set of equivalents stands for it, as in the hash.
  for_each_representative([&](const std::array<int, 3>& r, std::size_t row) {
    const Column& column = columns_[static_cast<std::size_t>(column_of(r[0], r[1]))];
    std::int32_t& cell = cells_[column.start + static_cast<std::size_t>(r[2] - column.lo)];
    if (cell < 0) cell = static_cast<std::int32_t>(row);
  });
  return true;
}

long ReflectionTable::find(const std::array<int, 3>& hkl) const {
  for (int index : hkl) {
    if (index <= -kLargestTableIndex || index >= kLargestTableIndex) return -1;
  }
  if (!columns_.empty()) {
    const std::array<int, 3> r = representative(hkl);
    const long at = column_of(r[0], r[1]);
    if (at < 0) return -1;
    const Column& column = columns_[static_cast<std::size_t>(at)];
    if (r[2] < column.lo || r[2] > column.hi) return -1;
    return cells_[column.start + static_cast<std::size_t>(r[2] - column.lo)];
  }
  const auto it = index_.find(key(hkl));
  return it == index_.end() ? -1 : it->second;
}

}  // namespace velsa
