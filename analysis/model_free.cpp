// The intensity statistics called from the analysis, and the two lines of evidence weighed.
#include "analysis/model_free.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// The statistics of merged data in the crystal's point group.
IntensityStatistics statistics_of(const MergedData& merged, const StructureModel& crystal,
                                  const RunSettings& settings) {
  StatisticsInput input;
  input.cell = crystal.cell;
  input.point_group = point_group_on_indices(crystal.symmetry);
  input.reflections.reserve(merged.hkl.size());
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    input.reflections.push_back({merged.hkl[i], merged.f2[i], merged.sigma[i]});
  }
  StatisticsSettings statistics_settings;
  statistics_settings.max_obliquity_deg = settings.max_obliquity_deg;
  return intensity_statistics(input, statistics_settings);
}

// The standard uncertainty of a model law's fraction as the model gives it.
double model_fraction_su(const TwinModel& model, std::size_t k) {
  return k < model.fraction_sus.size() ? model.fraction_sus[k] : 0.0;
}

}  // namespace

std::string statistics_fractions(const LawStatistics& law) {
  return decimal_text(law.h_fraction, 2) + " (H) / " + decimal_text(law.britton_fraction, 2) +
         " (Britton)";
}

std::optional<double> fitted_fraction(const Summary& summary, std::size_t n) {
  const LawRecord& law = summary.laws[n];
  if (law.judgement.fitted) return law.judgement.twin_fraction;
  if (law.fit.fitted) return law.fit.twin_fraction;
  return std::nullopt;
}

Summary analyse_measured_data(const MeasuredData& measured, const std::string& file,
                              const RunSettings& settings, Messages& messages) {
  (void)messages;
  Summary summary;
  summary.file = file;
  summary.settings = settings;
  const StructureModel& crystal = measured.crystal;
  for (std::size_t i = 0; i < 6; ++i) summary.cell[i] = static_cast<float>(crystal.cell[i]);

  // Absences and cuts left out here; the statistics merge the rest in the Laue group.
  MergedData merged;
  try {
    merged = merge_observations(measured.data, crystal, nullptr, false);
  } catch (const std::exception& error) {
    throw RunStop(crystal.source + ": the symmetry cannot be read: " + error.what());
  }
  MeasuredReport& report = summary.measured.emplace();
  report.crystal_source = crystal.source;
  report.data_source = measured.data.source + " (" + measured.data.layout + ")";
  report.operations = crystal.symmetry.size();
  report.wavelength = crystal.wavelength;
  report.observations = static_cast<long>(measured.data.observations.size());
  report.absent = merged.absent;
  report.cut = merged.cut;
  report.no_sigma = merged.no_sigma;
  report.other_domains = measured.data.other_domains;
  report.notes = measured.notes;
  summary.tally.rows_read = report.observations;
  if (merged.hkl.empty()) {
    throw RunStop(measured.data.source + ": no reflection to analyse (" +
                  std::to_string(report.observations) + " read, " + std::to_string(merged.absent) +
                  " systematically absent, " + std::to_string(merged.cut) + " cut off, " +
                  std::to_string(merged.no_sigma) + " without a sigma)");
  }
  try {
    summary.statistics = statistics_of(merged, crystal, settings);
    summary.laue.ops = laue_of(point_group_on_indices(crystal.symmetry));
  } catch (const std::invalid_argument& error) {
    throw RunStop(crystal.source + ": " + error.what());
  }
  summary.laue.operators_read = static_cast<int>(crystal.symmetry.size());
  report.reflections = static_cast<long>(summary.statistics->reflections);
  summary.conclusion = decide(summary);
  return summary;
}

std::optional<IntensityStatistics> list_statistics(const std::vector<ReflectionRow>& rows,
                                                   const std::vector<std::string>& operators,
                                                   const std::array<float, 6>& cell,
                                                   const RunSettings& settings,
                                                   const std::string& file, Messages& messages) {
  StructureModel crystal;
  crystal.source = file;
  for (std::size_t i = 0; i < 6; ++i) crystal.cell[i] = cell[i];
  crystal.symmetry = operators.empty() ? std::vector<std::string>{"x,y,z"} : operators;
  for (std::string& triplet : crystal.symmetry) {
    const std::optional<std::string> fractions = triplet_in_fractions(triplet);
    if (!fractions) {
      messages.warning(file + ": the symmetry operator \"" + triplet +
                       "\" cannot be read: no intensity statistics");
      return std::nullopt;
    }
    triplet = *fractions;
  }
  ObservedData data;
  data.source = file;
  data.observations.reserve(rows.size());
  for (const ReflectionRow& row : rows) {
    Observation observation;
    if (!whole_indices(row, observation.hkl)) continue;
    observation.f2 = row.f2obs;
    observation.sigma = row.sigma_replaced ? 0.0 : row.sigma;
    data.observations.push_back(observation);
  }
  try {
    const MergedData merged = merge_observations(data, crystal, nullptr, false);
    if (merged.hkl.empty()) return std::nullopt;
    return statistics_of(merged, crystal, settings);
  } catch (const std::exception& error) {
    messages.warning(file + ": no intensity statistics: " + error.what());
    return std::nullopt;
  }
}

void map_statistics_laws(Summary& summary) {
  if (!summary.statistics) return;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    LawRecord& law = summary.laws[n];
    if (law.law.crystal_symmetry) continue;
    law.statistics_law = matching_law(summary.statistics->laws,
                                      real_matrix(summary.fitted_matrix(n)), summary.laue.ops);
  }
}

std::vector<LawEvidence> model_law_evidence(const Summary& summary) {
  std::vector<LawEvidence> found;
  const TwinModel& model = summary.model;
  for (std::size_t k = 0; k < model.laws.size(); ++k) {
    LawEvidence& evidence = found.emplace_back();
    evidence.law = model.laws[k];
    evidence.statistics_law = summary.laws[evidence.law].statistics_law;
    if (!summary.statistics || !evidence.statistics_law) continue;
    const LawStatistics& figures = summary.statistics->law_stats[*evidence.statistics_law];
    evidence.judged = figures.judged;
    evidence.observed = figures.h_fraction;
    evidence.predicted = model.fractions[k];
    evidence.su = std::hypot(model_fraction_su(model, k), figures.h_fraction_su);
    evidence.disagreement = "law " + std::to_string(evidence.law + 1) + ": fitted fraction " +
                            decimal_text(evidence.predicted, 2) +
                            ", but the intensity statistics give " +
                            statistics_fractions(figures) + " over " +
                            std::to_string(figures.acentric_pairs + figures.centric_pairs) +
                            " pairs";
  }
  return found;
}

}  // namespace velsa
