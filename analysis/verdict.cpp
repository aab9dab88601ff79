// The verdict's rules.
#include "analysis/verdict.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/summary.hpp"
#include "fit/significance.hpp"
#include "text/numbers.hpp"

namespace velsa {

std::string_view verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::Twin:
      return "twin";
    case Verdict::Possible:
      return "possible";
    case Verdict::NotSignificant:
      return "not significant";
    case Verdict::Rejected:
      return "rejected";
    case Verdict::Untestable:
      return "untestable";
    case Verdict::ModelSymmetry:
      return "model symmetry";
    case Verdict::CrystalSymmetry:
      return "crystal symmetry";
  }
  return "";
}

bool enough_to_judge(const FcfTally& tally) {
  return tally.rows_scored >= kRowsToJudge && tally.filled_slots >= kRowsToJudge;
}

double critical_ratio(double freedom, int tries, const ModelThresholds& thresholds) {
  if (!(freedom > 0.0)) return HUGE_VAL;
  return hamilton_critical_ratio(freedom, thresholds.hamilton_level / std::max(tries, 1));
}

bool may_join_model(long overlapped, double fraction, double r_ratio, double critical,
                    const ModelThresholds& t) {
  return overlapped >= t.min_overlapped && fraction >= t.min_fraction && r_ratio > critical;
}

bool enters_model(const LawJudgement& j, long overlapped, const ModelThresholds& t) {
  const double su = j.twin_fraction_su;
  return j.fitted && overlapped >= t.min_overlapped && j.twin_fraction >= t.min_fraction &&
         su > 0.0 && j.twin_fraction / su >= t.min_significance &&
         j.r1_overlapped_without - j.r1_overlapped_with >= t.min_r1_gain &&
         j.r_ratio > j.critical_ratio;
}

Verdict verdict_outside_model(const LawJudgement& j, const ModelThresholds& t) {
  // No fit beside the model: its partner term repeats the model's, it adds nothing.
  if (!j.fitted) return Verdict::NotSignificant;
  const double su = j.twin_fraction_su;
  if ((su > 0.0 && j.twin_fraction < -t.negative_significance * su) ||
      j.r1_overlapped_with - j.r1_overlapped_without >= t.min_r1_gain) {
    return Verdict::Rejected;
  }
  if (j.twin_fraction >= t.min_fraction && su > 0.0 &&
      j.twin_fraction / su >= t.possible_significance) {
    return Verdict::Possible;
  }
  return Verdict::NotSignificant;
}

std::string with_su(double value, double su) {
  const long units = std::max(1L, std::lround(su * 1000.0));
  return decimal_text(value, 3) + "(" + std::to_string(units) + ")";
}

std::string law_list(const std::vector<std::size_t>& indices) {
  std::string text = indices.size() == 1 ? "law " : "laws ";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) text += i + 1 == indices.size() ? " and " : ", ";
    text += std::to_string(indices[i] + 1);
  }
  return text;
}

namespace {

std::vector<std::size_t> with_verdict(const Summary& summary, Verdict verdict) {
  std::vector<std::size_t> found;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    if (summary.laws[n].judgement.verdict == verdict) found.push_back(n);
  }
  return found;
}

// Fills in what the refinement needs for the model's laws.
void advise(Conclusion& conclusion, const Summary& summary) {
  const TwinModel& model = summary.model;
  std::vector<IdealLaw> matrices;
  for (std::size_t n : model.laws) {
    const std::optional<IdealLaw>& ideal = summary.laws[n].law.ideal;
    if (!ideal || !ideal->integral()) break;
    matrices.push_back(*ideal);
  }
  if (matrices.size() == model.laws.size()) {
    conclusion.instruction = cyclic_twin(summary.laue, matrices, model.fractions);
  }
  if (conclusion.instruction) {
    conclusion.basf = conclusion.instruction->fractions;
  } else {
    conclusion.hklf5_required = true;
    conclusion.basf = model.fractions;
  }
}

}  // namespace

Conclusion conclude(const Summary& summary) {
  const FcfTally& tally = summary.tally;
  const TwinModel& model = summary.model;
  Conclusion conclusion;
  conclusion.strong_outliers = tally.filled_slots > 0 && summary.test_score[0] > kStrongOutlier;
  if (!model.laws.empty()) advise(conclusion, summary);

  if (tally.rows_scored < kRowsToJudge) {
    conclusion.verdict = "inconclusive";
    conclusion.reason = "only " + std::to_string(tally.rows_scored) + " scored rows: at least " +
                        std::to_string(kRowsToJudge) + " are needed to judge";
    return conclusion;
  }
  if (tally.filled_slots < kRowsToJudge) {
    conclusion.verdict = "inconclusive";
    conclusion.reason = "only " + std::to_string(tally.filled_slots) + " of the " +
                        std::to_string(kRowsToJudge) + " test slots filled";
    return conclusion;
  }
  if (!model.laws.empty()) {
    conclusion.verdict = "twinned";
    std::string fractions;
    for (std::size_t k = 0; k < model.laws.size(); ++k) {
      if (k > 0) fractions += ", ";
      fractions += with_su(model.fractions[k], model.fraction_sus[k]);
    }
    conclusion.reason = law_list(model.laws) + (model.laws.size() == 1 ? " explains" : " explain") +
                        " the outliers: twin fraction" + (model.laws.size() == 1 ? " " : "s ") +
                        fractions + ", R1 " + decimal_text(model.r1_without, 4) + " -> " +
                        decimal_text(model.r1_with, 4);
    return conclusion;
  }
  const std::vector<std::size_t> possible = with_verdict(summary, Verdict::Possible);
  if (!possible.empty()) {
    conclusion.verdict = "inconclusive";
    conclusion.reason = law_list(possible) + (possible.size() == 1 ? " is" : " are") +
                        " possible, positive but short of the criteria for a twin";
    return conclusion;
  }
  const std::vector<std::size_t> untestable = with_verdict(summary, Verdict::Untestable);
  const std::vector<std::size_t> symmetric = with_verdict(summary, Verdict::ModelSymmetry);
  const long tested = static_cast<long>(with_verdict(summary, Verdict::NotSignificant).size() +
                                        with_verdict(summary, Verdict::Rejected).size());
  if (!untestable.empty() && tested == 0 && symmetric.empty()) {
    conclusion.verdict = "inconclusive";
    conclusion.reason = "no law could be tested: each has fewer than 10 overlapped partners";
    return conclusion;
  }
  conclusion.verdict = "not twinned";
  if (summary.laws.empty()) {
    conclusion.reason = "no candidate below the figure-of-merit limit";
  } else if (tested == 0 && untestable.empty() && symmetric.empty()) {
    conclusion.reason = "every candidate is the crystal's own symmetry";
  } else if (tested == 0 && untestable.empty()) {
    const bool observed = std::any_of(symmetric.begin(), symmetric.end(), [&](std::size_t n) {
      return summary.laws[n].fit.observed_symmetry;
    });
    conclusion.reason = "the laws found are symmetry of the model, not twin laws" +
                        std::string(observed ? "; the observed Fo2 share it: the space group "
                                               "is probably too low"
                                             : "");
  } else {
    conclusion.reason = "no law meets the criteria for a twin";
  }
  return conclusion;
}

}  // namespace velsa
