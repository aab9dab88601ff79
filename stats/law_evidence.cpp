// A model's laws among the candidate laws, the pairs a fit overlaps, and the pair statistics
// predicted for a crystal of several domains (docs/method.md, "The pair statistics of a
// crystal of several domains").
#include "stats/law_evidence.hpp"

#include <algorithm>
#include <cmath>    // for asin, exp, log, sqrt
#include <numbers>  // for pi
#include <complex>  // for the characteristic function of a sum of gamma variates
#include <map>
#include <stdexcept>

#include "stats/index_ops.hpp"

namespace velsa {

using stats_detail::Hkl;

namespace {

constexpr double kPi = std::numbers::pi;

// The inverse of a whole-number matrix of determinant +-1, by its adjugate.
IndexOp inverse_op(const IndexOp& a) {
  const int det = determinant(a);
  return {(a[4] * a[8] - a[5] * a[7]) * det, (a[2] * a[7] - a[1] * a[8]) * det,
          (a[1] * a[5] - a[2] * a[4]) * det, (a[5] * a[6] - a[3] * a[8]) * det,
          (a[0] * a[8] - a[2] * a[6]) * det, (a[2] * a[3] - a[0] * a[5]) * det,
          (a[3] * a[7] - a[4] * a[6]) * det, (a[1] * a[6] - a[0] * a[7]) * det,
          (a[0] * a[4] - a[1] * a[3]) * det};
}

RealMatrix real_of(const IndexOp& m) {
  RealMatrix r{};
  for (std::size_t e = 0; e < 9; ++e) r[e] = m[e];
  return r;
}

// The angle of the rotation q p^-1 between two operations p and q on Cartesian vectors, from
// |q - p| (Frobenius) = 2 sqrt(2) sin(angle / 2), exact when p is orthogonal.
double angle_between_deg(const RealMatrix& p, const RealMatrix& q) {
  double sum = 0.0;
  for (std::size_t e = 0; e < 9; ++e) sum += (p[e] - q[e]) * (p[e] - q[e]);
  const double half_sine = std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)));
  return 2.0 * std::asin(half_sine) * 180.0 / kPi;
}

// The integrals below, over v = ln t (or ln u) on the whole real line by the trapezoidal rule:
// each integrand is analytic in a strip about the real axis at least pi/2 wide and falls off
// exponentially at both ends, so a step of 0.1 leaves an error far below 1e-12.
constexpr double kStep = 0.1, kLowest = -40.0, kHighest = 60.0;

// E[H^2], H = |d.J| / (s.J), for independent gamma variates J_c of shape kappa and one scale:
// 1 / S^2 = int_0^inf t exp(-t S) dt, and E[J e^{-t s J}], E[J^2 e^{-t s J}] from the
// gamma's Laplace transform (1 + t s)^-kappa (docs/method.md).
double mean_h2(const std::vector<double>& d, const std::vector<double>& s, double kappa) {
  double sum = 0.0;
  for (double v = kLowest; v <= kHighest; v += kStep) {
    const double t = std::exp(v);
    double log_m = 0.0, q1 = 0.0, q2 = 0.0;
    for (std::size_t c = 0; c < s.size(); ++c) {
      const double w = 1.0 + t * s[c];
      log_m -= kappa * std::log(w);
      q1 += d[c] / w;
      q2 += d[c] * d[c] / (w * w);
    }
    sum += t * t * std::exp(log_m) * (kappa * kappa * q1 * q1 + kappa * q2);
  }
  return std::min(1.0, sum * kStep);
}

// P(w.J <= 0) for independent gamma variates J_c of shape kappa, by Gil-Pelaez's inversion
// of the characteristic function prod (1 - i u w_c)^-kappa (Gil-Pelaez 1951, Biometrika 38,
// 481-482): 1/2 - (1/pi) int_0^inf Im phi(u) / u du.
double share_not_positive(const std::vector<double>& w, double kappa) {
  bool positive = false, negative = false;
  for (double x : w) {
    positive = positive || x > 1e-12;
    negative = negative || x < -1e-12;
  }
  if (!negative) return positive ? 0.0 : 1.0;
  if (!positive) return 1.0;
  double sum = 0.0;
  for (double v = kLowest; v <= kHighest; v += kStep) {
    const double u = std::exp(v);
    std::complex<double> log_phi = 0.0;
    for (double x : w) {
      if (std::fabs(x) > 1e-12) log_phi -= kappa * std::log(std::complex<double>(1.0, -u * x));
    }
    sum += std::exp(log_phi).imag();
  }
  return std::clamp(0.5 - sum * kStep / kPi, 0.0, 1.0);
}

