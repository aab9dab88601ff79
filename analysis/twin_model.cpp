// Building the twin model and judging each law.
#include "analysis/twin_model.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fit/joint_fit.hpp"
#include "text/two_cores.hpp"

namespace velsa {
namespace {

std::vector<const PartnerTerm*> terms_of(const std::vector<ModelLaw>& laws,
                                         const std::vector<std::size_t>& chosen) {
  std::vector<const PartnerTerm*> terms;
  for (std::size_t law : chosen) terms.push_back(laws[law].term);
  return terms;
}

// The fit with some of the model's laws: what every law judged beside those laws is compared
// with.
struct Baseline {
  std::vector<std::size_t> laws;
  JointFit fit;
};

Baseline baseline(const JointFitter& fitter, const std::vector<ModelLaw>& laws,
                  std::vector<std::size_t> others, bool with_su = false) {
  Baseline base;
  base.fit = fitter.fit(terms_of(laws, others), nullptr, with_su);
  base.laws = std::move(others);
  return base;
}

// The share of the rows of `a` on which `b` holds the same partner term: the same reflection's
// Fc2, to rounding (equivalent partners have equal Fc2, and so do averages of the same ones).
double shared_partners(const PartnerTerm& a, const PartnerTerm& b) {
  if (a.rows.empty()) return 0.0;
  long same = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    while (j < b.rows.size() && b.rows[j] < a.rows[i]) ++j;
    if (j == b.rows.size() || b.rows[j] != a.rows[i]) continue;
    const double p = a.f2calc[i], q = b.f2calc[j];
    if (std::fabs(p - q) <= 1e-6 * std::max({std::fabs(p), std::fabs(q), 1e-30})) ++same;
  }
  return static_cast<double>(same) / static_cast<double>(a.rows.size());
}

// The model law whose partners this law shares most, and that share.
std::pair<long, double> most_shared(const std::vector<ModelLaw>& laws,
                                    const std::vector<std::size_t>& model, std::size_t law) {
  std::pair<long, double> best{-1, 0.0};
  for (std::size_t k : model) {
    if (k == law) continue;
    const double share = shared_partners(*laws[law].term, *laws[k].term);
    if (share > best.second) best = {static_cast<long>(k), share};
  }
  return best;
}

// A law's fit beside the laws of `without`: fitted, R1 with and without it, Hamilton's ratio,
// the test reflections' mean score without and with it.
LawJudgement judge(const JointFitter& fitter, const std::vector<ModelLaw>& laws,
                   const Baseline& without, std::size_t law, const std::vector<std::uint32_t>& test,
                   const ModelThresholds& thresholds) {
  LawJudgement judgement;
  judgement.overlapped = static_cast<long>(laws[law].term->rows.size());
  std::vector<std::size_t> chosen = without.laws;
  chosen.push_back(law);
  const PartnerTerm* focus = laws[law].term;
  const JointFit with = fitter.fit(terms_of(laws, chosen), focus, true);
  if (!with.ok || !without.fit.ok) return judgement;
  judgement.fitted = true;
  judgement.twin_fraction = with.fractions.back();
  judgement.twin_fraction_su = with.sus.back();
  judgement.r1_without = without.fit.r1;
  judgement.r1_with = with.r1;
  judgement.r1_overlapped_without =
      fitter.r1_over(*focus, terms_of(laws, without.laws), without.fit.beta);
  judgement.r1_overlapped_with = with.r1_focus;
  judgement.r_ratio = with.r_weighted > 0.0 ? without.fit.r_weighted / with.r_weighted : 0.0;
  judgement.test_score_without =
      fitter.mean_score(test, terms_of(laws, without.laws), without.fit.beta);
  judgement.test_score_with = fitter.mean_score(test, terms_of(laws, chosen), with.beta);
  const double freedom = static_cast<double>(with.used) - static_cast<double>(chosen.size() + 1);
  judgement.critical_ratio = critical_ratio(freedom, laws[law].tries, thresholds);
  return judgement;
}

}  // namespace

