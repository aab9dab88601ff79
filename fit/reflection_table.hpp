// Every scored reflection of the file, kept for the twin fit: about 24 bytes a row, found by
// its indices up to an element of the Laue group. A set of equivalent reflections is filed
// under the largest of its index triples, in columns along l (one for each h, k): a lookup
// is that triple and two loads. When the columns would not fit in memory, a hash of the same
// triples stands in.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "laws/symmetry.hpp"
#include "reflections/fcf_rows.hpp"

namespace velsa {

class ReflectionTable {
 public:
  // The scored rows of a file, in file order, as the search read them.
  ReflectionTable(std::vector<ReflectionRow> rows, const LaueGroup& laue);

  const std::vector<ReflectionRow>& rows() const { return rows_; }
  const LaueGroup& laue() const { return laue_; }

  // The row of the reflection with these whole-number indices or of a Laue equivalent, or -1.
  long find(const std::array<int, 3>& hkl) const;
  // The same for `count` of them at once, into `rows`: the lookups of a batch go to memory
  // together instead of one after another.
  void find_many(const std::array<int, 3>* hkl, std::size_t count, std::int32_t* rows) const;

 private:
  // The representative's indices, each offset by 2^20 into 21 bits, packed high to low: the
  // packed numbers order as the triples do, so the largest image is the largest number.
  std::uint64_t key(const std::array<int, 3>& hkl) const;
  static std::array<int, 3> unpacked(std::uint64_t key);
  void file_rows();  // in the columns, or in the hash
  bool fill_columns();

  // The representatives (h, k, lo) to (h, k, hi) that the table holds: their rows, or -1,
  // from cells_[start] on.
  struct Column {
    std::int32_t lo = 1, hi = 0;
    std::uint32_t start = 0;
  };
  long column_of(int h, int k) const {
    if (h < low_h_ || h > high_h_ || k < low_k_ || k > high_k_) return -1;
    return static_cast<long>(h - low_h_) * (high_k_ - low_k_ + 1) + (k - low_k_);
  }

  LaueGroup laue_;
  // For each element g of the group, the packed image of g h less its offsets, as
  // h x[0] + k x[1] + l x[2] (in arithmetic modulo 2^64, which is exact for the result).
  std::vector<std::array<std::uint64_t, 3>> packed_ops_;
  std::vector<ReflectionRow> rows_;
  int low_h_ = 0, high_h_ = -1, low_k_ = 0, high_k_ = -1;  // the columns' span
  std::vector<Column> columns_;                            // empty: the hash stands in
  std::vector<std::int32_t> cells_;
  std::unordered_map<std::uint64_t, long> index_;
};

}  // namespace velsa
