// The twin laws the lattice allows: Le Page's twofolds of the metric within the obliquity
// limit (Le Page 1982, J. Appl. Cryst. 15, 255-259), the group they generate with the Laue
// group, and one representative of each class of it modulo the Laue group on either side.
#include "stats/candidate_laws.hpp"

#include <algorithm>
#include <cmath>  // for abs, acos, sqrt
#include <cstdlib>
#include <numeric>  // for gcd
#include <stdexcept>
#include <string>
#include <tuple>

#include "stats/index_ops.hpp"

namespace velsa {

using stats_detail::Hkl;

namespace {

constexpr int kLargestRowIndex = 2;  // rows u and h with every |index| up to this, as Le Page's

// A condition p . h = 0 modulo n that every reflection of a centred lattice obeys.
struct Centring {
  Hkl p;
  int n;
};
constexpr Centring kCentrings[] = {{{0, 1, 1}, 2}, {{1, 0, 1}, 2},  {{1, 1, 0}, 2},
                                   {{1, 1, 1}, 2}, {{-1, 1, 1}, 3}, {{1, -1, 1}, 3}};

bool obeys(const Centring& c, const Hkl& h) {
  return (c.p[0] * h[0] + c.p[1] * h[1] + c.p[2] * h[2]) % c.n == 0;
}

// The centring of a lattice the reflections present obey: of the Bravais centrings, F, R
// (obverse, then reverse), I, C, A and B, the first whose conditions they all obey. Data can
// obey more conditions than any lattice (an R crystal's reflections of both the obverse and
// the reverse setting alone, or C and I at once): the lattice is then the first of these.
std::vector<Centring> centrings_of(const std::vector<Hkl>& present) {
  if (present.size() < 20) return {};  // too few to tell a centred lattice
  std::vector<char> obeyed(std::size(kCentrings), 0);
  for (std::size_t c = 0; c < std::size(kCentrings); ++c) {
    obeyed[c] = std::all_of(present.begin(), present.end(),
                            [&](const Hkl& h) { return obeys(kCentrings[c], h); });
  }
  const std::vector<std::vector<std::size_t>> lattices = {{0, 1, 2}, {4}, {5}, {3}, {2}, {0}, {1}};
  for (const std::vector<std::size_t>& lattice : lattices) {
    if (std::all_of(lattice.begin(), lattice.end(), [&](std::size_t c) { return obeyed[c] != 0; })) {
      std::vector<Centring> found;
      for (std::size_t c : lattice) found.push_back(kCentrings[c]);
      return found;
    }
  }
  return {};
}

bool allowed(const std::vector<Centring>& centrings, const Hkl& h) {
  return std::all_of(centrings.begin(), centrings.end(),
                     [&](const Centring& c) { return obeys(c, h); });
}

// The conditions of a lattice named by its centring letter; R is the obverse setting on
// hexagonal axes (-h + k + l = 3n).
std::vector<Centring> centrings_named(char centring) {
  switch (centring) {
    case 'P': return {};
    case 'A': return {kCentrings[0]};
    case 'B': return {kCentrings[1]};
    case 'C': return {kCentrings[2]};
    case 'I': return {kCentrings[3]};
    case 'F': return {kCentrings[0], kCentrings[1], kCentrings[2]};
    case 'R': return {kCentrings[4]};
    default: throw std::invalid_argument(std::string("no lattice is centred as '") + centring + "'");
  }
}

// An operation on indices with rational elements, numerators / denominator: a rotation of a
// centred lattice written on the conventional indices.
struct Rational {
  IndexOp numerators{};
  int denominator = 1;
};

RealMatrix real_of(const Rational& t) {
  RealMatrix m{};
  for (std::size_t e = 0; e < 9; ++e) m[e] = double(t.numerators[e]) / double(t.denominator);
  return m;
}

// The row t leaves fixed: that of numerators - (denominator - 1) I, whose difference from I is
// the numerators less denominator I, a multiple of t - I.
Hkl fixed_row(const Rational& t) {
  IndexOp shifted = t.numerators;
  for (std::size_t i = 0; i < 3; ++i) shifted[4 * i] -= t.denominator - 1;
  return stats_detail::fixed_row(shifted);
}

IndexOp adjugate(const IndexOp& a) {
  return {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
          a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
          a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
}

// The cell in which the metric symmetry is sought: the columns of p are a basis of the lattice's
// reciprocal lattice on the conventional indices (h = p k), p^-1 = adjugate / det, and metrics
// are those of the cell p spans. For a primitive lattice p is the identity and the cell the
// conventional one.
struct Setting {
  IndexOp p = kIdentityOp;
  IndexOp adjugate = kIdentityOp;
  int det = 1;
  stats_detail::Metrics metrics;

  // An operation on the conventional indices that keeps the lattice, in this cell: whole.
  IndexOp from_conventional(const IndexOp& op) const {
    IndexOp m = product<int>(product<int>(adjugate, op), p);
    for (int& x : m) x /= det;
    return m;
  }
  // An operation of this cell on the conventional indices, in lowest terms.
  Rational to_conventional(const IndexOp& m) const {
    Rational t{product<int>(product<int>(p, m), adjugate), det};
    int g = det;
    for (int x : t.numerators) g = std::gcd(g, std::abs(x));
    for (int& x : t.numerators) x /= g;
    t.denominator /= g;
    return t;
  }
};

stats_detail::Metrics metrics_of(const RealMatrix& reciprocal_metric, const IndexOp& p) {
  RealMatrix pd{};
  for (std::size_t e = 0; e < 9; ++e) pd[e] = p[e];
  stats_detail::Metrics m;
  m.reciprocal = product<double>(product<double>(transposed(pd), reciprocal_metric), pd);
  m.direct = inverse(m.reciprocal);
  return m;
}

// A primitive reduced cell of a centred lattice (Buerger's: the three shortest non-coplanar
// lattice vectors, Buerger 1957, Z. Kristallogr. 109, 42-60; the reduced cell is where Le Page
// 1982 and Grosse-Kunstleve, Sauter & Adams 2004, Acta Cryst. A60, 1-6, seek the metric
// symmetry, so that rows of small indices reach every twofold). First any basis of the
// reciprocal lattice of the allowed indices, then the direct cell reduced by the greedy
// reduction of low dimensions (Nguyen & Stehle 2009, ACM Trans. Algorithms 5, 46): each
// vector, shortest first, shortened by the nearest lattice vector of the plane of the shorter
// ones, until none shortens. Replacing direct a_i by a_i + c a_j replaces the dual
// reciprocal p_j by p_j - c p_i.
Setting reduced_primitive(const stats_detail::Metrics& conventional,
                          const std::vector<Centring>& centrings) {
  std::vector<Hkl> small;
  int count = 0;
  for (int h = 0; h < 6; ++h) {
    for (int k = 0; k < 6; ++k) {
      for (int l = 0; l < 6; ++l) count += allowed(centrings, {h, k, l}) ? 1 : 0;
    }
  }
  const int index = 216 / count;  // of the allowed indices among all
  for (int h = -2; h <= 2; ++h) {
    for (int k = -2; k <= 2; ++k) {
      for (int l = -2; l <= 2; ++l) {
        if (Hkl{h, k, l} != Hkl{0, 0, 0} && allowed(centrings, {h, k, l})) small.push_back({h, k, l});
      }
    }
  }
  Setting s;
  bool found = false;
  for (std::size_t i = 0; i < small.size() && !found; ++i) {
    for (std::size_t j = 0; j < small.size() && !found; ++j) {
      for (std::size_t k = 0; k < small.size() && !found; ++k) {
        const IndexOp p = {small[i][0], small[j][0], small[k][0], small[i][1], small[j][1],
                           small[k][1], small[i][2], small[j][2], small[k][2]};
        if (determinant(p) == index) {
          s.p = p;
          found = true;
        }
      }
    }
  }
  if (!found) throw std::invalid_argument("the centred lattice has no basis of small indices");
  const auto length = [&](int i) { return metrics_of(conventional.reciprocal, s.p).direct[4 * i]; };
  const auto add = [&](int i, int j, int c) {  // a_i + c a_j
    for (int r = 0; r < 3; ++r) s.p[3 * r + j] -= c * s.p[3 * r + i];
  };
  for (int round = 0; round < 100; ++round) {
    // Shortest first: swapping two direct vectors swaps their duals (and negating one keeps
    // the hand).
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2 - i; ++j) {
        if (length(j + 1) < length(j)) {
          for (int r = 0; r < 3; ++r) {
            std::swap(s.p[3 * r + j], s.p[3 * r + j + 1]);
            s.p[3 * r + j] = -s.p[3 * r + j];
          }
        }
      }
    }
    bool shortened = false;
    for (int i = 1; i < 3 && !shortened; ++i) {
      // a_i less the nearest combination of the shorter a_j: tried among the nearest whole
      // coefficients of its projection and their neighbours.
      const RealMatrix g = metrics_of(conventional.reciprocal, s.p).direct;
      double x[2] = {0, 0};
      if (i == 1) {
        x[0] = g[1] / g[0];
      } else {
        const double d = g[0] * g[4] - g[1] * g[1];
        x[0] = (g[2] * g[4] - g[5] * g[1]) / d;
        x[1] = (g[5] * g[0] - g[2] * g[1]) / d;
      }
      double best = g[4 * i] * (1.0 - 1e-9);
      int best_c[2] = {0, 0};
      for (int d0 = -1; d0 <= 1; ++d0) {
        for (int d1 = -1; d1 <= 1; ++d1) {
          if (i == 1 && d1 != 0) continue;
          const int c[2] = {static_cast<int>(std::lround(x[0])) + d0,
                            i == 2 ? static_cast<int>(std::lround(x[1])) + d1 : 0};
          // |a_i - c0 a_0 - c1 a_1|^2
          const double l2 = g[4 * i] + c[0] * c[0] * g[0] + c[1] * c[1] * g[4] -
                            2 * c[0] * g[i] - 2 * c[1] * g[3 + i] + 2 * c[0] * c[1] * g[1];
          if (l2 < best) {
            best = l2;
            best_c[0] = c[0];
            best_c[1] = c[1];
          }
        }
      }
      if (best_c[0] != 0 || best_c[1] != 0) {
        add(i, 0, -best_c[0]);
        if (i == 2) add(i, 1, -best_c[1]);
        shortened = true;
      }
    }
    if (!shortened) break;
  }
  s.det = determinant(s.p);
  if (s.det < 0) {
    for (int r = 0; r < 3; ++r) s.p[3 * r] = -s.p[3 * r];
    s.det = -s.det;
  }
  s.adjugate = adjugate(s.p);
  s.metrics = metrics_of(conventional.reciprocal, s.p);
  return s;
}

// The primitive rows with every |index| up to kLargestRowIndex, first non-zero positive.
std::vector<Hkl> primitive_rows() {
  std::vector<Hkl> rows;
  const int m = kLargestRowIndex;
  for (int a = -m; a <= m; ++a) {
    for (int b = -m; b <= m; ++b) {
      for (int c = -m; c <= m; ++c) {
        const int first = a != 0 ? a : b != 0 ? b : c;
        if (first <= 0) continue;
        if (std::gcd(std::gcd(std::abs(a), std::abs(b)), std::abs(c)) != 1) continue;
        rows.push_back({a, b, c});
      }
    }
  }
  return rows;
}

// How far a rotation is from an isometry of the lattice: laws/obliquity.hpp's obliquity.
double obliquity_deg(const stats_detail::Metrics& metrics, const Rational& t, int order) {
  return velsa::obliquity_deg(t.numerators, t.denominator, order, metrics.direct,
                              metrics.reciprocal);
}

// Whether t turns negatively about the reciprocal row h it keeps: (s x t s) . h* < 0 for a
// reciprocal vector s off the axis, in Cartesian coordinates from the metric.
bool turns_negatively(const stats_detail::Metrics& metrics, const Rational& t, const Hkl& h) {
  const RealMatrix b = stats_detail::cartesian_basis(metrics.reciprocal);  // B^T B = G*
  const auto cartesian = [&](const std::array<double, 3>& v) {
    return std::array<double, 3>{b[0] * v[0] + b[1] * v[1] + b[2] * v[2], b[4] * v[1] + b[5] * v[2],
                                 b[8] * v[2]};
  };
  const std::array<double, 3> axis = cartesian({double(h[0]), double(h[1]), double(h[2])});
  const RealMatrix td = real_of(t);
  for (std::size_t j = 0; j < 3; ++j) {
    std::array<double, 3> v{};
    v[j] = 1.0;
    const std::array<double, 3> s = cartesian(v);
    const std::array<double, 3> ts = cartesian({td[j], td[3 + j], td[6 + j]});
    const std::array<double, 3> cross = {s[1] * ts[2] - s[2] * ts[1], s[2] * ts[0] - s[0] * ts[2],
                                         s[0] * ts[1] - s[1] * ts[0]};
    const double sense = cross[0] * axis[0] + cross[1] * axis[1] + cross[2] * axis[2];
    if (std::fabs(sense) > 1e-9) return sense < 0;
  }
  return false;
}

int row_weight(const Hkl& v) { return std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]); }

}  // namespace

