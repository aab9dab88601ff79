// The intensity statistics of merged data: normalisation in shells, the moments and the L-test
// per class, each candidate law's pair tests in one pass over its pairs, pseudo-translation,
// anisotropy and the judgement. The references and the relations used are derived in
// docs/method.md ("The intensity statistics without a model").
#include "stats/intensity_statistics.hpp"

#include <algorithm>
#include <cmath>  // for acos, asin, cos, exp, fabs, log, sqrt
#include <numbers>  // for pi
#include <cstdint>
#include <cstdio>  // for snprintf
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "laws/symmetry.hpp"
#include "stats/index_ops.hpp"
#include "stats/law_evidence.hpp"
#include "stats/joint_fractions.hpp"

namespace velsa {

using stats_detail::apply_op;
using stats_detail::canonical;
using stats_detail::cartesian_basis;
using stats_detail::Hkl;

namespace {

constexpr double kPi = std::numbers::pi;

// Above this fraction by the H-test a law's pairs are "equal": a perfect twin or symmetry.
constexpr double kNearHalf = 0.45;
// A law twins when its H fraction is at least this and this many standard uncertainties.
constexpr double kMinTwinFraction = 0.05;
constexpr double kMinTwinSignificance = 3.0;
// An off-origin peak of the Patterson-like sum at least this share of the origin's: a class of
// reflections at most half as strong as the rest. Lower peaks come from the space group's own
// screw axes and glides (Harker vectors): 0.22 at (0 0 1/2) in a random P2_1/c structure.
constexpr double kPseudoTranslationPeak = 1.0 / 3.0;
// Intensities along two principal directions differing by at least this factor at the data's
// resolution limit.
constexpr double kAnisotropyFactor = 3.0;
constexpr int kHistogramBins = 2000;  // of H over [0, 1]; H above 1 (a negative I) in the last

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The reference curves: N(|L|) and N(H) for untwinned data (Gamma(1) or Gamma(1/2) variates)
// and twins, derived in docs/method.md.
double l_cdf(double x, bool centric, bool perfect) {
  x = std::clamp(x, 0.0, 1.0);
  if (!centric) return perfect ? x * (3.0 - x * x) / 2.0 : x;
  return perfect ? x : 2.0 / kPi * std::asin(x);
}

double h_cdf(double h, bool centric, double alpha) {
  const double scale = 1.0 - 2.0 * alpha;
  const double x = scale <= 1e-9 ? 1.0 : std::clamp(h / scale, 0.0, 1.0);
  return centric ? 2.0 / kPi * std::asin(x) : x;
}

// The abscissae of the curves (IntensityStatistics::l_grid, h_grid, britton_grid).
void set_grids(IntensityStatistics& r) {
  for (int k = 0; k <= 20; ++k) {
    r.l_grid.push_back(k / 20.0);
    r.h_grid.push_back(k / 40.0);
  }
  for (int k = 0; k <= 100; ++k) r.britton_grid.push_back(k * 0.005);
}

// The unique reflections, each at the greatest of its equivalents.
struct Unique {
  std::vector<Hkl> hkl;
  std::vector<double> i, sigma, s2, e2, sigma_e2;
  std::vector<int> epsilon, shell;
  std::vector<char> centric;
};

// Index of a unique reflection by its indices: a flat table over the box the unique
// reflections fill, or a hash table when the box is too large.
class Lookup {
 public:
  explicit Lookup(const std::vector<Hkl>& hkl) {
    if (hkl.empty()) return;
    low_ = high_ = hkl.front();
    for (const Hkl& h : hkl) {
      for (int a = 0; a < 3; ++a) {
        low_[a] = std::min(low_[a], h[a]);
        high_[a] = std::max(high_[a], h[a]);
      }
    }
    for (int a = 0; a < 3; ++a) size_[a] = static_cast<std::int64_t>(high_[a]) - low_[a] + 1;
    const std::int64_t volume = size_[0] * size_[1] * size_[2];
    flat_ = volume <= std::max<std::int64_t>(64 << 20, 16 * static_cast<std::int64_t>(hkl.size()));
    if (flat_) {
      table_.assign(static_cast<std::size_t>(volume), -1);
      for (std::size_t n = 0; n < hkl.size(); ++n) table_[offset(hkl[n])] = static_cast<int>(n);
    } else {
      hash_.reserve(hkl.size());
      for (std::size_t n = 0; n < hkl.size(); ++n) hash_[key(hkl[n])] = static_cast<int>(n);
    }
  }

  int find(const Hkl& h) const {
    for (int a = 0; a < 3; ++a) {
      if (h[a] < low_[a] || h[a] > high_[a]) return -1;
    }
    if (flat_) return table_[offset(h)];
    const auto it = hash_.find(key(h));
    return it == hash_.end() ? -1 : it->second;
  }

