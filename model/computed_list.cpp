// Computing the reflection list.
#include "model/computed_list.hpp"

#include <cmath>

#include "model/structure_factors.hpp"
#include "reflections/fcf_header.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// A value as the list holds it: the 32-bit real the search reads, written so that it reads
// back exactly.
std::string listed(double value) { return shortest_text(static_cast<float>(value)); }

}  // namespace

// The arrays of the merged data and f2calc run in parallel: index i means the same reflection in
// hkl, f2, sigma and f2calc, and the scale, R1 and the text all rely on that order.
ComputedList compute_reflection_list(const StructureModel& model, const ObservedData& data,
                                     const FcSettings& settings) {
  const MergedData merged = merge_observations(data, model, settings.messages);
  // Without this stop an empty set would pass through as a result: both sums zero, scale 1 and R1
  // 0.
  if (merged.hkl.empty()) {
    throw RunStop(data.source + ": no reflection to compare with the model (" +
                  std::to_string(data.observations.size()) + " read, " +
                  std::to_string(merged.absent) + " systematically absent, " +
                  std::to_string(merged.cut) + " cut off, " + std::to_string(merged.no_sigma) +
                  " without a sigma)");
  }
  std::vector<double> f2calc = structure_factors_squared(model, merged.hkl, settings);

  // One scale by least squares, weights 1 / sigma^2: Fo2 = k Fc2.
  double product = 0.0, square = 0.0;
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    // The merging leaves out observations whose sigma is not above zero, so the division has a
    // positive sigma to work with.
    const double weight = 1.0 / (merged.sigma[i] * merged.sigma[i]);
    product += weight * merged.f2[i] * f2calc[i];
    square += weight * f2calc[i] * f2calc[i];
  }
  // Setting the derivative of sum w (Fo2 - k Fc2)^2 to zero gives k = product / square. One
  // reflection with Fo2 200, Fc2 100 and sigma 10 has weight 0.01, product 200 and square 100, so
  // k = 2. The sum is zero when each Fc2 is zero, and then k stays 1.
  const double scale = square > 0.0 ? product / square : 1.0;
  // Scaled in place, so that R1 and the list below both compare Fc2 with Fo2 on the scale of the
  // measured data.
  for (double& f2 : f2calc) f2 *= scale;

  ComputedList list;
  ModelReport& report = list.report;
  report.model_source = model.source;
  report.data_source = data.source + " (" + data.layout + ")";
  report.atoms = model.atoms.size();
  for (const ScatteringType& type : model.types) report.elements.push_back(type.label);
  report.operations = model.symmetry.size();
  report.wavelength = model.wavelength;
  report.observations = static_cast<long>(data.observations.size());
  report.reflections = static_cast<long>(merged.hkl.size());
  report.absent = merged.absent;
  report.cut = merged.cut;
  report.no_sigma = merged.no_sigma;
  report.other_domains = data.other_domains;
  report.scale = scale;
  report.r1_reported = model.r1_reported;
  report.twin_set_aside = model.twin_set_aside;
  report.extinction = model.extinction > 0.0;
  // R1 = sum | |Fo| - |Fc| | / sum |Fo| over Fo2 > 2 sigma(Fo2), as refinements report it.
  double difference = 0.0, observed = 0.0;
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    // Passing this test makes Fo2 positive, which the square root needs; the negated form also
    // skips a value that is not a number.
    if (!(merged.f2[i] > 2.0 * merged.sigma[i])) continue;
    const double fo = std::sqrt(merged.f2[i]);
    // Fc2 turns negative when the scale does, as weak data with negative means can bring about;
    // the floor at zero keeps the root a number.
    difference += std::fabs(fo - std::sqrt(std::max(f2calc[i], 0.0)));
    observed += fo;
    ++report.r1_reflections;
  }
  // R1 is also 0 when no reflection passed the test; r1_reflections tells the two cases apart.
  report.r1 = observed > 0.0 ? difference / observed : 0.0;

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
    // The values must keep the order of the loop's names above: h, k, l, calculated, measured,
    // sigma, status. Weak and negative intensities are written with status "o" too.
    text += std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]) + " " +
            listed(f2calc[i]) + " " + listed(merged.f2[i]) + " " + listed(merged.sigma[i]) + " o\n";
  }
  return list;
}

}  // namespace velsa
