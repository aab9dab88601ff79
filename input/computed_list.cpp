// Computing the reflection list.
#include "input/computed_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gemmi/symmetry.hpp>  // for parse_triplet, split_centering_vectors, is_reflection_centric
#include <numeric>

#include "input/structure_factors.hpp"
#include "reflections/fcf_header.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// R1 of a random structure against the true one, on the right scale (Wilson 1950, Acta Cryst.
// 3, 397-398).
constexpr double kRandomR1Acentric = 0.586;
constexpr double kRandomR1Centric = 0.828;

// A value as the list holds it: the 32-bit real the search reads, written so that it reads
// back exactly.
std::string listed(double value) { return shortest_text(static_cast<float>(value)); }

// "C1, C2 and O3", at most `shown` names and then how many more.
std::string name_list(const std::vector<std::string>& names, std::size_t shown = 8) {
  std::string list;
  const std::size_t n = std::min(names.size(), shown);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) list += (i + 1 == n && n == names.size()) ? " and " : ", ";
    list += names[i];
  }
  if (names.size() > n) list += " and " + std::to_string(names.size() - n) + " more";
  return list;
}

// Whether a displacement is one a real atom can have: Uiso above 0, or Uij positive definite
// (leading minors of [U11 U12 U13; U12 U22 U23; U13 U23 U33] above 0; positive definiteness
// does not depend on the basis the Uij are given in).
bool possible_displacement(const ModelAtom& atom) {
  if (!atom.u) return atom.u_iso > 0.0;
  const auto& u = *atom.u;  // U11 U22 U33 U23 U13 U12
  const double minor2 = u[0] * u[1] - u[5] * u[5];
  const double det = u[0] * (u[1] * u[2] - u[3] * u[3]) - u[5] * (u[5] * u[2] - u[3] * u[4]) +
                     u[4] * (u[5] * u[3] - u[1] * u[4]);
  return u[0] > 0.0 && minor2 > 0.0 && det > 0.0;
}

