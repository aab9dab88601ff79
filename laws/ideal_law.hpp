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
#include <span>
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

// Whether the ideal form maps the outliers' nodes as well as the found operation does. The
// found matrix T (the law's best candidate) sends the partner T h of each outlier h (the test
// reflections) some distance from its nearest node n; of the outliers whose partners lie
// within the largest overlap radius, the largest such miss is how far off its node the data
// let a partner lie and still overlap. The ideal matrix must put T_ideal h within that of the
// same nodes n (within the smallest radius, when T misses by less: its own rounding). A
// (pseudo-)merohedral law's ideal form hits the nodes that T misses by its obliquity times |h|,
// and is kept; the ideal form of a non-merohedral law whose true matrix has an irrational
// element (a twofold about a direct axis of an oblique cell) misses them by |(T_ideal - T) h|,
// which grows with |h|: at high angle it sends the partners to other nodes. How far it moves
// the reflections at the resolution limit is stated beside it.
struct IdealCheck {
  double displacement = 0.0;  // the largest |B (T_ideal - T) h| over the rows, 1/Angstrom
  double resolution = 0.0;    // d of the row farthest out, Angstrom
  double found_miss = 0.0;    // the largest miss of T h from its node over the outliers within
                              // the largest radius (0 when none is), 1/Angstrom
  double tolerance = 0.0;     // what ideal_miss must stay within: found_miss, at least
                              // the smallest radius, 1/Angstrom
  double ideal_miss = 0.0;    // the largest distance from T_ideal h to the found node of those
                              // outliers, 1/Angstrom
  int outliers_within = 0;    // the outliers whose found partners lie within the largest radius
  bool maps_as_found() const { return ideal_miss <= tolerance; }
};

// The check of `ideal` against the found matrix `found` over the reflections of `rows` and the
// outliers `outliers`, with the overlap radii `radii` (in increasing order) that the fits
// choose from.
IdealCheck check_ideal(const Mat3& found, const IdealLaw& ideal,
                       const std::vector<ReflectionRow>& rows,
                       const std::vector<std::array<float, 3>>& outliers, const Mat3& recip_metric,
                       std::span<const double> radii);

// The found matrix refined on the outliers whose partners lie within `radius` of a node: the
// least-squares T over those outliers h and their nearest nodes n, T = N H^T (H H^T)^-1,
// iterated once with the nodes the refined matrix finds. Nothing when fewer than four outliers
// overlap or they do not span the three dimensions of the lattice.
std::optional<Mat3> refine_on_outliers(const Mat3& found,
                                       const std::vector<std::array<float, 3>>& outliers,
                                       const Mat3& recip_metric, double radius);

// Why an ideal form that fails check_ideal is not used: "its ideal form (1 0 0 / 0 -1 0 /
// -2/3 0 -1) puts the outliers' partners up to 0.036 1/A from their nodes, beyond the 0.0095
// 1/A by which the found matrix misses them, and moves reflections at 0.84 A by 0.059 1/A: the
// refined matrix is kept, an HKLF 5 file is needed".
// `kept` names the matrix kept: "the refined matrix", "the listed matrix".
std::string refused_ideal_reason(const IdealLaw& ideal, const IdealCheck& check,
                                 const std::string& kept);

// "(-1 0 0 / 0 -1 0 / 1/2 0 1)": the ideal matrix row by row, each element a reduced fraction.
std::string fraction_text(const IdealLaw& law);

// "TWIN r11 r12 ... r33" for an integral law; a fraction as a decimal (-0.5, 0.33333).
std::string integral_twin_instruction(const IdealLaw& law);

// n / d as a whole number or a decimal of at most five places.
std::string fraction_as_decimal(long numerator, long denominator);

}  // namespace velsa
