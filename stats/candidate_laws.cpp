// The twin laws the lattice allows: Le Page's twofolds of the metric within the obliquity
// limit (Le Page 1982, J. Appl. Cryst. 15, 255-259), the group they generate with the Laue
// group, and one representative of each class of it modulo the Laue group on either side.
#include "stats/candidate_laws.hpp"

#include <algorithm>
#include <cmath>  // for abs, acos, sqrt
#include <cstdlib>
#include <numeric>  // for gcd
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

std::vector<Centring> centrings_of(const std::vector<Hkl>& present) {
  std::vector<Centring> found;
  if (present.size() < 20) return found;  // too few to tell a centred lattice
  for (const Centring& c : kCentrings) {
    if (std::all_of(present.begin(), present.end(), [&](const Hkl& h) { return obeys(c, h); }))
      found.push_back(c);
  }
  return found;
}

// Whether t maps every reflection the centred lattice allows onto an allowed one.
bool keeps_centring(const IndexOp& t, const std::vector<Centring>& centrings) {
  if (centrings.empty()) return true;
  for (int h = -3; h <= 3; ++h) {
    for (int k = -3; k <= 3; ++k) {
      for (int l = -3; l <= 3; ++l) {
        const Hkl v{h, k, l};
        const auto allowed = [&](const Hkl& x) {
          return std::all_of(centrings.begin(), centrings.end(),
                             [&](const Centring& c) { return obeys(c, x); });
        };
        if (allowed(v) && !allowed(stats_detail::apply_op(t, v))) return false;
      }
    }
  }
  return true;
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

// How far a rotation is from an isometry of the lattice. For a twofold, Le Page's obliquity:
// the angle between its direct and its reciprocal axis. For a higher rotation the axes can
// coincide while the rotation is not one (a fourfold about b of a monoclinic cell with a near
// c): there it is the largest angle between C v and Q v over 13 directions v, C the rotation
// in Cartesian coordinates and Q the nearest orthogonal matrix to it (the polar factor,
// found by the iteration Q <- (Q + Q^-T) / 2).
double obliquity_deg(const stats_detail::Metrics& metrics, const IndexOp& t, int order) {
  if (order == 2) {
    const Hkl h = stats_detail::fixed_row(t);
    const Hkl u = stats_detail::fixed_row(transposed(t));
    if (h == Hkl{0, 0, 0} || u == Hkl{0, 0, 0}) return 180.0;
    return stats_detail::row_angle_deg(metrics, u, h);
  }
  // B with B^T B = G*: Cartesian reciprocal vectors s = B h, and C = B T B^-1.
  const RealMatrix b = stats_detail::cartesian_basis(metrics.reciprocal);
  RealMatrix td{};
  for (std::size_t e = 0; e < 9; ++e) td[e] = t[e];
  const RealMatrix c = product<double>(product<double>(b, td), inverse(b));
  RealMatrix q = c;
  for (int iteration = 0; iteration < 30; ++iteration) {
    const RealMatrix inverse_transposed = transposed(inverse(q));
    for (std::size_t e = 0; e < 9; ++e) q[e] = (q[e] + inverse_transposed[e]) / 2.0;
  }
  double worst = 0.0;
  for (int x = -1; x <= 1; ++x) {
    for (int y = -1; y <= 1; ++y) {
      for (int z = -1; z <= 1; ++z) {
        if (Hkl{x, y, z} <= Hkl{0, 0, 0}) continue;
        const std::array<double, 3> v = {double(x), double(y), double(z)};
        std::array<double, 3> cv{}, qv{};
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            cv[i] += c[3 * i + j] * v[j];
            qv[i] += q[3 * i + j] * v[j];
          }
        }
        const double dot = cv[0] * qv[0] + cv[1] * qv[1] + cv[2] * qv[2];
        const double norms = std::sqrt((cv[0] * cv[0] + cv[1] * cv[1] + cv[2] * cv[2]) *
                                       (qv[0] * qv[0] + qv[1] * qv[1] + qv[2] * qv[2]));
        worst = std::max(worst, std::acos(std::clamp(dot / norms, -1.0, 1.0)));
      }
    }
  }
  return worst * 180.0 / std::acos(-1.0);
}

