// The joint maximum-likelihood twin fractions: the domains (cosets of the Laue group in the group
// its laws generate), the orbits of the unique reflections, each orbit's likelihood as an
// integral over the simplex of its true intensities' shares (in closed form along the last
// share, by Gauss-Legendre quadrature along the others), and the fractions at its maximum by a
// projected Newton search. Derived in docs/method.md ("The joint twin fractions").
#include "stats/joint_fractions.hpp"

#include <algorithm>
#include <cmath>  // for asin, erfc, exp, expm1, log, log1p, sin, sqrt
#include <numbers>  // for pi
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "stats/index_ops.hpp"

namespace velsa {

using stats_detail::apply_op;
using stats_detail::canonical;
using stats_detail::Hkl;

namespace {

constexpr double kPi = std::numbers::pi;
const double kLogSqrt2Pi = 0.5 * std::log(2.0 * kPi);
constexpr std::size_t kMaxMembers = 4;
constexpr std::size_t kOuterNodes = 6;
constexpr std::size_t kPanels = 2;      // at most, of kOuterNodes each along an outer share  //
                                        // Gauss-Legendre nodes along each outer share
constexpr std::size_t kInnerNodes = 8;  // along the last share of a centric orbit
constexpr double kBracket = 7.0;        // standard deviations either side of a Gaussian's centre
constexpr double kStep = 1e-3;          // of the fractions, for the derivatives by differences
constexpr double kGain = 0.1;           // in ln L: a step that gains less ends the search
constexpr double kLongestStep = 0.2;    // of a fraction in one step of the search
constexpr std::size_t kChoosingOrbits = 300;  // orbits that choose between the two starts
constexpr int kChoosingSteps = 3;             // the steps from each start, and at each widening
// The widenings of the uncertainties, in units of the orbit's mean E^2, on the way to the start.
constexpr double kBlurs[] = {0.1, 0.03, 0.01};
constexpr std::size_t kSearchOrbits = 2000;   // orbits of the search before its last steps

// Gauss-Legendre nodes and weights on [-1, 1] (Golub & Welsch 1969 would do as well; Newton's
// iteration on P_n from the Chebyshev guesses converges in a few steps).
struct Rule {
  std::vector<double> x, w;
};
Rule gauss_legendre(int n) {
  Rule r;
  for (int i = 0; i < n; ++i) {
    double x = std::cos(kPi * (i + 0.75) / (n + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-15) break;
    }
    r.x.push_back(x);
    r.w.push_back(2.0 / ((1.0 - x * x) * dp * dp));
  }
  return r;
}

struct Rules {
  Rule outer = gauss_legendre(static_cast<int>(kOuterNodes));
  Rule inner = gauss_legendre(static_cast<int>(kInnerNodes));
};

// ln of the upper tail of the standard normal, Q(x) = erfc(x / sqrt 2) / 2, far into the tail
// by its asymptotic series (Abramowitz & Stegun 1964, 26.2.12).
double log_upper(double x) {
  if (x < 30.0) return std::log(0.5 * std::erfc(x / std::sqrt(2.0)));
  const double x2 = x * x;
  return -0.5 * x2 - std::log(x) - kLogSqrt2Pi + std::log1p(-1.0 / x2 + 3.0 / (x2 * x2));
}

// ln (Phi(a) - Phi(b)) for a > b, accurate in both tails.
double log_phi_difference(double a, double b) {
  if (!(a > b)) return -1e300;
  if (a < 5.0 && b > -5.0 && a - b > 1e-3) {
    // Neither far in a tail: the plain difference keeps its digits.
    const double d =
        0.5 * (std::erfc(-a * 0.7071067811865476) - std::erfc(-b * 0.7071067811865476));
    if (d > 1e-12) return std::log(d);
  }
  if (b > 0.0) {
    const double qb = log_upper(b), qa = log_upper(a);
    return qb + std::log(-std::expm1(qa - qb));
  }
  if (a < 0.0) {
    const double pa = log_upper(-a), pb = log_upper(-b);
    return pa + std::log(-std::expm1(pb - pa));
  }
  return std::log(std::max(
      1e-300, 1.0 - 0.5 * std::erfc(a / std::sqrt(2.0)) - 0.5 * std::erfc(-b / std::sqrt(2.0))));
}

// Where along [0, r] a Gaussian of centre `mean` and deviation `sd` (in one share) has its mass:
// kBracket deviations either side, clipped; a centre outside [0, r] puts the mass within its
// tail's decay length of the nearer end.
std::pair<double, double> bracket(double mean, double sd, double r) {
  if (!(sd > 0.0) || !std::isfinite(sd) || sd > r) return {0.0, r};
  if (mean < 0.0) {
    const double reach = std::max(mean + kBracket * sd, 10.0 * sd * std::min(1.0, sd / -mean));
    return {0.0, std::min(r, reach)};
  }
  if (mean > r) {
    const double reach =
        std::max(r - mean + kBracket * sd, 10.0 * sd * std::min(1.0, sd / (mean - r)));
    return {std::max(0.0, r - reach), r};
  }
  return {std::max(0.0, mean - kBracket * sd), std::min(r, mean + kBracket * sd)};
}

// One orbit's Gaussian in its free shares y (y_1 .. y_{n-1}; the last share 1 - sum y):
// exp(-(y^T q y - 2 b^T y + c) / 2), with the bracket of each outer share (its centre's
// coefficients and deviation, from the precision of the shares from it on).
struct Problem {
  std::size_t m = 1;  // free shares, n - 1
  bool centric = false;
  double q[3][3] = {}, b[3] = {}, c = 0.0;
  double row[3][3] = {};  // row[k][j]: the k-th share's centre, sum_j row[k][j] b'_j
  double sd[3] = {};      // the k-th share's deviation (0: the whole range)
  // Above 0, each outer share over its whole range in this many panels, not over its bracket
  // (the tests' reference: slow).
  std::size_t reference_panels = 0;
};

// Inverts a symmetric positive matrix of size p <= 3 in place by Gauss-Jordan elimination,
// with a ridge so that a direction of no information gets a huge variance, not a failure.
void invert_small(double a[3][3], std::size_t p) {
  double scale = 0.0;
  for (std::size_t i = 0; i < p; ++i) scale = std::max(scale, std::fabs(a[i][i]));
  const double ridge = 1e-13 * std::max(1.0, scale) + 1e-300;
  double aug[3][6] = {};
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j) aug[i][j] = a[i][j] + (i == j ? ridge : 0.0);
    aug[i][p + i] = 1.0;
  }
  for (std::size_t col = 0; col < p; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < p; ++r) {
      if (std::fabs(aug[r][col]) > std::fabs(aug[pivot][col])) pivot = r;
    }
    for (std::size_t j = 0; j < 2 * p; ++j) std::swap(aug[col][j], aug[pivot][j]);
    const double d = aug[col][col];
    for (std::size_t j = 0; j < 2 * p; ++j) aug[col][j] /= d;
    for (std::size_t r = 0; r < p; ++r) {
      if (r == col) continue;
      const double f = aug[r][col];
      for (std::size_t j = 0; j < 2 * p; ++j) aug[r][j] -= f * aug[col][j];
    }
  }
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j) a[i][j] = aug[i][p + j];
  }
}

