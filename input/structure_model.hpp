// A crystal structure as a refinement left it: the cell, the symmetry, the atoms with their
// scattering types, and what the refinement's instructions say about the data (extinction,
// reflections left out, resolution limits). Read from the refinement's instructions or from a
// CIF's atom sites; the structure factors are computed from it.
#pragma once

#include <array>
#include <cmath>    // for cos, isfinite
#include <complex>  // for the solvent mask's A + iB
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "laws/refinement_weights.hpp"

namespace velsa {

// How one kind of atom scatters: a sum of Gaussians and a constant, and the anomalous terms f'
// and f" at the wavelength. X-rays: the four Gaussians and constant of International Tables
// Vol. C Table 6.1.1.4 (the fifth Gaussian 0); electrons: the five Gaussians without a constant
// of Table 4.3.2.2 (Peng, Ren, Dudarev & Whelan 1996, Acta Cryst. A52, 257-276), in Angstrom;
// neutrons: the constant alone.
inline constexpr std::size_t kGaussians = 5;
struct ScatteringType {
  std::string label;                        // as the instructions or the CIF name it
  std::array<double, kGaussians> a{}, b{};  // f0 = sum a_i exp(-b_i (sin theta / lambda)^2) + c
  double c = 0.0;
  double f_prime = 0.0, f_double_prime = 0.0;
};

struct ModelAtom {
  std::string name;
  std::size_t type = 0;                    // index into the model's types
  std::array<double, 3> xyz{};             // fractional
  double occupancy = 1.0;                  // crystallographic: a special position's share
  double u_iso = 0.0;                      // square Angstrom, when isotropic
  std::optional<std::array<double, 6>> u;  // U11 U22 U33 U23 U13 U12, square Angstrom
};

// Reflections the refinement left out.
struct DataCuts {
  std::vector<std::array<int, 3>> omitted;                 // OMIT h k l (and their equivalents)
  double two_theta_limit = 180.0;                          // degrees; beyond it, left out
  double d_max = std::numeric_limits<double>::infinity();  // SHEL: Angstrom
  double d_min = 0.0;
};

// A solvent mask's contribution to the structure factors, as the refinement reads it for ABIN
// from NAME.fab: A + iB of one reflection of each set of equivalents (not always the one the
// data give), on the absolute scale of Fc, added to the model's Fc before the scale and the
// extinction correction.
struct SolventMask {
  std::string source;                   // "x.fab", "x.cif (data block I, _shelx_fab_file)"
  std::vector<std::array<int, 3>> hkl;  // in the model's cell, as the refinement read them
  std::vector<std::complex<double>> f;  // A + iB of each
};

struct StructureModel {
  std::string source;            // where it was read: "x.res", "x.cif (_shelx_res_file)"
  std::array<double, 6> cell{};  // a, b, c in Angstrom; alpha, beta, gamma in degrees
  double wavelength = 0.71073;   // Angstrom
  // Every operation of the space group, centring and inversion included, as x,y,z triplets.
  std::vector<std::string> symmetry;
  std::vector<ScatteringType> types;
  std::vector<ModelAtom> atoms;
  double extinction = 0.0;  // EXTI x: Fc* = Fc (1 + 0.001 x Fc^2 lambda^3 / sin 2theta)^-1/4
  DataCuts cuts;
  bool twin_set_aside = false;        // the refinement had TWIN or BASF: VELSA tests without
  std::optional<double> r1_reported;  // R1 the refinement reported (Fo > 4 sigma(Fo))
  std::array<double, 9> hkl_transform{1, 0, 0, 0, 1, 0, 0, 0, 1};  // HKLF's matrix, row by row
  double hkl_scale = 1.0;                                          // HKLF's scale of Fo2 and sigma
  double hkl_sigma_scale = 1.0;  // HKLF's sm: sigma multiplied by it besides
  int hklf = 4;  // the data's layout: 3 (Fo, sigma(Fo)), 4 (Fo2, sigma) or 5 (twin components)
  bool neutron = false;  // NEUT: neutron data, scattering lengths for form factors
  WeightingScheme weighting;  // the weights the refinement gave Fo2: its scale is theirs
  // ABIN: the refinement added a solvent mask's A + iB to Fc, multiplied by mask_scale (the
  // free variable ABIN names, 1 without one); the mask itself when its .fab was found.
  bool abin = false;
  double mask_scale = 1.0;
  std::optional<SolventMask> solvent_mask;
  // Electron diffraction (a wavelength below kElectronWavelength, or a CIF's probe): the
  // elements' electron scattering factors, and Fc2 kinematical, without dynamical scattering.
  bool electron = false;
  // The refinement's instructions as read, when the model was read from them (a .res or .ins,
  // a CIF's _shelx_res_file): for writing them back with the twin.
  std::string instructions;
  // What the reader left out or read otherwise than written, each naming file and line; the
  // caller passes them on as warnings.
  std::vector<std::string> warnings;
};

// True when the six values are a cell: edges above 0, angles strictly between 0 and 180
// degrees that span a volume (1 - cos^2 alpha - cos^2 beta - cos^2 gamma
// + 2 cos alpha cos beta cos gamma above 1e-6; a flat cell's rounding leaves it just above 0).
inline bool is_cell(const std::array<double, 6>& cell) {
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(cell[i] > 0.0) || !std::isfinite(cell[i])) return false;
    if (!(cell[3 + i] > 0.0 && cell[3 + i] < 180.0)) return false;
  }
  const double ca = std::cos(cell[3] * kRadians), cb = std::cos(cell[4] * kRadians),
               cg = std::cos(cell[5] * kRadians);
  return 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg > 1e-6;
}

}  // namespace velsa
