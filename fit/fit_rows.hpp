// What every twin fit shares: the rows it uses, their weights and R1.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "reflections/fcf_rows.hpp"

namespace velsa {

// A row the fit uses: one whose sigma the file gave and is positive (not the 0.01 that a
// zero sigma of list code 3 gets so that the row can be scored).
inline bool used_in_fit(const ReflectionRow& row) {
  return row.sigma > 0.0f && !row.sigma_replaced;
}

// The refinement's default weights (WGHT 0.1, laws/refinement_weights.hpp) with Fc2 on the
// scale k of a single-domain fit, itself found with these weights: no handful of rows with
// tiny sigmas can decide the fit, and the weights do not depend on the scale of Fc2. Rows the
// fit does not use weigh 0.
std::vector<double> fit_weights(const std::vector<ReflectionRow>& rows);

// R1 on F over the reflections with Fo2 > 2 sigma, negative squares taken as 0.
struct R1Sums {
  double difference = 0.0, observed = 0.0;
  // Without a branch: which rows count follows the data, not a pattern, and the joint fits
  // add every row. A row that does not count adds zero, which leaves the sums as they were.
  void add(const ReflectionRow& row, double model) {
    const bool counts = row.f2obs > 2.0 * row.sigma;
    const double fo = std::sqrt(std::max(static_cast<double>(row.f2obs), 0.0));
    const double fc = std::sqrt(std::max(model, 0.0));
    difference += counts ? std::fabs(fo - fc) : 0.0;
    observed += counts ? fo : 0.0;
  }
  double r1() const { return observed > 0.0 ? difference / observed : 0.0; }
};

}  // namespace velsa