// Whether t turns negatively about the reciprocal row h it keeps: (s x t s) . h* < 0 for a
// reciprocal vector s off the axis, in Cartesian coordinates from the metric.
bool turns_negatively(const stats_detail::Metrics& metrics, const IndexOp& t, const Hkl& h) {
  const RealMatrix b = stats_detail::cartesian_basis(metrics.reciprocal);  // B^T B = G*
  const auto cartesian = [&](const Hkl& v) {
    return std::array<double, 3>{b[0] * v[0] + b[1] * v[1] + b[2] * v[2], b[4] * v[1] + b[5] * v[2],
                                 b[8] * v[2]};
  };
  const std::array<double, 3> axis = cartesian(h);
  for (const Hkl& v : {Hkl{1, 0, 0}, Hkl{0, 1, 0}, Hkl{0, 0, 1}}) {
    const std::array<double, 3> s = cartesian(v);
    const std::array<double, 3> ts = cartesian(stats_detail::apply_op(t, v));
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

std::vector<CandidateLaw> candidate_laws(const std::array<double, 6>& cell,
                                         const std::vector<IndexOp>& laue, double max_obliquity_deg,
                                         const std::vector<std::array<int, 3>>& present) {
  const stats_detail::Metrics metrics = stats_detail::cell_metrics(cell);
  const std::vector<Centring> centrings = centrings_of(present);

  // Le Page's twofolds: a direct row u and a reciprocal row h nearly parallel, u . h = n; on
  // indices the twofold is h' = 2 h (u . h') / n - h', integral when n divides every 2 h_i u_j.
  struct Twofold {
    IndexOp t;
    double obliquity;
  };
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
      if (!integral || !keeps_centring(t, centrings)) continue;
      const auto same = [&](const Twofold& f) { return f.t == t; };
      if (std::none_of(twofolds.begin(), twofolds.end(), same)) twofolds.push_back({t, angle});
    }
  }
  std::stable_sort(twofolds.begin(), twofolds.end(),
                   [](const Twofold& a, const Twofold& b) { return a.obliquity < b.obliquity; });

  // The metric symmetry: the group the twofolds generate with the Laue group. Twofolds near
  // the limit may generate no finite group together; the most oblique go until they do.
  std::vector<IndexOp> metric_group;
  for (std::size_t kept = twofolds.size() + 1; kept-- > 0;) {
    std::vector<IndexOp> generators = laue;
    for (std::size_t i = 0; i < kept; ++i) generators.push_back(twofolds[i].t);
    if (auto group = stats_detail::closure(generators, 48)) {
      metric_group = *group;
      break;
    }
  }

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
    std::optional<CandidateLaw> best;
    // A twofold first, then the least oblique (to a millionth of a degree), the simplest
    // axis, the greatest axis ([1 0 0] before [0 1 0]).
    const auto key = [](const CandidateLaw& law) {
      const Hkl minus = {-law.axis[0], -law.axis[1], -law.axis[2]};
      return std::make_tuple(law.order, std::lround(law.obliquity_deg * 1e6), row_weight(law.axis),
                             minus);
    };
    for (const IndexOp& m : members) {
      if (determinant(m) != 1) continue;
      CandidateLaw law;
      law.matrix = m;
      law.order = stats_detail::rotation_order(m);
      law.obliquity_deg = obliquity_deg(metrics, m, law.order);
      const Hkl direct = stats_detail::fixed_row(transposed(m));
      const Hkl reciprocal = stats_detail::fixed_row(m);
      law.axis_reciprocal = row_weight(reciprocal) < row_weight(direct);
      law.axis = law.axis_reciprocal ? reciprocal : direct;
      // A threefold, fourfold or sixfold turns positively about its axis as named: the class
      // of its inverse is another law, named about the opposite axis.
      if (law.order > 2 && turns_negatively(metrics, m, reciprocal)) {
        for (int& x : law.axis) x = -x;
      }
      if (!best || key(law) < key(*best)) best = law;
    }
    if (!best) continue;
    const IndexOp square = product<int>(best->matrix, best->matrix);
    best->twofold_modulo_laue = std::find(laue.begin(), laue.end(), square) != laue.end();
    best->name = candidate_law_name(best->order, best->axis, best->axis_reciprocal);
    laws.push_back(*best);
  }
  std::stable_sort(laws.begin(), laws.end(), [](const CandidateLaw& a, const CandidateLaw& b) {
    return std::make_tuple(a.obliquity_deg, a.order) < std::make_tuple(b.obliquity_deg, b.order);
  });
  return laws;
}

}  // namespace velsa