// ln of the integral over the last share t in [0, r] of exp(-(q t^2 - 2 beta t + gamma) / 2),
// weighted by 1 (acentric: Dirichlet(1, ..., 1) of the true intensities' shares) or by
// t^(-1/2) (r - t)^(-1/2) (centric: Dirichlet(1/2, ..., 1/2)).
double log_last_share(const Problem& p, const Rules& rules, double q, double beta, double gamma,
                      double r) {
  if (!(r > 0.0)) return -1e300;
  const bool flat = !(q * r * r > 1e-10);
  if (!p.centric) {
    if (!flat) {
      const double mu = beta / q, s = 1.0 / std::sqrt(q);
      return -0.5 * (gamma - beta * mu) + std::log(s) + kLogSqrt2Pi +
             log_phi_difference((r - mu) / s, -mu / s);
    }
    const double br = beta * r;
    if (std::fabs(br) < 1e-8) return -0.5 * gamma + std::log(r) + 0.5 * br;
    if (br > 0.0) return -0.5 * gamma + br + std::log(-std::expm1(-br) / beta);
    return -0.5 * gamma + std::log(std::expm1(br) / beta);
  }
  // t = r sin^2(theta): dt / sqrt(t (r - t)) = 2 dtheta, the weight's singularities gone.
  double lo = 0.0, hi = r;
  if (!flat) std::tie(lo, hi) = bracket(beta / q, 1.0 / std::sqrt(q), r);
  const double a0 = std::asin(std::sqrt(std::clamp(lo / r, 0.0, 1.0)));
  const double a1 = std::asin(std::sqrt(std::clamp(hi / r, 0.0, 1.0)));
  const double half = 0.5 * (a1 - a0), mid = 0.5 * (a1 + a0);
  if (!(half > 0.0)) return -1e300;
  // The exponents first, then one sum below the greatest.
  double exponent[kInnerNodes], top = -1e300;
  for (std::size_t i = 0; i < kInnerNodes; ++i) {
    const double s = std::sin(mid + half * rules.inner.x[i]);
    const double t = r * s * s;
    exponent[i] = -0.5 * (q * t * t - 2.0 * beta * t + gamma);
    top = std::max(top, exponent[i]);
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < kInnerNodes; ++i)
    sum += rules.inner.w[i] * std::exp(exponent[i] - top);
  return top + std::log(2.0 * half * sum);
}

// ln of the integral over the shares from k on, the shares before k being y[0 .. k).
double log_shares(const Problem& p, const Rules& rules, std::size_t k, double y[3], double r) {
  const std::size_t m = std::min<std::size_t>(p.m, 3);
  if (k >= m) return -1e300;
  // The quadratic form with y[0 .. k) fixed: the coefficients in the remaining shares.
  double beta[3] = {}, gamma = p.c;
  for (std::size_t i = k; i < m; ++i) {
    beta[i] = p.b[i];
    for (std::size_t j = 0; j < k && j < 3; ++j) beta[i] -= p.q[i][j] * y[j];
  }
  for (std::size_t i = 0; i < k && i < 3; ++i) {
    gamma -= 2.0 * p.b[i] * y[i];
    for (std::size_t j = 0; j < k && j < 3; ++j) gamma += p.q[i][j] * y[i] * y[j];
  }
  if (k + 1 == m) return log_last_share(p, rules, p.q[k][k], beta[k], gamma, r);
  double centre = 0.0;
  for (std::size_t j = k; j < m; ++j) centre += p.row[k][j] * beta[j];
  const auto [lo, hi] =
      p.reference_panels > 0 ? std::pair<double, double>{0.0, r} : bracket(centre, p.sd[k], r);
  // Acentric: the share itself; centric: its square root v (dy / sqrt y = 2 dv).
  const double u0 = p.centric ? std::sqrt(lo) : lo, u1 = p.centric ? std::sqrt(hi) : hi;
  if (!(u1 > u0)) return -1e300;
  // The inner integral changes where the next share's Gaussian meets a face of the simplex,
  // over that share's own deviation: panels no wider than three of them, at most kPanels.
  const double next_sd = p.q[k + 1][k + 1] > 0.0 ? 1.0 / std::sqrt(p.q[k + 1][k + 1]) : r;
  const std::size_t panels =
      p.reference_panels > 0
          ? p.reference_panels
          : static_cast<std::size_t>(std::clamp(std::ceil((hi - lo) / (3.0 * next_sd)), 1.0,
                                                static_cast<double>(kPanels)));
  const double half = 0.5 * (u1 - u0) / static_cast<double>(panels);
  double fixed[kOuterNodes * kPanels], top = -1e300;
  std::vector<double> many(p.reference_panels > 0 ? kOuterNodes * panels : 0);
  double* inner = p.reference_panels > 0 ? many.data() : fixed;
  for (std::size_t panel = 0; panel < panels; ++panel) {
    const double mid = u0 + half * (2.0 * static_cast<double>(panel) + 1.0);
    for (std::size_t i = 0; i < kOuterNodes; ++i) {
      const double u = mid + half * rules.outer.x[i];
      y[k] = p.centric ? u * u : u;
      double& value = inner[panel * kOuterNodes + i];
      value = log_shares(p, rules, k + 1, y, r - y[k]);
      top = std::max(top, value);
    }
  }
  if (top <= -1e299) return -1e300;
  double sum = 0.0;
  for (std::size_t panel = 0; panel < panels; ++panel) {
    for (std::size_t i = 0; i < kOuterNodes; ++i)
      sum += rules.outer.w[i] * std::exp(inner[panel * kOuterNodes + i] - top);
  }
  return top + std::log(half * (p.centric ? 2.0 : 1.0) * sum);
}

// The exact forms of an acentric orbit's integral where the simplex's faces near the
// Gaussian are few (docs/method.md, "The joint twin fractions"). With Y ~ N(mu, Q^-1),
// mu = Q^-1 b, the integral over the simplex is the whole Gaussian's,
// (2 pi)^(m/2) |Q|^(-1/2) exp(-(c - b^T mu) / 2), times P(Y in the simplex). Each face
// a^T y + a0 >= 0 is a standard normal X = -a^T (Y - mu) / |a|_Q^-1 <= d of the Gaussian, at
// d = (a^T mu + a0) / |a|_Q^-1 standard deviations from the centre; two faces' X have the
// correlation of their normals in the metric Q^-1. The faces further than kFar deviations are
// dropped: with none near, P = 1; with one, P = Phi(d) (a half-space); with two, the wedge's
// P = Phi2(d1, d2; rho). What the dropped faces cut from the kept region is bounded by the
// standard normal tail at that region's distance from the centre (a convex set lies in a
// half-space through its nearest point), and the exact form is taken only where that bound is
// below kNeglected of P.
constexpr double kFar = 8.0;
const double kLogNeglected = std::log(1e-14);
constexpr std::size_t kMaxFaces = 4;

double phi(double x) { return 0.5 * std::erfc(-x * 0.7071067811865476); }

