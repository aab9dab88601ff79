// Small helpers on operations on reflection indices for the intensity statistics: applying
// them, the canonical member of a set of equivalents, the order
// and the axis of a rotation, and the cell's metrics in double.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "laws/matrix33.hpp"
#include "laws/symmetry.hpp"  // for closure

namespace velsa::stats_detail {

using Hkl = std::array<int, 3>;

inline Hkl apply_op(const IndexOp& m, const Hkl& h) {
  return {m[0] * h[0] + m[1] * h[1] + m[2] * h[2], m[3] * h[0] + m[4] * h[1] + m[5] * h[2],
          m[6] * h[0] + m[7] * h[1] + m[8] * h[2]};
}

// The group the generators generate: laws/symmetry.hpp's, the one closure of the analysis.
using velsa::closure;

// The member of h's set of equivalents under `group` that compares greatest (h, then k, then l).
inline Hkl canonical(const std::vector<IndexOp>& group, const Hkl& h) {
  Hkl best = h;
  for (const IndexOp& g : group) {
    const Hkl e = apply_op(g, h);
    if (e > best) best = e;
  }
  return best;
}

// The least n with m^n = I, up to 6; 0 when there is none.
int rotation_order(const IndexOp& m);

// The lattice row, first non-zero element positive and no common factor, that m leaves fixed
// (m v = v); zero when m is the identity or has no such row.
Hkl fixed_row(const IndexOp& m);

// The direct metric G and the reciprocal metric G* of a cell (a b c, alpha beta gamma in
// degrees), row by row; throws std::invalid_argument for a degenerate cell.
struct Metrics {
  RealMatrix direct{}, reciprocal{};
};
Metrics cell_metrics(const std::array<double, 6>& cell);

// The angle in degrees between a direct row u and a reciprocal row h of the lattice.
double row_angle_deg(const Metrics& metrics, const Hkl& u, const Hkl& h);

// Upper-triangular B with B^T B = G* (row by row): Cartesian reciprocal vectors s = B h.
RealMatrix cartesian_basis(const RealMatrix& g);

}  // namespace velsa::stats_detail