// P(H > x) for H = |d.J| / (s.J): |d.J| <= x s.J exactly when (d - x s).J <= 0 and
// (d + x s).J >= 0, and the second holds whenever the first fails to.
double share_h_above(const std::vector<double>& d, const std::vector<double>& s, double kappa,
                     double x) {
  std::vector<double> below(d.size()), above(d.size());
  for (std::size_t c = 0; c < d.size(); ++c) {
    below[c] = d[c] - x * s[c];
    above[c] = d[c] + x * s[c];
  }
  // P(H <= x) = P((d - x s).J <= 0) - P((d + x s).J < 0)
  const double within = share_not_positive(below, kappa) - share_not_positive(above, kappa);
  return std::clamp(1.0 - within, 0.0, 1.0);
}

// The two classes' figures weighted by the pairs `measured` has in each.
double by_pairs(double acentric, double centric, const LawStatistics& measured) {
  const double a = static_cast<double>(measured.acentric_pairs);
  const double c = static_cast<double>(measured.centric_pairs);
  if (a + c <= 0.0) return acentric;
  return (a * acentric + c * centric) / (a + c);
}

}  // namespace

std::optional<LawMatch> match_law(const std::vector<CandidateLaw>& laws, const RealMatrix& t,
                                  const std::vector<IndexOp>& laue,
                                  const std::array<double, 6>& cell, double max_obliquity_deg) {
  const stats_detail::Metrics metrics = stats_detail::cell_metrics(cell);
  const RealMatrix basis = stats_detail::cartesian_basis(metrics.reciprocal);
  const RealMatrix unbasis = inverse(basis);
  const auto cartesian = [&](const RealMatrix& m) {
    return product<double>(product<double>(basis, m), unbasis);
  };
  const RealMatrix t_cartesian = cartesian(t);
  std::optional<LawMatch> best;
  // The laws themselves before their inverses: where the candidates list a rotation and its
  // inverse as two laws (their classes differ when T^2 is no symmetry), each is itself.
  for (const bool inverse : {false, true}) {
    for (std::size_t n = 0; n < laws.size(); ++n) {
      // The classes are formed on whole operations: a centred lattice's law with fractions on
      // the conventional indices is matched by none.
      if (laws[n].denominator != 1) continue;
      const IndexOp law = inverse ? inverse_op(laws[n].matrix) : laws[n].matrix;
      for (const IndexOp& a : laue) {
        const IndexOp left_law = product<int>(a, law);
        for (const IndexOp& b : laue) {
          const IndexOp member = product<int>(left_law, b);
          const double angle = angle_between_deg(cartesian(real_of(member)), t_cartesian);
          if (best && angle >= best->angle_deg) continue;
          best = LawMatch{n, a, b, inverse, member, angle, {}};
        }
      }
    }
  }
  if (!best || best->angle_deg > 2.0 * max_obliquity_deg + kMatchMarginDeg) return std::nullopt;
  // t = a T' b: T' = a^-1 t b^-1, and T = T'^-1 when t is in T^-1's class.
  RealMatrix aligned = product<double>(product<double>(real_of(inverse_op(best->left)), t),
                                       real_of(inverse_op(best->right)));
  if (best->inverse) aligned = inverse(aligned);
  best->aligned = aligned;
  return best;
}

std::optional<std::size_t> matching_law(const std::vector<CandidateLaw>& laws, const RealMatrix& t,
                                        const std::vector<IndexOp>& laue,
                                        const std::array<double, 6>& cell,
                                        double max_obliquity_deg) {
  const std::optional<LawMatch> match = match_law(laws, t, laue, cell, max_obliquity_deg);
  if (!match) return std::nullopt;
  return match->law;
}

PairFilter overlapped_pairs(const RealMatrix& aligned, const std::array<double, 6>& cell,
                            double radius) {
  const RealMatrix metric = stats_detail::cell_metrics(cell).reciprocal;
  return [aligned, metric, radius](const Hkl& h, const Hkl& image) {
    std::array<double, 3> miss{};
    for (std::size_t i = 0; i < 3; ++i) {
      miss[i] =
          aligned[3 * i] * h[0] + aligned[3 * i + 1] * h[1] + aligned[3 * i + 2] * h[2] - image[i];
    }
    return form(metric, miss, miss) <= radius * radius;
  };
}

double h_fraction_from_mean_h2(double mean_h2, bool centric) {
  const double k = centric ? 2.0 : 3.0;
  const double root = std::sqrt(std::max(0.0, k * mean_h2));  // 1 - 2 alpha
  return std::clamp((1.0 - std::min(1.0, root)) / 2.0, 0.0, 0.5);
}