// P(X1 <= h, X2 <= k) for standard normals of correlation r, |r| < 1, by Drezner &
// Wesolowsky (1990, J. Stat. Comput. Simul. 35, 101-107) in Genz's form (2004, Statistics and
// Computing 14, 251-260): Phi(h) Phi(k) plus the integral over the correlation from 0 to r of
// the bivariate density at (h, k), in t = asin(r), for |r| < 0.925; 6, 12 or 20
// Gauss-Legendre nodes as |r| grows, absolute error about 1e-15.
double bivariate_normal(double h, double k, double r) {
  // Genz's nodes and weights: the negative half of each symmetric rule on [-1, 1].
  static constexpr double x6[] = {-0.9324695142031522, -0.6612093864662647, -0.2386191860831970};
  static constexpr double w6[] = {0.1713244923791705, 0.3607615730481384, 0.4679139345726904};
  static constexpr double x12[] = {-0.9815606342467191, -0.9041172563704750, -0.7699026741943050,
                                   -0.5873179542866171, -0.3678314989981802, -0.1252334085114692};
  static constexpr double w12[] = {0.04717533638651177, 0.1069393259953183, 0.1600783285433464,
                                   0.2031674267230659,  0.2334925365383547, 0.2491470458134029};
  static constexpr double x20[] = {
      -0.9931285991850949, -0.9639719272779138, -0.9122344282513259, -0.8391169718222188,
      -0.7463319064601508, -0.6360536807265150, -0.5108670019508271, -0.3737060887154196,
      -0.2277858511416451, -0.07652652113349733};
  static constexpr double w20[] = {
      0.01761400713915212, 0.04060142980038694, 0.06267204833410906, 0.08327674157670475,
      0.1019301198172404,  0.1181945319615184,  0.1316886384491766,  0.1420961093183821,
      0.1491729864726037,  0.1527533871307259};
  const double* x = x6;
  const double* w = w6;
  std::size_t nodes = 3;
  if (std::fabs(r) >= 0.75) {
    x = x20, w = w20, nodes = 10;
  } else if (std::fabs(r) >= 0.3) {
    x = x12, w = w12, nodes = 6;
  }
  if (std::fabs(r) < 0.925) {
    const double hk = h * k, hs = 0.5 * (h * h + k * k), asr = std::asin(r);
    double sum = 0.0;
    for (std::size_t i = 0; i < nodes; ++i) {
      for (const double side : {1.0, -1.0}) {
        const double sn = std::sin(0.5 * asr * (side * x[i] + 1.0));
        sum += w[i] * std::exp((sn * hk - hs) / (1.0 - sn * sn));
      }
    }
    return sum * asr / (4.0 * kPi) + phi(h) * phi(k);
  }
  // |r| near 1: the singular part of the density integrated in closed form, the rest by the
  // nodes in sqrt(1 - r^2) (Drezner & Wesolowsky's second form, as Genz writes it), in the
  // upper-tail convention P(X > a, Y > b) with a = -h, b = -k; b's sign turned for r < 0.
  const double a_ = -h;
  double b_ = -k;
  double hk = a_ * b_;
  if (r < 0.0) {
    b_ = -b_;
    hk = -hk;
  }
  double value = 0.0;
  if (std::fabs(r) < 1.0) {
    const double as = (1.0 - r) * (1.0 + r);
    double a = std::sqrt(as);
    const double bs = (a_ - b_) * (a_ - b_);
    const double c = (4.0 - hk) / 8.0, d = (12.0 - hk) / 16.0;
    double asr = -0.5 * (bs / as + hk);
    if (asr > -100.0)
      value = a * std::exp(asr) *
              (1.0 - c * (bs - as) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as * as / 5.0);
    if (-hk < 100.0) {
      const double b = std::sqrt(bs);
      value -= std::exp(-0.5 * hk) * std::sqrt(2.0 * kPi) * phi(-b / a) * b *
               (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
    }
    a *= 0.5;
    for (std::size_t i = 0; i < nodes; ++i) {
      for (const double side : {1.0, -1.0}) {
        const double xs = (a * (side * x[i] + 1.0)) * (a * (side * x[i] + 1.0));
        const double rs = std::sqrt(1.0 - xs);
        asr = -0.5 * (bs / xs + hk);
        if (asr > -100.0)
          value += a * w[i] * std::exp(asr) *
                   (std::exp(-hk * (1.0 - rs) / (2.0 * (1.0 + rs))) / rs -
                    (1.0 + c * xs * (1.0 + d * xs)));
      }
    }
    value = -value / (2.0 * kPi);
  }
  if (r > 0.0) return value + phi(-std::max(a_, b_));
  value = -value;
  if (b_ > a_) {
    value += a_ < 0.0 ? phi(b_) - phi(a_) : phi(-a_) - phi(-b_);
  }
  return value;
}

// The least distance from the origin to {z : v_a^T z <= e_a for every a}, unit normals v_a of
// Gram matrix g (at most kMaxConstraints of them in at most three dimensions): the least norm over
// the feasible points that meet a linearly independent set of the constraints as equalities
// (the optimum is one of them). Negative when a nearly dependent set makes it uncertain.
constexpr std::size_t kMaxConstraints = kMaxFaces + 1;
double least_distance(const double g[kMaxConstraints][kMaxConstraints],
                      const double e[kMaxConstraints], std::size_t count, std::size_t dims) {
  double best = 1e300;
  for (unsigned set = 0; set < (1u << count); ++set) {
    std::size_t idx[kMaxConstraints], size = 0;
    for (std::size_t a = 0; a < count; ++a) {
      if (set & (1u << a)) idx[size++] = a;
    }
    if (size > dims) continue;
    double lambda[3] = {}, norm2 = 0.0;
    if (size == 1) {
      lambda[0] = e[idx[0]];
    } else if (size == 2) {
      const double det = 1.0 - g[idx[0]][idx[1]] * g[idx[0]][idx[1]];
      if (det < 1e-6) return -1.0;
      lambda[0] = (e[idx[0]] - g[idx[0]][idx[1]] * e[idx[1]]) / det;
      lambda[1] = (e[idx[1]] - g[idx[0]][idx[1]] * e[idx[0]]) / det;
    } else if (size == 3) {
      double a[3][3];
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) a[i][j] = g[idx[i]][idx[j]];
      }
      const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
      if (std::fabs(det) < 1e-6) return -1.0;
      invert_small(a, 3);
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) lambda[i] += a[i][j] * e[idx[j]];
      }
    }
    for (std::size_t i = 0; i < size; ++i) norm2 += lambda[i] * e[idx[i]];
    if (!(norm2 < best)) continue;
    bool feasible = true;
    for (std::size_t b = 0; b < count && feasible; ++b) {
      double v = 0.0;  // v_b^T z, z = sum_i lambda_i v_idx[i]
      for (std::size_t i = 0; i < size; ++i) v += g[b][idx[i]] * lambda[i];
      feasible = v <= e[b] + 1e-9 * (1.0 + std::fabs(e[b]));
    }
    if (feasible) best = std::max(0.0, norm2);
  }
  return best < 1e299 ? std::sqrt(best) : 1e300;
}

