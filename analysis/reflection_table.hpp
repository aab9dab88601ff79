// Every scored reflection of the file, kept for the twin fit: about 24 bytes a row, found by
// its indices up to an element of the Laue group. The fits look up every row's partners under
// every law, so the table holds each index triple that a reflection or one of its equivalents
// takes, in columns along l (one for each h, k: a lookup is two loads); when those would not
// fit in memory, a hash of one key per set of equivalents stands in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/symmetry.hpp"
#include "reflections/fcf_rows.hpp"
#include "reflections/readfcf.hpp"

namespace velsa {

class ReflectionTable {
 public:
  // Reads the rows of `file` (opened at its first line) once more, keeping the scored ones.
  // Stops the run when they are not the rows the search read (`tally`): the file changed in
  // between.
  ReflectionTable(LineSource& file, const FcfTally& tally, const LaueGroup& laue);

  const std::vector<ReflectionRow>& rows() const { return rows_; }
  const LaueGroup& laue() const { return laue_; }

  // The row of the reflection with these whole-number indices or of a Laue equivalent, or -1.
  long find(const std::array<int, 3>& hkl) const;

 private:
  std::uint64_t key(const std::array<int, 3>& hkl) const;
  bool fill_columns();

  // The index triples (h, k, lo) to (h, k, hi) that the table holds: their rows, or -1, from
  // cells_[start] on.
  struct Column {
    std::int32_t lo = 1, hi = 0;
    std::uint32_t start = 0;
  };
  long column_of(int h, int k) const {
    if (h < -half_h_ || h > half_h_ || k < -half_k_ || k > half_k_) return -1;
    return static_cast<long>(h + half_h_) * (2 * half_k_ + 1) + (k + half_k_);
  }

  const LaueGroup& laue_;
  std::vector<ReflectionRow> rows_;
  int half_h_ = 0, half_k_ = 0;  // the columns span h and k from -half to half
  std::vector<Column> columns_;  // empty: the hash stands in
  std::vector<std::int32_t> cells_;
  std::unordered_map<std::uint64_t, long> index_;
};

// The indices of a row as whole numbers, or false when they are not whole (or absurdly large).
bool whole_indices(const ReflectionRow& row, std::array<int, 3>& hkl);

}  // namespace velsa
