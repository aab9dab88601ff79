// The ideal form of a twin law: the listed matrix with every element a simple fraction p/q
// (q = 1, 2, 3, 4 or 6), accepted only when it is an exact rotation (or roto-inversion) of the
// order tried and moves no reflection of the file by more than the overlap radius. Its twin
// index says what share of the nodes the law maps onto nodes; its misfit how far the ideal
// operation is from an isometry of the cell.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "geometry/matrix.hpp"
#include "reflections/fcf_rows.hpp"

namespace velsa {

struct IdealLaw {
  std::array<long, 9> numerator{};  // row by row, over the denominator
  long denominator = 1;             // the least common denominator of the elements
  int twin_index = 1;               // 1: every node of the lattice onto a node (an integral law)
  double misfit_deg = 0.0;          // obliquity for a twofold, else the angle to an isometry

  // Maps every node of the lattice onto a node: whole numbers, or fractions that a centred
  // lattice (whose reflections are all the file holds) makes whole.
  bool integral() const { return twin_index == 1; }
  bool whole() const { return denominator == 1; }
  double element(int row, int column) const {  // 1-based, as Mat3's
    return static_cast<double>(numerator[static_cast<std::size_t>(3 * (row - 1) + column - 1)]) /
           static_cast<double>(denominator);
  }
  Mat3 matrix() const;  // as 32-bit reals, for finding partners
};

// The ideal form of `listed` (h' = T h), for the element of `angle_deg` and `sense` (> 0
// rotation, < 0 roto-inversion), or nothing when no rounding passes: the largest shift
// |(T_ideal - T) h| over the reflections of `rows`, in reciprocal Angstrom by `recip_metric`,
// must not exceed `max_shift`.
std::optional<IdealLaw> idealise(const Mat3& listed, const std::vector<ReflectionRow>& rows,
                                 const Mat3& recip_metric, double max_shift, float angle_deg,
                                 int sense);

// "TWIN r11 r12 ... r33" for an integral law; a fraction as a decimal (-0.5, 0.33333).
std::string integral_twin_instruction(const IdealLaw& law);

// n / d as a whole number or a decimal of at most five places.
std::string fraction_as_decimal(long numerator, long denominator);

}  // namespace velsa
