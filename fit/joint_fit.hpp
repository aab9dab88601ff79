// The joint fit of the twin model: Fo2(h) = a Fc2(h) + sum over laws k of b_k P_k(h), P_k the
// law's partner term (0 where it has no partner), by weighted least squares over every row the
// fit uses; law k's twin fraction is b_k / (a + sum of b).
#pragma once

#include <cstddef>
#include <vector>

#include "fit/law_fit.hpp"
#include "reflections/fcf_rows.hpp"

namespace velsa {

// One fit of the scale and the laws' b.
struct JointFit {
  bool ok = false;
  std::vector<double> beta;                              // the scale, then each law's b
  std::vector<double> fractions, sus;                    // per law
  std::vector<std::vector<double>> fraction_covariance;  // of the fractions, with the sus
  double chi2 = 0.0, r_weighted = 0.0, r1 = 0.0;
  double r1_focus = 0.0;  // over the rows of the focus term
  long used = 0;          // rows in the fit
};

// Fits the scale and any set of laws' partner terms to the rows of one table with one set of
// weights (both outlive the fitter), making the sums every fit shares once.
class JointFitter {
 public:
  JointFitter(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights);

  // The fit from the normal equations alone, summed over the overlapped rows: fractions,
  // chi^2 and the weighted R, no R1 and no uncertainties.
  JointFit quick_fit(const std::vector<const PartnerTerm*>& terms) const;

  // The fit with `terms`, and from one pass over every row its chi^2, R1 (also over the rows
  // of `focus`) and, when asked, the standard uncertainties.
  JointFit fit(const std::vector<const PartnerTerm*>& terms, const PartnerTerm* focus,
               bool with_su) const;

  // R1 over the rows of `focus` with each row's model from the fit of `terms`, whose scale
  // and b are `beta`.
  double r1_over(const PartnerTerm& focus, const std::vector<const PartnerTerm*>& terms,
                 const std::vector<double>& beta) const;

  // The mean over `test` (rows, in increasing order; those the fit does not use left out) of
  // (Fo2 - model) / sigma, the model from the fit of `terms` whose scale and b are `beta`:
  // how far the model leaves the worst-fitting reflections above it.
  double mean_score(const std::vector<std::uint32_t>& test,
                    const std::vector<const PartnerTerm*>& terms,
                    const std::vector<double>& beta) const;

  // Each row's model from the fit of `terms`, whose scale and b are `beta`.
  std::vector<float> predict(const std::vector<const PartnerTerm*>& terms,
                             const std::vector<double>& beta) const;

 private:
  using Matrix = std::vector<std::vector<double>>;
  struct Solution {
    Matrix normal, inverse;
    std::vector<double> right, beta;
  };

  // Row i's model, summed as fit sums it; rows asked for in increasing order, `at` keeping
  // each term's place between calls.
  double model_of(std::size_t i, const std::vector<const PartnerTerm*>& terms,
                  const std::vector<double>& beta, std::vector<std::size_t>& at) const;
  // Solves the normal equations; not ok when they are singular.
  JointFit solve(const std::vector<const PartnerTerm*>& terms, Solution& solution) const;

  const std::vector<ReflectionRow>& rows_;
  const std::vector<double>& weights_;
  double own_own_ = 0.0, obs_own_ = 0.0, obs_obs_ = 0.0;
  long used_ = 0;  // rows the fit uses
};

}  // namespace velsa
