// Building the twin model and judging each law.
#include "analysis/twin_model.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/fit_rows.hpp"
#include "analysis/significance.hpp"
#include "analysis/two_cores.hpp"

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

namespace {

using Matrix = std::vector<std::vector<double>>;

// The inverse of a small symmetric positive matrix, or false when it is (nearly) singular.
bool invert(Matrix m, Matrix& inverse) {
  const std::size_t n = m.size();
  inverse.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inverse[i][i] = 1.0;
  std::vector<double> scale(n);
  for (std::size_t i = 0; i < n; ++i) scale[i] = m[i][i];
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    // Relative to the diagonal: columns that repeat one another leave a vanishing pivot.
    if (!(std::fabs(m[pivot][col]) > 1e-10 * std::max(scale[col], 1e-300))) return false;
    std::swap(m[pivot], m[col]);
    std::swap(inverse[pivot], inverse[col]);
    const double p = m[col][col];
    for (std::size_t j = 0; j < n; ++j) {
      m[col][j] /= p;
      inverse[col][j] /= p;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col || m[r][col] == 0.0) continue;
      const double f = m[r][col];
      for (std::size_t j = 0; j < n; ++j) {
        m[r][j] -= f * m[col][j];
        inverse[r][j] -= f * inverse[col][j];
      }
    }
  }
  return true;
}

// One fit of the scale and the laws' b.
struct JointFit {
  bool ok = false;
  std::vector<double> beta;            // the scale, then each law's b
  std::vector<double> fractions, sus;  // per law
  double chi2 = 0.0, r_weighted = 0.0, r1 = 0.0;
  double r1_focus = 0.0;  // over the rows of the focus term
  long used = 0;          // rows in the fit
};