// ln of the acentric integral in closed form, when at most two faces lie within kFar deviations
// of the Gaussian's centre and the dropped faces' share is negligible; false otherwise.
bool log_gaussian_on_simplex(const Problem& p, double& out) {
  const std::size_t m = p.m;
  // Cholesky of Q: positive definite and not nearly singular, else the quadrature.
  double l[3][3] = {};
  double scale = 0.0;
  for (std::size_t i = 0; i < m; ++i) scale = std::max(scale, p.q[i][i]);
  double log_det = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    double d = p.q[j][j];
    for (std::size_t k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
    if (!(d > 1e-9 * scale)) return false;
    l[j][j] = std::sqrt(d);
    log_det += 2.0 * std::log(l[j][j]);
    for (std::size_t i = j + 1; i < m; ++i) {
      double v = p.q[i][j];
      for (std::size_t k = 0; k < j; ++k) v -= l[i][k] * l[j][k];
      l[i][j] = v / l[j][j];
    }
  }
  // The covariance S = Q^-1 column by column, and the centre mu = S b.
  double cov[3][3] = {}, mu[3] = {};
  for (std::size_t col = 0; col < m; ++col) {
    double x[3] = {};
    x[col] = 1.0;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t k = 0; k < i; ++k) x[i] -= l[i][k] * x[k];
      x[i] /= l[i][i];
    }
    for (std::size_t i = m; i-- > 0;) {
      for (std::size_t k = i + 1; k < m; ++k) x[i] -= l[k][i] * x[k];
      x[i] /= l[i][i];
    }
    for (std::size_t i = 0; i < m; ++i) cov[i][col] = x[i];
  }
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) mu[i] += cov[i][j] * p.b[j];
  }
  // The faces: y_k >= 0 (normal e_k) and 1 - sum y >= 0 (normal -1); a_i^T S a_j between them.
  const std::size_t faces = m + 1;
  double sa[kMaxFaces][kMaxFaces], d[kMaxFaces];
  double sum_mu = 0.0;
  for (std::size_t i = 0; i < m; ++i) sum_mu += mu[i];
  for (std::size_t i = 0; i < faces; ++i) {
    for (std::size_t j = 0; j < faces; ++j) {
      double v = 0.0;
      if (i < m && j < m) {
        v = cov[i][j];
      } else if (i < m || j < m) {
        const std::size_t k = i < m ? i : j;
        for (std::size_t t = 0; t < m; ++t) v -= cov[k][t];
      } else {
        for (std::size_t s = 0; s < m; ++s) {
          for (std::size_t t = 0; t < m; ++t) v += cov[s][t];
        }
      }
      sa[i][j] = v;
    }
  }
  for (std::size_t i = 0; i < faces; ++i) {
    if (!(sa[i][i] > 0.0)) return false;
    d[i] = (i < m ? mu[i] : 1.0 - sum_mu) / std::sqrt(sa[i][i]);
  }
  const auto rho = [&](std::size_t i, std::size_t j) {
    return sa[i][j] / std::sqrt(sa[i][i] * sa[j][j]);
  };
  std::size_t near[kMaxFaces], near_count = 0;  // the faces within kFar deviations
  for (std::size_t i = 0; i < faces; ++i) {
    if (d[i] <= kFar) {
      near[near_count++] = i;
    }
  }
  // In the kept region, inside the near faces: P and the constraints v^T z <= e that bound it.
  double g[kMaxConstraints][kMaxConstraints], e[kMaxConstraints];
  for (std::size_t a = 0; a < near_count; ++a) {
    e[a] = d[near[a]];
    for (std::size_t b = 0; b < near_count; ++b) g[a][b] = a == b ? 1.0 : rho(near[a], near[b]);
  }
  double log_p = 0.0;
  if (near_count == 1) {
    log_p = log_upper(-d[near[0]]);
  } else if (near_count == 2) {
    const double r = rho(near[0], near[1]);
    if (!(std::fabs(r) < 0.999)) return false;
    const double value = bivariate_normal(d[near[0]], d[near[1]], r);
    if (!(value > 1e-6)) return false;
    log_p = std::log(value);
  } else if (near_count > 2) {
    // By inclusion and exclusion over the faces' outsides: no point of the space lies outside
    // all m + 1 faces (their functions sum to 1), so the terms end with the m-fold ones; the
    // pairs' by Phi2, and those of three faces (m = 3) only where negligible, as bounded below.
    double value = 1.0;
    for (std::size_t a = 0; a < near_count; ++a) value -= phi(-d[near[a]]);
    for (std::size_t a = 0; a < near_count; ++a) {
      for (std::size_t b = a + 1; b < near_count; ++b) {
        const double r = g[a][b];
        if (!(std::fabs(r) < 0.999)) return false;
        value += bivariate_normal(-d[near[a]], -d[near[b]], r);
      }
    }
    if (!(value > 1e-6)) return false;
    log_p = std::log(value);
    if (m == 3) {
      for (std::size_t skip = 0; skip <= near_count; ++skip) {  // near_count: none skipped
        // The triples of near faces: all of them when there are three, else each without one.
        if (near_count - (skip < near_count ? 1 : 0) != 3) continue;
        double g3[kMaxConstraints][kMaxConstraints], e3[kMaxConstraints];
        std::size_t idx[3], count = 0;
        for (std::size_t a = 0; a < near_count; ++a) {
          if (a != skip) idx[count++] = a;
        }
        for (std::size_t a = 0; a < 3; ++a) {
          e3[a] = -e[idx[a]];
          for (std::size_t b = 0; b < 3; ++b) g3[a][b] = g[idx[a]][idx[b]];
        }
        const double distance = least_distance(g3, e3, 3, m);
        if (distance < 0.0 || log_upper(distance) - log_p > kLogNeglected) return false;
      }
    }
  }
  // What each dropped face cuts from the kept region: inside the near faces, outside it.
  for (std::size_t j = 0; j < faces; ++j) {
    if (d[j] <= kFar) continue;
    if (near_count == 0) {
      if (log_upper(d[j]) > kLogNeglected) return false;
      continue;
    }
    const std::size_t last = near_count;
    e[last] = -d[j];
    for (std::size_t a = 0; a < near_count; ++a) g[a][last] = g[last][a] = -rho(near[a], j);
    g[last][last] = 1.0;
    const double distance = least_distance(g, e, near_count + 1, m);
    if (distance < 0.0 || log_upper(distance) - log_p > kLogNeglected) return false;
  }
  double bmu = 0.0;
  for (std::size_t i = 0; i < m; ++i) bmu += p.b[i] * mu[i];
  out = -0.5 * (p.c - bmu) + static_cast<double>(m) * kLogSqrt2Pi - 0.5 * log_det + log_p;
  return true;
}

// One orbit, ready for any fractions: its members' observed shares r_i = I_i / sum I, the
// inverse covariance of the first n - 1 shares, and which member each domain brings to each.
struct Orbit {
  std::size_t n = 2;
  bool centric = false;
  double share[kMaxMembers] = {};
  double weight[3][3] = {};                            // inverse covariance of shares 0 .. n - 2
  std::uint8_t member[kMaxMembers][kMaxMembers] = {};  // [i][k]: domain k's term in member i
  double e2[kMaxMembers] = {}, sigma[kMaxMembers] = {};  // the members' own, for blurring
};

// The covariance of the shares from the intensities' errors, to first order:
// cov(r_i, r_j) = (delta_ij s_i^2 - r_i s_j^2 - r_j s_i^2 + r_i r_j sum s^2) / S^2.
void set_weight(Orbit& o, const double* e2, const double* sigma) {
  double sum = 0.0, var = 0.0;
  for (std::size_t i = 0; i < o.n; ++i) {
    sum += e2[i];
    var += sigma[i] * sigma[i];
  }
  double r[kMaxMembers] = {};
  for (std::size_t i = 0; i < o.n; ++i) {
    o.share[i] = e2[i] / sum;
    r[i] = std::clamp(o.share[i], 0.0, 1.0);
  }
  const std::size_t m = o.n - 1;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const double si = sigma[i] * sigma[i], sj = sigma[j] * sigma[j];
      o.weight[i][j] =
          ((i == j ? si : 0.0) - r[i] * sj - r[j] * si + r[i] * r[j] * var) / (sum * sum);
    }
  }
  invert_small(o.weight, m);
}

