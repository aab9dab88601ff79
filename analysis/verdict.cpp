// The verdict's rules.
#include "analysis/verdict.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/model_free.hpp"
#include "analysis/summary.hpp"
#include "fit/significance.hpp"
#include "text/numbers.hpp"

namespace velsa {

std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Twinned:
      return "twinned";
    case Outcome::PerfectTwin:
      return "a perfect twin";
    case Outcome::HigherSymmetry:
      return "higher symmetry";
    case Outcome::NotTwinned:
      return "not twinned";
    case Outcome::Inconclusive:
      return "inconclusive";
  }
  return "";
}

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
    case Verdict::NotFitted:
      return "not fitted";
    case Verdict::ModelSymmetry:
      return "model symmetry";
    case Verdict::CrystalSymmetry:
      return "crystal symmetry";
  }
  return "";
}

// Both counts must reach the limit. conclude tests them one at a time, so that its reason can name
// the one that fell short.
bool enough_to_judge(const FcfTally& tally) {
  return tally.rows_scored >= kRowsToJudge && tally.filled_slots >= kRowsToJudge;
}

long fitted_twin_laws(const Summary& summary) {
  return std::count_if(summary.laws.begin(), summary.laws.end(), [](const LawRecord& law) {
    return !law.law.crystal_symmetry && law.judgement.verdict != Verdict::NotFitted;
  });
}

std::size_t laws_fitted(std::size_t rows) {
  const double allowed = kLawRowsFitted / static_cast<double>(std::max<std::size_t>(rows, 1));
  return std::max(kFewestLawsFitted, static_cast<std::size_t>(allowed));
}

// A law that was the best of several fits has had several chances to look significant, so the
// level is divided by their number: a level of 0.01 over 4 tries becomes 0.0025. Without degrees
// of freedom the critical ratio is infinite, and no finite ratio can exceed it.
double critical_ratio(double freedom, int tries, const ModelThresholds& thresholds) {
  if (!(freedom > 0.0)) return HUGE_VAL;
  return hamilton_critical_ratio(freedom, thresholds.hamilton_level / std::max(tries, 1));
}

// The criteria that a fit without uncertainties can already answer. enters_model tests them again
// and adds those that need the full fit, so a limit loosened only there would still be held back
// here.
bool may_join_model(long overlapped, double fraction, double r_ratio, double critical,
                    const ModelThresholds& t) {
  return overlapped >= t.min_overlapped && fraction >= t.min_fraction && r_ratio > critical;
}

// Either the test reflections scored low before the law was added, leaving nothing to explain, or
// the law brings their score down to the given share. With a share of 0.5, a fall from 10 to 4
// passes and one from 10 to 6 does not.
bool explains_outliers(const LawJudgement& j, const ModelThresholds& t) {
  return j.test_score_without < t.explained_score ||
         j.test_score_with <= t.score_share * j.test_score_without;
}

// Every criterion has to hold, and su > 0 is tested before the division by it. short_of_model goes
// through the same criteria in the same order to say which one failed, so a change here needs its
// counterpart there.
bool enters_model(const LawJudgement& j, long overlapped, const ModelThresholds& t) {
  const double su = j.twin_fraction_su;
  return j.fitted && overlapped >= t.min_overlapped && j.twin_fraction >= t.min_fraction &&
         su > 0.0 && j.twin_fraction / su >= t.min_significance &&
         j.r1_overlapped_without - j.r1_overlapped_with >= t.min_r1_gain &&
         j.r_ratio > j.critical_ratio && explains_outliers(j, t);
}

// Rejection is decided before possibility: a law with a clearly positive fraction is still
// rejected if it raises R1 over its overlapped reflections by min_r1_gain or more. An uncertainty
// of 0 rules out Possible, since the fraction then has no measurable distance from zero.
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

// The uncertainty is given in units of the third decimal: 0.121 with 0.017 becomes 0.121(17). It
// is at least 1, so 0.0002 shows as (1) rather than (0).
std::string with_su(double value, double su) {
  const long units = std::max(1L, std::lround(su * 1000.0));
  return decimal_text(value, 3) + "(" + std::to_string(units) + ")";
}

