// The verdict's rules in one place: the thresholds, when a law joins the twin model, each law's
// verdict, and the overall conclusion (is the crystal twinned, why, and what the refinement
// needs: one TWIN and BASF line, or an HKLF 5 file). The README states every threshold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "laws/twin_instruction.hpp"
#include "input/computed_list.hpp"
#include "reflections/readfcf.hpp"

namespace velsa {

struct Summary;

enum class Verdict {
  Twin,             // in the model
  Possible,         // positive, but short of a criterion for the model
  NotSignificant,   // no more than chance
  Rejected,         // makes the fit worse, or its fraction is significantly negative
  Untestable,       // too few overlapped partners to tell
  NotFitted,        // beyond the laws the run fits (laws_fitted)
  ModelSymmetry,    // the model gives the partners the reflections' own Fc2
  CrystalSymmetry,  // an element of the Laue group
};

std::string_view verdict_text(Verdict verdict);

// When a law joins the twin model, and when it is at least possible.
struct ModelThresholds {
  double min_fraction = 0.02;          // twin fraction of a law in the model
  double min_significance = 5.0;       // fraction over its standard uncertainty
  double min_r1_gain = 0.005;          // R1 over the rows the law overlaps
  long min_overlapped = 100;           // rows with a partner
  double hamilton_level = 0.005;       // divided by the radii and matrices tried
  double possible_significance = 3.0;  // "possible" below the model's criteria
  long testable_overlapped = 10;       // fewer partners: untestable
  double negative_significance = 3.0;  // a fraction this many su below 0: rejected
  // The test reflections' mean score with a law in the model, as a share of their mean score
  // without it: a law that explains the outliers lowers it at least this far...
  double score_share = 0.85;
  // ... unless their mean score is below this already: nothing is left to explain.
  double explained_score = 3.0;
  // A law whose partners are a model law's on more than this share of its overlapped
  // reflections is that law's operation again.
  double same_operation_share = 0.5;
};

// Fewer scored rows or filled test slots than this and the data cannot decide.
inline constexpr long kRowsToJudge = 30;
// Whether the rows can decide anything: at least kRowsToJudge scored rows and filled slots.
bool enough_to_judge(const FcfTally& tally);

// Each twin law is fitted over every row, alone at each radius and beside the model's laws,
// so the analysis takes about as long as the number of laws times the number of rows. In a
// large cell, whose nodes lie close together, nearly every direction passes the figure-of-merit
// limit and thousands of laws are found (a protein's cell of 100 A gives 5 700, nearly all at
// the level of chance; fitted over 5 x 10^5 rows they take minutes). The laws of lowest figure
// of merit are fitted, as many as kLawRowsFitted laws times rows allow and never fewer than
// kFewestLawsFitted (laws of one ideal form merged first); the rest are listed as not fitted,
// and "not twinned" names them (docs/method.md).
inline constexpr double kLawRowsFitted = 5e7;
inline constexpr std::size_t kFewestLawsFitted = 100;
std::size_t laws_fitted(std::size_t rows);
// The twin laws of the summary that were fitted.
long fitted_twin_laws(const Summary& summary);

// A test reflection scoring above this, (F2obs - F2calc) / sigma, is a strong outlier.
inline constexpr float kStrongOutlier = 10.0f;
// Said beside the verdict when no test reflection is a strong outlier.
inline constexpr const char* kNoStrongOutliers =
    "no strong outliers: no test reflection has (F2obs − F2calc)/sigma above 10";

// A law's fit given the model's other laws.
struct LawJudgement {
  Verdict verdict = Verdict::CrystalSymmetry;
  bool fitted = false;  // false: no fit (symmetry, or the fit is singular)
  double twin_fraction = 0.0, twin_fraction_su = 0.0;
  double r1_without = 0.0, r1_with = 0.0;  // all rows, the other laws without and with it
  double r1_overlapped_without = 0.0, r1_overlapped_with = 0.0;  // over the rows it overlaps
  double r_ratio = 0.0, critical_ratio = 0.0;                    // Hamilton's test
  long overlapped = 0;                                           // reflections with a partner
  // The test reflections' mean (F2obs - model) / sigma, the other laws without and with it.
  double test_score_without = 0.0, test_score_with = 0.0;
  // The model law whose operation this is again (its index among the laws), or -1; the share
  // of this law's overlapped reflections on which their partners agree.
  long repeats = -1;
  double repeat_share = 0.0;
};

// Hamilton's test (Hamilton 1965, Acta Cryst. 18, 502-510): the critical ratio of weighted R
// factors for one more parameter in a fit
// with `freedom` degrees of freedom, at the level divided by the `tries` (radii times
// matrices) the law was chosen from.
double critical_ratio(double freedom, int tries, const ModelThresholds& thresholds);

// What the normal equations alone tell of a law tried beside the model (its fraction, the
// ratio of weighted R factors and its critical value): a law short of these cannot join.
bool may_join_model(long overlapped, double fraction, double r_ratio, double critical_ratio,
                    const ModelThresholds& thresholds);

// Whether a law lowers the test reflections' mean score as a law that explains them does.
bool explains_outliers(const LawJudgement& judgement, const ModelThresholds& thresholds);

// Whether a law, judged beside the model's laws, joins the model.
bool enters_model(const LawJudgement& judgement, long overlapped,
                  const ModelThresholds& thresholds);

// The verdict of a testable law outside the model, from its fit beside the model.
Verdict verdict_outside_model(const LawJudgement& judgement, const ModelThresholds& thresholds);

// When the model a list was computed from does not describe its data, no verdict goes further
// than "inconclusive". Calibrated in docs/method.md.
struct ModelFitThresholds {
  // R1 of the model at or above this share of the level of random data (Wilson 1950, Acta
  // Cryst. 3, 397-398): random data against the model, scaled as VELSA scales them, reach 0.88
  // of it; a 50 % twin refined as a single crystal 0.51.
  double random_share = 0.8;
  // The least-squares scale more than this factor from the robust one (ModelReport), with a
  // handful of rows carrying it.
  double scale_factor = 2.0;
  // The lowest R1 VELSA reaches (the twin model's, where one formed) above both this multiple
  // of the R1 the refinement reported and the reported one plus `reported_margin`: VELSA did
  // not read the model as it was refined (docs/method.md).
  double reported_factor = 2.0;
  double reported_margin = 0.05;
};

// Why the model does not describe its data (the R1 at the random level, a scale that rests on a
// handful of rows, sites the model lacks, an R1 far above the one the refinement reported),
// with the figures; empty when it does. `twin_model_r1`: the R1 a twin model fitted to the
// same rows reaches, when one formed. A twin model that brings R1 down to the refinement's own
// shows the model was read right: the R1 rules take the lower of the two, and the rule on the
// reported R1 then holds also where the refinement had its twin model (TWIN and BASF).
std::string model_misfit(const ModelReport& report,
                         std::optional<double> twin_model_r1 = std::nullopt,
                         const ModelFitThresholds& thresholds = {});

// What the run concludes of the crystal.
enum class Outcome {
  Twinned,
  PerfectTwin,     // data alone: a law's pairs equal and the L-test abnormal
  HigherSymmetry,  // data alone: a law's pairs equal and the L-test normal
  NotTwinned,
  Inconclusive,
};

// "twinned", "a perfect twin", "higher symmetry", "not twinned", "inconclusive".
std::string_view outcome_text(Outcome outcome);

// When the model's fit and the intensity statistics disagree on a law's fraction.
struct EvidenceThresholds {
  // The fraction the statistics measure and the one the twin model predicts for them differ by
  // more than this, and by more than `significance` standard uncertainties of the two
  // together: they disagree.
  double fraction_difference = 0.10;
  double significance = 3.0;
};

struct Conclusion {
  Outcome outcome = Outcome::Inconclusive;
  std::string reason;
  bool strong_outliers = false;
  std::optional<TwinInstruction> instruction;  // the model as one TWIN line
  bool hklf5_required = false;                 // the model needs an HKLF 5 file
  // The model the list was computed from does not describe its data, or the data are not
  // intensities (the intensity statistics' not_intensities): why (the verdict's reason). No
  // TWIN, BASF or HKLF 5 file is then handed over, neither for a twin model nor for any law.
  // Empty otherwise.
  std::string withheld;
  // The data are not intensities (amplitudes given as intensities, say): the reason and
  // `withheld` say why.
  bool not_intensities = false;
  std::vector<double> basf;  // the model's BASF values
  // With a model and measured data: which line of evidence decided (the model's fit, the
  // intensity statistics, or both), and where the two disagree, each law's disagreement.
  std::string decided_by;
  std::vector<std::string> disagreements;
};

// The run's conclusion, decided here and nowhere else: for data without a model from the
// intensity statistics; with a model from the laws in the summary's order and its twin model,
// weighed against the intensity statistics (each law of the summary mapped onto the
// statistics' laws beforehand, analysis/model_free.hpp).
Conclusion decide(const Summary& summary, const EvidenceThresholds& thresholds = {});

// Why law `n` of the summary has its verdict, with the figures of the criterion that decided:
// "71 reflections overlap; a twin needs 100".
std::string verdict_reason(const Summary& summary, std::size_t n,
                           const ModelThresholds& thresholds = {});

// Law `n` of the summary as the summary, the JSON and the picture name it: its element and its
// simplest axis, a reciprocal one starred: "twofold about [1 0 0]", "mirror normal to
// [0 0 1]*", "threefold roto-inversion about [1 1 1]", "37.0 degree rotation about [1 0 0]".
std::string law_name(const Summary& summary, std::size_t n);

// The element tested, in the plural: "180.0 degree rotations", "120.0 degree roto-inversions".
std::string element_tested(float angle_deg, int sense);

// "0.199(2)": three decimals and the standard uncertainty in units of the last, at least 1.
std::string with_su(double value, double su);

// "law 3", "laws 1 and 2", "laws 1, 2 and 5": 1-based numbers of the given indices.
std::string law_list(const std::vector<std::size_t>& indices);

}  // namespace velsa