 private:
  std::size_t offset(const Hkl& h) const {
    return static_cast<std::size_t>(((h[0] - low_[0]) * size_[1] + (h[1] - low_[1])) * size_[2] +
                                    (h[2] - low_[2]));
  }
  static std::int64_t key(const Hkl& h) {
    return (static_cast<std::int64_t>(h[0]) + (1 << 20)) << 42 |
           (static_cast<std::int64_t>(h[1]) + (1 << 20)) << 21 |
           (static_cast<std::int64_t>(h[2]) + (1 << 20));
  }
  Hkl low_{}, high_{};
  std::array<std::int64_t, 3> size_{};
  bool flat_ = true;
  std::vector<int> table_;
  std::unordered_map<std::int64_t, int> hash_;
};

// Sums of a statistic in one class: count, sum and sum of squares.
struct Moments {
  double n = 0, sum = 0, sum2 = 0;
  void add(double v) {
    n += 1;
    sum += v;
    sum2 += v * v;
  }
  double mean() const { return n > 0 ? sum / n : 0.0; }
  double sd() const {
    return n > 1 ? std::sqrt(std::max(0.0, (sum2 - sum * sum / n) / (n - 1))) : 0.0;
  }
};

Unique unique_reflections(const StatisticsInput& input, const std::vector<IndexOp>& laue,
                          const RealMatrix& recip_metric, std::size_t& skipped) {
  Unique u;
  std::unordered_map<std::int64_t, std::size_t> seen;
  std::vector<double> weight;  // sum of 1 / sigma^2 of the rows merged
  std::vector<const MergedIntensity*> alone;  // merged before: the set's one row, or null
  seen.reserve(input.reflections.size());
  for (const MergedIntensity& r : input.reflections) {
    if (!(r.sigma > 0.0) || !std::isfinite(r.intensity) || r.hkl == Hkl{0, 0, 0}) {
      ++skipped;
      continue;
    }
    const Hkl h = canonical(laue, r.hkl);
    const std::int64_t key = (static_cast<std::int64_t>(h[0]) + (1 << 20)) << 42 |
                             (static_cast<std::int64_t>(h[1]) + (1 << 20)) << 21 |
                             (static_cast<std::int64_t>(h[2]) + (1 << 20));
    const double w = 1.0 / (r.sigma * r.sigma);
    const auto [it, fresh] = seen.emplace(key, u.hkl.size());
    if (fresh) {
      u.hkl.push_back(h);
      u.i.push_back(r.intensity * w);
      weight.push_back(w);
      alone.push_back(input.merged ? &r : nullptr);
    } else {
      u.i[it->second] += r.intensity * w;
      weight[it->second] += w;
      alone[it->second] = nullptr;
    }
  }
  const std::size_t n = u.hkl.size();
  u.sigma.resize(n);
  u.s2.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    u.i[k] = alone[k] ? alone[k]->intensity : u.i[k] / weight[k];
    u.sigma[k] = alone[k] ? alone[k]->sigma : 1.0 / std::sqrt(weight[k]);
    const std::array<double, 3> hd = {double(u.hkl[k][0]), double(u.hkl[k][1]),
                                      double(u.hkl[k][2])};
    u.s2[k] = form(recip_metric, hd, hd);
  }
  return u;
}

// Centric (g h = -h for some g of the point group) and epsilon (the number of g with g h = h).
void classify(Unique& u, const std::vector<IndexOp>& point_group) {
  const std::size_t n = u.hkl.size();
  u.epsilon.assign(n, 0);
  u.centric.assign(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const Hkl& h = u.hkl[k];
    const Hkl minus = {-h[0], -h[1], -h[2]};
    for (const IndexOp& g : point_group) {
      const Hkl e = apply_op(g, h);
      if (e == h) ++u.epsilon[k];
      if (e == minus) u.centric[k] = 1;
    }
    u.epsilon[k] = std::max(1, u.epsilon[k]);  // a group given without its identity
  }
}

// Resolution shells of about equal counts; E^2 = I / (epsilon <I / epsilon>) in each.
std::vector<ShellStatistics> normalise(Unique& u, const StatisticsSettings& settings) {
  const std::size_t n = u.hkl.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return u.s2[a] < u.s2[b]; });
  const int per = std::max(1, settings.reflections_per_shell);
  const int count = std::clamp(static_cast<int>(n / static_cast<std::size_t>(per)),
                               std::max(1, settings.min_shells), std::max(1, settings.max_shells));
  std::vector<ShellStatistics> shells(static_cast<std::size_t>(count));
  u.shell.assign(n, 0);
  u.e2.assign(n, 0.0);
  u.sigma_e2.assign(n, 0.0);
  for (int s = 0; s < count; ++s) {
    const std::size_t first = n * static_cast<std::size_t>(s) / static_cast<std::size_t>(count);
    const std::size_t last = n * static_cast<std::size_t>(s + 1) / static_cast<std::size_t>(count);
    ShellStatistics& shell = shells[static_cast<std::size_t>(s)];
    if (first == last) continue;
    shell.d_max = 1.0 / std::sqrt(u.s2[order[first]]);
    shell.d_min = 1.0 / std::sqrt(u.s2[order[last - 1]]);
    double sum = 0.0;
    for (std::size_t r = first; r < last; ++r) sum += u.i[order[r]] / u.epsilon[order[r]];
    shell.mean_i_over_epsilon = sum / static_cast<double>(last - first);
    const double mean = shell.mean_i_over_epsilon;
    Moments e4[2], e2[2], dev[2];
    for (std::size_t r = first; r < last; ++r) {
      const std::size_t k = order[r];
      u.shell[k] = s;
      if (mean > 0.0) {
        u.e2[k] = u.i[k] / (u.epsilon[k] * mean);
        u.sigma_e2[k] = u.sigma[k] / (u.epsilon[k] * mean);
      }
      const int c = u.centric[k];
      // <I^2> less the noise's share <sigma^2>: the second moment of the true intensities.
      e4[c].add(u.e2[k] * u.e2[k] - u.sigma_e2[k] * u.sigma_e2[k]);
      e2[c].add(u.e2[k]);
      dev[c].add(std::fabs(u.e2[k] - 1.0));
    }
    shell.acentric = static_cast<std::size_t>(e2[0].n);
    shell.centric = static_cast<std::size_t>(e2[1].n);
    for (int c = 0; c < 2; ++c) {
      const double m2 = e2[c].mean();
      const double moment = m2 > 0.0 ? e4[c].mean() / (m2 * m2) : 0.0;
      (c == 0 ? shell.second_moment_acentric : shell.second_moment_centric) = moment;
      (c == 0 ? shell.mean_abs_e2_minus_1_acentric : shell.mean_abs_e2_minus_1_centric) =
          dev[c].mean();
    }
  }
  return shells;
}

void set_references(ClassStatistics& s, bool centric) {
  if (!centric) {
    s.mean_abs_l_ref = {0.5, 3.0 / 8.0};
    s.mean_l2_ref = {1.0 / 3.0, 1.0 / 5.0};
    s.second_moment_ref = {2.0, 1.5};
    s.mean_abs_e2_minus_1_ref = {2.0 / std::exp(1.0), 4.0 / std::exp(2.0)};
  } else {
    s.mean_abs_l_ref = {2.0 / kPi, 0.5};
    s.mean_l2_ref = {0.5, 1.0 / 3.0};
    s.second_moment_ref = {3.0, 2.0};
    s.mean_abs_e2_minus_1_ref = {2.0 * std::sqrt(2.0 / (kPi * std::exp(1.0))), 2.0 / std::exp(1.0)};
  }
}

// The moments of each class over the whole data.
void class_moments(const Unique& u, ClassStatistics stats[2]) {
  Moments e4[2], e2[2], dev[2];
  for (std::size_t k = 0; k < u.hkl.size(); ++k) {
    const int c = u.centric[k];
    e4[c].add(u.e2[k] * u.e2[k] - u.sigma_e2[k] * u.sigma_e2[k]);
    e2[c].add(u.e2[k]);
    dev[c].add(std::fabs(u.e2[k] - 1.0));
  }
  for (int c = 0; c < 2; ++c) {
    stats[c].reflections = static_cast<std::size_t>(e2[c].n);
    const double m2 = e2[c].mean();
    stats[c].second_moment = m2 > 0.0 ? e4[c].mean() / (m2 * m2) : 0.0;
    stats[c].mean_abs_e2_minus_1 = dev[c].mean();
  }
}