// Indices count from 0 and the text from 1: {0, 2, 4} gives "laws 1, 3 and 5", and {1} gives "law
// 2".
std::string law_list(const std::vector<std::size_t>& indices) {
  std::string text = indices.size() == 1 ? "law " : "laws ";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) text += i + 1 == indices.size() ? " and " : ", ";
    text += std::to_string(indices[i] + 1);
  }
  return text;
}

std::string law_name(const Summary& summary, std::size_t n) {
  const ReportedCandidate& named = summary.named(n);
  const float angle = summary.settings.angle_deg;
  const bool inversion = summary.settings.sense < 0;
  std::string element;
  const char* folds[] = {nullptr, nullptr, "twofold", "threefold", "fourfold", nullptr, "sixfold"};
  const long order = std::lround(360.0 / angle);
  // The range is tested before `order` indexes the table, which has no name for a fivefold axis.
  // The last test turns down angles that merely round to a whole order: 100 degrees gives 3.6,
  // which rounds to 4 but is 0.4 away, so it is named by its angle.
  const bool crystallographic = order >= 2 && order <= 6 && folds[order] != nullptr &&
                                std::fabs(360.0 / angle - static_cast<double>(order)) < 1e-4;
  // A twofold rotation followed by inversion is a reflection in the plane normal to the axis,
  // hence its own name.
  if (inversion && crystallographic && order == 2) {
    element = "mirror normal to";
  } else if (crystallographic) {
    element = std::string(folds[order]) + (inversion ? " roto-inversion about" : " about");
  } else {
    element = decimal_text(angle, 1) +
              (inversion ? " degree roto-inversion about" : " degree rotation about");
  }
  // Three ints of up to 11 characters, with brackets, spaces, star and terminator, take at most 39
  // bytes. The star follows the usual notation for directions of the reciprocal lattice.
  char axis[48];
  std::snprintf(axis, sizeof axis, "[%d %d %d]%s", static_cast<int>(named.axis(1)),
                static_cast<int>(named.axis(2)), static_cast<int>(named.axis(3)),
                named.axis_kind == AxisKind::Direct ? "" : "*");
  return element + " " + axis;
}

std::string element_tested(float angle_deg, int sense) {
  return decimal_text(angle_deg, 1) + " degree " + (sense > 0 ? "rotations" : "roto-inversions");
}

namespace {

// "0.121(17) is 7.1 s.u. from zero".
std::string fraction_from_zero(const LawJudgement& j) {
  return "fraction " + with_su(j.twin_fraction, j.twin_fraction_su) + " is " +
         decimal_text(j.twin_fraction_su > 0.0 ? j.twin_fraction / j.twin_fraction_su : 0.0, 1) +
         " s.u. from zero";
}

std::string over_overlapped(const LawJudgement& j) {
  return "R1 over its " + std::to_string(j.overlapped) + " overlapped reflections";
}

// The first criterion of the model that a law judged beside it fails.
std::string short_of_model(const LawJudgement& j, const ModelThresholds& t) {
  const double su = j.twin_fraction_su;
  if (j.overlapped < t.min_overlapped) {
    return "fraction " + with_su(j.twin_fraction, su) + "; " + std::to_string(j.overlapped) +
           " reflections overlap; a twin needs " + std::to_string(t.min_overlapped);
  }
  if (j.twin_fraction < t.min_fraction) {
    return "fraction " + with_su(j.twin_fraction, su) + "; a twin needs " +
           decimal_text(t.min_fraction, 2);
  }
  if (!(su > 0.0) || j.twin_fraction / su < t.min_significance) {
    return fraction_from_zero(j) + "; a twin needs " + decimal_text(t.min_significance, 0);
  }
  if (j.r1_overlapped_without - j.r1_overlapped_with < t.min_r1_gain) {
    return over_overlapped(j) + " goes from " + decimal_text(j.r1_overlapped_without, 4) + " to " +
           decimal_text(j.r1_overlapped_with, 4) + "; a twin lowers it by " +
           decimal_text(t.min_r1_gain, 3);
  }
  if (!(j.r_ratio > j.critical_ratio)) {
    return "Hamilton's test: the ratio of weighted R factors " + decimal_text(j.r_ratio, 4) +
           " is not above " + decimal_text(j.critical_ratio, 4);
  }
  if (!explains_outliers(j, t)) {
    return "it does not explain the outliers: the test reflections' mean score goes from " +
           decimal_text(j.test_score_without, 1) + " to " + decimal_text(j.test_score_with, 1) +
           "; a twin law lowers it to " + decimal_text(100.0 * t.score_share, 0) + " % or less";
  }
  return "short of the criteria when it was tried beside the model's laws";
}

std::vector<std::size_t> with_verdict(const Summary& summary, Verdict verdict) {
  std::vector<std::size_t> found;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    if (summary.laws[n].judgement.verdict == verdict) found.push_back(n);
  }
  return found;
}