// The weaker member of a pair detwinned with fraction a goes negative when a > (1 - H) / 2, so
// the share of negative pairs is N(a) = P(H > 1 - 2a); for a twin of fraction alpha,
// x(N(a)) = (1 - 2a) / (1 - 2 alpha) with x(N) = 1 - N for acentric pairs and cos(pi N / 2)
// for centric ones (docs/method.md). The straight rise of x against 1 - 2a, fitted where N
// lies between 0.25 and 0.75 and so away from the noise of the plot's foot and from a perfect
// twin's noise, meets x = 1 at the fraction.
std::optional<double> britton_fraction_from(const std::function<double(double)>& share_above,
                                            bool centric) {
  double sxy = 0, sxx = 0;
  int points = 0;
  for (int step = 0; step < 100; ++step) {
    const double a = 0.005 * step;
    const double n = share_above(1.0 - 2.0 * a);
    if (n < 0.25 || n > 0.75) continue;
    const double x = centric ? std::cos(kPi * n / 2.0) : 1.0 - n;
    const double y = 1.0 - 2.0 * a;
    sxy += x * y;
    sxx += y * y;
    ++points;
  }
  if (points < 2 || sxy <= 0.0) {
    // Every pair's H lies within a step of a: the rise is a jump, read where N reaches 1/2.
    for (int step = 0; step <= 100; ++step) {
      const double a = 0.005 * step;
      if (share_above(1.0 - 2.0 * a) >= 0.5) return a;
    }
    return std::nullopt;
  }
  const double c = sxy / sxx;  // x = c (1 - 2a), c = 1 / (1 - 2 alpha)
  return std::clamp((1.0 - 1.0 / c) / 2.0, 0.0, 0.5);
}

PairPrediction predicted_pair_statistics(const std::vector<Domain>& domains, const IndexOp& law,
                                         const std::vector<IndexOp>& laue) {
  if (domains.empty()) throw std::invalid_argument("a crystal of no domain");
  double total = 0.0;
  for (const Domain& d : domains) total += d.fraction;
  if (!(total > 0.0)) throw std::invalid_argument("the domains' fractions have no positive sum");
  std::vector<IndexOp> generators = laue;
  generators.push_back(law);
  for (const Domain& d : domains) generators.push_back(d.op);
  const std::optional<std::vector<IndexOp>> group = stats_detail::closure(generators, 48);
  if (!group)
    throw std::invalid_argument("the domains and the law generate no crystallographic group");

  // J(x h) depends on x only through its coset L x (J is the same on equivalents): one
  // independent intensity per coset, named by its greatest member.
  std::map<IndexOp, std::size_t> coset_of;
  std::size_t cosets = 0;
  for (const IndexOp& x : *group) {
    IndexOp name = x;
    for (const IndexOp& l : laue) name = std::max(name, product<int>(l, x));
    const auto [it, fresh] = coset_of.emplace(name, cosets);
    if (fresh) ++cosets;
  }
  const auto coset = [&](const IndexOp& x) {
    IndexOp name = x;
    for (const IndexOp& l : laue) name = std::max(name, product<int>(l, x));
    return coset_of.at(name);
  };
  // The merged I(h) = (1/|L|) sum over l of sum over k of f_k J(g_k l h), and I(T h) the
  // same with l T for l: the weights a_c and b_c of each coset's intensity in the pair.
  std::vector<double> a(cosets, 0.0), b(cosets, 0.0);
  const double share = 1.0 / (total * static_cast<double>(laue.size()));
  for (const Domain& d : domains) {
    for (const IndexOp& l : laue) {
      const IndexOp gl = product<int>(d.op, l);
      a[coset(gl)] += d.fraction * share;
      b[coset(product<int>(gl, law))] += d.fraction * share;
    }
  }
  std::vector<double> diff, sum;
  for (std::size_t c = 0; c < cosets; ++c) {
    if (a[c] + b[c] <= 0.0) continue;
    diff.push_back(a[c] - b[c]);
    sum.push_back(a[c] + b[c]);
  }

  PairPrediction p;
  p.intensities = sum.size();
  p.mean_h2_acentric = mean_h2(diff, sum, 1.0);
  p.mean_h2_centric = mean_h2(diff, sum, 0.5);
  p.h_acentric = h_fraction_from_mean_h2(p.mean_h2_acentric, false);
  p.h_centric = h_fraction_from_mean_h2(p.mean_h2_centric, true);
  for (const bool centric : {false, true}) {
    const double kappa = centric ? 0.5 : 1.0;
    const std::optional<double> britton = britton_fraction_from(
        [&](double x) { return share_h_above(diff, sum, kappa, x); }, centric);
    (centric ? p.britton_centric : p.britton_acentric) = britton.value_or(0.0);
  }
  return p;
}

double predicted_h_fraction(const PairPrediction& predicted, const LawStatistics& measured) {
  return by_pairs(predicted.h_acentric, predicted.h_centric, measured);
}

double predicted_britton_fraction(const PairPrediction& predicted, const LawStatistics& measured) {
  return by_pairs(predicted.britton_acentric, predicted.britton_centric, measured);
}

}  // namespace velsa