class Fitter {
 public:
  Fitter(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights)
      : rows_(rows), weights_(weights) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!fit_row(rows[i])) continue;
      const double w = weights[i], x = rows[i].f2calc, y = rows[i].f2obs;
      own_own_ += w * x * x;
      obs_own_ += w * y * x;
      obs_obs_ += w * y * y;
      ++used_;
    }
  }

  // The fit from the normal equations alone, summed over the overlapped rows: fractions,
  // chi^2 and the weighted R, no R1 and no uncertainties.
  JointFit quick_fit(const std::vector<const PartnerTerm*>& terms) const {
    Solution solution;
    JointFit out = solve(terms, solution);
    if (!out.ok) return out;
    // chi^2 = y'Wy - 2 beta'v + beta'N beta
    const std::size_t p = solution.beta.size();
    double chi2 = obs_obs_;
    for (std::size_t a = 0; a < p; ++a) {
      chi2 -= 2.0 * solution.beta[a] * solution.right[a];
      for (std::size_t b = 0; b < p; ++b) {
        chi2 += solution.beta[a] * solution.normal[a][b] * solution.beta[b];
      }
    }
    out.chi2 = std::max(chi2, 0.0);
    out.r_weighted = obs_obs_ > 0.0 ? std::sqrt(out.chi2 / obs_obs_) : 0.0;
    return out;
  }

  // The fit with `terms`, and from one pass over every row its chi^2, R1 (also over the rows
  // of `focus`) and, when asked, the standard uncertainties.
  JointFit fit(const std::vector<const PartnerTerm*>& terms, const PartnerTerm* focus,
               bool with_su) const {
    Solution solution;
    JointFit out = solve(terms, solution);
    if (!out.ok) return out;
    const std::size_t p = solution.beta.size();
    const std::vector<double>& beta = solution.beta;
    const Matrix& inverse = solution.inverse;
    Matrix meat(p, std::vector<double>(p, 0.0));
    R1Sums r1, r1_focus;
    // One pass over the rows the fit uses. Only the rows that some term holds have partner
    // terms; on the others every product with a partner term vanishes, the model is the scale
    // times Fc2 and their share of the meat is Fc2 squared alone. Those rows, nearly all of
    // them, take a short loop; the sums keep the order of a single pass.
    std::vector<std::size_t> at(terms.size(), 0);
    std::vector<double> xs(p, 0.0);
    std::size_t focus_at = 0;
    double meat_own = 0.0;
    auto plain_rows = [&](std::size_t begin, std::size_t end) {
      const double scale = beta[0];
      // The sums in locals, which the loop keeps in registers.
      double chi2 = out.chi2, own = meat_own;
      R1Sums sums = r1;
      for (std::size_t i = begin; i < end; ++i) {
        const ReflectionRow& row = rows_[i];
        if (!fit_row(row)) continue;
        const double weight = weights_[i], x = row.f2calc;
        const double model = scale * x;
        const double residual = row.f2obs - model;
        chi2 += weight * residual * residual;
        sums.add(row, model);
        if (with_su) {
          const double wr2 = weight * residual * weight * residual;
          own += wr2 * x * x;
        }
      }
      out.chi2 = chi2;
      meat_own = own;
      r1 = sums;
    };
    for (std::size_t i = 0;; ++i) {
      // The next row that a term or the focus holds.
      std::size_t next = rows_.size();
      for (std::size_t k = 0; k < terms.size(); ++k) {
        if (at[k] < terms[k]->rows.size())
          next = std::min<std::size_t>(next, terms[k]->rows[at[k]]);
      }
      if (focus && focus_at < focus->rows.size())
        next = std::min<std::size_t>(next, focus->rows[focus_at]);
      plain_rows(i, next);
      if (next == rows_.size()) break;
      i = next;
      const ReflectionRow& row = rows_[i];
      bool partnered = false;
      xs[0] = row.f2calc;
      for (std::size_t k = 0; k < terms.size(); ++k) {
        const PartnerTerm& term = *terms[k];
        xs[k + 1] = 0.0;
        if (at[k] < term.rows.size() && term.rows[at[k]] == i) {
          xs[k + 1] = term.f2calc[at[k]++];
          partnered = true;
        }
      }
      const bool in_focus = focus && focus_at < focus->rows.size() && focus->rows[focus_at] == i;
      if (in_focus) ++focus_at;
      if (!fit_row(row)) continue;
      const double weight = weights_[i];
      double model = 0.0;
      for (std::size_t a = 0; a < p; ++a) model += beta[a] * xs[a];
      const double residual = row.f2obs - model;
      out.chi2 += weight * residual * residual;
      r1.add(row, model);
      if (in_focus) r1_focus.add(row, model);
      if (with_su) {
        const double wr2 = weight * residual * weight * residual;
        if (partnered) {
          meat[0][0] = meat_own;
          for (std::size_t a = 0; a < p; ++a) {
            for (std::size_t b = 0; b <= a; ++b) meat[a][b] += wr2 * xs[a] * xs[b];
          }
          meat_own = meat[0][0];
        } else {
          meat_own += wr2 * xs[0] * xs[0];
        }
      }
    }
    meat[0][0] = meat_own;
    out.r1 = r1.r1();
    out.r1_focus = r1_focus.r1();
    out.r_weighted = obs_obs_ > 0.0 ? std::sqrt(out.chi2 / obs_obs_) : 0.0;
    const double sum = std::accumulate(beta.begin(), beta.end(), 0.0);
    if (!with_su || sum == 0.0) {
      out.sus.assign(p - 1, 0.0);
      return out;
    }
    // The sandwich estimate of the covariance, N^-1 M N^-1: it holds when the model does not
    // explain the data to within their sigmas, where N^-1 alone comes out several times too
    // small.
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = a + 1; b < p; ++b) meat[a][b] = meat[b][a];
    }
    Matrix covariance(p, std::vector<double>(p, 0.0)), half(p, std::vector<double>(p, 0.0));
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) {
        for (std::size_t c = 0; c < p; ++c) half[a][b] += inverse[a][c] * meat[c][b];
      }
    }
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) {
        for (std::size_t c = 0; c < p; ++c) covariance[a][b] += half[a][c] * inverse[c][b];
      }
    }
    // The gradient of b_k / (a + sum of b).
    for (std::size_t k = 1; k < p; ++k) {
      std::vector<double> gradient(p);
      for (std::size_t a = 0; a < p; ++a) {
        gradient[a] = ((a == k ? sum : 0.0) - beta[k]) / (sum * sum);
      }
      double variance = 0.0;
      for (std::size_t a = 0; a < p; ++a) {
        for (std::size_t b = 0; b < p; ++b)
          variance += gradient[a] * covariance[a][b] * gradient[b];
      }
      out.sus.push_back(std::sqrt(std::max(variance, 0.0)));
    }
    return out;
  }

  // R1 over the rows of `focus` with each row's model from the fit of `terms`, whose scale
  // and b are `beta`.
  double r1_over(const PartnerTerm& focus, const std::vector<const PartnerTerm*>& terms,
                 const std::vector<double>& beta) const {
    R1Sums sums;
    std::vector<std::size_t> at(terms.size(), 0);
    for (std::uint32_t i : focus.rows) {
      if (fit_row(rows_[i])) sums.add(rows_[i], model_of(i, terms, beta, at));
    }
    return sums.r1();
  }

  // Each row's model from the fit of `terms`, whose scale and b are `beta`.
  std::vector<float> predict(const std::vector<const PartnerTerm*>& terms,
                             const std::vector<double>& beta) const {
    std::vector<float> model(rows_.size());
    std::vector<std::size_t> at(terms.size(), 0);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      model[i] = static_cast<float>(model_of(i, terms, beta, at));
    }
    return model;
  }

 private:
  // Row i's model, the scale times Fc2 plus each law's b times its partner term (zero where
  // the term does not hold the row), summed as fit sums it. Rows are asked for in increasing
  // order; `at` keeps each term's place between calls.
  double model_of(std::size_t i, const std::vector<const PartnerTerm*>& terms,
                  const std::vector<double>& beta, std::vector<std::size_t>& at) const {
    double model = beta[0] * static_cast<double>(rows_[i].f2calc);
    for (std::size_t k = 0; k < terms.size(); ++k) {
      const PartnerTerm& term = *terms[k];
      while (at[k] < term.rows.size() && term.rows[at[k]] < i) ++at[k];
      const bool held = at[k] < term.rows.size() && term.rows[at[k]] == i;
      model += beta[k + 1] * (held ? term.f2calc[at[k]] : 0.0);
    }
    return model;
  }

  struct Solution {
    Matrix normal, inverse;
    std::vector<double> right, beta;
  };

  // Solves the normal equations, summed over the overlapped rows; the fractions, or not ok
  // when the equations are singular (two terms that repeat each other).
  JointFit solve(const std::vector<const PartnerTerm*>& terms, Solution& solution) const {
    const std::size_t p = terms.size() + 1;
    Matrix& normal = solution.normal;
    std::vector<double>& right = solution.right;
    normal.assign(p, std::vector<double>(p, 0.0));
    right.assign(p, 0.0);
    normal[0][0] = own_own_;
    right[0] = obs_own_;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      const PartnerTerm& term = *terms[k];
      for (std::size_t n = 0; n < term.rows.size(); ++n) {
        const std::size_t i = term.rows[n];
        const double w = weights_[i], x = term.f2calc[n];
        normal[k + 1][0] += w * rows_[i].f2calc * x;
        normal[k + 1][k + 1] += w * x * x;
        right[k + 1] += w * rows_[i].f2obs * x;
      }
      for (std::size_t j = 0; j < k; ++j) {  // over the rows both terms hold
        const PartnerTerm& other = *terms[j];
        std::size_t a = 0, b = 0;
        while (a < term.rows.size() && b < other.rows.size()) {
          if (term.rows[a] < other.rows[b]) {
            ++a;
          } else if (other.rows[b] < term.rows[a]) {
            ++b;
          } else {
            normal[k + 1][j + 1] += weights_[term.rows[a]] * term.f2calc[a] * other.f2calc[b];
            ++a;
            ++b;
          }
        }
      }
    }
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = a + 1; b < p; ++b) normal[a][b] = normal[b][a];
    }
    JointFit out;
    out.used = used_;
    if (!invert(normal, solution.inverse)) return out;
    solution.beta.assign(p, 0.0);
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) solution.beta[a] += solution.inverse[a][b] * right[b];
    }
    out.ok = true;
    out.beta = solution.beta;
    const double sum = std::accumulate(solution.beta.begin(), solution.beta.end(), 0.0);
    for (std::size_t k = 1; k < p; ++k) {
      out.fractions.push_back(sum != 0.0 ? solution.beta[k] / sum : 0.0);
    }
    return out;
  }

  const std::vector<ReflectionRow>& rows_;
  const std::vector<double>& weights_;
  double own_own_ = 0.0, obs_own_ = 0.0, obs_obs_ = 0.0;
  long used_ = 0;  // rows the fit uses
};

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

