// The refinement's weights and its scale.
#include "laws/refinement_weights.hpp"

#include <algorithm>
#include <cmath>  // for exp, fabs, isfinite, sqrt

namespace velsa {

// Negative Fo2 and Fc2 enter P as 0: with f = 1/3, Fo2 = 9 and Fc2 = 3 give P = 5, Fo2 = -9 gives
// P = 2.
double refinement_weight(const WeightingScheme& scheme, double fo2, double sigma, double fc2,
                         double stol2, double wavelength) {
  const double p = scheme.f * std::max(fo2, 0.0) + (1.0 - scheme.f) * std::max(fc2, 0.0);
  // For c < 0, q is 0 at stol2 = 0, so a caller that leaves stol2 at its default gets weight 0.
  const double q = scheme.c == 0.0  ? 1.0
                   : scheme.c > 0.0 ? std::exp(scheme.c * stol2)
                                    : 1.0 - std::exp(scheme.c * stol2);
  const double sin_theta = std::min(wavelength * std::sqrt(stol2), 1.0);
  const double variance = sigma * sigma + (scheme.a * p) * (scheme.a * p) + scheme.b * p +
                          scheme.d + scheme.e * sin_theta;
  // A NaN variance fails the first comparison, so it too gives weight 0 and drops out of the sums.
  return variance > 0.0 && std::isfinite(variance) ? q / variance : 0.0;
}

double robust_ratio(const std::vector<double>& fo2, const std::vector<double>& fc2) {
  std::vector<double> calc_sorted;
  for (double f2 : fc2) {
    // A NaN would also break the ordering that sort relies on.
    if (std::isfinite(f2)) calc_sorted.push_back(f2);  // a damaged model can give others
  }
  std::sort(calc_sorted.begin(), calc_sorted.end());
  const double middle = calc_sorted.empty() ? 0.0 : calc_sorted[calc_sorted.size() / 2];
  std::vector<double> ratios;
  for (std::size_t i = 0; i < fc2.size(); ++i) {
    const double ratio = fo2[i] / fc2[i];
    // The division comes first: a zero Fc2 gives an infinity or NaN that is dropped here. The test
    // above 0 still matters when the middle itself is 0 or negative.
    if (fc2[i] > 0.0 && fc2[i] >= middle && std::isfinite(ratio)) ratios.push_back(ratio);
  }
  if (ratios.empty()) return 0.0;
  // Only the middle element need be in place; of an even number, the upper of the two middle ones
  // is taken.
  std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
  return ratios[ratios.size() / 2];
}

double refinement_scale(const WeightingScheme& scheme, const std::vector<double>& fo2,
                        const std::vector<double>& sigma, const std::vector<double>& fc2,
                        const std::vector<double>& stol2, double wavelength, double start,
                        std::vector<double>& weights) {
  constexpr int kRounds = 100;
  double scale = start;
  weights.assign(fc2.size(), 0.0);
  for (int round = 0; round < kRounds; ++round) {
    double product = 0.0, square = 0.0;
    for (std::size_t i = 0; i < fc2.size(); ++i) {
      weights[i] = refinement_weight(scheme, fo2[i], sigma[i], scale * fc2[i],
                                     stol2.empty() ? 0.0 : stol2[i], wavelength);
      product += weights[i] * fo2[i] * fc2[i];
      square += weights[i] * fc2[i] * fc2[i];
    }
    // Minimises the sum of w (Fo2 - k Fc2)^2 with the weights held fixed. With no weight at all
    // the scale stays and the loop ends as settled.
    const double next = square > 0.0 ? product / square : scale;
    // Keeps the last finite scale, the one this round's weights were computed with.
    if (!std::isfinite(next)) break;
    const bool settled = std::fabs(next - scale) <= 1e-10 * std::fabs(scale);
    scale = next;
    if (settled || !(scale > 0.0)) break;  // a scale not above 0: the model fits nothing
  }
  return scale;
}

}  // namespace velsa
