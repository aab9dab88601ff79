// The table of scored reflections.
#include "analysis/reflection_table.hpp"

#include <algorithm>
#include <cmath>

#include "reflections/fcf_header.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"

namespace velsa {
namespace {

// Indices below 2^19 in magnitude; their images under the Laue group stay below 2^20, so a key
// packs three of them, offset by 2^20, into 21 bits each.
constexpr int kLargestTableIndex = 1 << 19;

}  // namespace

bool whole_indices(const ReflectionRow& row, std::array<int, 3>& hkl) {
  const float values[3] = {row.h, row.k, row.l};
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(values[i]) < kLargestTableIndex) || values[i] != std::trunc(values[i]))
      return false;
    hkl[static_cast<std::size_t>(i)] = static_cast<int>(values[i]);
  }
  return true;
}

ReflectionTable::ReflectionTable(LineSource& file, const FcfTally& tally, const LaueGroup& laue)
    : laue_(laue) {
  const std::string& path = tally.file;
  const FcfHeader header = read_fcf_header(file, path);
  const RowCount count = for_each_scored_row(
      file, header.list_code, path, [&](const ReflectionRow& row) { rows_.push_back(row); });
  if (header.list_code != tally.list_code || count.read != tally.rows_read ||
      static_cast<long>(rows_.size()) != tally.rows_scored) {
    stop_in_file(path, 0,
                 "the rows read again for the twin fit are not the rows of the search (" +
                     std::to_string(rows_.size()) + " scored now, " +
                     std::to_string(tally.rows_scored) + " before): did the file change?");
  }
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

long ReflectionTable::find(const std::array<int, 3>& hkl) const {
  for (int index : hkl) {
    if (index <= -kLargestTableIndex || index >= kLargestTableIndex) return -1;
  }
  const auto it = index_.find(key(hkl));
  return it == index_.end() ? -1 : it->second;
}

}  // namespace velsa
