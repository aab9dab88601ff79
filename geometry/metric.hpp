// The metric of the cell: direct and reciprocal metric tensors G and G*, the volume V, and the
// permutation tensor P = V eps(i, j, k) that forms cross products in lattice components.
#pragma once

#include <array>
#include <string>

#include "geometry/matrix.hpp"

namespace velsa {

// 180/pi as the nearest 32-bit real: degrees become radians by dividing by it, for the cell
// angles and for the rotation angle alike.
inline constexpr float kDegreesPerRadian = 57.29578f;

// G, G* = G^-1 and V = sqrt(det G) from a, b, c (Angstrom) and alpha, beta, gamma (degrees).
void GTENS(const std::array<float, 6>& cell, Mat3& direct_metric, Mat3& recip_metric,
           float& cell_volume);

// P(i, j, k) = V eps(i, j, k).
void MAKE_P(Tensor3& perm_tensor, float cell_volume);

// Why the cell is degenerate, or an empty text when it is sound. Degenerate: an edge not
// greater than 0, an angle not strictly between 0 and 180 degrees, a value that is not
// finite, or a flat cell, det G not greater than 1e-6 (a b c)^2. Such a cell has no usable
// reciprocal metric, and every figure of merit would be meaningless.
std::string degenerate_cell_reason(const std::array<float, 6>& cell);

}  // namespace velsa
