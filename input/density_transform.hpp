// The structure factors of a model's atoms through their electron density: each atom's density
// (its form factor's Gaussians, blurred by its displacement and by one common extra B) summed
// on a grid over the cell, and the grid's fast Fourier transform, as gemmi computes them
// (gemmi/formfact.hpp, gemmi/grid.hpp, gemmi/fourier.hpp with pocketfft). For many atoms and
// many reflections this costs far less than the sum over atoms for every reflection; its error
// is set by the grid's fineness, the blur and the radius within which each atom is drawn
// (docs/method.md states what they are and the accuracy reached).
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "input/structure_model.hpp"
#include "text/progress.hpp"

namespace velsa {

// The grid for a model and a set of indices, and what drawing on it costs.
struct DensityGrid {
  std::array<int, 3> size{};  // points along a, b and c
  double blur = 0.0;          // B added to every atom, square Angstrom; undone after the transform
  double points_drawn = 0.0;  // grid points within the atoms' radii, summed over the atoms
  double cell_points() const { return double(size[0]) * size[1] * size[2]; }
};

// The grid on which the transform reaches every index whose largest component along a, b and c
// is at most `largest_index` and whose (sin theta / lambda)^2 is at most `largest_stol2`; or
// nothing, with the reason in `why_not`, when the density route cannot take the model: an atom
// whose displacement is not positive definite (its density is no density), or a type whose
// scattering has no finite form (a constant length, as neutrons see, is drawn as the Gaussian
// of the displacement alone and is taken).
std::optional<DensityGrid> density_grid(const StructureModel& model,
                                        const std::array<int, 3>& largest_index,
                                        double largest_stol2, std::string* why_not = nullptr);

// F of the atoms as listed (no symmetry) at every index the grid reaches: A with f0 + f', B with
// f" (the real and the imaginary part of the scattering factor, each transformed from a real
// density), the blur undone.
class AtomsTransform {
 public:
  // Draws the atoms (on two cores) and transforms; `progress` (may be null) advances from 0 to
  // `share` of its total as it goes.
  AtomsTransform(const StructureModel& model, const DensityGrid& grid, Progress* progress,
                 double share);

  struct Value {
    std::complex<double> a, b;
  };
  // At index k, whose (sin theta / lambda)^2 is stol2.
  Value at(const std::array<int, 3>& k, double stol2) const;

 private:
  int nu_ = 0, nv_ = 0, nw_ = 0;  // the grid; the transform holds l >= 0 (nw_ / 2 + 1 planes)
  double blur_ = 0.0;
  std::vector<std::complex<float>> a_, b_;  // b_ empty: no f"
  std::complex<double> value(const std::vector<std::complex<float>>& data,
                             const std::array<int, 3>& k) const;
};

}  // namespace velsa