// ln L of one orbit at the mixing matrix mix (row i: member i's share of each true intensity).
// With `reference_panels` above 0, the quadrature of the tests' reference (Problem).
double orbit_value(const Orbit& o, const double mix[kMaxMembers][kMaxMembers], const Rules& rules,
                   std::size_t reference_panels = 0) {
  if (o.n == 2 && !o.centric && reference_panels == 0) {
    // Two members, acentric: one closed form, the common case written out.
    const double d = mix[0][0] - mix[0][1], z = o.share[0] - mix[0][1], w = o.weight[0][0];
    const double q = d * d * w, beta = d * w * z, gamma = z * z * w;
    if (q > 1e-10) {
      const double mu = beta / q, s = 1.0 / std::sqrt(q);
      return -0.5 * (gamma - beta * mu) + std::log(s) + kLogSqrt2Pi +
             log_phi_difference((1.0 - mu) / s, -mu / s);
    }
  }
  Problem p;
  p.m = o.n - 1;
  p.centric = o.centric;
  p.reference_panels = reference_panels;
  const std::size_t m = p.m, last = o.n - 1;
  // The first m observed shares against c + D y: c_i = mix[i][last], D_ik = mix[i][k] - c_i.
  double d[3][3], z[3];
  for (std::size_t i = 0; i < m; ++i) {
    z[i] = o.share[i] - mix[i][last];
    for (std::size_t k = 0; k < m; ++k) d[i][k] = mix[i][k] - mix[i][last];
  }
  double wd[3][3] = {}, wz[3] = {};
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      wz[i] += o.weight[i][j] * z[j];
      for (std::size_t k = 0; k < m; ++k) wd[i][k] += o.weight[i][j] * d[j][k];
    }
  }
  for (std::size_t k = 0; k < m; ++k) {
    for (std::size_t l = 0; l < m; ++l) {
      for (std::size_t i = 0; i < m; ++i) p.q[k][l] += d[i][k] * wd[i][l];
    }
    for (std::size_t i = 0; i < m; ++i) p.b[k] += d[i][k] * wz[i];
  }
  for (std::size_t i = 0; i < m; ++i) p.c += z[i] * wz[i];
  double exact = 0.0;
  if (!o.centric && reference_panels == 0 && log_gaussian_on_simplex(p, exact)) return exact;
  // Each outer share's centre and deviation from the precision of the shares from it on.
  for (std::size_t k = 0; k + 1 < m; ++k) {
    const std::size_t size = m - k;
    double inv[3][3] = {};
    for (std::size_t i = 0; i < size; ++i) {
      for (std::size_t j = 0; j < size; ++j) inv[i][j] = p.q[k + i][k + j];
    }
    invert_small(inv, size);
    for (std::size_t j = 0; j < size; ++j) p.row[k][k + j] = inv[0][j];
    p.sd[k] = inv[0][0] > 0.0 ? std::sqrt(inv[0][0]) : 0.0;
  }
  double y[3] = {};
  return log_shares(p, rules, 0, y, 1.0);
}

Hkl apply_hkl(const IndexOp& g, const Hkl& h) { return apply_op(g, h); }

std::int64_t key(const Hkl& h) {
  return (static_cast<std::int64_t>(h[0]) + (1 << 20)) << 42 |
         (static_cast<std::int64_t>(h[1]) + (1 << 20)) << 21 |
         (static_cast<std::int64_t>(h[2]) + (1 << 20));
}

// The least member of the right coset L g: the coset's name.
IndexOp coset_name(const std::vector<IndexOp>& laue, const IndexOp& g) {
  IndexOp best = product<int>(laue.front(), g);
  for (const IndexOp& l : laue) best = std::min(best, product<int>(l, g));
  return best;
}

struct Model {
  std::vector<Orbit> orbits;
  std::size_t domains = 1;
  Rules rules;

  // ln L at the fractions of domains 1 .. D - 1 (domain 0 takes the rest).
  double log_likelihood(const std::vector<double>& p) const {
    std::vector<double> f(domains);
    f[0] = 1.0;
    for (std::size_t k = 1; k < domains; ++k) {
      f[k] = p[k - 1];
      f[0] -= f[k];
    }
    double total = 0.0;
    for (const Orbit& o : orbits) {
      double mix[kMaxMembers][kMaxMembers] = {};
      for (std::size_t i = 0; i < o.n; ++i) {
        for (std::size_t k = 0; k < domains; ++k) mix[i][o.member[i][k]] += f[k];
      }
      total += orbit_value(o, mix, rules);
    }
    return total;
  }
};

// The gradient and the Hessian of ln L by differences of step h, forward ones for a fraction
// at its bound 0.
void derivatives(const Model& model, const std::vector<double>& p, double value, double h,
                 std::vector<double>& g, std::vector<std::vector<double>>& hess) {
  const std::size_t n = p.size();
  g.assign(n, 0.0);
  hess.assign(n, std::vector<double>(n, 0.0));
  std::vector<double> plus(n);
  std::vector<char> forward(n);
  for (std::size_t k = 0; k < n; ++k) {
    forward[k] = p[k] < h;
    std::vector<double> a = p, b = p;
    if (forward[k]) {
      a[k] += h;
      b[k] += 2.0 * h;
      const double fa = model.log_likelihood(a), fb = model.log_likelihood(b);
      plus[k] = fa;
      g[k] = (-3.0 * value + 4.0 * fa - fb) / (2.0 * h);
      hess[k][k] = (value - 2.0 * fa + fb) / (h * h);
    } else {
      a[k] += h;
      b[k] -= h;
      const double fa = model.log_likelihood(a), fb = model.log_likelihood(b);
      plus[k] = fa;
      g[k] = (fa - fb) / (2.0 * h);
      hess[k][k] = (fa - 2.0 * value + fb) / (h * h);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      std::vector<double> a = p;
      a[i] += h;
      a[j] += h;
      hess[i][j] = hess[j][i] = (model.log_likelihood(a) - plus[i] - plus[j] + value) / (h * h);
    }
  }
}

// The gradient alone, by the same differences.
void gradient(const Model& model, const std::vector<double>& p, double value, double h,
              std::vector<double>& g) {
  g.assign(p.size(), 0.0);
  for (std::size_t k = 0; k < p.size(); ++k) {
    std::vector<double> a = p, b = p;
    if (p[k] < h) {
      a[k] += h;
      b[k] += 2.0 * h;
      g[k] = (-3.0 * value + 4.0 * model.log_likelihood(a) - model.log_likelihood(b)) / (2.0 * h);
    } else {
      a[k] += h;
      b[k] -= h;
      g[k] = (model.log_likelihood(a) - model.log_likelihood(b)) / (2.0 * h);
    }
  }
}

// Solves a x = b for a symmetric positive definite a by Cholesky; false when it is not.
bool cholesky_solve(std::vector<std::vector<double>> a, std::vector<double>& x) {
  const std::size_t n = a.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < j; ++k) a[j][j] -= a[j][k] * a[j][k];
    if (!(a[j][j] > 0.0)) return false;
    a[j][j] = std::sqrt(a[j][j]);
    for (std::size_t i = j + 1; i < n; ++i) {
      for (std::size_t k = 0; k < j; ++k) a[i][j] -= a[i][k] * a[j][k];
      a[i][j] /= a[j][j];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < i; ++k) x[i] -= a[i][k] * x[k];
    x[i] /= a[i][i];
  }
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t k = i + 1; k < n; ++k) x[i] -= a[k][i] * x[k];
    x[i] /= a[i][i];
  }
  return true;
}