// Fills in what the refinement needs for the model's laws: the hand-over's form and fractions.
void advise(Conclusion& conclusion, const Summary& summary) {
  // Called only when the model has laws. If the hand-over has an instruction, its fractions are
  // used; otherwise an HKLF 5 file is needed, and the model's own fractions stand in when the
  // hand-over's fit did not succeed.
  conclusion.instruction = summary.handover.instruction;
  if (conclusion.instruction) {
    conclusion.basf = conclusion.instruction->fractions;
  } else {
    conclusion.hklf5_required = true;
    // One BASF for each component of the file, which may be more than one for a law.
    conclusion.basf =
        summary.handover.fit.ok ? summary.handover.fit.fractions : summary.model.fractions;
  }
}

}  // namespace

std::string verdict_reason(const Summary& summary, std::size_t n, const ModelThresholds& t) {
  const LawRecord& law = summary.laws[n];
  const LawJudgement& j = law.judgement;
  const double su = j.twin_fraction_su;
  switch (j.verdict) {
    case Verdict::CrystalSymmetry:
      return "an element of the crystal's Laue group";
    case Verdict::ModelSymmetry:
      return "each overlapped reflection's Fc2 equals its partner's: the model has this symmetry";
    case Verdict::Untestable:
      return std::to_string(law.fit.n_overlap) + " reflections overlap; a test needs " +
             std::to_string(t.testable_overlapped);
    case Verdict::NotFitted:
      return "beyond the " + std::to_string(fitted_twin_laws(summary)) +
             " twin laws fitted against " + std::to_string(summary.tally.rows_scored) +
             " rows, those whose best candidates have the lowest figures of merit";
    case Verdict::Twin:
      return "fraction " + with_su(j.twin_fraction, su) +
             "; the test reflections' mean score goes from " +
             decimal_text(j.test_score_without, 1) + " to " + decimal_text(j.test_score_with, 1);
    case Verdict::Possible:
      return short_of_model(j, t);
    case Verdict::Rejected:
      if (su > 0.0 && j.twin_fraction < -t.negative_significance * su) {
        return "fraction " + with_su(j.twin_fraction, su) + " is " +
               decimal_text(-j.twin_fraction / su, 1) + " s.u. below zero";
      }
      return over_overlapped(j) + " rises from " + decimal_text(j.r1_overlapped_without, 4) +
             " to " + decimal_text(j.r1_overlapped_with, 4);
    case Verdict::NotSignificant:
      if (j.repeats >= 0) {
        return "the same operation as law " + std::to_string(j.repeats + 1) +
               ": their partners agree on " + decimal_text(100.0 * j.repeat_share, 0) +
               " % of its overlapped reflections";
      }
      if (!j.fitted) return "its partner term repeats the model's: no fit beside it";
      if (j.twin_fraction < t.min_fraction) {
        return "fraction " + with_su(j.twin_fraction, su) + "; possible needs " +
               decimal_text(t.min_fraction, 2);
      }
      return fraction_from_zero(j) + "; possible needs " + decimal_text(t.possible_significance, 0);
  }
  return "";
}

