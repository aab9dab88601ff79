// The table of scored reflections.
#include "fit/reflection_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace velsa {
namespace {

// Whole indices stay below 2^19 in magnitude and their images under the Laue group below
// 2^20, so a key packs three of them, offset by 2^20, into 21 bits each.
constexpr int kLargestTableIndex = kLargestWholeIndex;

// The columns may hold this many times as many index triples (4 bytes each) as there are
// rows, and have as many columns (12 bytes each), plus a little: beyond that the reflections
// are too sparse for columns, and the hash takes less memory.
constexpr std::size_t kSparsest = 16;
constexpr std::size_t kAtLeast = std::size_t{1} << 16;

// Lookups asked for together.
constexpr std::size_t kBatch = 64;

// Indices no reflection of the table can have.
bool beyond_table(const std::array<int, 3>& hkl) {
  return std::any_of(hkl.begin(), hkl.end(), [](int index) {
    return index <= -kLargestTableIndex || index >= kLargestTableIndex;
  });
}

}  // namespace

ReflectionTable::ReflectionTable(std::vector<ReflectionRow> rows, const LaueGroup& laue)
    : laue_(laue), rows_(std::move(rows)) {
  for (const IndexOp& op : laue.ops) {
    std::array<std::uint64_t, 3> packed{};
    for (std::size_t column = 0; column < 3; ++column) {
      for (std::size_t row = 0; row < 3; ++row) {
        const auto element =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(op[3 * row + column]));
        packed[column] += element << (42 - 21 * row);
      }
    }
    packed_ops_.push_back(packed);
  }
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

namespace {

constexpr int kFieldBits = 21;
constexpr std::uint64_t kFieldMask = (std::uint64_t{1} << kFieldBits) - 1;
constexpr std::uint64_t kOffset = std::uint64_t{1} << 20;
constexpr std::uint64_t kOffsets = (kOffset << 42) | (kOffset << 21) | kOffset;

}  // namespace

std::uint64_t ReflectionTable::key(const std::array<int, 3>& hkl) const {
  const auto h = static_cast<std::uint64_t>(static_cast<std::int64_t>(hkl[0]));
  const auto k = static_cast<std::uint64_t>(static_cast<std::int64_t>(hkl[1]));
  const auto l = static_cast<std::uint64_t>(static_cast<std::int64_t>(hkl[2]));
  // The largest of the equivalent index triples stands for all of them.
  std::uint64_t best = ((h << 42) + (k << 21) + l) + kOffsets;
  for (const std::array<std::uint64_t, 3>& op : packed_ops_) {
    best = std::max(best, (h * op[0] + k * op[1] + l * op[2]) + kOffsets);
  }
  return best;
}

std::array<int, 3> ReflectionTable::unpacked(std::uint64_t key) {
  return {static_cast<int>((key >> 42) & kFieldMask) - static_cast<int>(kOffset),
          static_cast<int>((key >> 21) & kFieldMask) - static_cast<int>(kOffset),
          static_cast<int>(key & kFieldMask) - static_cast<int>(kOffset)};
}

bool ReflectionTable::fill_columns() {
  // Rows and cells are counted in 32 bits.
  if (rows_.size() > (std::size_t{UINT32_MAX} - kAtLeast) / kSparsest) return false;
  // Calls visit(representative, row) for each whole-numbered row, in row order. Three walks
  // over the rows cost less than keeping their representatives.
  auto for_each_representative = [&](auto visit) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      std::array<int, 3> hkl;
      if (whole_indices(rows_[i], hkl)) visit(unpacked(key(hkl)), i);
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
  if (!columns_.empty()) {
    std::int32_t row = -1;
    find_many(&hkl, 1, &row);
    return row;
  }
  if (beyond_table(hkl)) return -1;
  const auto it = index_.find(key(hkl));
  return it == index_.end() ? -1 : it->second;
}

void ReflectionTable::find_many(const std::array<int, 3>* hkl, std::size_t count,
                                std::int32_t* rows) const {
  if (columns_.empty()) {
    for (std::size_t n = 0; n < count; ++n) rows[n] = static_cast<std::int32_t>(find(hkl[n]));
    return;
  }
  // First each column, then each cell: every load of a stage is asked for before any is used.
  long column[kBatch];
  std::int32_t l[kBatch];
  std::uint32_t cell[kBatch];
  for (std::size_t start = 0; start < count; start += kBatch) {
    const std::size_t size = std::min(kBatch, count - start);
    std::int32_t* out = rows + start;
    for (std::size_t n = 0; n < size; ++n) {
      out[n] = -1;
      column[n] = -1;
      const std::array<int, 3>& h = hkl[start + n];
      if (beyond_table(h)) continue;
      const std::array<int, 3> r = unpacked(key(h));
      column[n] = column_of(r[0], r[1]);
      l[n] = r[2];
      if (column[n] >= 0) __builtin_prefetch(&columns_[static_cast<std::size_t>(column[n])]);
    }
    for (std::size_t n = 0; n < size; ++n) {
      if (column[n] < 0) continue;
      const Column& c = columns_[static_cast<std::size_t>(column[n])];
      if (l[n] < c.lo || l[n] > c.hi) {
        column[n] = -1;
        continue;
      }
      cell[n] = c.start + static_cast<std::uint32_t>(l[n] - c.lo);
      __builtin_prefetch(&cells_[cell[n]]);
    }
    for (std::size_t n = 0; n < size; ++n) {
      if (column[n] >= 0) out[n] = cells_[cell[n]];
    }
  }
}

}  // namespace velsa
