// Whether one more parameter improves a weighted least-squares fit by more than chance:
// Hamilton's test on the ratio of weighted R factors (Hamilton 1965, Acta Cryst. 18, 502-510).
#pragma once

namespace velsa {

// The upper-tail point z of the standard normal distribution: P(Z > z) = `upper_tail`.
double normal_quantile(double upper_tail);

// The critical ratio R(without) / R(with) for one added parameter, a fit with
// `degrees_of_freedom` (observations minus parameters, with the new one) and the significance
// `level`: sqrt(1 + F(1, nu; level) / nu), where F(1, nu) is the square of Student's t.
double hamilton_critical_ratio(double degrees_of_freedom, double level);

}  // namespace velsa