std::string model_misfit(const ModelReport& report, std::optional<double> twin_model_r1,
                         const ModelFitThresholds& thresholds) {
  const std::string lead = "the model does not describe the data: ";
  const double ratio = report.robust_scale > 0.0 ? report.scale / report.robust_scale : 1.0;
  if (!report.scale_rows.empty() &&
      (ratio > thresholds.scale_factor || ratio < 1.0 / thresholds.scale_factor)) {
    std::string rows;
    for (const std::string& row : report.scale_rows) rows += (rows.empty() ? "" : "; ") + row;
    return lead + "its scale rests on " + std::to_string(report.scale_rows.size()) +
           (report.scale_rows.size() == 1 ? " row" : " rows") + " (" + rows + ") and is " +
           decimal_text(ratio, ratio < 10.0 ? 2 : 0) +
           " times the scale of the stronger half of the reflections";
  }
  // The lower R1 of the single crystal and the twin model, and which it is.
  const bool twin_lower = twin_model_r1 && *twin_model_r1 < report.r1;
  const double r1 = twin_lower ? *twin_model_r1 : report.r1;
  const std::string r1_said =
      "R1 " + decimal_text(r1, 4) + std::string(twin_lower ? " (with the twin model)" : "");
  if (r1 >= thresholds.random_share * report.r1_random) {
    return lead + r1_said + " lies at " + decimal_text(r1 / report.r1_random, 2) + " of the " +
           decimal_text(report.r1_random, 3) +
           " random atoms give (Wilson 1950); a verdict needs R1 below " +
           decimal_text(thresholds.random_share, 2) + " of it";
  }
  // An R1 of a handful of reflections (data whose Fo2 are all negative or all below 2 sigma)
  // judges nothing, nor the fit beside it.
  if (report.r1_reflections < kRowsToJudge) {
    return "the model's fit cannot be judged: its R1 rests on " +
           std::to_string(report.r1_reflections) + " of the " + std::to_string(report.reflections) +
           " reflections (those with Fo2 > 2 sigma; a verdict needs at least " +
           std::to_string(kRowsToJudge) + ")";
  }
  if (report.centring_absent >= kCentringFewest &&
      report.centring_absent_i_sigma > kCentringObserved) {
    return lead + std::to_string(report.centring_absent) +
           " observations that its lattice centring makes absent have mean I/sigma " +
           decimal_text(report.centring_absent_i_sigma, 1) + " (a verdict needs at most " +
           decimal_text(kCentringObserved, 1) + "): the lattice type does not fit";
  }
  if (!report.sites_left_out.empty()) {
    std::string sites;
    for (const std::string& site : report.sites_left_out)
      sites += (sites.empty() ? "" : ", ") + site;
    return "the model lacks the sites " + sites + ", which the CIF gives without coordinates";
  }
  // Refined without a twin model, the refinement's own R1 is what this model gives its data;
  // refined with one, what the twin model gives them. A refinement that had its twin model
  // says nothing of the single crystal's R1.
  if (report.r1_reported && (!report.twin_set_aside || twin_model_r1)) {
    const double reported = *report.r1_reported;
    if (r1 > thresholds.reported_factor * reported && r1 > reported + thresholds.reported_margin) {
      return "the model was not read as it was refined: " + r1_said + " against the " +
             decimal_text(reported, 4) + " the refinement reported (a verdict needs R1 at most " +
             decimal_text(thresholds.reported_factor, 0) + " times the reported one or within " +
             decimal_text(thresholds.reported_margin, 2) + " of it)";
    }
  }
  return "";
}