// The L-test (Padilla & Yeates 2003, Acta Cryst. D59, 1124-1130): L = (I1 - I2) / (I1 + I2)
// over local pairs h, h + dh, dh with every component 0 or +-step (each pair once; for a
// large data set only the nearer offsets).
void l_test(const Unique& u, const Lookup& lookup, const StatisticsSettings& settings,
            const std::vector<double>& grid, ClassStatistics stats[2]) {
  const int step = std::max(1, settings.l_step);
  // The axial offsets first, then the face and the body diagonals; a large data set uses only
  // as many as keep the pairs near kLocalPairs (at least the three axial ones).
  std::vector<Hkl> offsets;
  for (int nonzero = 1; nonzero <= 3; ++nonzero) {
    for (int a = -1; a <= 1; ++a) {
      for (int b = -1; b <= 1; ++b) {
        for (int c = -1; c <= 1; ++c) {
          const Hkl d{a * step, b * step, c * step};
          if ((a != 0) + (b != 0) + (c != 0) == nonzero && d > Hkl{0, 0, 0}) offsets.push_back(d);
        }
      }
    }
  }
  constexpr std::size_t kLocalPairs = 400000;
  const std::size_t wanted = kLocalPairs / std::max<std::size_t>(1, u.hkl.size());
  offsets.resize(std::clamp<std::size_t>(wanted, 3, offsets.size()));
  Moments abs_l[2], l2[2];
  std::vector<std::vector<double>> histogram(2, std::vector<double>(kHistogramBins + 1, 0.0));
  const double t = settings.l_min_i_over_sigma;
  for (std::size_t k = 0; k < u.hkl.size(); ++k) {
    const Hkl& h = u.hkl[k];
    for (const Hkl& d : offsets) {
      const int j = lookup.find({h[0] + d[0], h[1] + d[1], h[2] + d[2]});
      if (j < 0) continue;
      const std::size_t m = static_cast<std::size_t>(j);
      if (u.centric[m] != u.centric[k] || u.epsilon[m] != u.epsilon[k]) continue;
      const double sum = u.i[k] + u.i[m];
      if (!(sum > 0.0) || sum < t * std::sqrt(u.sigma[k] * u.sigma[k] + u.sigma[m] * u.sigma[m]))
        continue;
      // The noise adds sigma1^2 + sigma2^2 to (I1 - I2)^2 on average: taken off, <L^2> is
      // that of the true intensities, and |L| shrinks towards it (docs/method.md).
      const double diff = u.i[k] - u.i[m];
      const double noise = u.sigma[k] * u.sigma[k] + u.sigma[m] * u.sigma[m];
      const double l2_true = (diff * diff - noise) / (sum * sum);
      const double l = std::min(1.0, std::sqrt(std::max(0.0, l2_true)));
      const int c = u.centric[k];
      abs_l[c].add(l);
      l2[c].add(std::min(1.0, l2_true));
      histogram[static_cast<std::size_t>(c)][std::min<std::size_t>(
          static_cast<std::size_t>(l * kHistogramBins), kHistogramBins)] += 1;
    }
  }
  for (int c = 0; c < 2; ++c) {
    ClassStatistics& s = stats[c];
    s.l_pairs = static_cast<std::size_t>(abs_l[c].n);
    s.mean_abs_l = abs_l[c].mean();
    s.mean_l2 = l2[c].mean();
    const Reference& ref = s.mean_l2_ref;
    if (s.l_pairs > 0) {
      const double range = ref.untwinned - ref.perfect_twin;
      s.l_fraction = std::clamp((ref.untwinned - s.mean_l2) / range / 2.0, 0.0, 0.5);
      // Each reflection stands in up to 26 pairs: the counting error is that of about one
      // pair per reflection of the class.
      const double independent =
          std::max(1.0, std::min(l2[c].n, static_cast<double>(s.reflections)));
      const double su = l2[c].sd() / std::sqrt(independent);
      s.mean_l2_margin = std::max(3.0 * su, 0.15 * range);
      s.l_abnormal = ref.untwinned - s.mean_l2 > s.mean_l2_margin;
      s.l_below_perfect_twin = ref.perfect_twin - s.mean_l2 > s.mean_l2_margin;
    }
    const std::vector<double>& hist = histogram[static_cast<std::size_t>(c)];
    s.cumulative_l.clear();
    for (double x : grid) {
      const std::size_t upto = std::min<std::size_t>(
          static_cast<std::size_t>(x * kHistogramBins + 0.5), kHistogramBins + 1);
      double below = 0.0;
      for (std::size_t b = 0; b < upto; ++b) below += hist[b];
      s.cumulative_l.push_back(abs_l[c].n > 0 ? below / abs_l[c].n : 0.0);
      s.cumulative_l_untwinned.push_back(l_cdf(x, c == 1, false));
      s.cumulative_l_perfect_twin.push_back(l_cdf(x, c == 1, true));
    }
  }
}

// The share of the pairs with H above x, from a histogram of H.
double share_above(const std::vector<double>& hist, double total, double x) {
  const std::size_t from = static_cast<std::size_t>(std::clamp(x, 0.0, 1.0) * kHistogramBins + 0.5);
  double above = 0.0;
  for (std::size_t b = from; b < hist.size(); ++b) above += hist[b];
  return total > 0 ? above / total : 0.0;
}

// Britton's fraction from one class's histogram of H (britton_fraction_from); nothing with too
// few points.
std::optional<double> britton_alpha(const std::vector<double>& hist, double total, bool centric) {
  return britton_fraction_from([&](double x) { return share_above(hist, total, x); }, centric);
}

