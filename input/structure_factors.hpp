// Structure factors from a model: F(h) = sum over the atoms j and the space group's operations
// (R, t) of occ_j f_j T_j(hR) exp(2 pi i (hR x_j + h t)), f_j = f0_j + f'_j + i f"_j, T_j the
// Debye-Waller factor (isotropic, exp(-8 pi^2 U s^2), or anisotropic, exp(-2 pi^2 h'U*h'); Grosse-
// Kunstleve & Adams 2002, J. Appl. Cryst. 35, 477-480). Friedel mates are averaged:
// |F|^2 = |A|^2 + |B|^2 with A the sum with f0 + f' and B the sum with f". The extinction
// correction is the refinement's EXTI: Fc* = Fc (1 + 0.001 x Fc^2 lambda^3 / sin 2 theta)^-1/4
// (Larson 1970, Crystallographic Computing, Munksgaard, 291-294).
//
// A solvent mask (ABIN) adds its A + iB to the atoms' F before the Friedel mates are averaged
// and the extinction applied: |F|^2 = |A + M|^2 + |B|^2, M the mask's contribution.
//
// Two routes give the sum over the atoms: directly, atom by atom for every reflection, or, for
// many atoms and many reflections, through the atoms' density on a grid and its Fourier
// transform (model/density_transform.hpp), the operations of the space group then summed for
// each reflection alike.
#pragma once

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "laws/matrix33.hpp"  // for RealMatrix
#include "input/density_transform.hpp"
#include "input/structure_model.hpp"
#include "text/messages.hpp"

namespace velsa {

enum class FcRoute {
  automatic,  // through the density when that pays and the model allows it
  direct,     // the sum over the atoms for every reflection
  density,    // through the density wherever the model allows it
};

struct FcSettings {
  FcRoute route = FcRoute::automatic;
  Messages* messages = nullptr;  // where a slow step shows its progress; null: nowhere
};

// Above this many atoms x reflections x operations summed (the direct sum's work) the density
// route is taken, when its own estimate is lower: the two take about as long at 10^8 on this
// machine (docs/performance.md). Below it a model's Fc2 are the direct sum's, as they always were.
inline constexpr double kDensityRouteWork = 1e8;

// How Fc2 would be computed for a model and its reflections, and the time it would take.
struct FcPlan {
  FcRoute route = FcRoute::direct;  // direct or density
  double seconds = 0.0;             // estimated on this machine's two cores
  double memory = 0.0;              // bytes the route needs beyond the lists
  std::string density_refused;      // why the density route cannot take the model; empty: it can
  DensityGrid grid;                 // the density route's grid, when it is taken
};
FcPlan plan_structure_factors(const StructureModel& model,
                              const std::vector<std::array<int, 3>>& hkl,
                              FcRoute route = FcRoute::automatic);

// |F|^2 of each reflection on the absolute scale (electrons squared), in the order given.
// Shared between two cores. A run the estimate puts beyond kLongestRun seconds, or beyond
// kLargestMemory bytes, stops at once with the estimate.
std::vector<double> structure_factors_squared(const StructureModel& model,
                                              const std::vector<std::array<int, 3>>& hkl,
                                              const FcSettings& settings = {});
inline constexpr double kLongestRun = 600.0;
inline constexpr double kLargestMemory = 8e9;

// The solvent mask's A + iB (times the model's mask_scale) at each reflection, from the mask's
// row of the reflection or of any equivalent: F(hR) = F(h) exp(-2 pi i h.t) for an operation
// x' = R x + t of the space group, and F(-h) the conjugate of F(h), the mask's density being
// real. 0 where the mask gives none of the equivalents.
struct MaskContribution {
  std::vector<std::complex<double>> f;  // one a reflection; empty when the model has no mask
  long given = 0;                       // reflections the mask gives a value
  long missing = 0;                     // and those it gives none
};
MaskContribution solvent_mask_at(const StructureModel& model,
                                 const std::vector<std::array<int, 3>>& hkl);

// (sin theta / lambda)^2 of h in the model's cell.
double sin_theta_over_lambda_squared(const std::array<double, 6>& cell,
                                     const std::array<int, 3>& h);
// The same with the cell's reciprocal metric computed once (laws/unit_cell.hpp), for many
// reflections of one cell.
double sin_theta_over_lambda_squared(const RealMatrix& recip_metric, const std::array<int, 3>& h);

}  // namespace velsa
