// The intensity statistics called from the analysis, and the two lines of evidence weighed.
#include "analysis/model_free.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "stats/law_evidence.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

std::array<double, 6> double_cell(const std::array<float, 6>& cell) {
  std::array<double, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) out[i] = cell[i];
  return out;
}

StatisticsSettings statistics_settings(const RunSettings& settings) {
  StatisticsSettings out;
  out.max_obliquity_deg = settings.max_obliquity_deg;
  return out;
}

// The statistics of merged data in the crystal's point group; their input kept in `kept` when
// it is given.
IntensityStatistics statistics_of(const MergedData& merged, const StructureModel& crystal,
                                  const RunSettings& settings, StatisticsInput* kept = nullptr) {
  StatisticsInput input;
  input.cell = crystal.cell;
  input.point_group = point_group_on_indices(crystal.symmetry);
  input.reflections.reserve(merged.hkl.size());
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    input.reflections.push_back({merged.hkl[i], merged.f2[i], merged.sigma[i]});
  }
  input.merged = merged.merged_while_read;
  IntensityStatistics statistics = intensity_statistics(input, statistics_settings(settings));
  if (kept) *kept = std::move(input);
  return statistics;
}

// The standard uncertainty of a model law's fraction as the model gives it.
double model_fraction_su(const TwinModel& model, std::size_t k) {
  // A model with fewer uncertainties than laws counts the absent ones as 0, and the comparison in
  // weigh_statistics then rests on the uncertainty of the statistics alone.
  return k < model.fraction_sus.size() ? model.fraction_sus[k] : 0.0;
}

}  // namespace

// Both estimates are shown side by side with two decimals, as in "0.23 (H) / 0.21 (Britton)"; only
// the first is compared with the fit in weigh_statistics.
std::string statistics_fractions(const LawStatistics& law) {
  return decimal_text(law.h_fraction, 2) + " (H) / " + decimal_text(law.britton_fraction, 2) +
         " (Britton)";
}

// The fraction from the joint fit with the model's laws goes before the one from the law's fit
// alone. A law with neither, such as the crystal's own symmetry, which is not fitted, gives
// nullopt rather than 0.
std::optional<double> fitted_fraction(const Summary& summary, std::size_t n) {
  const LawRecord& law = summary.laws[n];
  if (law.judgement.fitted) return law.judgement.twin_fraction;
  if (law.fit.fitted) return law.fit.twin_fraction;
  return std::nullopt;
}

Summary analyse_measured_data(const MeasuredData& measured, const std::string& file,
                              const RunSettings& settings, Messages& messages) {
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
  report.observations = measured.data.count();
  report.absent = merged.absent;
  report.cut = merged.cut;
  report.no_sigma = merged.no_sigma;
  report.other_domains = measured.data.other_domains;
  report.notes = measured.notes;
  report.equivalents_disagree = equivalents_disagreement(merged, crystal, measured.data.source);
  if (!report.equivalents_disagree.empty()) messages.warning(report.equivalents_disagree);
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
  if (!report.equivalents_disagree.empty()) {
    // Equivalents that disagree are no equivalents: the statistics of sets merged from
    // unrelated reflections judge nothing of the crystal.
    StatisticsConclusion& judged = summary.statistics->conclusion;
    judged.judgement = TwinJudgement::NotJudged;
    judged.text = "not judged: the equivalents disagree (the space group is probably too high)";
    judged.reason = report.equivalents_disagree;
    judged.law.reset();
    judged.other_laws.clear();
    judged.not_intensities = false;
    std::erase_if(judged.cautions,
                  [](const std::string& caution) { return caution == kNarrowerThanAnyTwin; });
  }
  summary.conclusion = decide(summary);
  return summary;
}

std::optional<IntensityStatistics> list_statistics(const std::vector<ReflectionRow>& rows,
                                                   const std::vector<std::string>& operators,
                                                   const std::array<float, 6>& cell,
                                                   const RunSettings& settings,
                                                   const std::string& file, Messages& messages,
                                                   StatisticsInput* kept) {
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
    return statistics_of(merged, crystal, settings, kept);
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
    law.statistics_law =
        matching_law(summary.statistics->laws, real_matrix(summary.fitted_matrix(n)),
                     summary.laue.ops, double_cell(summary.cell), summary.settings.max_obliquity_deg);
  }
}