ModelResult judge_laws(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights,
                       const std::vector<ModelLaw>& laws, const std::vector<std::uint32_t>& test,
                       const ModelThresholds& thresholds, Progress* progress) {
  const JointFitter fitter(rows, weights);
  ModelResult result;
  TwinModel& model = result.model;
  auto testable = [&](std::size_t law) {
    return laws[law].term &&
           static_cast<long>(laws[law].term->rows.size()) >= thresholds.testable_overlapped;
  };

  // Forward selection: of the laws not yet in the model, those that lower chi^2 are tried in
  // order of how far they lower it; the first that meets every criterion joins the model.
  for (;;) {
    const JointFit current = fitter.quick_fit(terms_of(laws, model.laws));
    if (!current.ok) break;
    std::vector<std::pair<double, std::size_t>> trials;
    for (std::size_t law = 0; law < laws.size(); ++law) {
      if (!testable(law) ||
          std::find(model.laws.begin(), model.laws.end(), law) != model.laws.end())
        continue;
      // The same operation as a law of the model enters it once.
      if (most_shared(laws, model.laws, law).second > thresholds.same_operation_share) continue;
      std::vector<std::size_t> chosen = model.laws;
      chosen.push_back(law);
      const JointFit trial = fitter.quick_fit(terms_of(laws, chosen));
      if (!trial.ok || !(trial.chi2 < current.chi2)) continue;
      // What the normal equations alone tell: a law short of these cannot join the model.
      const double freedom =
          static_cast<double>(trial.used) - static_cast<double>(chosen.size() + 1);
      const double r_ratio = trial.r_weighted > 0.0 ? current.r_weighted / trial.r_weighted : 0.0;
      if (may_join_model(static_cast<long>(laws[law].term->rows.size()), trial.fractions.back(),
                         r_ratio, critical_ratio(freedom, laws[law].tries, thresholds),
                         thresholds)) {
        trials.emplace_back(trial.chi2, law);
      }
    }
    std::stable_sort(trials.begin(), trials.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool added = false;
    const Baseline current_model = trials.empty() ? Baseline{} : baseline(fitter, laws, model.laws);
    for (const auto& [chi2, law] : trials) {
      if (enters_model(judge(fitter, laws, current_model, law, test, thresholds),
                       static_cast<long>(laws[law].term->rows.size()), thresholds)) {
        model.laws.push_back(law);
        added = true;
        break;
      }
    }
    if (!added) break;
  }

  // Each law given the model's other laws: the model itself for a law outside it. The model's
  // fit, with its uncertainties, is also the model's result.
  result.judgements.resize(laws.size());
  const Baseline whole_model = baseline(fitter, laws, model.laws, true);
  for_each_on_two_cores(laws.size(), [&](std::size_t law) {
    LawJudgement& judgement = result.judgements[law];
    // Each law fitted alone counts in the progress, judged or not (a symmetry of the model).
    if (progress != nullptr && (laws[law].term || laws[law].fixed == Verdict::ModelSymmetry)) {
      progress->add(1.0);
    }
    if (!laws[law].term) {
      judgement.verdict = laws[law].fixed;
      return;
    }
    const bool in_model = std::find(model.laws.begin(), model.laws.end(), law) != model.laws.end();
    if (in_model) {
      std::vector<std::size_t> others;
      for (std::size_t k : model.laws) {
        if (k != law) others.push_back(k);
      }
      judgement =
          judge(fitter, laws, baseline(fitter, laws, std::move(others)), law, test, thresholds);
    } else {
      judgement = judge(fitter, laws, whole_model, law, test, thresholds);
      const auto [repeated, share] = most_shared(laws, model.laws, law);
      if (share > thresholds.same_operation_share) {
        judgement.repeats = repeated;
        judgement.repeat_share = share;
      }
    }
    if (in_model) {
      judgement.verdict = Verdict::Twin;
    } else if (!testable(law)) {
      judgement.verdict = Verdict::Untestable;
    } else if (judgement.repeats >= 0) {
      judgement.verdict = Verdict::NotSignificant;  // the model has this operation already
    } else {
      judgement.verdict = verdict_outside_model(judgement, thresholds);
    }
  });

  const JointFit none = fitter.fit({}, nullptr, false);
  const JointFit& all = whole_model.fit;
  model.r1_without = none.r1;
  model.r1_with = all.ok ? all.r1 : none.r1;
  if (none.ok) {
    model.single_scale = none.beta[0];
    model.test_score_single = fitter.mean_score(test, {}, none.beta);
    model.test_score_twinned = model.test_score_single;
  }
  if (all.ok && !model.laws.empty()) {
    model.test_score_twinned = fitter.mean_score(test, terms_of(laws, model.laws), all.beta);
    model.fractions = all.fractions;
    model.fraction_sus = all.sus;
    model.with_model = fitter.predict(terms_of(laws, model.laws), all.beta);
  }
  return result;
}

}  // namespace velsa