namespace {

// The R1 the twin model reaches: its hand-over's fit, as the refinement of it gives.
std::optional<double> twin_model_r1(const Summary& summary) {
  if (summary.model.laws.empty()) return std::nullopt;
  return summary.handover.fit.ok ? summary.handover.fit.r1 : summary.model.r1_with;
}

// <L^2> of the local pairs' L = (I1 - I2) / (I1 + I2) for a twin whose domains have the
// fractions `f` (summing to 1), each domain's intensities Wilson's (acentric: exponential;
// centric: chi-square of one degree of freedom, `centric`). With phi(t) = <exp(-t I)> and
// psi = ln phi, 1 / (I1 + I2)^2 = int_0^inf t exp(-t (I1 + I2)) dt gives
// <L^2> = 2 int_0^inf t phi(t)^2 psi''(t) dt (docs/method.md); untwinned 1/3 acentric and 1/2
// centric, and 1/5 and 1/3 for a perfect twin of two domains (Padilla & Yeates 2003, Acta
// Cryst. D59, 1124-1130).
double twin_mean_l2(const std::vector<double>& f, bool centric) {
  const double a = centric ? 2.0 : 1.0;  // phi = prod (1 + a f t)^(-1/a)
  constexpr int kSteps = 20000;          // midpoints in u, t = u / (1 - u)
  double sum = 0.0;
  for (int k = 0; k < kSteps; ++k) {
    const double u = (k + 0.5) / kSteps;
    const double t = u / (1.0 - u);
    double ln_phi = 0.0, psi2 = 0.0;
    for (double fi : f) {
      ln_phi -= std::log1p(a * fi * t) / a;
      psi2 += a * fi * fi / ((1.0 + a * fi * t) * (1.0 + a * fi * t));
    }
    sum += t * std::exp(2.0 * ln_phi) * psi2 * (1.0 + t) * (1.0 + t);
  }
  return 2.0 * sum / kSteps;
}

// The narrowest twin the run has measured: each law of the twin model at the larger of its
// fitted fraction and the intensity statistics' for the same operation, and every other law of
// the statistics at its own (joint where estimated, else the H-test's); the first domain the
// rest.
std::vector<double> measured_twin(const Summary& summary) {
  const IntensityStatistics& statistics = *summary.statistics;
  std::vector<double> of_law(statistics.law_stats.size(), 0.0), domains;
  for (std::size_t s = 0; s < of_law.size(); ++s) {
    const LawStatistics& law = statistics.law_stats[s];
    of_law[s] = std::max(0.0, law.joint_fraction.value_or(law.h_fraction));
  }
  const TwinModel& model = summary.model;
  for (std::size_t k = 0; k < model.laws.size(); ++k) {
    const double fraction = std::max(0.0, model.fractions[k]);
    const std::optional<std::size_t>& s = summary.laws[model.laws[k]].statistics_law;
    if (s) {
      of_law[*s] = std::max(of_law[*s], fraction);
    } else {
      domains.push_back(fraction);
    }
  }
  domains.insert(domains.end(), of_law.begin(), of_law.end());
  double total = 0.0;
  for (double f : domains) total += f;
  if (total > 1.0) {
    for (double& f : domains) f /= total;
    total = 1.0;
  }
  domains.push_back(1.0 - total);
  return domains;
}

// Data distributed more narrowly than the twin the run measured can make them (amplitudes given
// as intensities, say): however far a law lowers R1 of a model fitted to them, the fit judges
// no twin, and nothing is handed over. Why, with the figures; empty otherwise. The statistics
// say so themselves where the data are narrower than any twin of the lattice's domains; else
// the twin measured (measured_twin) predicts <L^2> and <I^2>/<I>^2, and the data must not lie
// below both, nor below a perfect twin of two domains, by the margins of the statistics' own
// check.
std::string not_intensities(const Summary& summary) {
  if (!summary.statistics) return "";
  const IntensityStatistics& statistics = *summary.statistics;
  const std::string advice =
      ", as amplitudes (F) given as intensities are, and a fit to them judges no twin; give the "
      "measured intensities";
  if (statistics.conclusion.not_intensities) {
    return "the data are not intensities: they are distributed more narrowly than any twin's (" +
           statistics.conclusion.reason + ")" + advice;
  }
  const bool centric = statistics.acentric_stats.l_pairs < statistics.centric_stats.l_pairs;
  const ClassStatistics& lclass = centric ? statistics.centric_stats : statistics.acentric_stats;
  const std::size_t in_class = centric ? statistics.centric : statistics.acentric;
  constexpr std::size_t kFewestInClass = 100;
  if (in_class < kFewestInClass || lclass.l_pairs == 0) return "";
  const std::vector<double> twin = measured_twin(summary);
  double sum_f2 = 0.0;
  for (double f : twin) sum_f2 += f * f;
  // No narrower than a perfect twin of two domains either: an L-test below the untwinned
  // reference, above that, is common in real data without a twin (the statistics then judge
  // nothing); narrower still needs more domains, and the twin measured must have them.
  const double predicted_l2 =
      std::min(twin_mean_l2(twin, centric), lclass.mean_l2_ref.perfect_twin);
  const double predicted_moment =
      std::min(1.0 + (centric ? 2.0 : 1.0) * sum_f2, lclass.second_moment_ref.perfect_twin);
  constexpr double kMomentMargin = 0.1;
  if (predicted_l2 - lclass.mean_l2 <= lclass.mean_l2_margin ||
      lclass.second_moment >= predicted_moment - kMomentMargin) {
    return "";
  }
  std::string fractions;
  for (std::size_t k = 0; k + 1 < twin.size(); ++k) {
    if (twin[k] >= 0.005) fractions += (fractions.empty() ? "" : ", ") + decimal_text(twin[k], 2);
  }
  return "the data are not intensities: " + std::string(centric ? "centric" : "acentric") +
         " <L^2> " + decimal_text(lclass.mean_l2, 3) + " and <I^2>/<I>^2 " +
         decimal_text(lclass.second_moment, 2) + " lie below the " + decimal_text(predicted_l2, 3) +
         " and " + decimal_text(predicted_moment, 2) +
         " of the narrower of a perfect twin of two domains and the twin measured (" +
         (fractions.empty() ? std::string("a single crystal")
                            : "twin fractions " + fractions +
                                  ", the twin model's and the intensity statistics' together") +
         ")" + advice;
}

// The statistics' judgement as the run's conclusion, for data without a model.
Conclusion statistics_conclusion(const IntensityStatistics& statistics) {
  Conclusion conclusion;
  const StatisticsConclusion& judged = statistics.conclusion;
  switch (judged.judgement) {
    case TwinJudgement::Twinned:
      conclusion.outcome = Outcome::Twinned;
      break;
    case TwinJudgement::PerfectTwin:
      conclusion.outcome = Outcome::PerfectTwin;
      break;
    case TwinJudgement::HigherSymmetry:
      conclusion.outcome = Outcome::HigherSymmetry;
      break;
    case TwinJudgement::NotTwinned:
      conclusion.outcome = Outcome::NotTwinned;
      break;
    case TwinJudgement::NotJudged:
      conclusion.outcome = Outcome::Inconclusive;
      break;
  }
  conclusion.reason = judged.reason;
  conclusion.decided_by = "the intensity statistics (no model)";
  return conclusion;
}

// The conclusion from the model's fit alone: the laws in the summary's order and its twin
// model.
Conclusion fit_conclusion(const Summary& summary) {
  const FcfTally& tally = summary.tally;
  const TwinModel& model = summary.model;
  Conclusion conclusion;
  conclusion.strong_outliers = tally.filled_slots > 0 && summary.test_score[0] > kStrongOutlier;
  // What the refinement needs, unless the model does not describe its data: then a twin
  // model fitted to it is no answer to paste.
  // Equivalents that disagree far beyond their sigmas were merged in a group higher than the
  // data's: neither the list's fit nor its statistics then say anything of a twin.
  std::string misfit = summary.model_report ? summary.model_report->equivalents_disagree : "";
  if (misfit.empty()) {
    misfit = not_intensities(summary);
    conclusion.not_intensities = !misfit.empty();
  }
  if (misfit.empty() && summary.model_report) {
    misfit = model_misfit(*summary.model_report, twin_model_r1(summary));
  }
  conclusion.withheld = misfit;
  if (!model.laws.empty() && misfit.empty()) advise(conclusion, summary);

  if (tally.rows_scored < kRowsToJudge) {
    conclusion.outcome = Outcome::Inconclusive;
    conclusion.reason = "only " + std::to_string(tally.rows_scored) + " scored rows: at least " +
                        std::to_string(kRowsToJudge) + " are needed to judge";
    return conclusion;
  }
  if (tally.filled_slots < kRowsToJudge) {
    conclusion.outcome = Outcome::Inconclusive;
    conclusion.reason = "only " + std::to_string(tally.filled_slots) + " of the " +
                        std::to_string(kRowsToJudge) + " test slots filled";
    return conclusion;
  }
  if (!misfit.empty()) {
    conclusion.outcome = Outcome::Inconclusive;
    conclusion.reason = misfit;
    return conclusion;
  }
  if (!model.laws.empty()) {
    conclusion.outcome = Outcome::Twinned;
    std::string fractions;
    for (std::size_t k = 0; k < model.laws.size(); ++k) {
      if (k > 0) fractions += ", ";
      fractions += with_su(model.fractions[k], model.fraction_sus[k]);
    }
    std::string names;
    for (std::size_t k = 0; k < model.laws.size(); ++k) {
      names += (k > 0 ? "; " : "") + law_name(summary, model.laws[k]);
    }
    conclusion.reason = law_list(model.laws) + " (" + names + ")" +
                        (model.laws.size() == 1 ? " explains" : " explain") +
                        " the outliers: twin fraction" + (model.laws.size() == 1 ? " " : "s ") +
                        fractions + ", R1 " + decimal_text(model.r1_without, 4) + " -> " +
                        decimal_text(model.r1_with, 4);
    return conclusion;
  }
  // The verdict is on the element tested, not on every twin law the crystal could have.
  const std::string among = " among the " +
                            element_tested(summary.settings.angle_deg, summary.settings.sense) +
                            " tested";
  const std::vector<std::size_t> possible = with_verdict(summary, Verdict::Possible);
  if (!possible.empty()) {
    conclusion.outcome = Outcome::Inconclusive;
    conclusion.reason = "of the laws" + among + ", " + law_list(possible) +
                        (possible.size() == 1 ? " is" : " are") +
                        " possible, positive but short of the criteria for a twin";
    constexpr std::size_t kReasonsGiven = 3;
    for (std::size_t k = 0; k < std::min(possible.size(), kReasonsGiven); ++k) {
      conclusion.reason +=
          (k == 0 ? ": " : "; ") +
          std::string(possible.size() > 1 ? "law " + std::to_string(possible[k] + 1) + ", " : "") +
          verdict_reason(summary, possible[k]);
    }
    return conclusion;
  }
  const std::vector<std::size_t> untestable = with_verdict(summary, Verdict::Untestable);
  const std::vector<std::size_t> symmetric = with_verdict(summary, Verdict::ModelSymmetry);
  const long tested = static_cast<long>(with_verdict(summary, Verdict::NotSignificant).size() +
                                        with_verdict(summary, Verdict::Rejected).size());
  // Laws left unfitted are named beside "not twinned": the verdict covers the laws fitted.
  const std::vector<std::size_t> unfitted = with_verdict(summary, Verdict::NotFitted);
  std::string unfitted_note;
  if (!unfitted.empty()) {
    float lowest = summary.best(unfitted.front()).fom;
    for (std::size_t n : unfitted) lowest = std::min(lowest, summary.best(n).fom);
    unfitted_note = " (the " + std::to_string(fitted_twin_laws(summary)) +
                    " twin laws whose best candidates have the lowest figures of merit fitted; " +
                    std::to_string(unfitted.size()) + " more, from " + decimal_text(lowest, 2) +
                    " up, not fitted" +
                    (summary.chance_fom && *summary.chance_fom < summary.settings.fom_limit
                         ? ": random indices give a figure of merit of " +
                               decimal_text(*summary.chance_fom, 2) + " in this cell"
                         : std::string()) +
                    ")";
  }
  if (!untestable.empty() && tested == 0 && symmetric.empty()) {
    conclusion.outcome = Outcome::Inconclusive;
    conclusion.reason = "no law" + among + " could be tested: each has fewer than " +
                        std::to_string(ModelThresholds{}.testable_overlapped) +
                        " overlapped partners" + unfitted_note;
    return conclusion;
  }
  conclusion.outcome = Outcome::NotTwinned;
  if (summary.laws.empty()) {
    conclusion.reason = "no candidate" + among + " below the figure-of-merit limit " +
                        setting_text(summary.settings.fom_limit);
  } else if (tested == 0 && untestable.empty() && symmetric.empty()) {
    conclusion.reason = "every candidate" + among + " is the crystal's own symmetry";
  } else if (tested == 0 && untestable.empty()) {
    const bool observed = std::any_of(symmetric.begin(), symmetric.end(), [&](std::size_t n) {
      return summary.laws[n].fit.observed_symmetry;
    });
    conclusion.reason = "the laws found" + among + " are symmetry of the model, not twin laws" +
                        std::string(observed ? "; the observed Fo2 share it: the space group "
                                               "is probably too low"
                                             : "");
  } else {
    conclusion.reason = "no law" + among + " meets the criteria for a twin";
  }
  conclusion.reason += unfitted_note;
  return conclusion;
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

// Whether the statistics' figures of a model law disagree with what the twin model predicts
// for them.
bool disagrees(const LawEvidence& evidence, const EvidenceThresholds& t) {
  const double difference = std::fabs(evidence.observed - evidence.predicted);
  return difference > t.fraction_difference && difference > t.significance * evidence.su;
}

// The model's fit weighed against the intensity statistics: which line of evidence decided,
// and where the statistics' figures and the twin model disagree, no verdict beyond
// "inconclusive".
void weigh_statistics(Conclusion& conclusion, const Summary& summary,
                      const EvidenceThresholds& thresholds) {
  if (!summary.statistics) {
    conclusion.decided_by = "the model's fit (no intensity statistics)";
    return;
  }
  if (summary.model_report && !summary.model_report->equivalents_disagree.empty()) {
    conclusion.decided_by =
        "neither: the equivalents merged disagree, so neither the model's fit nor the intensity "
        "statistics of the merged data judge";
    return;
  }
  const IntensityStatistics& statistics = *summary.statistics;
  const StatisticsConclusion& judged = statistics.conclusion;
  std::vector<bool> named_by_a_law(statistics.laws.size(), false);
  for (const LawRecord& law : summary.laws) {
    if (law.statistics_law) named_by_a_law[*law.statistics_law] = true;
  }

  // Each law of the twin model beside its model-free figures.
  const TwinModel& model = summary.model;
  bool all_confirmed = !model.laws.empty();
  std::vector<std::size_t> untested, too_few_pairs;
  for (const LawEvidence& evidence : model_law_evidence(summary)) {
    if (!evidence.statistics_law || !evidence.judged) {
      all_confirmed = false;
      (evidence.statistics_law ? too_few_pairs : untested).push_back(evidence.law);
      continue;
    }
    if (disagrees(evidence, thresholds)) {
      all_confirmed = false;
      conclusion.disagreements.push_back(evidence.disagreement);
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
    // A law whose pairs the model's own domains mix as much as the statistics measure is
    // explained by the model (several domains one operation apart up to the Laue group).
    const LawStatistics& measured = statistics.law_stats[s];
    const std::optional<double> predicted = predicted_statistics_fraction(summary, s);
    LawEvidence explained;
    explained.observed = measured.h_fraction;
    explained.predicted = predicted.value_or(0.0);
    explained.su = measured.h_fraction_su;
    const bool model_explains = predicted && !disagrees(explained, thresholds);
    if (!in_model && !symmetry_of_model && !model_explains) {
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
  if (conclusion.not_intensities) {
    conclusion.decided_by =
        "neither: the data's intensity statistics show they are not intensities, and the "
        "model's fit to them judges nothing";
    return;
  }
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
  if (!conclusion.disagreements.empty() && conclusion.outcome != Outcome::Inconclusive) {
    conclusion.reason = "the model's fit and the intensity statistics disagree (" +
                        conclusion.disagreements.front() +
                        "); the fit alone: " + std::string(outcome_text(conclusion.outcome)) +
                        ", " + conclusion.reason;
    conclusion.outcome = Outcome::Inconclusive;
    conclusion.decided_by = "neither: the two disagree";
    return;
  }
  if (conclusion.outcome == Outcome::Twinned) {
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
  } else if (conclusion.outcome == Outcome::NotTwinned && symmetry_of_model) {
    conclusion.decided_by = "the model's fit: law " + std::to_string(*symmetry_of_model + 1) +
                            " is symmetry of the model, and the data's pairs share it (" +
                            statistics_say + "): the space group is probably too low";
  } else if (conclusion.outcome == Outcome::NotTwinned) {
    conclusion.decided_by = "both: the model's fit, and " + statistics_say;
  } else {
    conclusion.decided_by = "neither: the model's fit is inconclusive; " + statistics_say;
  }
}

}  // namespace

Conclusion decide(const Summary& summary, const EvidenceThresholds& thresholds) {
  if (summary.data_only()) return statistics_conclusion(*summary.statistics);
  Conclusion conclusion = fit_conclusion(summary);
  weigh_statistics(conclusion, summary, thresholds);
  return conclusion;
}

}  // namespace velsa