std::string candidate_law_name(int order, const std::array<int, 3>& axis, bool reciprocal) {
  const char* folds[] = {"rotation", "rotation", "twofold", "threefold",
                         "fourfold", "rotation", "sixfold"};
  const std::string element = order >= 0 && order <= 6 ? folds[order] : "rotation";
  return element + " about [" + std::to_string(axis[0]) + " " + std::to_string(axis[1]) + " " +
         std::to_string(axis[2]) + "]" + (reciprocal ? "*" : "");
}

namespace {

// Le Page's twofolds: a direct row u and a reciprocal row h nearly parallel, u . h = n; on
// indices the twofold is h' = 2 h (u . h') / n - h', integral when n divides every 2 h_i u_j.
struct Twofold {
  IndexOp t;
  double obliquity;
};

// The twofolds within max_obliquity_deg, each once, the least oblique first.
std::vector<Twofold> le_page_twofolds(const stats_detail::Metrics& metrics,
                                      double max_obliquity_deg) {
  std::vector<Twofold> twofolds;
  const std::vector<Hkl> rows = primitive_rows();
  for (const Hkl& u : rows) {
    for (const Hkl& h : rows) {
      const int n = u[0] * h[0] + u[1] * h[1] + u[2] * h[2];
      if (n == 0) continue;
      const double angle = stats_detail::row_angle_deg(metrics, u, h);
      if (angle > max_obliquity_deg) continue;
      IndexOp t{};
      bool integral = true;
      for (int i = 0; i < 3 && integral; ++i) {
        for (int j = 0; j < 3; ++j) {
          const int twice = 2 * h[i] * u[j];
          if (twice % n != 0) {
            integral = false;
            break;
          }
          t[3 * i + j] = twice / n - (i == j ? 1 : 0);
        }
      }
      if (!integral) continue;
      const auto same = [&](const Twofold& f) { return f.t == t; };
      if (std::none_of(twofolds.begin(), twofolds.end(), same)) twofolds.push_back({t, angle});
    }
  }
  std::stable_sort(twofolds.begin(), twofolds.end(),
                   [](const Twofold& a, const Twofold& b) { return a.obliquity < b.obliquity; });
  return twofolds;
}

// The metric symmetry: the group the twofolds generate with the Laue group. Twofolds near
// the limit may generate no finite group together; the most oblique go until they do.
std::vector<IndexOp> metric_symmetry(const std::vector<IndexOp>& laue,
                                     const std::vector<Twofold>& twofolds) {
  for (std::size_t kept = twofolds.size() + 1; kept-- > 0;) {
    std::vector<IndexOp> generators = laue;
    for (std::size_t i = 0; i < kept; ++i) generators.push_back(twofolds[i].t);
    if (auto group = stats_detail::closure(generators, kLargestPointGroup)) return *group;
  }
  return {};
}

// The law that stands for the class of `members` (its operations, in the setting's cell): a
// twofold first, then the least oblique (to a millionth of a degree), the simplest axis, the
// greatest axis ([1 0 0] before [0 1 0]). None where no member is a proper rotation.
std::optional<CandidateLaw> class_law(const std::vector<IndexOp>& members, const Setting& setting,
                                      const stats_detail::Metrics& conventional,
                                      const std::vector<IndexOp>& laue) {
  std::optional<CandidateLaw> best;
  IndexOp best_member{};
  const auto key = [](const CandidateLaw& law) {
    const Hkl minus = {-law.axis[0], -law.axis[1], -law.axis[2]};
    return std::make_tuple(law.order, std::lround(law.obliquity_deg * 1e6), row_weight(law.axis),
                           minus);
  };
  for (const IndexOp& m : members) {
    if (determinant(m) != 1) continue;
    // Named, ranked and measured on the conventional indices, where the summary names it.
    const Rational t = setting.to_conventional(m);
    CandidateLaw law;
    law.matrix = t.numerators;
    law.denominator = t.denominator;
    law.order = stats_detail::rotation_order(m);
    law.obliquity_deg = obliquity_deg(conventional, t, law.order);
    const Hkl direct = fixed_row({transposed(t.numerators), t.denominator});
    const Hkl reciprocal = fixed_row(t);
    law.axis_reciprocal = row_weight(reciprocal) < row_weight(direct);
    law.axis = law.axis_reciprocal ? reciprocal : direct;
    // A threefold, fourfold or sixfold turns positively about its axis as named: the class
    // of its inverse is another law, named about the opposite axis.
    if (law.order > 2 && turns_negatively(conventional, t, reciprocal)) {
      for (int& x : law.axis) x = -x;
    }
    if (!best || key(law) < key(*best)) {
      best = law;
      best_member = m;
    }
  }
  if (!best) return best;
  const IndexOp square = product<int>(best_member, best_member);
  best->twofold_modulo_laue = std::find(laue.begin(), laue.end(), square) != laue.end();
  best->name = candidate_law_name(best->order, best->axis, best->axis_reciprocal);
  return best;
}

// The laws of a lattice with `centrings` (none: primitive). A primitive lattice is searched in
// its conventional cell, a centred one in a primitive reduced cell, and each law is written
// back on the conventional indices.
std::vector<CandidateLaw> lattice_laws(const std::array<double, 6>& cell,
                                       const std::vector<IndexOp>& conventional_laue,
                                       double max_obliquity_deg,
                                       const std::vector<Centring>& centrings) {
  const stats_detail::Metrics conventional = stats_detail::cell_metrics(cell);
  Setting setting;
  setting.metrics = conventional;
  if (!centrings.empty()) setting = reduced_primitive(conventional, centrings);
  const stats_detail::Metrics& metrics = setting.metrics;
  std::vector<IndexOp> laue;
  for (const IndexOp& op : conventional_laue) laue.push_back(setting.from_conventional(op));

  const std::vector<IndexOp> metric_group =
      metric_symmetry(laue, le_page_twofolds(metrics, max_obliquity_deg));

  // One law for each class L g L other than L itself.
  std::vector<CandidateLaw> laws;
  std::vector<bool> taken(metric_group.size(), false);
  const auto index_of = [&](const IndexOp& op) {
    return static_cast<std::size_t>(std::find(metric_group.begin(), metric_group.end(), op) -
                                    metric_group.begin());
  };
  for (const IndexOp& l : laue) {
    const std::size_t i = index_of(l);
    if (i < taken.size()) taken[i] = true;
  }
  for (std::size_t g = 0; g < metric_group.size(); ++g) {
    if (taken[g]) continue;
    std::vector<IndexOp> members;
    for (const IndexOp& a : laue) {
      for (const IndexOp& b : laue) {
        const IndexOp m = product<int>(product<int>(a, metric_group[g]), b);
        const std::size_t i = index_of(m);
        if (i < taken.size() && !taken[i]) {
          taken[i] = true;
          members.push_back(m);
        }
      }
    }
    if (const std::optional<CandidateLaw> law = class_law(members, setting, conventional, laue))
      laws.push_back(*law);
  }
  std::stable_sort(laws.begin(), laws.end(), [](const CandidateLaw& a, const CandidateLaw& b) {
    return std::make_tuple(a.obliquity_deg, a.order) < std::make_tuple(b.obliquity_deg, b.order);
  });
  return laws;
}

}  // namespace

std::vector<CandidateLaw> candidate_laws(const std::array<double, 6>& cell,
                                         const std::vector<IndexOp>& laue, double max_obliquity_deg,
                                         const std::vector<std::array<int, 3>>& present) {
  return lattice_laws(cell, laue, max_obliquity_deg, centrings_of(present));
}

std::vector<CandidateLaw> candidate_laws(const std::array<double, 6>& cell,
                                         const std::vector<IndexOp>& laue, char centring,
                                         double max_obliquity_deg) {
  return lattice_laws(cell, laue, max_obliquity_deg, centrings_named(centring));
}

std::optional<std::array<int, 3>> apply_law(const CandidateLaw& law, const std::array<int, 3>& h) {
  std::array<int, 3> image = stats_detail::apply_op(law.matrix, h);
  for (int& x : image) {
    if (x % law.denominator != 0) return std::nullopt;
    x /= law.denominator;
  }
  return image;
}

RealMatrix law_matrix(const CandidateLaw& law) {
  return real_of(Rational{law.matrix, law.denominator});
}

}  // namespace velsa