// One law's tests in one pass over its pairs, those `keep` accepts when it is given.
LawStatistics law_tests(const Unique& u, const Lookup& lookup, const std::vector<IndexOp>& laue,
                        const CandidateLaw& law, const StatisticsSettings& settings,
                        const IntensityStatistics& grids, const PairFilter* keep = nullptr) {
  LawStatistics s;
  Moments h[2], h2[2];
  std::vector<std::vector<double>> histogram(2, std::vector<double>(kHistogramBins + 1, 0.0));
  double diff = 0, total = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, used = 0;
  const double t = settings.pair_min_i_over_sigma;
  for (std::size_t k = 0; k < u.hkl.size(); ++k) {
    // A law of a centred lattice with fractions on the conventional indices: a partner with
    // fractions is no reflection, and a whole one obeys the centring as h does.
    const std::optional<Hkl> partner = apply_law(law, u.hkl[k]);
    if (!partner) continue;
    const Hkl image = *partner;
    const int j = lookup.find(canonical(laue, image));
    if (j < 0) continue;
    const std::size_t m = static_cast<std::size_t>(j);
    if (m == k) {
      ++s.self_images;
      continue;
    }
    if (m < k) {
      // The pair was met from m, unless T maps m elsewhere (a law whose square is no symmetry).
      const std::optional<Hkl> back_image = apply_law(law, u.hkl[m]);
      const int back = back_image ? lookup.find(canonical(laue, *back_image)) : -1;
      if (back == static_cast<int>(k)) continue;
    }
    if (keep && !(*keep)(u.hkl[k], image)) continue;
    ++s.pairs;
    if (u.centric[m] != u.centric[k]) continue;
    const double i1 = u.i[k], i2 = u.i[m];
    const double sum = i1 + i2;
    if (!(sum > 0.0) || sum < t * std::sqrt(u.sigma[k] * u.sigma[k] + u.sigma[m] * u.sigma[m]))
      continue;
    const int c = u.centric[k];
    const double value = std::fabs(i1 - i2) / sum;
    // The noise's share of (I1 - I2)^2, sigma1^2 + sigma2^2, taken off: H^2 of the true
    // intensities on average, and H shrunk towards it for the distribution (docs/method.md).
    const double noise = u.sigma[k] * u.sigma[k] + u.sigma[m] * u.sigma[m];
    const double h2_true = std::min(1.0, ((i1 - i2) * (i1 - i2) - noise) / (sum * sum));
    const double shrunk = std::sqrt(std::max(0.0, h2_true));
    h[c].add(value);
    h2[c].add(h2_true);
    histogram[static_cast<std::size_t>(c)][std::min<std::size_t>(
        static_cast<std::size_t>(shrunk * kHistogramBins), kHistogramBins)] += 1;
    diff += std::fabs(i1 - i2);
    total += sum;
    sx += i1;
    sy += i2;
    sxx += i1 * i1;
    syy += i2 * i2;
    sxy += i1 * i2;
    used += 1;
  }
  s.acentric_pairs = static_cast<std::size_t>(h[0].n);
  s.centric_pairs = static_cast<std::size_t>(h[1].n);
  s.mean_h_acentric = h[0].mean();
  s.mean_h_centric = h[1].mean();
  s.r_pairs = total > 0 ? diff / total : 0.0;
  if (used > 1) {
    const double vx = sxx - sx * sx / used, vy = syy - sy * sy / used;
    s.correlation = vx > 0 && vy > 0 ? (sxy - sx * sy / used) / std::sqrt(vx * vy) : 0.0;
  }
  s.judged = s.acentric_pairs + s.centric_pairs >= settings.min_pairs_to_judge;

  // H: acentric <H> = 1/2 - alpha, centric <H> = (1 - 2 alpha) 2/pi (Yeates 1997); noise
  // makes <H> larger and the fraction smaller, so the fraction is read from the noise-free
  // second moment, <H^2> = (1 - 2 alpha)^2 / 3 acentric and (1 - 2 alpha)^2 / 2 centric
  // (docs/method.md). Both classes weighted by the inverse variance of their estimates.
  double weights = 0, weighted = 0, britton_weights = 0, britton_weighted = 0;
  for (int c = 0; c < 2; ++c) {
    if (h2[c].n < 2) continue;
    const double k = c == 0 ? 3.0 : 2.0;
    const double root = std::sqrt(std::max(0.0, k * h2[c].mean()));  // 1 - 2 alpha
    const double alpha = h_fraction_from_mean_h2(h2[c].mean(), c == 1);
    const double slope = k / (4.0 * std::max(root, 0.05));  // |d alpha / d <H^2>|
    const double su = std::max(1e-6, slope * h2[c].sd() / std::sqrt(h2[c].n));
    weights += 1.0 / (su * su);
    weighted += alpha / (su * su);
    if (const auto b = britton_alpha(histogram[static_cast<std::size_t>(c)], h[c].n, c == 1)) {
      britton_weights += h[c].n;
      britton_weighted += *b * h[c].n;
    }
  }
  if (weights > 0) {
    s.h_fraction = std::clamp(weighted / weights, 0.0, 0.5);
    s.h_fraction_su = 1.0 / std::sqrt(weights);
  }
  if (britton_weights > 0) s.britton_fraction = britton_weighted / britton_weights;

  // The curves: cumulative H of the larger class beside its fraction's curve, and the Britton
  // plot over both classes (the share of the pairs' reflections that go negative).
  const int curve = h[1].n > h[0].n ? 1 : 0;
  s.h_curve_centric = curve == 1;
  for (double x : grids.h_grid) {
    // N(H <= x), the bin that holds x included.
    const double above = share_above(histogram[static_cast<std::size_t>(curve)], h[curve].n,
                                     x + 1.0 / kHistogramBins);
    s.cumulative_h.push_back(h[curve].n > 0 ? 1.0 - above : 0.0);
    s.cumulative_h_expected.push_back(h_cdf(x, curve == 1, s.h_fraction));
  }
  for (double a : grids.britton_grid) {
    double negative = 0;
    for (int c = 0; c < 2; ++c)
      negative += share_above(histogram[static_cast<std::size_t>(c)], 1.0, 1.0 - 2.0 * a);
    s.britton_negative.push_back(used > 0 ? negative / (2.0 * used) : 0.0);
  }
  return s;
}

