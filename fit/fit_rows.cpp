// The weights of the twin fits.
#include "fit/fit_rows.hpp"

#include "laws/refinement_weights.hpp"

namespace velsa {

std::vector<double> fit_weights(const std::vector<ReflectionRow>& rows) {
  // The scale k of a single-domain fit, found with the weights themselves from a start that no
  // handful of rows can move: a scale weighted 1 / sigma^2 follows one row of tiny sigma.
  std::vector<double> fo2, sigma, fc2;
  for (const ReflectionRow& row : rows) {
    if (!used_in_fit(row)) continue;
    fo2.push_back(row.f2obs);
    sigma.push_back(row.sigma);
    fc2.push_back(row.f2calc);
  }
  double start = robust_ratio(fo2, fc2);
  if (!(start > 0.0)) start = 1.0;
  const WeightingScheme scheme;  // the refinement's default, WGHT 0.1
  std::vector<double> used_weights;
  double k = refinement_scale(scheme, fo2, sigma, fc2, {}, 0.0, start, used_weights);
  if (!(k > 0.0) || !std::isfinite(k)) k = start;
  std::vector<double> weights(rows.size(), 0.0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReflectionRow& row = rows[i];
    if (!used_in_fit(row)) continue;
    weights[i] = refinement_weight(scheme, row.f2obs, row.sigma, k * row.f2calc);
  }
  return weights;
}

}  // namespace velsa
