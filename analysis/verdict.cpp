// Drawing the overall verdict.
#include "analysis/verdict.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velsa {
namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string shown = text;
  if (shown.starts_with('-') && shown.find_first_not_of("0.", 1) == std::string::npos) {
    shown.erase(0, 1);  // no minus sign on a value that rounds to zero
  }
  return shown;
}

std::vector<std::size_t> with_verdict(const std::vector<LawJudgement>& judgements,
                                      Verdict verdict) {
  std::vector<std::size_t> found;
  for (std::size_t n = 0; n < judgements.size(); ++n) {
    if (judgements[n].verdict == verdict) found.push_back(n);
  }
  return found;
}

// Fills in what the refinement needs for the model's laws.
void advise(Conclusion& conclusion, const LaueGroup& laue, const std::vector<DistinctLaw>& laws,
            const TwinModel& model) {
  std::vector<IdealLaw> matrices;
  for (std::size_t n : model.laws) {
    if (!laws[n].ideal || !laws[n].ideal->integral()) break;
    matrices.push_back(*laws[n].ideal);
  }
  if (matrices.size() == model.laws.size()) {
    conclusion.instruction = cyclic_twin(laue, matrices, model.fractions);
  }
  if (conclusion.instruction) {
    conclusion.basf = conclusion.instruction->fractions;
  } else {
    conclusion.hklf5_required = true;
    conclusion.basf = model.fractions;
  }
}

}  // namespace

std::string with_su(double value, double su) {
  const long units = std::max(1L, std::lround(su * 1000.0));
  return fixed(value, 3) + "(" + std::to_string(units) + ")";
}

std::string law_list(const std::vector<std::size_t>& indices) {
  std::string text = indices.size() == 1 ? "law " : "laws ";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) text += i + 1 == indices.size() ? " and " : ", ";
    text += std::to_string(indices[i] + 1);
  }
  return text;
}

Conclusion conclude(const FcfTally& tally, const TestScores& scores, const LaueGroup& laue,
                    const std::vector<DistinctLaw>& laws, const std::vector<LawFit>& fits,
                    const std::vector<LawJudgement>& judgements, const TwinModel& model) {
  Conclusion conclusion;
  conclusion.strong_outliers = tally.filled_slots > 0 && scores[0] > kStrongOutlier;
  if (!model.laws.empty()) advise(conclusion, laue, laws, model);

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
                        fractions + ", R1 " + fixed(model.r1_without, 4) + " -> " +
                        fixed(model.r1_with, 4);
    return conclusion;
  }
  const std::vector<std::size_t> possible = with_verdict(judgements, Verdict::Possible);
  if (!possible.empty()) {
    conclusion.verdict = "inconclusive";
    conclusion.reason = law_list(possible) + (possible.size() == 1 ? " is" : " are") +
                        " possible, positive but short of the criteria for a twin";
    return conclusion;
  }
  const std::vector<std::size_t> untestable = with_verdict(judgements, Verdict::Untestable);
  const std::vector<std::size_t> symmetric = with_verdict(judgements, Verdict::ModelSymmetry);
  const long tested = static_cast<long>(with_verdict(judgements, Verdict::NotSignificant).size() +
                                        with_verdict(judgements, Verdict::Rejected).size());
  if (!untestable.empty() && tested == 0 && symmetric.empty()) {
    conclusion.verdict = "inconclusive";
    conclusion.reason = "no law could be tested: each has fewer than 10 overlapped partners";
    return conclusion;
  }
  conclusion.verdict = "not twinned";
  if (laws.empty()) {
    conclusion.reason = "no candidate below the figure-of-merit limit";
  } else if (tested == 0 && untestable.empty() && symmetric.empty()) {
    conclusion.reason = "every candidate is the crystal's own symmetry";
  } else if (tested == 0 && untestable.empty()) {
    const bool observed = std::any_of(symmetric.begin(), symmetric.end(),
                                      [&](std::size_t n) { return fits[n].observed_symmetry; });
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