// Every law's joint maximum-likelihood fraction (stats/joint_fractions.hpp) from the normalised
// intensities, beside the pair tests; the same cut on the orbit's sum as on a pair's.
//
// An orbit's likelihood reads the shares of its members' intensities, so members of one
// resolution must be divided by one mean. The shells of equal counts cut through reflections of
// equal resolution (an orbit's members in a lattice of higher symmetry), and with precise data a
// single orbit whose members took two shells' means lies outside every twin's range of shares
// and pulls the estimate down: 0.304 for a true 0.35 from a handful of such orbits. Here the
// mean <I / epsilon> is the shells' means interpolated linearly in s^2 between the shells'
// centres, the same at the same resolution and smooth across a shell's edge.
void joint_estimate(const Unique& u, const std::vector<IndexOp>& laue,
                    const StatisticsSettings& settings, IntensityStatistics& r) {
  if (r.laws.empty()) return;
  const std::size_t shells = r.shells.size();
  std::vector<double> centre(shells, 0.0), count(shells, 0.0);
  for (std::size_t k = 0; k < u.hkl.size(); ++k) {
    const std::size_t s = static_cast<std::size_t>(u.shell[k]);
    centre[s] += u.s2[k];
    count[s] += 1.0;
  }
  std::vector<double> at, mean;  // the shells' centres in s^2, ascending, and their means
  for (std::size_t s = 0; s < shells; ++s) {
    if (count[s] == 0.0) continue;
    at.push_back(centre[s] / count[s]);
    mean.push_back(r.shells[s].mean_i_over_epsilon);
  }
  const auto mean_at = [&](double s2) {
    const std::size_t above =
        static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), s2) - at.begin());
    if (above == 0) return mean.front();
    if (above == at.size()) return mean.back();
    const double t = (s2 - at[above - 1]) / (at[above] - at[above - 1]);
    return mean[above - 1] + t * (mean[above] - mean[above - 1]);
  };
  std::vector<NormalisedIntensity> normalised(u.hkl.size());
  for (std::size_t k = 0; k < u.hkl.size(); ++k) {
    double e2 = u.e2[k], sigma_e2 = u.sigma_e2[k];
    const double smooth = at.empty() ? 0.0 : mean_at(u.s2[k]);
    if (smooth > 0.0) {
      e2 = u.i[k] / (u.epsilon[k] * smooth);
      sigma_e2 = u.sigma[k] / (u.epsilon[k] * smooth);
    }
    normalised[k] = {u.hkl[k], e2, sigma_e2, u.centric[k] != 0, u.epsilon[k]};
  }
  JointSettings joint;
  joint.min_sum_over_sigma = settings.pair_min_i_over_sigma;
  joint.min_orbits = settings.min_pairs_to_judge;
  std::vector<double> start;
  for (const LawStatistics& law : r.law_stats) start.push_back(law.h_fraction);
  const JointFractions j = joint_fractions(normalised, laue, r.laws, start, joint);
  r.joint_domains = j.domains;
  r.joint_orbits = j.estimated ? j.orbits : 0;
  r.joint_not_estimated = j.why_not;
  if (!j.estimated) return;
  for (std::size_t n = 0; n < r.laws.size(); ++n) {
    r.law_stats[n].joint_fraction = j.law_fraction[n];
    r.law_stats[n].joint_fraction_su = j.law_fraction_su[n];
  }
}

// Pseudo-translation: the Patterson-like sum P(t) = sum E^2 cos(2 pi h.t) / sum E^2 over the
// reflections and their equivalents at every t of halves and thirds of the cell that is no
// translation of the lattice itself; the highest, and the reflections it makes weak.
PseudoTranslation pseudo_translation(const Unique& u, const std::vector<IndexOp>& laue) {
  PseudoTranslation result;
  struct Vector {
    Hkl p;
    int n;
  };
  std::vector<Vector> vectors;
  for (int n : {2, 3}) {
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) {
        for (int c = 0; c < n; ++c) {
          if (a == 0 && b == 0 && c == 0) continue;
          const int g = std::gcd(std::gcd(std::gcd(a, b), c), n);
          if (g != 1) continue;  // a half written as 2/4 or a third as a sixth: not needed
          vectors.push_back({{a, b, c}, n});
        }
      }
    }
  }
  const auto residue = [](const Hkl& p, const Hkl& h, int n) {
    return (((p[0] * h[0] + p[1] * h[1] + p[2] * h[2]) % n) + n) % n;
  };
  std::vector<double> q(vectors.size(), 0.0);  // sum over the unique reflections alone
  std::vector<char> lattice(vectors.size(), 1);
  double origin = 0.0;
  // A sample of at most about 20 000 reflections tells a class of weak ones as well as all.
  const std::size_t stride = std::max<std::size_t>(1, u.hkl.size() / 20000);
  for (std::size_t k = 0; k < u.hkl.size(); k += stride) {
    const double e2 = std::max(0.0, u.e2[k]);
    origin += e2;
    for (std::size_t v = 0; v < vectors.size(); ++v) {
      const int r = residue(vectors[v].p, u.hkl[k], vectors[v].n);
      if (r != 0) lattice[v] = 0;
      q[v] += e2 * (r == 0 ? 1.0 : vectors[v].n == 2 ? -1.0 : -0.5);
    }
  }
  if (origin <= 0.0) return result;
  const auto index_of = [&](const Hkl& p, int n) {
    Hkl r{};
    for (int a = 0; a < 3; ++a) r[a] = ((p[a] % n) + n) % n;
    for (std::size_t v = 0; v < vectors.size(); ++v) {
      if (vectors[v].n == n && vectors[v].p == r) return v;
    }
    return vectors.size();
  };
  std::size_t best = vectors.size();
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    if (lattice[v]) continue;
    // h.(g^T t) = (g h).t: the equivalents' sum is the mean over the images of t.
    double sum = 0.0;
    for (const IndexOp& g : laue) {
      const std::size_t w = index_of(apply_op(transposed(g), vectors[v].p), vectors[v].n);
      if (w < vectors.size()) sum += q[w];
    }
    const double peak = sum / static_cast<double>(laue.size()) / origin;
    if (peak > result.peak) {
      result.peak = peak;
      best = v;
    }
  }
  if (best == vectors.size()) return result;
  const Vector& t = vectors[best];
  for (int a = 0; a < 3; ++a) result.vector[a] = static_cast<double>(t.p[a]) / t.n;
  double weak = 0, weak_n = 0, rest = 0, rest_n = 0;
  for (std::size_t k = 0; k < u.hkl.size(); ++k) {
    if (residue(t.p, u.hkl[k], t.n) != 0) {
      weak += u.e2[k];
      weak_n += 1;
    } else {
      rest += u.e2[k];
      rest_n += 1;
    }
  }
  result.class_ratio =
      weak_n > 0 && rest_n > 0 && rest > 0 ? (weak / weak_n) / (rest / rest_n) : 1.0;
  std::string terms;
  const char* names[] = {"h", "k", "l"};
  for (int a = 0; a < 3; ++a) {
    if (t.p[a] == 0) continue;
    if (!terms.empty()) terms += "+";
    if (t.p[a] != 1) terms += std::to_string(t.p[a]);
    terms += names[a];
  }
  result.weak_class = t.n == 2 ? terms + " odd" : terms + " not a multiple of 3";
  result.suspected = result.peak >= kPseudoTranslationPeak;
  return result;
}

// Symmetric 3x3 eigenvalues by Jacobi rotations, smallest first.
std::array<double, 3> eigenvalues(RealMatrix m) {
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = std::fabs(m[1]) + std::fabs(m[2]) + std::fabs(m[5]);
    if (off < 1e-14) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        const double apq = m[3 * p + q];
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (m[3 * q + q] - m[3 * p + p]) / (2.0 * apq);
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        RealMatrix r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        r[3 * p + p] = c;
        r[3 * q + q] = c;
        r[3 * p + q] = s;
        r[3 * q + p] = -s;
        m = product<double>(product<double>(transposed(r), m), r);
      }
    }
  }
  std::array<double, 3> e = {m[0], m[4], m[8]};
  std::sort(e.begin(), e.end());
  return e;
}

