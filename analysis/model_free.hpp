// The model-free intensity statistics in the analysis: on measured data alone (a summary of
// their own, with no search, no law fitted and no model), and beside a model's fit (each law's
// model-free figures beside its fitted fraction, for the verdict to weigh).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analysis/summary.hpp"
#include "input/measured_data.hpp"
#include "text/messages.hpp"

namespace velsa {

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
                                                   const std::string& file, Messages& messages,
                                                   StatisticsInput* kept = nullptr);

// Maps each law of the summary onto the statistics' laws (LawRecord::statistics_law: by
// matrix, modulo the Laue group).
void map_statistics_laws(Summary& summary);

// The model-free figures beside one law of the twin model, for the verdict to weigh.
struct LawEvidence {
  std::size_t law = 0;  // its index among the summary's laws
  // The same operation among the statistics' laws; none: no law of the lattice within the
  // obliquity limit, which alone the statistics test.
  std::optional<std::size_t> statistics_law;
  bool judged = false;     // the statistics have pairs enough of it to judge
  double observed = 0.0;   // the fraction the statistics measure (the H-test's)
  double predicted = 0.0;  // what the twin model predicts they measure
  double su = 0.0;         // of the difference: the two uncertainties together
  std::string disagreement;  // the figures, said as a disagreement is said
};

// Each law of the twin model beside its model-free figures, in the model's order.
std::vector<LawEvidence> model_law_evidence(const Summary& summary);

// The H-test's fraction that the twin model's domains predict for statistics law `s` over all
// its pairs, or nothing when the model's domains are no operations of the lattice's laws.
std::optional<double> predicted_statistics_fraction(const Summary& summary, std::size_t s);

// The fitted fraction of law `n` of the summary, as the table shows it (beside the model's
// other laws when it was fitted so, else alone), or nothing for a law without a fit.
std::optional<double> fitted_fraction(const Summary& summary, std::size_t n);

// "0.31 (H) / 0.30 (Britton)": a statistics law's two fractions.
std::string statistics_fractions(const LawStatistics& law);

}  // namespace velsa
