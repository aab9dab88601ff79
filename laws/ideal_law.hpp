// The ideal form of a twin law: the listed matrix with every element a simple fraction p/q
// (q = 1, 2, 3, 4 or 6), offered when it is an exact rotation (or roto-inversion) of the order
// tried and lies within a few degrees of the listed operation. How far it moves reflections
// does not decide: in twinning by pseudo-merohedry the split spots of high angle were
// integrated as one and refined with the integral law, and the fit of the data then prefers
// the ideal matrix; for a non-merohedral law it prefers the listed one. Its twin index says
// what share of the nodes the law maps onto nodes; its misfit how far the ideal operation is
// from an isometry of the cell.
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

// How far the ideal operation may lie from the listed one: the obliquity limits of twinning by
// pseudo-merohedry are 3 to 6 degrees (Le Page 1982, J. Appl. Cryst. 15, 255-259).
inline constexpr double kIdealWithinDeg = 6.0;

// The ideal form of `listed` (h' = T h), for the element of `angle_deg` and `sense` (> 0
// rotation, < 0 roto-inversion), or nothing when no rounding passes: the largest angle between
// T_ideal v and T v, over the directions v of reciprocal space (Cartesian by `recip_metric`),
// must not exceed kIdealWithinDeg. The twin index is taken over the reflections of `rows`.
std::optional<IdealLaw> idealise(const Mat3& listed, const std::vector<ReflectionRow>& rows,
                                 const Mat3& recip_metric, float angle_deg, int sense);

// "TWIN r11 r12 ... r33" for an integral law; a fraction as a decimal (-0.5, 0.33333).
std::string integral_twin_instruction(const IdealLaw& law);

// n / d as a whole number or a decimal of at most five places.
std::string fraction_as_decimal(long numerator, long denominator);

}  // namespace velsa
