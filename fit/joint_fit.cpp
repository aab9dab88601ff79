// The joint least-squares fit of the scale and several laws' twin fractions.
#include "fit/joint_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fit/fit_rows.hpp"

namespace velsa {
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

}  // namespace

JointFitter::JointFitter(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights)
    : rows_(rows), weights_(weights) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!used_in_fit(rows[i])) continue;
    const double w = weights[i], x = rows[i].f2calc, y = rows[i].f2obs;
    own_own_ += w * x * x;
    obs_own_ += w * y * x;
    obs_obs_ += w * y * y;
    ++used_;
  }
}

JointFit JointFitter::quick_fit(const std::vector<const PartnerTerm*>& terms) const {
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

namespace {

// The fractions' covariance and standard uncertainties from the fit's parameters (the scale,
// then one b per term), the inverse of its normal matrix and the meat of the sandwich.
void fraction_covariance(const std::vector<double>& beta, const Matrix& inverse, Matrix meat,
                         JointFit& out) {
  const std::size_t p = beta.size();
  const double sum = std::accumulate(beta.begin(), beta.end(), 0.0);
  // The sandwich estimate of the covariance, N^-1 M N^-1 (Huber 1967, Proc. Fifth Berkeley
  // Symp. Math. Statist. Prob. 1, 221-233; White 1980, Econometrica 48, 817-838): it holds when the
  // model does not explain the data to within their sigmas, where N^-1 alone comes out several
  // times too small.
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
  // The gradients of b_k / (a + sum of b), and the covariance of the fractions from them.
  std::vector<std::vector<double>> gradients;
  for (std::size_t k = 1; k < p; ++k) {
    std::vector<double> gradient(p);
    for (std::size_t a = 0; a < p; ++a) {
      gradient[a] = ((a == k ? sum : 0.0) - beta[k]) / (sum * sum);
    }
    gradients.push_back(std::move(gradient));
  }
  out.fraction_covariance.assign(p - 1, std::vector<double>(p - 1, 0.0));
  for (std::size_t k = 0; k + 1 < p; ++k) {
    for (std::size_t l = 0; l + 1 < p; ++l) {
      double sum_kl = 0.0;
      for (std::size_t a = 0; a < p; ++a) {
        for (std::size_t b = 0; b < p; ++b) {
          sum_kl += gradients[k][a] * covariance[a][b] * gradients[l][b];
        }
      }
      out.fraction_covariance[k][l] = sum_kl;
    }
    out.sus.push_back(std::sqrt(std::max(out.fraction_covariance[k][k], 0.0)));
  }
}

}  // namespace

JointFit JointFitter::fit(const std::vector<const PartnerTerm*>& terms, const PartnerTerm* focus,
                          bool with_su) const {
  Solution solution;
  JointFit out = solve(terms, solution);
  if (!out.ok) return out;
  const std::size_t p = solution.beta.size();
  const std::vector<double>& beta = solution.beta;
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
      if (!used_in_fit(row)) continue;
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
      if (at[k] < terms[k]->rows.size()) next = std::min<std::size_t>(next, terms[k]->rows[at[k]]);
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
    if (!used_in_fit(row)) continue;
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
  fraction_covariance(beta, solution.inverse, meat, out);
  return out;
}

double JointFitter::r1_over(const PartnerTerm& focus, const std::vector<const PartnerTerm*>& terms,
                            const std::vector<double>& beta) const {
  R1Sums sums;
  std::vector<std::size_t> at(terms.size(), 0);
  for (std::uint32_t i : focus.rows) {
    if (used_in_fit(rows_[i])) sums.add(rows_[i], model_of(i, terms, beta, at));
  }
  return sums.r1();
}

double JointFitter::mean_score(const std::vector<std::uint32_t>& test,
                               const std::vector<const PartnerTerm*>& terms,
                               const std::vector<double>& beta) const {
  std::vector<std::size_t> at(terms.size(), 0);
  double sum = 0.0;
  long count = 0;
  for (std::uint32_t i : test) {
    const ReflectionRow& row = rows_[i];
    if (!used_in_fit(row)) continue;
    sum += (row.f2obs - model_of(i, terms, beta, at)) / row.sigma;
    ++count;
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

std::vector<float> JointFitter::predict(const std::vector<const PartnerTerm*>& terms,
                                        const std::vector<double>& beta) const {
  std::vector<float> model(rows_.size());
  std::vector<std::size_t> at(terms.size(), 0);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    model[i] = static_cast<float>(model_of(i, terms, beta, at));
  }
  return model;
}

// Row i's model, the scale times Fc2 plus each law's b times its partner term (zero where
// the term does not hold the row), summed as fit sums it. Rows are asked for in increasing
// order; `at` keeps each term's place between calls.
double JointFitter::model_of(std::size_t i, const std::vector<const PartnerTerm*>& terms,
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

// Solves the normal equations, summed over the overlapped rows; the fractions, or not ok
// when the equations are singular (two terms that repeat each other).
JointFit JointFitter::solve(const std::vector<const PartnerTerm*>& terms,
                            Solution& solution) const {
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

}  // namespace velsa