// Solves the system a x = b, b the last column of a, by elimination with partial pivoting;
// false when singular.
bool solve(std::vector<std::vector<double>>& a, std::vector<double>& x) {
  const std::size_t n = a.size();
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    if (std::fabs(a[pivot][col]) < 1e-12) return false;
    std::swap(a[col], a[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (std::size_t c = col; c <= n; ++c) a[r][c] -= f * a[col][c];
    }
  }
  x.resize(n);
  for (std::size_t r = 0; r < n; ++r) x[r] = a[r][n] / a[r][r];
  return true;
}

// Anisotropy: in each shell, the mean I / epsilon along 13 directions (the axes, face and body
// diagonals of a Cartesian cube, each reflection with its equivalents in the nearest) against
// the shell's mean; ln of the ratio fitted as c_shell - <s^T U s> over the direction's
// reflections, U without trace, and the principal B = B_iso +
// 2 eig(U), from I proportional to exp(-B s^2 / 2) (Wilson 1942, Nature 150, 152).
Anisotropy anisotropy(const Unique& u, const std::vector<IndexOp>& laue,
                      const RealMatrix& recip_metric, const std::vector<ShellStatistics>& shells,
                      double d_min) {
  Anisotropy result;
  const std::size_t n = u.hkl.size();
  if (n < 200 || shells.size() < 2) return result;
  std::vector<std::array<double, 3>> directions;
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      for (int c = -1; c <= 1; ++c) {
        const Hkl d{a, b, c};
        if (d <= Hkl{0, 0, 0}) continue;
        const double len = std::sqrt(double(a * a + b * b + c * c));
        directions.push_back({a / len, b / len, c / len});
      }
    }
  }
  const RealMatrix basis = cartesian_basis(recip_metric);
  const std::size_t stride = std::max<std::size_t>(1, n / 20000);
  const std::size_t nd = directions.size();
  std::vector<double> sum(shells.size() * nd, 0.0), count(shells.size() * nd, 0.0);
  // The sums of s_i s_j (xx yy zz xy xz yz) of each cell's reflections.
  std::vector<std::array<double, 6>> ss_sum(shells.size() * nd, std::array<double, 6>{});
  for (std::size_t k = 0; k < n; k += stride) {
    const double value = u.i[k] / u.epsilon[k];
    for (const IndexOp& g : laue) {
      const Hkl e = apply_op(g, u.hkl[k]);
      std::array<double, 3> s{};
      for (int a = 0; a < 3; ++a) {
        s[a] = basis[3 * a] * e[0] + basis[3 * a + 1] * e[1] + basis[3 * a + 2] * e[2];
      }
      const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      std::size_t best = 0;
      double best_cos = -1;
      for (std::size_t d = 0; d < nd; ++d) {
        const double c =
            std::fabs(s[0] * directions[d][0] + s[1] * directions[d][1] + s[2] * directions[d][2]) /
            len;
        if (c > best_cos) {
          best_cos = c;
          best = d;
        }
      }
      const std::size_t cell = static_cast<std::size_t>(u.shell[k]) * nd + best;
      sum[cell] += value;
      count[cell] += 1;
      const std::array<double, 6> ss = {s[0] * s[0], s[1] * s[1], s[2] * s[2],
                                        s[0] * s[1], s[0] * s[2], s[1] * s[2]};
      for (int i = 0; i < 6; ++i)
        ss_sum[cell][static_cast<std::size_t>(i)] += ss[static_cast<std::size_t>(i)];
    }
  }
  // Unknowns: the six of U, then one intercept per shell (the shell's own level).
  const std::size_t unknowns = 6 + shells.size();
  std::vector<std::vector<double>> normal(unknowns, std::vector<double>(unknowns + 1, 0.0));
  int rows = 0;
  for (std::size_t s = 0; s < shells.size(); ++s) {
    const double mean = shells[s].mean_i_over_epsilon;
    if (!(mean > 0.0)) continue;
    for (std::size_t d = 0; d < nd; ++d) {
      const std::size_t cell = s * nd + d;
      if (count[cell] < 20 || !(sum[cell] > 0.0)) continue;
      const double y = std::log(sum[cell] / count[cell] / mean);
      const std::array<double, 6>& m = ss_sum[cell];
      const double n_cell = count[cell];
      std::vector<double> f(unknowns, 0.0);
      const double terms[6] = {-m[0] / n_cell,     -m[1] / n_cell,     -m[2] / n_cell,
                               -2 * m[3] / n_cell, -2 * m[4] / n_cell, -2 * m[5] / n_cell};
      for (std::size_t i = 0; i < 6; ++i) f[i] = terms[i];
      f[6 + s] = 1.0;
      const double w = count[cell];
      for (std::size_t i = 0; i < unknowns; ++i) {
        if (f[i] == 0.0) continue;
        for (std::size_t j = 0; j < unknowns; ++j) normal[i][j] += w * f[i] * f[j];
        normal[i][unknowns] += w * f[i] * y;
      }
      ++rows;
    }
  }
  // A shell without a cell keeps its intercept at zero.
  for (std::size_t i = 6; i < unknowns; ++i) {
    if (normal[i][i] == 0.0) normal[i][i] = 1.0;
  }
  // The trace of U is the shells' business: held at zero by a stiff restraint.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) normal[i][j] += 1e3 * static_cast<double>(rows);
  }
  std::vector<double> x;
  if (rows < 6 + static_cast<int>(shells.size()) || !solve(normal, x)) return result;
  const RealMatrix tensor = {x[0], x[3], x[4], x[3], x[1], x[5], x[4], x[5], x[2]};
  // The isotropic B from the shells' means: ln <I / epsilon> = c - B s^2 / 2.
  double ss = 0, sy = 0, sss = 0, ssy = 0, m = 0;
  for (const ShellStatistics& shell : shells) {
    if (!(shell.mean_i_over_epsilon > 0.0) || shell.d_min <= 0.0) continue;
    const double s2 = 0.5 / (shell.d_max * shell.d_max) + 0.5 / (shell.d_min * shell.d_min);
    const double y = std::log(shell.mean_i_over_epsilon);
    ss += s2;
    sy += y;
    sss += s2 * s2;
    ssy += s2 * y;
    m += 1;
  }
  const double slope =
      m > 1 && sss * m - ss * ss > 0 ? (ssy * m - ss * sy) / (sss * m - ss * ss) : 0.0;
  const double b_iso = -2.0 * slope;
  const std::array<double, 3> e = eigenvalues(tensor);
  for (int a = 0; a < 3; ++a)
    result.b_principal[static_cast<std::size_t>(a)] = b_iso + 2.0 * e[static_cast<std::size_t>(a)];
  result.b_spread = result.b_principal[2] - result.b_principal[0];
  const double factor = std::exp(result.b_spread / (2.0 * d_min * d_min));
  result.strong = factor >= kAnisotropyFactor;
  return result;
}

