// The twin model: the laws that together explain the data, chosen by forward selection, and
// each law's fit given the model's other laws. A weak law can echo a real one (its partners
// lie near the real law's), and on its own it then looks significant; given the real law it
// falls to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/verdict.hpp"
#include "fit/law_fit.hpp"
#include "reflections/fcf_rows.hpp"
#include "text/progress.hpp"

namespace velsa {

// What the model knows of a law: its partner term, or none for a law that cannot enter it
// (`fixed` says why), and how many fits it was chosen from (radii times matrices).
struct ModelLaw {
  const PartnerTerm* term = nullptr;
  Verdict fixed = Verdict::CrystalSymmetry;
  int tries = 1;
};

struct TwinModel {
  std::vector<std::size_t> laws;  // indices of the laws, in the order they were added
  std::vector<double> fractions, fraction_sus;
  double r1_without = 0.0, r1_with = 0.0;  // no law, every law of the model
  double single_scale = 0.0;               // a of the fit without a law
  std::vector<float> with_model;           // each row's Fo2 as the model's laws explain it
  // The test reflections' mean (F2obs - model) / sigma against the single crystal and against
  // the twin model.
  double test_score_single = 0.0, test_score_twinned = 0.0;
};

struct ModelResult {
  TwinModel model;
  std::vector<LawJudgement> judgements;  // one per law
};

// `test` are the rows of the test reflections, in increasing order. Each law judged adds one
// to `progress` (may be null).
ModelResult judge_laws(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights,
                       const std::vector<ModelLaw>& laws,
                       const std::vector<std::uint32_t>& test = {},
                       const ModelThresholds& thresholds = {}, Progress* progress = nullptr);

}  // namespace velsa