namespace {

// One domain of the twin model as a refinement refines it.
struct ModelDomain {
  RealMatrix matrix;
  std::size_t law;  // its place among the model's laws
  double fraction, su;
};

// The crystal as the twin model has it, in the operations of the statistics' laws.
struct ModelCrystal {
  std::vector<IndexOp> laue;  // the statistics' own Laue group, their pairs' and cosets'
  std::array<double, 6> cell{};
  std::vector<ModelDomain> model_domains;
  std::vector<Domain> domains;             // the reference first
  std::vector<std::size_t> domain_index;   // each model domain's in `domains`, 0: no law
  std::vector<std::size_t> domain_of;      // each model law's domains among them
  bool predictable = false;                // the statistics can be predicted from them
};

// The reference domain and the domains of the model's laws, each with the operation of the
// candidate law its matrix is. The hand-over's components are the domains a refinement refines
// (a law whose partners merging averaged in several classes stands for several), with their
// fractions and uncertainties; without a hand-over's fit, one domain for each law.
ModelCrystal model_crystal(const Summary& summary) {
  const IntensityStatistics& statistics = *summary.statistics;
  const TwinModel& model = summary.model;
  ModelCrystal crystal;
  crystal.cell = double_cell(summary.cell);
  crystal.laue = summary.statistics_input ? laue_of(summary.statistics_input->point_group)
                                          : summary.laue.ops;
  const Handover& handover = summary.handover;
  if (handover.fit.ok && handover.fit.fractions.size() == handover.components.size()) {
    for (std::size_t c = 0; c < handover.components.size(); ++c) {
      if (handover.component_law[c] < 0) continue;
      crystal.model_domains.push_back({real_matrix(handover.components[c].matrix),
                                       static_cast<std::size_t>(handover.component_law[c]),
                                       handover.fit.fractions[c], handover.fit.sus[c]});
    }
  } else {
    for (std::size_t k = 0; k < model.laws.size(); ++k) {
      crystal.model_domains.push_back({real_matrix(summary.fitted_matrix(model.laws[k])), k,
                                       model.fractions[k], model_fraction_su(model, k)});
    }
  }
  crystal.domains = {{kIdentityOp, 1.0}};
  crystal.domain_index.assign(crystal.model_domains.size(), 0);
  crystal.domain_of.assign(model.laws.size(), 0);
  for (std::size_t d = 0; d < crystal.model_domains.size(); ++d) {
    const std::optional<LawMatch> match =
        match_law(statistics.laws, crystal.model_domains[d].matrix, crystal.laue, crystal.cell,
                  summary.settings.max_obliquity_deg);
    if (!match) continue;
    crystal.domain_index[d] = crystal.domains.size();
    crystal.domains.push_back({match->member, crystal.model_domains[d].fraction});
    crystal.domains.front().fraction -= crystal.model_domains[d].fraction;
    ++crystal.domain_of[crystal.model_domains[d].law];
  }
  crystal.predictable = crystal.domains.front().fraction >= 0.0 && crystal.domains.size() > 1;
  return crystal;
}

}  // namespace

std::optional<double> predicted_statistics_fraction(const Summary& summary, std::size_t s) {
  if (!summary.statistics || summary.model.laws.empty()) return std::nullopt;
  const ModelCrystal crystal = model_crystal(summary);
  if (!crystal.predictable) return std::nullopt;
  const IntensityStatistics& statistics = *summary.statistics;
  const PairPrediction p =
      predicted_pair_statistics(crystal.domains, statistics.laws[s].matrix, crystal.laue);
  return predicted_h_fraction(p, statistics.law_stats[s]);
}