// Projected Newton: a step that would leave the simplex stops at its face, and a fraction at 0
// whose gradient points out of the simplex stays there. Stops when a step gains less than
// kGain in ln L. Returns ln L at the optimum, p the fractions of domains 1 .. D - 1.
// With `given`, that Hessian is used and only the gradient is taken by differences.
double maximise(const Model& model, std::vector<double>& p, int iterations = 30,
                const std::vector<std::vector<double>>* given = nullptr) {
  const std::size_t free_count = p.size();
  const double h = kStep;
  double value = model.log_likelihood(p);
  std::vector<double> g;
  std::vector<std::vector<double>> hess;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    if (given) {
      gradient(model, p, value, h, g);
      hess = *given;
    } else {
      derivatives(model, p, value, h, g, hess);
    }
    // A fraction within a step of 0 whose gradient points out of the simplex is held at 0.
    std::vector<std::size_t> active;
    for (std::size_t k = 0; k < free_count; ++k) {
      if (p[k] > h || g[k] > 0.0) {
        active.push_back(k);
      } else {
        p[k] = 0.0;
      }
    }
    if (active.empty()) break;
    // Newton's step, damped (Levenberg 1944, Q. Appl. Math. 2, 164-168) where ln L is not
    // concave or the step would go further than kLongestStep.
    std::vector<double> step(active.size());
    double scale = 0.0;
    for (std::size_t i = 0; i < active.size(); ++i)
      scale = std::max(scale, std::fabs(hess[active[i]][active[i]]));
    for (double damping = 0.0;; damping = damping == 0.0 ? 1e-4 * scale : damping * 10.0) {
      std::vector<std::vector<double>> a(active.size(), std::vector<double>(active.size()));
      for (std::size_t i = 0; i < active.size(); ++i) {
        step[i] = g[active[i]];
        for (std::size_t j = 0; j < active.size(); ++j) a[i][j] = -hess[active[i]][active[j]];
        a[i][i] += damping;
      }
      double longest = 0.0;
      const bool solved = cholesky_solve(a, step);
      for (double x : step) longest = std::max(longest, std::fabs(x));
      if ((solved && longest <= kLongestStep) || damping > 1e12 * (scale + 1.0)) break;
    }
    std::vector<double> dir(free_count, 0.0);
    for (std::size_t i = 0; i < active.size(); ++i) dir[active[i]] = step[i];
    // The longest step that stays in the simplex.
    double reach = 1.0, sum_dir = 0.0, sum_p = 0.0;
    for (std::size_t k = 0; k < free_count; ++k) {
      if (dir[k] < 0.0) reach = std::min(reach, -p[k] / dir[k]);
      sum_dir += dir[k];
      sum_p += p[k];
    }
    if (sum_dir > 0.0) reach = std::min(reach, (1.0 - sum_p) / sum_dir);
    double gained = -1.0;
    for (double t = reach; t > 1e-4; t *= 0.5) {
      std::vector<double> trial(free_count);
      for (std::size_t k = 0; k < free_count; ++k) trial[k] = std::max(0.0, p[k] + t * dir[k]);
      const double v = model.log_likelihood(trial);
      if (v > value) {
        p = trial;
        gained = v - value;
        value = v;
        break;
      }
    }
    if (gained < kGain) break;
  }
  return value;
}

// The domains: the right cosets L g of the Laue group in `group`, each by its name (the
// coset's least member) and the first member of the group in it.
struct Domains {
  std::vector<IndexOp> op, name;
};

Domains find_domains(const std::vector<IndexOp>& laue, const std::vector<IndexOp>& group) {
  Domains d;
  for (const IndexOp& g : group) {
    const IndexOp name = coset_name(laue, g);
    if (std::find(d.name.begin(), d.name.end(), name) == d.name.end()) {
      d.name.push_back(name);
      d.op.push_back(g);
    }
  }
  return d;
}

// The domains of each law's class L T L: [n][k] is 1 where domain k belongs to law n.
std::vector<std::vector<char>> find_law_domains(const std::vector<IndexOp>& laue,
                                                const std::vector<CandidateLaw>& laws,
                                                const Domains& d) {
  const std::size_t domains = d.op.size();
  std::vector<std::vector<char>> law_domains(laws.size(), std::vector<char>(domains, 0));
  for (std::size_t n = 0; n < laws.size(); ++n) {
    for (const IndexOp& a : laue) {
      for (const IndexOp& b : laue) {
        const IndexOp g = product<int>(product<int>(a, laws[n].matrix), b);
        const IndexOp name = coset_name(laue, g);
        for (std::size_t k = 1; k < domains; ++k) {
          if (d.name[k] == name) law_domains[n][k] = 1;
        }
      }
    }
  }
  return law_domains;
}

// The orbits: every member measured, one class and one epsilon, the sum above the cut.
Model gather_orbits(const std::vector<NormalisedIntensity>& reflections,
                    const std::vector<IndexOp>& laue, const std::vector<IndexOp>& domain_op,
                    const JointSettings& settings) {
  const std::size_t domains = domain_op.size();
  std::unordered_map<std::int64_t, std::size_t> index;
  index.reserve(reflections.size());
  for (std::size_t i = 0; i < reflections.size(); ++i) index.emplace(key(reflections[i].hkl), i);
  Model model;
  model.domains = domains;
  std::vector<char> seen(reflections.size(), 0);
  for (std::size_t a = 0; a < reflections.size(); ++a) {
    if (seen[a]) continue;
    std::size_t members[kMaxMembers];
    std::size_t n = 0;
    bool complete = true;
    for (std::size_t k = 0; k < domains; ++k) {
      const auto it = index.find(key(canonical(laue, apply_hkl(domain_op[k], reflections[a].hkl))));
      if (it == index.end()) {
        complete = false;
        continue;
      }
      if (std::find(members, members + n, it->second) == members + n) members[n++] = it->second;
    }
    for (std::size_t i = 0; i < n; ++i) seen[members[i]] = 1;
    if (!complete || n < 2) continue;
    Orbit o;
    o.n = n;
    o.centric = reflections[a].centric;
    double e2[kMaxMembers], sigma[kMaxMembers], sum = 0.0, var = 0.0;
    bool alike = true;
    for (std::size_t i = 0; i < n; ++i) {
      const NormalisedIntensity& r = reflections[members[i]];
      alike = alike && r.centric == o.centric && r.epsilon == reflections[a].epsilon &&
              r.sigma_e2 > 0.0;
      e2[i] = r.e2;
      sigma[i] = r.sigma_e2;
      sum += r.e2;
      var += r.sigma_e2 * r.sigma_e2;
      for (std::size_t k = 0; k < domains; ++k) {
        const std::int64_t image = key(canonical(laue, apply_hkl(domain_op[k], r.hkl)));
        for (std::size_t j = 0; j < n; ++j) {
          if (key(reflections[members[j]].hkl) == image)
            o.member[i][k] = static_cast<std::uint8_t>(j);
        }
      }
    }
    if (!alike || !(sum > 0.0) || sum < settings.min_sum_over_sigma * std::sqrt(var)) continue;
    set_weight(o, e2, sigma);
    std::copy(e2, e2 + n, o.e2);
    std::copy(sigma, sigma + n, o.sigma);
    model.orbits.push_back(o);
  }
  return model;
}