std::string law_figures(std::size_t law, const LawStatistics& s) {
  return "law " + std::to_string(law + 1) + ", fraction " +
         (s.joint_fraction ? fixed(*s.joint_fraction, 2) + " (ML) / " : "") +
         fixed(s.h_fraction, 2) + " (H) / " + fixed(s.britton_fraction, 2) + " (Britton)";
}

// The fraction a law is judged by: the joint one where it was estimated, else the H-test's.
double judged_fraction(const LawStatistics& s) { return s.joint_fraction.value_or(s.h_fraction); }
double judged_fraction_su(const LawStatistics& s) {
  return s.joint_fraction ? s.joint_fraction_su : s.h_fraction_su;
}

// Not judged, and why.
void not_judged(StatisticsConclusion& out, const std::string& why) {
  out.judgement = TwinJudgement::NotJudged;
  out.text = "not judged: " + why;
}

// The cautions: too few reflections of the class the L-test is read in, a pseudo-translation,
// a strong anisotropy.
void add_cautions(const IntensityStatistics& r, const StatisticsSettings& settings,
                  std::size_t in_class, const std::string& lname, StatisticsConclusion& out) {
  if (in_class < settings.min_acentric_or_centric) {
    out.cautions.push_back("only " + std::to_string(in_class) + " " + lname +
                           " reflections: too few for the statistics to judge (" +
                           std::to_string(settings.min_acentric_or_centric) + " needed)");
  }
  if (r.pseudo_translation.suspected) {
    const PseudoTranslation& p = r.pseudo_translation;
    out.cautions.push_back(
        "pseudo-translation: a Patterson-like peak " + fixed(p.peak, 2) + " of the origin's at (" +
        fixed(p.vector[0], 3) + " " + fixed(p.vector[1], 3) + " " + fixed(p.vector[2], 3) +
        "), reflections with " + p.weak_class + " at " + fixed(p.class_ratio, 2) +
        " of the others' mean intensity; it can mimic or hide twinning");
  }
  if (r.anisotropy.strong) {
    out.cautions.push_back(
        "anisotropic falloff: the principal B differ by " + fixed(r.anisotropy.b_spread, 1) +
        " A^2 (a factor " + fixed(std::exp(r.anisotropy.b_spread / (2.0 * r.d_min * r.d_min)), 1) +
        " in intensity at " + fixed(r.d_min, 2) + " A); it can mimic or hide twinning");
  }
}

// The law whose pairs are most alike among those with enough pairs.
std::optional<std::size_t> most_alike_law(const IntensityStatistics& r) {
  std::optional<std::size_t> best;
  for (std::size_t n = 0; n < r.law_stats.size(); ++n) {
    if (!r.law_stats[n].judged) continue;
    if (!best || judged_fraction(r.law_stats[n]) > judged_fraction(r.law_stats[*best])) best = n;
  }
  return best;
}

// The judgement by the law `best`, the other significant laws beside it, and the L-test's
// figures of the class it is read in.
void judge_by_law(const IntensityStatistics& r, std::size_t best, const ClassStatistics& lclass,
                  const std::string& l_text, StatisticsConclusion& out) {
  const LawStatistics& s = r.law_stats[best];
  out.law = best;
  out.h_fraction = s.h_fraction;
  out.britton_fraction = s.britton_fraction;
  out.joint_fraction = s.joint_fraction;
  const double fraction = judged_fraction(s);
  const bool near_half = fraction >= kNearHalf;
  const bool twin =
      fraction >= kMinTwinFraction && fraction >= kMinTwinSignificance * judged_fraction_su(s);
  out.reason = law_figures(best, s) + " over " +
               std::to_string(s.acentric_pairs + s.centric_pairs) + " pairs, R " +
               fixed(s.r_pairs, 3) + "; " + l_text;
  std::vector<std::size_t> others;
  for (std::size_t n = 0; n < r.law_stats.size(); ++n) {
    const LawStatistics& o = r.law_stats[n];
    if (n != best && o.judged && judged_fraction(o) >= kMinTwinFraction &&
        judged_fraction(o) >= kMinTwinSignificance * judged_fraction_su(o))
      others.push_back(n);
  }
  std::stable_sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) {
    return judged_fraction(r.law_stats[a]) > judged_fraction(r.law_stats[b]);
  });
  out.other_laws = others;
  for (std::size_t n : others) out.reason += "; also " + law_figures(n, r.law_stats[n]);
  if (near_half && lclass.l_abnormal) {
    out.judgement = TwinJudgement::PerfectTwin;
    out.text = "a perfect twin by " + law_figures(best, s);
  } else if (near_half) {
    out.judgement = TwinJudgement::HigherSymmetry;
    out.text = "higher symmetry: law " + std::to_string(best + 1) + " (" + r.laws[best].name +
               ") is symmetry of the data, fraction " +
               (s.joint_fraction ? fixed(*s.joint_fraction, 2) + " (ML) / " : "") +
               fixed(s.h_fraction, 2) + " (H) with normal intensity statistics";
  } else if (twin) {
    out.judgement = TwinJudgement::Twinned;
    out.text = "twinned by " + law_figures(best, s);
  } else if (lclass.l_abnormal) {
    not_judged(out, "the L-test says twin, no law's pairs do");
  } else {
    out.judgement = TwinJudgement::NotTwinned;
    out.text = "not twinned";
  }
}