std::vector<LawEvidence> model_law_evidence(const Summary& summary) {
  std::vector<LawEvidence> found;
  const TwinModel& model = summary.model;
  if (!summary.statistics) {
    for (std::size_t n : model.laws) found.emplace_back().law = n;
    return found;
  }
  const IntensityStatistics& statistics = *summary.statistics;
  const ModelCrystal crystal = model_crystal(summary);
  const std::vector<IndexOp>& laue = crystal.laue;
  const std::array<double, 6>& cell = crystal.cell;
  const std::vector<ModelDomain>& model_domains = crystal.model_domains;
  const std::vector<Domain>& domains = crystal.domains;
  const std::vector<std::size_t>& domain_index = crystal.domain_index;
  const std::vector<std::size_t>& domain_of = crystal.domain_of;
  std::vector<std::optional<LawMatch>> matches(model.laws.size());
  for (std::size_t k = 0; k < model.laws.size(); ++k) {
    matches[k] = match_law(statistics.laws, real_matrix(summary.fitted_matrix(model.laws[k])),
                           laue, cell, summary.settings.max_obliquity_deg);
  }
  // With one domain beside the reference the prediction is the law's own fraction.
  const bool predictable = crystal.predictable && domains.size() > 2;
  const auto predicted_for = [&](const std::vector<Domain>& crystal, std::size_t s,
                                 const LawStatistics& measured) {
    const PairPrediction p = predicted_pair_statistics(crystal, statistics.laws[s].matrix, laue);
    return std::array<double, 2>{predicted_h_fraction(p, measured),
                                 predicted_britton_fraction(p, measured)};
  };

  for (std::size_t k = 0; k < model.laws.size(); ++k) {
    LawEvidence& evidence = found.emplace_back();
    evidence.law = model.laws[k];
    evidence.statistics_law = summary.laws[evidence.law].statistics_law;
    if (!evidence.statistics_law) continue;
    const std::size_t s = *evidence.statistics_law;
    // The pairs the fit overlapped, at its radius, where its matrix is known; else all.
    LawStatistics figures = statistics.law_stats[s];
    const double radius = summary.laws[evidence.law].fit.overlap_radius;
    std::string over = " pairs";
    if (summary.statistics_input && matches[k] && matches[k]->law == s && radius > 0.0) {
      figures = law_statistics(*summary.statistics_input, statistics.laws[s],
                               overlapped_pairs(matches[k]->aligned, cell, radius),
                               statistics_settings(summary.settings));
      over = " pairs overlapped within " + decimal_text(radius, 3) + " A^-1";
    }
    evidence.judged = figures.judged;
    evidence.observed = figures.h_fraction;
    const double fitted = model.fractions[k];
    std::array<double, 2> predicted = {fitted, fitted};
    double predicted_su = model_fraction_su(model, k);
    if (predictable && domain_of[k] > 0) {
      // With several laws each law's pairs mix every domain's intensities: what the whole
      // model predicts, its uncertainty from each fraction's (a step of each taken from the
      // reference domain; their covariances left out).
      predicted = predicted_for(domains, s, figures);
      double variance = 0.0;
      for (std::size_t d = 0; d < model_domains.size(); ++d) {
        if (domain_index[d] == 0) continue;
        constexpr double kStep = 0.01;
        std::vector<Domain> moved = domains;
        moved[domain_index[d]].fraction += kStep;
        moved.front().fraction -= kStep;
        const double slope = (predicted_for(moved, s, figures)[0] - predicted[0]) / kStep;
        variance += slope * slope * model_domains[d].su * model_domains[d].su;
      }
      predicted_su = std::sqrt(variance);
    }
    evidence.predicted = predicted[0];
    evidence.su = std::hypot(predicted_su, figures.h_fraction_su);
    const std::string said =
        predictable && domain_of[k] > 0
            ? "fitted fraction " + decimal_text(fitted, 2) + ", beside the model's other laws " +
                  "predicting " + decimal_text(predicted[0], 2) + " (H) / " +
                  decimal_text(predicted[1], 2) + " (Britton)"
            : "fitted fraction " + decimal_text(fitted, 2);
    evidence.disagreement = "law " + std::to_string(evidence.law + 1) + ": " + said +
                            ", but the intensity statistics give " +
                            statistics_fractions(figures) + " over " +
                            std::to_string(figures.acentric_pairs + figures.centric_pairs) + over;
  }
  return found;
}

}  // namespace velsa
