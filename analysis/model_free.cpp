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

// The statistics' judgement as the run's conclusion, for data without a model.
Conclusion statistics_conclusion(const IntensityStatistics& statistics) {
  Conclusion conclusion;
  const StatisticsConclusion& judged = statistics.conclusion;
  switch (judged.judgement) {
    case TwinJudgement::Twinned:
      conclusion.verdict = "twinned";
      break;
    case TwinJudgement::PerfectTwin:
      conclusion.verdict = "a perfect twin";
      break;
    case TwinJudgement::HigherSymmetry:
      conclusion.verdict = "higher symmetry";
      break;
    case TwinJudgement::NotTwinned:
      conclusion.verdict = "not twinned";
      break;
    case TwinJudgement::NotJudged:
      conclusion.verdict = "inconclusive";
      break;
  }
  conclusion.reason = judged.reason;
  conclusion.decided_by = "the intensity statistics (no model)";
  return conclusion;
}

// The standard uncertainty of a model law's fraction as the model gives it.
double model_fraction_su(const TwinModel& model, std::size_t k) {
  return k < model.fraction_sus.size() ? model.fraction_sus[k] : 0.0;
}

// Whether the statistics' judgement names a twin.
bool says_twinned(const StatisticsConclusion& judged) {
  return judged.judgement == TwinJudgement::Twinned ||
         judged.judgement == TwinJudgement::PerfectTwin;
}

// Statistics law `s` as the summary names laws: by the search's law of the same operation
// where there is one, else as a lattice law with its element.
std::string law_named(const Summary& summary, std::size_t s) {
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    if (summary.laws[n].statistics_law == s) return "law " + std::to_string(n + 1);
  }
  return "lattice law " + summary.statistics->laws[s].name;
}

