// Sums over pairs (x, y) for their correlation and their relative difference: whether a law's
// partners have the reflections' own Fc2 (a symmetry of the model).
#pragma once

#include <cmath>

namespace velsa {

// The correlation is read against 0.999, so its sums are centred as they go (Welford 1962,
// Technometrics 4, 419-420): the raw form n sum(xy) - sum(x) sum(y) loses its digits exactly
// where the pairs agree.
struct PairStatistics {
  double n = 0, mean_x = 0, mean_y = 0, xx = 0, yy = 0, xy = 0, difference = 0, size = 0;
  void add(double a, double b) {
    n += 1;
    const double dx = a - mean_x, dy = b - mean_y;
    mean_x += dx / n;
    mean_y += dy / n;
    xx += dx * (a - mean_x);
    yy += dy * (b - mean_y);
    xy += dx * (b - mean_y);
    difference += std::fabs(a - b);
    size += std::fabs(a);
  }
  // 0 when either side does not vary.
  double correlation() const { return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0; }
  // sum |x - y| / sum |x|; 1 without pairs.
  double relative_difference() const { return size > 0 ? difference / size : 1.0; }
};

}  // namespace velsa
