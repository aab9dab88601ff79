// The weights of the twin fits.
#include "fit/fit_rows.hpp"

namespace velsa {
namespace {

// How far the weights let strong reflections count: their weight is capped near 1 / (g P)^2.
constexpr double kWeightSlope = 0.1;

}  // namespace

std::vector<double> fit_weights(const std::vector<ReflectionRow>& rows) {
  double obs_calc = 0.0, calc_calc = 0.0;
  for (const ReflectionRow& row : rows) {
    if (!used_in_fit(row)) continue;
    const double w = 1.0 / (static_cast<double>(row.sigma) * row.sigma);
    obs_calc += w * row.f2obs * row.f2calc;
    calc_calc += w * row.f2calc * row.f2calc;
  }
  const double k = calc_calc > 0.0 ? obs_calc / calc_calc : 1.0;
  std::vector<double> weights(rows.size(), 0.0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReflectionRow& row = rows[i];
    if (!used_in_fit(row)) continue;
    const double p = (std::max(static_cast<double>(row.f2obs), 0.0) + 2.0 * k * row.f2calc) / 3.0;
    const double g = kWeightSlope * p;
    weights[i] = 1.0 / (static_cast<double>(row.sigma) * row.sigma + g * g);
  }
  return weights;
}

}  // namespace velsa