// Every size-th orbit or so (every one when they are fewer).
Model sample(const Model& model, std::size_t size) {
  Model part;
  part.domains = model.domains;
  const std::size_t stride = std::max<std::size_t>(1, model.orbits.size() / size);
  for (std::size_t i = 0; i < model.orbits.size(); i += stride)
    part.orbits.push_back(model.orbits[i]);
  return part;
}

// The model with each member's uncertainty widened by `floor` times the orbit's mean E^2, in
// quadrature: its likelihood the same surface, smoothed.
Model blurred(const Model& model, double floor) {
  Model out = model;
  for (Orbit& o : out.orbits) {
    double mean = 0.0, sigma[kMaxMembers] = {};
    for (std::size_t i = 0; i < o.n; ++i) mean += o.e2[i] / static_cast<double>(o.n);
    for (std::size_t i = 0; i < o.n; ++i) sigma[i] = std::hypot(o.sigma[i], floor * mean);
    set_weight(o, o.e2, sigma);
  }
  return out;
}

// The start of the search, on a small sample of the orbits. With precise data the likelihood
// falls steeply wherever an orbit's shares leave the range the fractions allow it, and from
// where all of them lie inside, at small fractions, the way to the optimum can lead uphill
// only through fractions that are all right together: a search that moves one law's fraction
// at a time stops at small ones (0.03 and 0.14 for a twin of 0.2 and 0.3). So the starts are
// taken first on the surface smoothed by widened uncertainties, and the best one's optimum is
// followed as the widening shrinks (graduated, as in Blake & Zisserman 1987, "Visual
// Reconstruction", MIT Press); the search itself then runs on the likelihood as it is.
std::vector<double> choose_start(const Model& model,
                                 const std::vector<std::vector<char>>& law_domains,
                                 const std::vector<double>& start_law_fraction) {
  const std::size_t domains = model.domains, free_count = domains - 1;
  std::vector<double> from_h(free_count, 0.0);
  for (std::size_t k = 1; k < domains; ++k) {
    for (std::size_t n = 0; n < law_domains.size(); ++n) {
      if (law_domains[n][k] && n < start_law_fraction.size())
        from_h[k - 1] = std::clamp(start_law_fraction[n], 0.02, 0.45);
    }
  }
  double total = std::accumulate(from_h.begin(), from_h.end(), 0.0);
  if (total > 0.8) {
    for (double& x : from_h) x *= 0.8 / total;
  }
  // The starts: the H-test's fractions together, a small fraction of each domain, and each
  // law's domains alone at its H-test fraction. A law that does not twin the crystal picks up
  // the H-test fraction of one that does, so with precise data the first start can lie on the
  // far side of the steep edges where an orbit's shares leave a twin's range: each law alone
  // reaches the optimum from the side of the true one.
  std::vector<std::vector<double>> starts = {from_h, std::vector<double>(free_count, 0.05)};
  for (std::size_t n = 0; n < law_domains.size() && n < start_law_fraction.size(); ++n) {
    std::vector<double> alone(free_count, 0.0);
    for (std::size_t k = 1; k < domains; ++k) {
      if (law_domains[n][k]) alone[k - 1] = std::clamp(start_law_fraction[n], 0.02, 0.45);
    }
    const double sum = std::accumulate(alone.begin(), alone.end(), 0.0);
    if (sum > 0.8) {
      for (double& x : alone) x *= 0.8 / sum;
    }
    starts.push_back(alone);
  }
  const Model small = sample(model, kChoosingOrbits);
  const Model widest = blurred(small, kBlurs[0]);
  std::vector<double> p = from_h;
  double best = -HUGE_VAL;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    if (std::find(starts.begin(), starts.begin() + static_cast<long>(s), starts[s]) !=
        starts.begin() + static_cast<long>(s))
      continue;  // the same start twice
    std::vector<double> q = starts[s];
    const double value = maximise(widest, q, kChoosingSteps);
    if (value > best) {
      best = value;
      p = q;
    }
  }
  for (std::size_t level = 1; level < std::size(kBlurs); ++level)
    maximise(blurred(small, kBlurs[level]), p, kChoosingSteps);
  return p;
}

// Where the search ends: ln L there, and the gradient and Hessian when the search took them.
struct Optimum {
  double value = 0.0;
  std::vector<double> g;
  std::vector<std::vector<double>> hess;
  bool have_hessian = false;
};

// The search from p, which it moves to the optimum: on a larger sample of the orbits, then a
// few steps over all.
Optimum search(const Model& model, std::vector<double>& p) {
  Optimum o;
  if (model.orbits.size() > kSearchOrbits) {
    // From the larger sample's optimum one Newton step over all is enough (its error is of
    // the sample's standard uncertainty, and Newton's method converges quadratically), with
    // the sample's curvature scaled to all the orbits: ln L is a sum over them.
    const Model searched = sample(model, kSearchOrbits);
    const double at = maximise(searched, p);
    derivatives(searched, p, at, kStep, o.g, o.hess);
    const double scale =
        static_cast<double>(model.orbits.size()) / static_cast<double>(searched.orbits.size());
    for (auto& row : o.hess) {
      for (double& x : row) x *= scale;
    }
    for (double& x : o.g) x *= scale;  // for the uncertainty of a fraction at 0
    o.value = maximise(model, p, 1, &o.hess);
    o.have_hessian = true;
  } else if (model.orbits.size() > kChoosingOrbits) {
    o.value = maximise(model, p);
  } else {
    o.value = model.log_likelihood(p);
  }
  return o;
}

// The fractions of all the domains (domain 0 first) with their standard uncertainties, and the
// covariance of the free ones (domains 1 .. D - 1).
struct Fractions {
  std::vector<double> f, f_su;
  std::vector<std::vector<double>> cov;
};

// How far along one fraction ln L falls by 1/2 with slope g and curvature hess there:
// |g| d + max(0, -hess) d^2 / 2 = 1/2, solved without the cancellation of the textbook root
// (d = 0 for a steep slope), at most 0.5.
double half_fall(double g, double hess) {
  const double slope = std::fabs(g), bend = std::max(0.0, -hess);
  const double root = slope + std::sqrt(slope * slope + bend);
  return root > 2.0 ? 1.0 / root : 0.5;
}

