// Quantiles for Hamilton's test.
#include "fit/significance.hpp"

#include <cmath>

namespace velsa {

double normal_quantile(double upper_tail) {
  // P(Z > z) = erfc(z / sqrt 2) / 2 falls with z: bisect.
  double low = -40.0, high = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double middle = 0.5 * (low + high);
    (0.5 * std::erfc(middle / std::sqrt(2.0)) > upper_tail ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

double hamilton_critical_ratio(double degrees_of_freedom, double level) {
  // Student's t, two-sided, from the normal quantile by its Cornish-Fisher expansion (Cornish &
  // Fisher 1937, Rev. Inst. Int. Statist. 5, 307-320; the terms as in Abramowitz & Stegun 1964,
  // Handbook of Mathematical Functions, 26.7.5); close enough for the hundred or more degrees
  // of freedom the twin fits have.
  const double z = normal_quantile(level / 2.0), nu = degrees_of_freedom;
  const double z2 = z * z;
  const double t = z + z * (z2 + 1.0) / (4.0 * nu) +
                   z * ((5.0 * z2 + 16.0) * z2 + 3.0) / (96.0 * nu * nu) +
                   z * (((3.0 * z2 + 19.0) * z2 + 17.0) * z2 - 15.0) / (384.0 * nu * nu * nu);
  return std::sqrt(1.0 + t * t / nu);
}

}  // namespace velsa