Baseline baseline(const Fitter& fitter, const std::vector<ModelLaw>& laws,
                  std::vector<std::size_t> others, bool with_su = false) {
  Baseline base;
  base.fit = fitter.fit(terms_of(laws, others), nullptr, with_su);
  base.laws = std::move(others);
  return base;
}

// A law's fit beside the laws of `without`: fitted, R1 with and without it, Hamilton's ratio.
LawJudgement judge(const Fitter& fitter, const std::vector<ModelLaw>& laws, const Baseline& without,
                   std::size_t law, const ModelThresholds& thresholds) {
  LawJudgement judgement;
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
  const double freedom = static_cast<double>(with.used) - static_cast<double>(chosen.size() + 1);
  judgement.critical_ratio =
      freedom > 0.0 ? hamilton_critical_ratio(
                          freedom, thresholds.hamilton_level / std::max(laws[law].tries, 1))
                    : HUGE_VAL;
  return judgement;
}

bool enters_model(const LawJudgement& j, const ModelLaw& law, const ModelThresholds& t) {
  const double su = j.twin_fraction_su;
  return j.fitted && static_cast<long>(law.term->rows.size()) >= t.min_overlapped &&
         j.twin_fraction >= t.min_fraction && su > 0.0 &&
         j.twin_fraction / su >= t.min_significance &&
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

}  // namespace