// The statistics' judgement with its law named as the summary names laws: by the search's law
// of the same operation where there is one, else by the lattice law's own name.
std::string statistics_text(const Summary& summary) {
  const IntensityStatistics& statistics = *summary.statistics;
  const StatisticsConclusion& judged = statistics.conclusion;
  if (!judged.law) return judged.text;
  const std::size_t s = *judged.law;
  const std::string which = law_named(summary, s);
  const std::string fractions = statistics_fractions(statistics.law_stats[s]);
  switch (judged.judgement) {
    case TwinJudgement::Twinned:
      return "twinned by " + which + ", fraction " + fractions;
    case TwinJudgement::PerfectTwin:
      return "a perfect twin by " + which + ", fraction " + fractions;
    case TwinJudgement::HigherSymmetry:
      return "higher symmetry: " + which + " is symmetry of the data, fraction " + fractions;
    default:
      return judged.text;
  }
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
  summary.conclusion = statistics_conclusion(*summary.statistics);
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

void weigh_statistics(Summary& summary, const EvidenceThresholds& thresholds) {
  Conclusion& conclusion = summary.conclusion;
  if (!summary.statistics) {
    conclusion.decided_by = "the model's fit (no intensity statistics)";
    return;
  }
  const IntensityStatistics& statistics = *summary.statistics;
  const StatisticsConclusion& judged = statistics.conclusion;
  std::vector<bool> named_by_a_law(statistics.laws.size(), false);
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    LawRecord& law = summary.laws[n];
    if (law.law.crystal_symmetry) continue;
    law.statistics_law =
        matching_law(statistics.laws, real_matrix(summary.fitted_matrix(n)), summary.laue.ops,
                     double_cell(summary.cell), summary.settings.max_obliquity_deg);
    if (law.statistics_law) named_by_a_law[*law.statistics_law] = true;
  }

  // Each law of the twin model beside its model-free figures.
  const TwinModel& model = summary.model;
  bool all_confirmed = !model.laws.empty();
  std::vector<std::size_t> untested, too_few_pairs;
  for (std::size_t k = 0; k < model.laws.size(); ++k) {
    const std::size_t n = model.laws[k];
    const std::optional<std::size_t> s = summary.laws[n].statistics_law;
    if (!s || !statistics.law_stats[*s].judged) {
      all_confirmed = false;
      (s ? too_few_pairs : untested).push_back(n);
      continue;
    }
    const LawStatistics& figures = statistics.law_stats[*s];
    const double fitted = model.fractions[k];
    const double su = std::hypot(model_fraction_su(model, k), figures.h_fraction_su);
    const double difference = std::fabs(fitted - figures.h_fraction);
    if (difference > thresholds.fraction_difference && difference > thresholds.significance * su) {
      all_confirmed = false;
      conclusion.disagreements.push_back(
          "law " + std::to_string(n + 1) + ": fitted fraction " + decimal_text(fitted, 2) +
          ", but the intensity statistics give " + statistics_fractions(figures) + " over " +
          std::to_string(figures.acentric_pairs + figures.centric_pairs) + " pairs");
    }
  }
  // A law the statistics judge a twin that the model leaves out; unless the model has the law's
  // symmetry itself, when its pairs are equal because the structure is (the space group too
  // low), not because of a second domain.
  std::optional<std::size_t> symmetry_of_model;
  if (says_twinned(judged) && judged.law) {
    const std::size_t s = *judged.law;
    bool in_model = false;
    for (std::size_t n : model.laws) in_model = in_model || summary.laws[n].statistics_law == s;
    for (std::size_t n = 0; n < summary.laws.size(); ++n) {
      if (summary.laws[n].statistics_law == s &&
          summary.laws[n].judgement.verdict == Verdict::ModelSymmetry) {
        symmetry_of_model = n;
      }
    }
    if (!in_model && !symmetry_of_model) {
      std::string which = statistics.laws[s].name;
      bool not_fitted = false;
      for (std::size_t n = 0; n < summary.laws.size(); ++n) {
        if (summary.laws[n].statistics_law == s) {
          which = "law " + std::to_string(n + 1) + " (" + which + ", verdict " +
                  std::string(verdict_text(summary.laws[n].judgement.verdict)) + ")";
          not_fitted = summary.laws[n].judgement.verdict == Verdict::NotFitted;
        }
      }
      conclusion.disagreements.push_back(
          which + ": the intensity statistics give " +
          statistics_fractions(statistics.law_stats[s]) + ", but the model's fit " +
          (not_fitted ? "did not fit it (beyond the laws of lowest figure of merit)"
           : named_by_a_law[s] ? "does not take it into the twin model"
                               : "was not pointed to it by the outliers"));
    }
  }

  const std::string statistics_say = "the intensity statistics say " + statistics_text(summary);
  if (judged.judgement == TwinJudgement::NotJudged) {
    conclusion.decided_by =
        "the model's fit (the intensity statistics do not judge" +
        std::string(judged.cautions.empty() ? ": too few data" : "; see the cautions") +
        (judged.law ? "; their figures alone point at " + law_named(summary, *judged.law) +
                          ", fraction " + statistics_fractions(statistics.law_stats[*judged.law])
                    : std::string()) +
        ")";
    return;
  }
  if (!conclusion.disagreements.empty() && conclusion.verdict != "inconclusive") {
    conclusion.reason = "the model's fit and the intensity statistics disagree (" +
                        conclusion.disagreements.front() +
                        "); the fit alone: " + conclusion.verdict + ", " + conclusion.reason;
    conclusion.verdict = "inconclusive";
    conclusion.decided_by = "neither: the two disagree";
    return;
  }
  if (conclusion.verdict == "twinned") {
    if (all_confirmed) {
      conclusion.decided_by = "both: the model's fit, and " + statistics_say;
    } else {
      std::string why;
      if (!untested.empty()) {
        why = law_list(untested) + (untested.size() == 1 ? " is no law" : " are no laws") +
              " of the lattice within " + decimal_text(summary.settings.max_obliquity_deg, 1) +
              " degrees of obliquity, which alone the intensity statistics test";
      }
      if (!too_few_pairs.empty()) {
        why += std::string(why.empty() ? "" : ", and ") + "the intensity statistics have too " +
               "few pairs of " + law_list(too_few_pairs) + " to judge";
      }
      conclusion.decided_by = "the model's fit: " + why + " (" + statistics_say + ")";
    }
  } else if (conclusion.verdict == "not twinned" && symmetry_of_model) {
    conclusion.decided_by = "the model's fit: law " + std::to_string(*symmetry_of_model + 1) +
                            " is symmetry of the model, and the data's pairs share it (" +
                            statistics_say + "): the space group is probably too low";
  } else if (conclusion.verdict == "not twinned") {
    conclusion.decided_by = "both: the model's fit, and " + statistics_say;
  } else {
    conclusion.decided_by = "neither: the model's fit is inconclusive; " + statistics_say;
  }
}

}  // namespace velsa