StatisticsConclusion judge(const IntensityStatistics& r, const StatisticsSettings& settings) {
  StatisticsConclusion out;
  const bool use_centric = r.acentric_stats.l_pairs < r.centric_stats.l_pairs;
  const ClassStatistics& lclass = use_centric ? r.centric_stats : r.acentric_stats;
  const std::string lname = use_centric ? "centric" : "acentric";
  const std::string l_text = "<|L|> " + fixed(lclass.mean_abs_l, 3) + " over " +
                             std::to_string(lclass.l_pairs) + " " + lname + " pairs (untwinned " +
                             fixed(lclass.mean_abs_l_ref.untwinned, 3) + ", perfect twin " +
                             fixed(lclass.mean_abs_l_ref.perfect_twin, 3) + ")";
  const std::size_t in_class = use_centric ? r.centric : r.acentric;
  add_cautions(r, settings, in_class, lname, out);

  const std::optional<std::size_t> best = most_alike_law(r);
  if (r.reflections == 0) {
    not_judged(out, "no usable reflection");
    out.reason = "no reflection with a positive sigma";
    return out;
  }
  if (r.positive == 0) {
    not_judged(out, "no intensity above 0");
    out.reason = "every one of the " + std::to_string(r.reflections) +
                 " reflections has an intensity of 0 or below, as merged: nothing to judge from";
    return out;
  }
  // Narrower than the narrowest twin the lattice allows, in the L-test and in the second
  // moment alike: no twin of intensities gives that, amplitudes do (<|L|> 0.30, <E^4> 1.27 for
  // acentric F; docs/method.md). Where the laws make more than two domains, D equal ones are
  // the narrowest: a sum of D of Wilson's intensities, <I^2>/<I>^2 = 1 + 1/D acentric and
  // 1 + 2/D centric, and the local pairs' share I1 / (I1 + I2) a Beta(a, a) variable with
  // a = D (acentric) or D / 2 (centric), <L^2> = 1 / (2a + 1).
  const std::size_t domains = std::max<std::size_t>(2, r.joint_domains);
  const double a = use_centric ? 0.5 * static_cast<double>(domains) : static_cast<double>(domains);
  const double narrowest_l2 = domains == 2 ? lclass.mean_l2_ref.perfect_twin : 1.0 / (2.0 * a + 1.0);
  const double narrowest_moment =
      domains == 2 ? lclass.second_moment_ref.perfect_twin
                   : 1.0 + (use_centric ? 2.0 : 1.0) / static_cast<double>(domains);
  const std::string narrowest =
      domains == 2 ? "perfect twin " : "perfect twin of " + std::to_string(domains) + " domains ";
  if (in_class >= settings.min_acentric_or_centric && lclass.l_pairs > 0 &&
      narrowest_l2 - lclass.mean_l2 > lclass.mean_l2_margin &&
      lclass.second_moment < narrowest_moment - 0.1) {
    out.reason = l_text + ", <L^2> " + fixed(lclass.mean_l2, 3) + " (" + narrowest +
                 fixed(narrowest_l2, 3) + "), <I^2>/<I>^2 " + fixed(lclass.second_moment, 2) +
                 " (" + narrowest + fixed(narrowest_moment, 2) + ")";
    out.cautions.push_back(kNarrowerThanAnyTwin);
    not_judged(out, "the data are not intensities (narrower than a perfect twin)");
    out.not_intensities = true;
    return out;
  }
  if (best) {
    judge_by_law(r, *best, lclass, l_text, out);
  } else if (r.laws.empty()) {
    out.reason = "the lattice allows no twin law within the obliquity limit; " + l_text;
    if (lclass.l_abnormal) {
      not_judged(out, "the L-test says twin, and the lattice allows no law");
    } else {
      out.judgement = TwinJudgement::NotTwinned;
      out.text = "not twinned";
    }
  } else {
    out.reason = "no law has " + std::to_string(settings.min_pairs_to_judge) + " pairs; " + l_text;
    not_judged(out, "too few pairs");
  }
  if (!out.cautions.empty() && out.judgement != TwinJudgement::NotJudged) {
    std::string what = out.text;
    not_judged(out, out.cautions.size() == 1 ? "see the caution" : "see the cautions");
    out.text += " (the figures alone would say: " + what + ")";
  }
  return out;
}

}  // namespace

std::vector<IndexOp> point_group_on_indices(const std::vector<std::string>& operators) {
  std::vector<IndexOp> ops = {kIdentityOp};
  for (const std::string& text : operators) {
    const IndexOp op = transposed(operator_rotation(text));
    if (std::find(ops.begin(), ops.end(), op) == ops.end()) ops.push_back(op);
  }
  const auto group = stats_detail::closure(ops, kLargestPointGroup);
  if (!group)
    throw std::invalid_argument("the symmetry operators generate no crystallographic group");
  return *group;
}

std::vector<IndexOp> laue_of(const std::vector<IndexOp>& point_group) {
  std::vector<IndexOp> ops = point_group;
  ops.push_back(kInversionOp);
  const auto group = stats_detail::closure(ops, kLargestPointGroup);
  if (!group) throw std::invalid_argument("the point group is no crystallographic group");
  return *group;
}

IntensityStatistics intensity_statistics(const StatisticsInput& input,
                                         const StatisticsSettings& settings) {
  if (input.point_group.empty()) throw std::invalid_argument("the point group is empty");
  IntensityStatistics r;
  set_grids(r);
  const stats_detail::Metrics metrics = stats_detail::cell_metrics(input.cell);
  const std::vector<IndexOp> laue = laue_of(input.point_group);

  Unique u = unique_reflections(input, laue, metrics.reciprocal, r.skipped);
  classify(u, input.point_group);
  r.reflections = u.hkl.size();
  r.positive = static_cast<std::size_t>(
      std::count_if(u.i.begin(), u.i.end(), [](double i) { return i > 0.0; }));
  for (char c : u.centric) (c ? r.centric : r.acentric) += 1;
  set_references(r.acentric_stats, false);
  set_references(r.centric_stats, true);
  r.laws = candidate_laws(input.cell, laue, settings.max_obliquity_deg, u.hkl);
  if (u.hkl.empty()) {
    r.law_stats.resize(r.laws.size());
    r.conclusion = judge(r, settings);
    return r;
  }
  const auto [low, high] = std::minmax_element(u.s2.begin(), u.s2.end());
  r.d_max = 1.0 / std::sqrt(*low);
  r.d_min = 1.0 / std::sqrt(*high);

  r.shells = normalise(u, settings);
  ClassStatistics classes[2] = {r.acentric_stats, r.centric_stats};
  class_moments(u, classes);
  const Lookup lookup(u.hkl);
  l_test(u, lookup, settings, r.l_grid, classes);
  r.acentric_stats = classes[0];
  r.centric_stats = classes[1];
  for (const CandidateLaw& law : r.laws)
    r.law_stats.push_back(law_tests(u, lookup, laue, law, settings, r));
  joint_estimate(u, laue, settings, r);
  r.pseudo_translation = pseudo_translation(u, laue);
  r.anisotropy = anisotropy(u, laue, metrics.reciprocal, r.shells, r.d_min);
  r.conclusion = judge(r, settings);
  return r;
}

LawStatistics law_statistics(const StatisticsInput& input, const CandidateLaw& law,
                             const PairFilter& keep, const StatisticsSettings& settings) {
  if (input.point_group.empty()) throw std::invalid_argument("the point group is empty");
  const stats_detail::Metrics metrics = stats_detail::cell_metrics(input.cell);
  const std::vector<IndexOp> laue = laue_of(input.point_group);
  std::size_t skipped = 0;
  Unique u = unique_reflections(input, laue, metrics.reciprocal, skipped);
  classify(u, input.point_group);
  IntensityStatistics grids;
  set_grids(grids);
  const Lookup lookup(u.hkl);
  return law_tests(u, lookup, laue, law, settings, grids, keep ? &keep : nullptr);
}

}  // namespace velsa
