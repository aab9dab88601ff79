// Structure factors from a model: F(h) = sum over the atoms j and the space group's operations
// (R, t) of occ_j f_j T_j(hR) exp(2 pi i (hR x_j + h t)), f_j = f0_j + f'_j + i f"_j, T_j the
// Debye-Waller factor (isotropic, exp(-8 pi^2 U s^2), or anisotropic, exp(-2 pi^2 h'U*h'); Grosse-
// Kunstleve & Adams 2002, J. Appl. Cryst. 35, 477-480). Friedel mates are averaged:
// |F|^2 = |A|^2 + |B|^2 with A the sum with f0 + f' and B the sum with f". The extinction
// correction is the refinement's EXTI: Fc* = Fc (1 + 0.001 x Fc^2 lambda^3 / sin 2 theta)^-1/4
// (Larson 1970, Crystallographic Computing, Munksgaard, 291-294).
#pragma once

#include <array>
#include <vector>

#include "model/structure_model.hpp"

namespace velsa {

// |F|^2 of each reflection on the absolute scale (electrons squared), in the order given.
// Shared between two cores.
std::vector<double> structure_factors_squared(const StructureModel& model,
                                              const std::vector<std::array<int, 3>>& hkl);

// (sin theta / lambda)^2 of h in the model's cell.
double sin_theta_over_lambda_squared(const std::array<double, 6>& cell,
                                     const std::array<int, 3>& h);

}  // namespace velsa
