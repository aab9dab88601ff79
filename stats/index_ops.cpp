// Helpers on operations on reflection indices.
#include "stats/index_ops.hpp"

#include <algorithm>
#include <cmath>    // for acos, cos, fabs, sqrt
#include <numeric>  // for gcd
#include <stdexcept>
#include <string>

namespace velsa::stats_detail {

// Finds the smallest n up to 6 whose power is the identity, or 0 if there is none. The inversion
// also gives 2, so the determinant has to be checked separately.
int rotation_order(const IndexOp& m) {
  IndexOp power = m;
  for (int n = 1; n <= 6; ++n) {
    if (power == kIdentityOp) return n;
    power = product<int>(power, m);
  }
  return 0;
}

}  // namespace velsa::stats_detail
