// What a command-line run found, for the summary, the JSON, the picture and the HKLF 5 file:
// what was read, the settings, one record per distinct law (its candidates and ideal form, its
// fit alone and its verdict beside the model), the twin model and the conclusion.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analysis/handover.hpp"
#include "analysis/run_settings.hpp"
#include "analysis/twin_model.hpp"
#include "analysis/verdict.hpp"
#include "driver/run.hpp"
#include "fit/law_fit.hpp"
#include "fit/reflection_table.hpp"
#include "laws/distinct_laws.hpp"
#include "laws/symmetry.hpp"
#include "input/computed_list.hpp"
#include "stats/intensity_statistics.hpp"

namespace velsa {

// One distinct law.
struct LawRecord {
  DistinctLaw law;         // its candidates, the best of them, its ideal form
  LawFit fit;              // alone, at its best radius and matrix (none for crystal symmetry)
  LawJudgement judgement;  // given the model's other laws
  // The same operation among the intensity statistics' laws of the lattice (modulo the Laue
  // group), when it is one of them.
  std::optional<std::size_t> statistics_law;
};

// Measured data read without a model, as the summary reports them.
struct MeasuredReport {
  std::string crystal_source;  // where the cell and symmetry came from: "x.ins", "x.mtz"
  std::string data_source;     // "x.hkl (HKLF 4)", "x.mtz (MTZ IMEAN with SIGIMEAN)"
  std::size_t operations = 0;  // of the space group
  double wavelength = 0.0;
  long observations = 0;  // read
  long reflections = 0;   // after merging in the Laue group
  long absent = 0, cut = 0, no_sigma = 0, other_domains = 0;
  std::vector<std::string> notes;  // what the reader chose or mended
  // The equivalents merged disagree far beyond their sigmas (equivalents_disagreement): why,
  // naming the group and the figure; the statistics then judge nothing. Empty otherwise.
  std::string equivalents_disagree;
};

struct Summary {
  // What was read.
  std::string file;         // the reflection file as named
  std::string embedded_in;  // where in a CIF the list stood ("data block I, _item"), or empty
  std::optional<ModelReport> model_report;  // when Fc2 were computed from a model
  FcfTally tally;
  // The search.
  RunSettings settings;
  std::vector<double> overlap_radii;  // the radii each law's fit chose from
  std::array<float, 6> cell{};
  Mat3 recip_metric{};
  TestScores test_score{};
  std::vector<std::array<float, 3>> test_hkl;  // the filled test slots
  CandidateLog candidates;
  std::vector<AxisMerit> merits;  // every candidate tried, when the picture is drawn
  // The median figure of merit of random test sets in this cell (scoring/chance.hpp), when the
  // search reported candidates: a candidate near it shows nothing that any direction would not.
  std::optional<float> chance_fom;
  // The analysis.
  LaueGroup laue;
  std::optional<ReflectionTable> table;  // the scored rows, when a law or the picture needs them
  std::vector<std::uint32_t> test_rows;  // the test reflections' rows in the table, in order
  std::vector<LawRecord> laws;           // in the order shown, numbered from 1
  TwinModel model;                       // its laws by their index in `laws`
  Handover handover;                     // what the refinement gets, and its fit
  Conclusion conclusion;
  // The model-free analysis of the measured data (the list's Fo2 when there is a model), and
  // for data without a model what was read: then there is no search, no law and no model.
  std::optional<IntensityStatistics> statistics;
  // Their input (the merged data, cell and point group), for the statistics of each model
  // law over the pairs its fit overlaps.
  std::optional<StatisticsInput> statistics_input;
  std::optional<MeasuredReport> measured;
  bool data_only() const { return measured.has_value(); }

  const ReportedCandidate& best(std::size_t n) const { return candidates[laws[n].law.best]; }
  // The member of law `n` with the simplest axis (the smallest largest index, then the
  // smallest sum of indices, a direct axis before a reciprocal one, then the lower figure of
  // merit): the one that names the law everywhere.
  const ReportedCandidate& named(std::size_t n) const;
  // The matrix of law `n` that its fit kept: the ideal one or the listed one.
  Mat3 fitted_matrix(std::size_t n) const;
};

}  // namespace velsa
