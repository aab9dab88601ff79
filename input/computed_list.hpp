// A reflection list computed from a model and its measured data, for the search: the data
// merged in the Laue group, Fc2 from the model put on the data's scale by the least-squares
// scale factor with the refinement's weights (the scale the refinement found), written as a
// list of list code 4 (h, k, l, Fc2, Fo2, sigma) with the model's
// cell and symmetry operators, exactly as a refinement's .fcf would hold it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/observations.hpp"
#include "input/structure_factors.hpp"
#include "input/structure_model.hpp"

namespace velsa {

// What the summary says of the list: what was read, from where, and how well the model fits.
struct ModelReport {
  std::string model_source;  // "x.res", "x.cif (_shelx_res_file, data block I)"
  std::string data_source;   // "x.hkl (HKLF 4)"
  std::size_t atoms = 0;
  std::vector<std::string> elements;  // the scattering types, as named
  std::size_t operations = 0;         // of the space group
  double wavelength = 0.0;
  // Electron diffraction data, Fc2 kinematical (StructureModel::electron): dynamical scattering
  // raises R1 above an X-ray refinement's; the guard's R1 rules (analysis/verdict.hpp) judge it
  // against random atoms and the refinement's own R1, which a sound kinematical refinement of
  // electron data passes as read.
  bool electron = false;
  long observations = 0;  // read
  long reflections = 0;   // after merging
  long absent = 0, cut = 0, no_sigma = 0, other_domains = 0;
  // Fo2 = scale x Fc2 on the absolute scale: the least-squares scale with the refinement's
  // weights (WeightingScheme), the scale the refinement itself found.
  double scale = 1.0;
  std::string weighting;  // the weights, as WGHT and where they were read: "WGHT 0.1 0 (...)"
  double r1 = 0.0;     // the model against the data, Fo2 > 2 sigma
  long r1_reflections = 0;
  std::optional<double> r1_reported;  // as the refinement reported it
  bool twin_set_aside = false;
  bool extinction = false;
  // The solvent mask (ABIN) whose A and B were added to Fc: where it was read (empty: none), for
  // how many of the reflections, and how many of them it gave none.
  std::string solvent_mask;
  long mask_reflections = 0, mask_missing = 0;
  // How well the model fits, for the verdict's guard (analysis/verdict.hpp):
  // R1 of a random structure against these reflections (Wilson 1950, Acta Cryst. 3, 397-398:
  // 0.586 for acentric, 0.828 for centric reflections), mixed by the share of centric ones.
  double r1_random = 0.586;
  // The scale as the middle of Fo2 / Fc2 over the reflections of the stronger half of Fc2,
  // which a handful of absurd rows cannot move (0 when there is none to take it from).
  double robust_scale = 0.0;
  // The rows that carry half or more of the least-squares scale's sum w Fo2 Fc2 (with the
  // scale's weights), when a handful do:
  // "1 2 3 (Fo2 1e+08, 97 %)", and their share of that sum.
  std::vector<std::string> scale_rows;
  double scale_rows_share = 0.0;
  // Observations that the model's lattice centring makes absent, and their mean I / sigma.
  long centring_absent = 0;
  double centring_absent_i_sigma = 0.0;
  std::string instructions;  // the refinement's instructions as read, or empty (StructureModel)
  std::vector<std::string> warnings;  // what the checks of the model found, each said as a warning
  // The equivalents merged disagree far beyond their sigmas (equivalents_disagreement): why;
  // the verdict's guard then withholds the verdict. Empty otherwise.
  std::string equivalents_disagree;
  std::vector<std::string> sites_left_out;  // sites other than hydrogen the model lacks
};

// Observations that the lattice centring makes absent, at least this many with a mean I / sigma
// above kCentringObserved: the lattice type does not fit the data.
inline constexpr long kCentringFewest = 10;
inline constexpr double kCentringObserved = 3.0;

struct ComputedList {
  std::string text;  // the list in the layout of a .fcf of list code 4
  ModelReport report;
};

// Stops the run when no reflection is left to compare with the model. Warns (in the report) of
// atoms with impossible displacements, a model of hydrogen only, and reflections that the
// model's lattice centring makes absent but the data show. `settings`: the route of the
// structure factors and where slow steps show their progress.
ComputedList compute_reflection_list(const StructureModel& model, const ObservedData& data,
                                     const FcSettings& settings = {});

}  // namespace velsa
