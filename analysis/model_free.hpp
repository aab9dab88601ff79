// The model-free intensity statistics in the analysis: on measured data alone (a summary of
// their own, with no search, no law fitted and no model), and beside a model's fit (each law's
// model-free figures beside its fitted fraction, and the verdict weighing both).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analysis/summary.hpp"
#include "model/measured_data.hpp"
#include "text/messages.hpp"

namespace velsa {

// When the model's fit and the statistics disagree on a law's fraction.
struct EvidenceThresholds {
  // A fitted fraction and the H-test's differ by more than this, and by more than
  // `significance` standard uncertainties of the two together: they disagree.
  double fraction_difference = 0.10;
  double significance = 3.0;
};

// Data without a model: merged in the Laue group (systematic absences and the instructions'
// cuts left out), their statistics, and the statistics' judgement as the conclusion.
Summary analyse_measured_data(const MeasuredData& measured, const std::string& file,
                              const RunSettings& settings, Messages& messages);

// The statistics of a list's Fo2 (its scored rows), merged in the Laue group of the operators
// with systematic absences left out. Nothing, with a warning, when the operators or the cell
// cannot serve.
std::optional<IntensityStatistics> list_statistics(const std::vector<ReflectionRow>& rows,
                                                   const std::vector<std::string>& operators,
                                                   const std::array<float, 6>& cell,
                                                   const RunSettings& settings,
                                                   const std::string& file, Messages& messages);

// Maps each law of the summary onto the statistics' laws (by matrix, modulo the Laue group)
// and weighs both lines of evidence in the conclusion: which decided, and where the fitted
// fraction and the statistics disagree.
void weigh_statistics(Summary& summary, const EvidenceThresholds& thresholds = {});

// The fitted fraction of law `n` of the summary, as the table shows it (beside the model's
// other laws when it was fitted so, else alone), or nothing for a law without a fit.
std::optional<double> fitted_fraction(const Summary& summary, std::size_t n);

// "0.31 (H) / 0.30 (Britton)": a statistics law's two fractions.
std::string statistics_fractions(const LawStatistics& law);

}  // namespace velsa