// What the model itself says of its atoms: impossible displacements, hydrogen only.
void check_atoms(const StructureModel& model, std::vector<std::string>& warnings) {
  std::vector<std::string> impossible;
  bool all_hydrogen = !model.atoms.empty();
  for (const ModelAtom& atom : model.atoms) {
    if (!possible_displacement(atom)) impossible.push_back(atom.name);
    std::string element;
    for (char c : model.types[atom.type].label) {
      if (!std::isalpha(static_cast<unsigned char>(c))) break;
      element += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    all_hydrogen = all_hydrogen && (element == "H" || element == "D");
  }
  if (!impossible.empty()) {
    warnings.push_back(model.source + ": " +
                       std::string(impossible.size() == 1 ? "atom " : "atoms ") +
                       name_list(impossible) + (impossible.size() == 1 ? " has" : " have") +
                       " an impossible displacement (Uiso not above 0, or Uij not positive "
                       "definite): the model is not one a refinement converged to");
  }
  if (all_hydrogen) {
    warnings.push_back(model.source + ": every atom of the model is hydrogen (" +
                       std::to_string(model.atoms.size()) +
                       "): are the scattering types (SFAC or _atom_site_type_symbol) read as "
                       "meant?");
  }
}

// Mean I / sigma of the observations that the model's lattice centring makes absent: when
// they are clearly observed, the lattice type does not fit the data.
void check_lattice(const ObservedData& data, const MergedData& merged, ModelReport& report) {
  const long count = merged.centring_absent;
  const double sum = merged.centring_absent_i_sigma;
  report.centring_absent = count;
  report.centring_absent_i_sigma = count > 0 ? sum / double(count) : 0.0;
  if (count >= kCentringFewest && report.centring_absent_i_sigma > kCentringObserved) {
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.1f", report.centring_absent_i_sigma);
    report.warnings.push_back(data.source + ": " + std::to_string(count) +
                              " observations that the model's lattice centring makes absent "
                              "have mean I/sigma " +
                              mean +
                              ": the lattice type (LATT, or the centring of the symmetry "
                              "operators) does not fit the data");
  }
}

// The rows that carry the least-squares scale (see ModelReport): each row's share of the sum
// w Fo2 Fc2 with the weights of the scale, largest first.
void check_scale(const MergedData& merged, const std::vector<double>& f2calc,
                 const std::vector<double>& weights, ModelReport& report) {
  std::vector<double> share(f2calc.size());
  double total = 0.0;
  for (std::size_t i = 0; i < f2calc.size(); ++i) {
    share[i] = std::fabs(weights[i] * merged.f2[i] * f2calc[i]);
    if (!std::isfinite(share[i])) share[i] = 0.0;
    total += share[i];
  }
  if (!(total > 0.0)) return;
  std::vector<std::size_t> order(f2calc.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  constexpr std::size_t kHandful = 5;
  const std::size_t top = std::min(kHandful, order.size());
  std::partial_sort(order.begin(), order.begin() + long(top), order.end(),
                    [&](std::size_t a, std::size_t b) { return share[a] > share[b]; });
  double carried = 0.0;
  for (std::size_t n = 0; n < top && carried < 0.5 * total; ++n) {
    const std::size_t i = order[n];
    carried += share[i];
    char text[96];
    std::snprintf(text, sizeof text, "%d %d %d (Fo2 %.4g, %.0f %%)", merged.hkl[i][0],
                  merged.hkl[i][1], merged.hkl[i][2], merged.f2[i], 100.0 * share[i] / total);
    report.scale_rows.push_back(text);
  }
  if (carried < 0.5 * total) {
    report.scale_rows.clear();  // no handful carries the scale
    return;
  }
  report.scale_rows_share = carried / total;
}

}  // namespace

ComputedList compute_reflection_list(const StructureModel& model, const ObservedData& data,
                                     const FcSettings& settings) {
  const MergedData merged = merge_observations(data, model, settings.messages);
  if (merged.hkl.empty()) {
    throw RunStop(data.source + ": no reflection to compare with the model (" +
                  std::to_string(data.count()) + " read, " +
                  std::to_string(merged.absent) + " systematically absent, " +
                  std::to_string(merged.cut) + " cut off, " + std::to_string(merged.no_sigma) +
                  " without a sigma)");
  }
  std::vector<double> f2calc = structure_factors_squared(model, merged.hkl, settings);

  // The scale the refinement found: least squares with its weights, from the robust scale
  // (or, without one, the unweighted least-squares scale).
  std::vector<double> stol2(merged.hkl.size());
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    stol2[i] = sin_theta_over_lambda_squared(model.cell, merged.hkl[i]);
  }
  const double robust = robust_ratio(merged.f2, f2calc);
  double start = robust;
  if (!(start > 0.0)) {
    double product = 0.0, square = 0.0;
    for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
      product += merged.f2[i] * f2calc[i];
      square += f2calc[i] * f2calc[i];
    }
    start = square > 0.0 && product > 0.0 ? product / square : 1.0;
  }
  std::vector<double> weights;
  const double scale = refinement_scale(model.weighting, merged.f2, merged.sigma, f2calc, stol2,
                                        model.wavelength, start, weights);
  for (double& f2 : f2calc) f2 *= scale;

  ComputedList list;
  ModelReport& report = list.report;
  report.model_source = model.source;
  report.instructions = model.instructions;
  report.data_source = data.source + " (" + data.layout + ")";
  report.atoms = model.atoms.size();
  for (const ScatteringType& type : model.types) report.elements.push_back(type.label);
  report.operations = model.symmetry.size();
  report.wavelength = model.wavelength;
  report.electron = model.electron;
  report.observations = data.count();
  report.reflections = static_cast<long>(merged.hkl.size());
  report.absent = merged.absent;
  report.cut = merged.cut;
  report.no_sigma = merged.no_sigma;
  report.other_domains = data.other_domains;
  report.scale = scale;
  report.robust_scale = robust;
  const WeightingScheme& scheme = model.weighting;
  report.weighting = "WGHT " + shortest_text(scheme.a) + " " + shortest_text(scheme.b) +
                     (scheme.c != 0.0 || scheme.d != 0.0 || scheme.e != 0.0 || scheme.f != 1.0 / 3.0
                          ? " " + shortest_text(scheme.c) + " " + shortest_text(scheme.d) + " " +
                                shortest_text(scheme.e) + " " + shortest_text(scheme.f)
                          : std::string()) +
                     " (" + (scheme.source.empty() ? "the refinement's default" : scheme.source) +
                     ")";
  report.r1_reported = model.r1_reported;
  report.twin_set_aside = model.twin_set_aside;
  report.extinction = model.extinction > 0.0;
  if (model.solvent_mask) {
    const MaskContribution mask = solvent_mask_at(model, merged.hkl);
    report.solvent_mask = model.solvent_mask->source;
    report.mask_reflections = mask.given;
    report.mask_missing = mask.missing;
    if (mask.missing > 0) {
      report.warnings.push_back(
          model.solvent_mask->source + ": the solvent mask gives no A and B for " +
          std::to_string(mask.missing) + " of the data's " + std::to_string(merged.hkl.size()) +
          " reflections (nor for any of their equivalents): their Fc are the atoms' alone");
    }
  }
  // R1 = sum | |Fo| - |Fc| | / sum |Fo| over Fo2 > 2 sigma(Fo2), as refinements report it.
  double difference = 0.0, observed = 0.0;
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    if (!(merged.f2[i] > 2.0 * merged.sigma[i])) continue;
    const double fo = std::sqrt(merged.f2[i]);
    difference += std::fabs(fo - std::sqrt(std::max(f2calc[i], 0.0)));
    observed += fo;
    ++report.r1_reflections;
  }
  report.r1 = observed > 0.0 ? difference / observed : 0.0;

  // The level of random data for these reflections, and the checks of the model and its fit.
  std::vector<gemmi::Op> operations;
  for (const std::string& triplet : model.symmetry)
    operations.push_back(gemmi::parse_triplet(triplet));
  const gemmi::GroupOps group = gemmi::split_centering_vectors(operations);
  long centric = 0;  // over the reflections of R1
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    if (merged.f2[i] > 2.0 * merged.sigma[i]) centric += group.is_reflection_centric(merged.hkl[i]);
  }
  const double centric_share =
      report.r1_reflections > 0 ? double(centric) / double(report.r1_reflections) : 0.0;
  report.r1_random = (1.0 - centric_share) * kRandomR1Acentric + centric_share * kRandomR1Centric;
  check_scale(merged, f2calc, weights, report);
  check_atoms(model, report.warnings);
  check_lattice(data, merged, report);
  report.equivalents_disagree = equivalents_disagreement(merged, model, data.source);
  if (!report.equivalents_disagree.empty()) report.warnings.push_back(report.equivalents_disagree);

  // The list, as a refinement's .fcf of list code 4 holds it.
  std::string& text = list.text;
  text =
      "data_model\n_shelx_refln_list_code          4\n\nloop_\n _space_group_symop_operation_xyz\n";
  for (const std::string& triplet : model.symmetry) text += " '" + triplet + "'\n";
  text += "\n";
  for (std::size_t i = 0; i < kCellItems.size(); ++i) {
    text += std::string(kCellItems[i]) + "     " + shortest_text(model.cell[i]) + "\n";
  }
  text +=
      "\nloop_\n _refln_index_h\n _refln_index_k\n _refln_index_l\n _refln_F_squared_calc\n"
      " _refln_F_squared_meas\n _refln_F_squared_sigma\n _refln_observed_status\n";
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    const std::array<int, 3>& h = merged.hkl[i];
    text += std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]) + " " +
            listed(f2calc[i]) + " " + listed(merged.f2[i]) + " " + listed(merged.sigma[i]) + " o\n";
  }
  return list;
}

}  // namespace velsa
