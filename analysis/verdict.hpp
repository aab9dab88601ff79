// The overall verdict: is the crystal twinned, why the summary says so, and what the
// refinement needs (one TWIN and BASF line, or an HKLF 5 file).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/laws.hpp"
#include "analysis/twin_instruction.hpp"
#include "analysis/twin_model.hpp"
#include "reflections/readfcf.hpp"
#include "reflections/test_set.hpp"

namespace velsa {

// Fewer scored rows or filled test slots than this and the data cannot decide.
inline constexpr long kRowsToJudge = 30;
// A test reflection scoring above this, (F2obs - F2calc) / sigma, is a strong outlier.
inline constexpr float kStrongOutlier = 10.0f;

// Said beside the verdict when no test reflection is a strong outlier.
inline constexpr const char* kNoStrongOutliers =
    "no strong outliers: no test reflection has (F2obs − F2calc)/sigma above 10";

struct Conclusion {
  std::string verdict;  // "twinned", "not twinned" or "inconclusive"
  std::string reason;
  bool strong_outliers = false;
  std::optional<TwinInstruction> instruction;  // the model as one TWIN line
  bool hklf5_required = false;                 // the model needs an HKLF 5 file
  std::vector<double> basf;                    // the model's BASF values
};

// `laws`, `judgements` and the model's indices in the order the summary numbers the laws.
Conclusion conclude(const FcfTally& tally, const TestScores& scores, const LaueGroup& laue,
                    const std::vector<DistinctLaw>& laws, const std::vector<LawFit>& fits,
                    const std::vector<LawJudgement>& judgements, const TwinModel& model);

// "0.199(2)": three decimals and the standard uncertainty in units of the last, at least 1.
std::string with_su(double value, double su);

// "law 3", "laws 1 and 2", "laws 1, 2 and 5": 1-based numbers of the given indices.
std::string law_list(const std::vector<std::size_t>& indices);

}  // namespace velsa
