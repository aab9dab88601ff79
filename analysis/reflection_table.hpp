// Every scored reflection of the file, kept for the twin fit: about 24 bytes a row, found by
// its indices up to an element of the Laue group.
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

  const LaueGroup& laue_;
  std::vector<ReflectionRow> rows_;
  std::unordered_map<std::uint64_t, long> index_;
};

// The indices of a row as whole numbers, or false when they are not whole (or absurdly large).
bool whole_indices(const ReflectionRow& row, std::array<int, 3>& hkl);

}  // namespace velsa
