// The twin model: the laws that together explain the data, chosen by forward selection, and
// each law's verdict from its fit given the model's other laws.
//
// Fo2(h) = a Fc2(h) + sum over the model's laws k of b_k P_k(h), P_k the law's partner term
// (0 where it has no partner), fitted by weighted least squares; law k's twin fraction is
// b_k / (a + sum of b). A weak law can echo a real one (its partners lie near the real
// law's), and on its own it then looks significant; given the real law it falls to nothing.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "analysis/twin_fit.hpp"
#include "reflections/fcf_rows.hpp"

namespace velsa {

enum class Verdict {
  Twin,             // in the model
  Possible,         // positive, but short of a criterion for the model
  NotSignificant,   // no more than chance
  Rejected,         // makes the fit worse, or its fraction is significantly negative
  Untestable,       // too few overlapped partners to tell
  ModelSymmetry,    // the model gives the partners the reflections' own Fc2
  CrystalSymmetry,  // an element of the Laue group
};

std::string_view verdict_text(Verdict verdict);

// The thresholds, stated in the README.
struct ModelThresholds {
  double min_fraction = 0.02;          // twin fraction of a law in the model
  double min_significance = 5.0;       // fraction over its standard uncertainty
  double min_r1_gain = 0.005;          // R1 over the rows the law overlaps
  long min_overlapped = 100;           // rows with a partner
  double hamilton_level = 0.005;       // divided by the radii and matrices tried
  double possible_significance = 3.0;  // "possible" below the model's criteria
  long testable_overlapped = 10;       // fewer partners: untestable
  double negative_significance = 3.0;  // a fraction this many su below 0: rejected
};

// What the model knows of a law: its partner term, or none for a law that cannot enter it
// (`fixed` says why), and how many fits it was chosen from (radii times matrices).
struct ModelLaw {
  const PartnerTerm* term = nullptr;
  Verdict fixed = Verdict::CrystalSymmetry;
  int tries = 1;
};

// A law's fit given the model's other laws.
struct LawJudgement {
  Verdict verdict = Verdict::CrystalSymmetry;
  bool fitted = false;  // false: no fit (symmetry, or the fit is singular)
  double twin_fraction = 0.0, twin_fraction_su = 0.0;
  double r1_without = 0.0, r1_with = 0.0;  // all rows, the other laws without and with it
  double r1_overlapped_without = 0.0, r1_overlapped_with = 0.0;  // over the rows it overlaps
  double r_ratio = 0.0, critical_ratio = 0.0;                    // Hamilton's test
};

struct TwinModel {
  std::vector<std::size_t> laws;  // indices of the laws, in the order they were added
  std::vector<double> fractions, fraction_sus;
  double r1_without = 0.0, r1_with = 0.0;  // no law, every law of the model
  double single_scale = 0.0;               // a of the fit without a law
  std::vector<float> with_model;           // each row's Fo2 as the model's laws explain it
};

struct ModelResult {
  TwinModel model;
  std::vector<LawJudgement> judgements;  // one per law
};

ModelResult judge_laws(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights,
                       const std::vector<ModelLaw>& laws, const ModelThresholds& thresholds = {});

}  // namespace velsa