// The standard uncertainties from the curvature: the inverse over the fractions inside the
// simplex, the curvature alone for a fraction at 0.
Fractions uncertainties(const Model& model, const std::vector<double>& p, Optimum& at) {
  const std::size_t free_count = p.size(), domains = free_count + 1;
  const double h = kStep;
  std::vector<double>& g = at.g;
  std::vector<std::vector<double>>& hess = at.hess;
  if (!at.have_hessian) derivatives(model, p, at.value, h, g, hess);
  Fractions out;
  std::vector<std::vector<double>>& cov = out.cov;
  cov.resize(free_count);
  for (std::vector<double>& row : cov) row.assign(free_count, 0.0);
  std::vector<std::size_t> inside;
  for (std::size_t k = 0; k < free_count; ++k) {
    if (p[k] > h) {
      inside.push_back(k);
    } else {
      cov[k][k] = std::pow(half_fall(g[k], hess[k][k]), 2);
    }
  }
  for (std::size_t col = 0; col < inside.size(); ++col) {
    std::vector<std::vector<double>> a(inside.size(), std::vector<double>(inside.size()));
    std::vector<double> e(inside.size(), 0.0);
    e[col] = 1.0;
    for (std::size_t i = 0; i < inside.size(); ++i) {
      for (std::size_t j = 0; j < inside.size(); ++j) a[i][j] = -hess[inside[i]][inside[j]];
    }
    if (!cholesky_solve(a, e)) {
      // The curvature is no covariance (with precise data the optimum can sit where ln L
      // falls off steeply, and the differences straddle the fall): each fraction's own fall
      // by 1/2 then, without correlations, rather than none.
      for (std::size_t i = 0; i < inside.size(); ++i) {
        for (std::size_t j = 0; j < inside.size(); ++j) cov[inside[i]][inside[j]] = 0.0;
        cov[inside[i]][inside[i]] = std::pow(half_fall(g[inside[i]], hess[inside[i]][inside[i]]), 2);
      }
      break;
    }
    for (std::size_t i = 0; i < inside.size(); ++i) cov[inside[i]][inside[col]] = e[i];
  }
  out.f.assign(domains, 1.0);
  out.f_su.assign(domains, 0.0);
  double var0 = 0.0;
  for (std::size_t k = 0; k < free_count; ++k) {
    out.f[k + 1] = p[k];
    out.f[0] -= p[k];
    out.f_su[k + 1] = std::sqrt(std::max(0.0, cov[k][k]));
    for (std::size_t j = 0; j < free_count; ++j) var0 += cov[k][j];
  }
  out.f_su[0] = std::sqrt(std::max(0.0, var0));
  return out;
}

// The likelihood does not know which domain is the reference: with the Laue group normal in
// the whole group, relabelling the domains by a member of the group is the same model, so
// the greatest domain is made the reference. Returns each domain's new label.
std::vector<std::size_t> relabelling(const std::vector<IndexOp>& laue,
                                     const std::vector<IndexOp>& group, const Domains& d,
                                     const std::vector<double>& f) {
  const std::size_t domains = d.op.size();
  const std::size_t greatest =
      static_cast<std::size_t>(std::max_element(f.begin(), f.end()) - f.begin());
  const auto inverse_in_group = [&](const IndexOp& g0) {
    return *std::find_if(group.begin(), group.end(),
                         [&](const IndexOp& x) { return product<int>(x, g0) == kIdentityOp; });
  };
  bool normal = true;
  for (const IndexOp& g0 : group) {
    const IndexOp g0_inverse = inverse_in_group(g0);
    for (const IndexOp& l : laue) {
      const IndexOp c = product<int>(product<int>(g0, l), g0_inverse);
      normal = normal && std::find(laue.begin(), laue.end(), c) != laue.end();
    }
  }
  std::vector<std::size_t> relabel(domains);
  std::iota(relabel.begin(), relabel.end(), std::size_t{0});
  if (greatest != 0 && normal) {
    const IndexOp inverse_g = inverse_in_group(d.op[greatest]);
    for (std::size_t k = 0; k < domains; ++k) {
      const IndexOp name = coset_name(laue, product<int>(inverse_g, d.op[k]));
      relabel[k] =
          static_cast<std::size_t>(std::find(d.name.begin(), d.name.end(), name) - d.name.begin());
    }
  }
  return relabel;
}

// Each law's fraction and its uncertainty, from the covariance of the original labels.
void law_fractions(const std::vector<std::vector<char>>& law_domains,
                   const std::vector<std::size_t>& relabel, const Fractions& fr,
                   JointFractions& out) {
  const std::size_t domains = fr.f.size(), free_count = domains - 1;
  for (std::size_t n = 0; n < law_domains.size(); ++n) {
    std::vector<double> a(free_count, 0.0);  // d(law fraction) / d p
    double sum = 0.0;
    for (std::size_t k = 0; k < domains; ++k) {
      if (!law_domains[n][relabel[k]]) continue;
      sum += fr.f[k];
      if (k == 0) {
        for (double& x : a) x -= 1.0;
      } else {
        a[k - 1] += 1.0;
      }
    }
    double var = 0.0;
    for (std::size_t i = 0; i < free_count; ++i) {
      for (std::size_t j = 0; j < free_count; ++j) var += a[i] * fr.cov[i][j] * a[j];
    }
    out.law_fraction[n] = sum;
    out.law_fraction_su[n] = std::sqrt(std::max(0.0, var));
  }
}

}  // namespace

namespace stats_detail {

double orbit_log_likelihood(std::size_t n, const std::array<double, 4>& e2,
                            const std::array<double, 4>& sigma,
                            const std::array<std::array<double, 4>, 4>& m, bool centric,
                            std::size_t reference_panels) {
  Orbit o;
  o.n = n;
  o.centric = centric;
  set_weight(o, e2.data(), sigma.data());
  double mix[kMaxMembers][kMaxMembers] = {};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) mix[i][j] = m[i][j];
  }
  const Rules rules;
  return orbit_value(o, mix, rules, reference_panels);
}

}  // namespace stats_detail

JointFractions joint_fractions(const std::vector<NormalisedIntensity>& reflections,
                               const std::vector<IndexOp>& laue,
                               const std::vector<CandidateLaw>& laws,
                               const std::vector<double>& start_law_fraction,
                               const JointSettings& settings) {
  JointFractions out;
  out.law_fraction.assign(laws.size(), 0.0);
  out.law_fraction_su.assign(laws.size(), 0.0);
  if (laws.empty()) {
    out.why_not = "the lattice allows no law";
    return out;
  }
  // The group of the Laue group and the laws, and its right cosets L g: the domains.
  std::vector<IndexOp> generators = laue;
  for (const CandidateLaw& law : laws) generators.push_back(law.matrix);
  const auto group = stats_detail::closure(generators, 48);
  if (!group) {
    out.why_not = "the laws generate no crystallographic group";
    return out;
  }
  const Domains found = find_domains(laue, *group);
  const std::size_t domains = found.op.size();
  out.domains = domains;
  if (domains > std::min(settings.max_domains, kMaxMembers)) {
    out.why_not = std::to_string(domains) + " domains, more than " +
                  std::to_string(std::min(settings.max_domains, kMaxMembers));
    return out;
  }
  const std::vector<std::vector<char>> law_domains = find_law_domains(laue, laws, found);

  const Model model = gather_orbits(reflections, laue, found.op, settings);
  out.orbits = model.orbits.size();
  if (out.orbits < settings.min_orbits) {
    out.why_not = "only " + std::to_string(out.orbits) + " complete orbits (" +
                  std::to_string(settings.min_orbits) + " needed)";
    return out;
  }

  // The search, first over a sample of the orbits (every one when they are few) from two
  // starts, the H-test's fractions and a small fraction of each domain; then from the better
  // optimum over all.
  std::vector<double> p = choose_start(model, law_domains, start_law_fraction);
  Optimum at = search(model, p);
  const Fractions fractions = uncertainties(model, p, at);

  const std::vector<std::size_t> relabel = relabelling(laue, *group, found, fractions.f);
  out.domain_fraction.assign(domains, 0.0);
  out.domain_fraction_su.assign(domains, 0.0);
  for (std::size_t k = 0; k < domains; ++k) {
    out.domain_fraction[relabel[k]] = fractions.f[k];
    out.domain_fraction_su[relabel[k]] = fractions.f_su[k];
  }
  law_fractions(law_domains, relabel, fractions, out);
  out.estimated = true;
  return out;
}

}  // namespace velsa
