// The twin fraction of every law of the lattice at once, by maximum likelihood from the
// intensities alone: the lattice's laws with the Laue group generate a group, whose cosets are
// the domains; the reflections it relates form orbits, and each measured intensity of an orbit
// is a mixture of the orbit's true intensities (Wilson's distributions) under the domains'
// fractions, with the data's own errors. The likelihood and its evaluation are derived in
// docs/method.md ("The joint twin fractions").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "laws/matrix33.hpp"
#include "stats/candidate_laws.hpp"

namespace velsa {

// One unique reflection, normalised as the intensity statistics normalise it.
struct NormalisedIntensity {
  std::array<int, 3> hkl{};  // its member of greatest indices among the Laue group's equivalents
  double e2 = 0.0;           // E^2 = I / (epsilon <I / epsilon>) in its resolution shell
  double sigma_e2 = 0.0;     // the standard uncertainty of E^2, > 0
  bool centric = false;
  int epsilon = 1;
};

struct JointSettings {
  // An orbit is used when the sum of its intensities is at least this many standard
  // uncertainties of the sum. The sum's distribution does not depend on the fractions, so the
  // cut leaves the estimate unbiased (docs/method.md).
  double min_sum_over_sigma = 3.0;
  std::size_t min_orbits = 200;  // fewer complete orbits: no estimate
  std::size_t max_domains = 4;   // more domains than this: no estimate (the integral's dimension)
};

struct JointFractions {
  bool estimated = false;
  std::string why_not;      // when not estimated: "12 domains, more than 4", "too few orbits"
  std::size_t domains = 1;  // the cosets of the Laue group in the group the laws generate
  std::size_t orbits = 0;   // the complete orbits used (every member measured, above the cut)
  // Each domain's fraction (the first domain is the reference, the greatest), with its
  // standard uncertainty from the inverse of the log-likelihood's curvature.
  std::vector<double> domain_fraction, domain_fraction_su;
  // Each candidate law's fraction (in the order of the laws): the fractions of the domains the
  // law's class L T L holds, summed; and its standard uncertainty.
  std::vector<double> law_fraction, law_fraction_su;
};

// The joint estimate. `laue` is the Laue group on indices (identity first, closed), `laws` the
// lattice's candidate laws, `reflections` each unique reflection once; `start_law_fraction`
// (one per law, or empty) a first guess of each law's fraction, the H-test's, from which the
// search starts beside its own start.
JointFractions joint_fractions(const std::vector<NormalisedIntensity>& reflections,
                               const std::vector<IndexOp>& laue,
                               const std::vector<CandidateLaw>& laws,
                               const std::vector<double>& start_law_fraction = {},
                               const JointSettings& settings = {});

namespace stats_detail {

// The log-likelihood of one orbit, up to terms that do not depend on the fractions: its n
// members' intensities `e2` with their uncertainties `sigma`, and the mixing matrix m (row i:
// member i's share of each member's true intensity; n <= 4, row by row in an n x n block).
// With `reference_panels` above 0, by the quadrature alone, each outer share over its whole
// range in that many panels of Gauss-Legendre nodes (slow: a reference for the exact forms).
// For tests and the method's checks.
double orbit_log_likelihood(std::size_t n, const std::array<double, 4>& e2,
                            const std::array<double, 4>& sigma,
                            const std::array<std::array<double, 4>, 4>& m, bool centric,
                            std::size_t reference_panels = 0);

}  // namespace stats_detail

}  // namespace velsa
