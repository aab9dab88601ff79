// Small helpers on operations on reflection indices for the intensity statistics: applying
// them, the canonical member of a set of equivalents, the order
// of a rotation; the closure, the fixed row and the cell come from laws/.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "laws/matrix33.hpp"
#include "laws/obliquity.hpp"  // for fixed_row
#include "laws/symmetry.hpp"  // for closure
#include "laws/unit_cell.hpp"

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

// The row that m leaves fixed: laws/obliquity.hpp's.
using velsa::fixed_row;

// The cell's metrics and its Cartesian basis: the cell kit of laws/unit_cell.hpp.
using Metrics = CellMetrics;
using velsa::cartesian_basis;
using velsa::cell_metrics;

// The angle in degrees between a direct row u and a reciprocal row h of the lattice.
inline double row_angle_deg(const Metrics& metrics, const Hkl& u, const Hkl& h) {
  return velsa::row_angle_deg(metrics.direct, metrics.reciprocal,
                              {double(u[0]), double(u[1]), double(u[2])},
                              {double(h[0]), double(h[1]), double(h[2])});
}

}  // namespace velsa::stats_detail
