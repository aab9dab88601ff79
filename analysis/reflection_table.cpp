// The table of scored reflections.
#include "analysis/reflection_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "reflections/fcf_header.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"

namespace velsa {
namespace {

// Indices below 2^19 in magnitude; their images under the Laue group stay below 2^20, so a key
// packs three of them, offset by 2^20, into 21 bits each.
constexpr int kLargestTableIndex = 1 << 19;

// The most index triples the columns hold (4 bytes each), and the most columns (12 bytes).
constexpr std::size_t kLargestCells = std::size_t{1} << 24;
constexpr std::size_t kLargestColumns = std::size_t{1} << 21;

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

ReflectionTable::ReflectionTable(LineSource& file, const FcfTally& tally, const LaueGroup& laue)
    : laue_(laue) {
  const std::string& path = tally.file;
  const FcfHeader header = read_fcf_header(file, path);
  if (tally.rows_scored > 0) rows_.reserve(static_cast<std::size_t>(tally.rows_scored));
  const RowCount count = for_each_scored_row(
      file, header.list_code, path, [&](const ReflectionRow& row) { rows_.push_back(row); });
  if (header.list_code != tally.list_code || count.read != tally.rows_read ||
      static_cast<long>(rows_.size()) != tally.rows_scored) {
    stop_in_file(path, 0,
                 "the rows read again for the twin fit are not the rows of the search (" +
                     std::to_string(rows_.size()) + " scored now, " +
                     std::to_string(tally.rows_scored) + " before): did the file change?");
  }
  if (fill_columns()) return;
  index_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::array<int, 3> hkl;
    if (whole_indices(rows_[i], hkl)) index_.emplace(key(hkl), static_cast<long>(i));
  }
}

std::uint64_t ReflectionTable::key(const std::array<int, 3>& hkl) const {
  // The largest of the equivalent index triples stands for all of them.
  std::array<int, 3> best = hkl;
  for (const IndexOp& op : laue_.ops) {
    const std::array<int, 3> image = {op[0] * hkl[0] + op[1] * hkl[1] + op[2] * hkl[2],
                                      op[3] * hkl[0] + op[4] * hkl[1] + op[5] * hkl[2],
                                      op[6] * hkl[0] + op[7] * hkl[1] + op[8] * hkl[2]};
    best = std::max(best, image);
  }
  std::uint64_t packed = 0;
  for (int index : best) {
    packed = (packed << 21) | static_cast<std::uint64_t>(index + (1 << 20));
  }
  return packed;
}

bool ReflectionTable::fill_columns() {
  if (rows_.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  std::vector<std::array<int, 3>> nodes;
  std::vector<std::uint32_t> owners;  // the row of each node
  nodes.reserve(rows_.size());
  owners.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::array<int, 3> h;
    if (!whole_indices(rows_[i], h)) continue;
    nodes.push_back(h);
    owners.push_back(static_cast<std::uint32_t>(i));
  }
  // Calls visit(image, row) for each equivalent of each whole-numbered row, row by row.
  auto for_each_image = [&](auto visit) {
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const std::array<int, 3>& h = nodes[n];
      const std::size_t i = owners[n];
      for (const IndexOp& op : laue_.ops) {
        visit(std::array<int, 3>{op[0] * h[0] + op[1] * h[1] + op[2] * h[2],
                                 op[3] * h[0] + op[4] * h[1] + op[5] * h[2],
                                 op[6] * h[0] + op[7] * h[1] + op[8] * h[2]},
              i);
      }
    }
  };
  int half_h = 0, half_k = 0;
  for_each_image([&](const std::array<int, 3>& image, std::size_t) {
    half_h = std::max(half_h, std::abs(image[0]));
    half_k = std::max(half_k, std::abs(image[1]));
  });
  const std::size_t count = static_cast<std::size_t>(2 * half_h + 1) * (2 * half_k + 1);
  if (count > kLargestColumns) return false;
  half_h_ = half_h;
  half_k_ = half_k;
  columns_.assign(count, Column{});
  for_each_image([&](const std::array<int, 3>& image, std::size_t) {
    Column& column = columns_[static_cast<std::size_t>(column_of(image[0], image[1]))];
    if (column.lo > column.hi) {
      column.lo = column.hi = image[2];
    } else {
      column.lo = std::min(column.lo, image[2]);
      column.hi = std::max(column.hi, image[2]);
    }
  });
  std::size_t cells = 0;
  for (Column& column : columns_) {
    column.start = static_cast<std::uint32_t>(cells);
    if (column.lo <= column.hi) cells += static_cast<std::size_t>(column.hi - column.lo) + 1;
    if (cells > kLargestCells) {
      columns_.clear();
      return false;
    }
  }
  cells_.assign(cells, -1);
  // The first row of a set of equivalents holds all of them, as in the hash.
  for_each_image([&](const std::array<int, 3>& image, std::size_t row) {
    const Column& column = columns_[static_cast<std::size_t>(column_of(image[0], image[1]))];
    std::int32_t& cell = cells_[column.start + static_cast<std::size_t>(image[2] - column.lo)];
    if (cell < 0) cell = static_cast<std::int32_t>(row);
  });
  return true;
}

long ReflectionTable::find(const std::array<int, 3>& hkl) const {
  if (!columns_.empty()) {
    const long at = column_of(hkl[0], hkl[1]);
    if (at < 0) return -1;
    const Column& column = columns_[static_cast<std::size_t>(at)];
    if (hkl[2] < column.lo || hkl[2] > column.hi) return -1;
    return cells_[column.start + static_cast<std::size_t>(hkl[2] - column.lo)];
  }
  for (int index : hkl) {
    if (index <= -kLargestTableIndex || index >= kLargestTableIndex) return -1;
  }
  const auto it = index_.find(key(hkl));
  return it == index_.end() ? -1 : it->second;
}

}  // namespace velsa