ModelResult judge_laws(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights,
                       const std::vector<ModelLaw>& laws, const ModelThresholds& thresholds) {
  const Fitter fitter(rows, weights);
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
      std::vector<std::size_t> chosen = model.laws;
      chosen.push_back(law);
      const JointFit trial = fitter.quick_fit(terms_of(laws, chosen));
      if (!trial.ok || !(trial.chi2 < current.chi2)) continue;
      // What the normal equations alone tell: a law short of these cannot join the model.
      const double freedom =
          static_cast<double>(trial.used) - static_cast<double>(chosen.size() + 1);
      const bool may_join =
          static_cast<long>(laws[law].term->rows.size()) >= thresholds.min_overlapped &&
          trial.fractions.back() >= thresholds.min_fraction && freedom > 0.0 &&
          trial.r_weighted > 0.0 &&
          current.r_weighted / trial.r_weighted >
              hamilton_critical_ratio(freedom,
                                      thresholds.hamilton_level / std::max(laws[law].tries, 1));
      if (may_join) trials.emplace_back(trial.chi2, law);
    }
    std::stable_sort(trials.begin(), trials.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool added = false;
    const Baseline current_model = trials.empty() ? Baseline{} : baseline(fitter, laws, model.laws);
    for (const auto& [chi2, law] : trials) {
      if (enters_model(judge(fitter, laws, current_model, law, thresholds), laws[law],
                       thresholds)) {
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
      judgement = judge(fitter, laws, baseline(fitter, laws, std::move(others)), law, thresholds);
    } else {
      judgement = judge(fitter, laws, whole_model, law, thresholds);
    }
    if (in_model) {
      judgement.verdict = Verdict::Twin;
    } else if (!testable(law)) {
      judgement.verdict = Verdict::Untestable;
    } else {
      judgement.verdict = verdict_outside_model(judgement, thresholds);
    }
  });

  const JointFit none = fitter.fit({}, nullptr, false);
  const JointFit& all = whole_model.fit;
  model.r1_without = none.r1;
  model.r1_with = all.ok ? all.r1 : none.r1;
  if (none.ok) model.single_scale = none.beta[0];
  if (all.ok && !model.laws.empty()) {
    model.fractions = all.fractions;
    model.fraction_sus = all.sus;
    model.with_model = fitter.predict(terms_of(laws, model.laws), all.beta);
  }
  return result;
}

}  // namespace velsa
