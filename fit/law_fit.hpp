// How much of the misfit a twin law explains: Fo2(h) = a Fc2(h) + b o(h) Fc2(h') fitted by
// weighted least squares over every scored reflection, h' = T h its twin partner and o(h) = 1
// when that partner lies on a node that the table holds. In double precision: this is a new
// calculation, not part of the listing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fit/reflection_table.hpp"
#include "geometry/matrix.hpp"

namespace velsa {

// How well one law explains the data (left empty for the crystal's own symmetry).
struct LawFit {
  bool fitted = false;
  double twin_fraction = 0.0;     // alpha = b / (a + b)
  double twin_fraction_su = 0.0;  // its standard uncertainty, robust to misfit
  long n_overlap = 0;
  double r1_without = 0.0;
  double r1_with = 0.0;
  double scale = 0.0;              // a, the first domain's scale
  double partner_scale = 0.0;      // b
  double weighted_residual = 0.0;  // sum of ((Fo2 - model) / sigma)^2 with the law
  bool ideal = false;              // the law's ideal matrix was fitted, not the listed one
  bool refined = false;            // its listed matrix refined on the outliers was
  double overlap_radius = 0.0;     // partners within it of a node overlap (1/Angstrom)
  bool model_symmetry = false;     // Fc2 of each overlapped row and of its partner agree
  bool observed_symmetry = false;  // and so do their Fo2: the space group is probably too low
};

// The partner of row `row` under `twin_matrix`: its rounded indices, and the table row holding
// it or an equivalent when it lies within `overlap` (reciprocal Angstrom) of that node.
struct Partner {
  std::array<int, 3> node;
  long row = -1;          // -1: not overlapped
  double distance = 1e9;  // from T h to the node, reciprocal Angstrom
};
Partner twin_partner(const ReflectionTable& table, const ReflectionRow& row,
                     const Mat3& twin_matrix, const Mat3& recip_metric, double overlap);

// The radii an overlap radius is chosen from, 0.002 to 0.02 reciprocal Angstrom, none above a
// quarter of the shortest reciprocal axis (where every row would overlap); below 0.002, that
// quarter alone, to two significant digits.
std::vector<double> overlap_ladder(const Mat3& recip_metric);

// A law's partner term at one radius: the rows with a partner nearer than it, each with the
// mean Fc2 of its partners (several when merging averaged equivalent reflections whose
// partners differ), in row order.
struct PartnerTerm {
  double radius = 0.0;
  std::vector<std::uint32_t> rows;
  std::vector<double> f2calc;
};

// Sums over every row the fit uses, the same for every law and radius.
struct FitSums {
  double own_own = 0, obs_own = 0, obs_obs = 0;
  double r1_without = 0;  // with the single-domain scale
};

// Fits laws to the rows of one table with one set of weights (those of fit_weights; both
// outlive the fitter), making the sums that every fit shares once.
class LawFitter {
 public:
  LawFitter(const ReflectionTable& table, const std::vector<double>& weights,
            const Mat3& recip_metric);

  // The fit at each radius of `radii`: the one with the lowest weighted residual (the
  // smallest radius among equals), its radius in overlap_radius and, when `kept` is given,
  // its partner term there. Its R1 with the law and the standard uncertainty of its fraction
  // need one more pass over every row: finish adds them, given the partner term kept.
  LawFit fit(const Mat3& twin_matrix, std::span<const double> radii,
             PartnerTerm* kept = nullptr) const;
  void finish(LawFit& fit, const PartnerTerm& kept) const;

 private:
  const ReflectionTable& table_;
  const std::vector<double>& weights_;
  Mat3 recip_metric_;
  FitSums sums_;
};

}  // namespace velsa
