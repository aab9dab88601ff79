// How far an operation on the indices is from an isometry of the lattice: the one obliquity
// of the analysis, for the ideal forms' misfit and the statistics' lattice laws alike.
#pragma once

#include <array>

#include "laws/matrix33.hpp"

namespace velsa {

// The eigenvalues of a symmetric 3x3 matrix, smallest first.
std::array<double, 3> symmetric_eigenvalues(const RealMatrix& a);

// The lattice row, first non-zero element positive and no common factor, that m leaves fixed
// (m v = v); zero when m is the identity or has no such row.
std::array<int, 3> fixed_row(const IndexOp& m);

// The obliquity in degrees of the proper rotation T = numerators / denominator of `order`
// acting on indices (h' = T h), in the cell of the metrics `direct` (G) and `reciprocal` (G*).
// For a twofold, Le Page's obliquity: the angle between the direct row and the reciprocal row
// that T keeps (180 when it keeps none). For a higher rotation the two axes can coincide while
// the rotation is no isometry (a fourfold about b of a monoclinic cell with a near c): there
// it is the largest angle between M v and R v over all directions v, M the operation in
// Cartesian coordinates and R the rotation nearest to it.
double obliquity_deg(const IndexOp& numerators, int denominator, int order,
                     const RealMatrix& direct, const RealMatrix& reciprocal);

}  // namespace velsa
