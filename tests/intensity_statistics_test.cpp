// The intensity statistics without a model: the candidate laws of a lattice; the references of
// the L-test and the moments, and the H-test's and Britton's relations, against Wilson-
// distributed intensities drawn and twinned here; and the recovered fraction, the law and the
// judgement on synthetic twins from the project's generator, in acentric and centric groups.
#include "stats/intensity_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stats/candidate_laws.hpp"
#include "stats/law_evidence.hpp"
#include "twin_generator.hpp"

namespace velsa::test {
namespace {

using Hkl = std::array<int, 3>;

std::vector<std::string> names_of(const std::vector<CandidateLaw>& laws) {
  std::vector<std::string> names;
  for (const CandidateLaw& law : laws) names.push_back(law.name);
  return names;
}

// The candidate laws of a lattice: each class modulo the Laue group once, a twofold where there
// is one, none beyond the obliquity limit.
TEST(CandidateLaws, OneForEachClassOfTheMetricSymmetry) {
  struct Case {
    const char* what;
    std::array<double, 6> cell;
    std::vector<std::string> symops;
    std::size_t laws;
    const char* first;  // the first law's name, or "" for none
  };
  const Case cases[] = {
      {"P21/c, beta 90.3: pseudo-orthorhombic",
       {6.1, 10.2, 14.9, 90, 90.3, 90},
       {"x,y,z", "-x,y+1/2,-z+1/2", "-x,-y,-z", "x,-y-1/2,z-1/2"},
       1,
       "twofold about [1 0 0]"},
      {"P21/c, beta 95: no law",
       {6.1, 10.2, 14.9, 90, 95, 90},
       {"x,y,z", "-x,y+1/2,-z+1/2"},
       0,
       ""},
      {"P4: 4/mmm over 4/m",
       {12, 12, 14, 90, 90, 90},
       {"x,y,z", "-y,x,z", "-x,-y,z", "y,-x,z"},
       1,
       "twofold about [1 0 0]"},
      {"P3: 6/mmm over -3", {9, 9, 12, 90, 90, 120}, {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}, 3, ""},
      {"P321: 6/mmm over -3m1",
       {9, 9, 12, 90, 90, 120},
       {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "y,x,-z", "x-y,-y,-z", "-x,-x+y,-z"},
       1,
       "twofold about [1 0 0]*"},
      {"P1, a cubic metric: m-3m over -1", {10, 10, 10, 90, 90, 90}, {"x,y,z"}, 23, ""},
      // A real twin's pseudo-cubic cell: m-3m over 2/m in seven classes, two of threefolds;
      // the fourfold about b is as oblique as beta makes it, though its axes coincide.
      {"P2/c, pseudo-cubic",
       {20.6231, 20.5435, 20.4581, 90, 91.243, 90},
       {"x,y,z", "-x,y,-z+1/2", "-x,-y,-z", "x,-y,z-1/2"},
       7,
       "twofold about [1 0 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<IndexOp> laue = laue_of(point_group_on_indices(c.symops));
    const std::vector<CandidateLaw> laws = candidate_laws(c.cell, laue);
    const std::vector<std::string> names = names_of(laws);
    if (c.laws > 0) {
      EXPECT_EQ(laws.size(), c.laws) << ::testing::PrintToString(names);
    }
    if (std::string(c.first).size() > 0) {
      ASSERT_FALSE(laws.empty());
      EXPECT_EQ(laws.front().name, c.first) << ::testing::PrintToString(names);
    }
    for (const CandidateLaw& law : laws) {
      EXPECT_EQ(std::count(names.begin(), names.end(), law.name), 1) << law.name;
      if (law.order > 2 && c.cell[4] > 91.0) {
        EXPECT_GT(law.obliquity_deg, 0.5) << law.name;
      }
      EXPECT_EQ(determinant(law.matrix), 1);
      EXPECT_LE(law.obliquity_deg, kDefaultObliquityDeg);
      // No two laws are one modulo the group.
      EXPECT_EQ(matching_law(
                    laws,
                    RealMatrix{double(law.matrix[0]), double(law.matrix[1]), double(law.matrix[2]),
                               double(law.matrix[3]), double(law.matrix[4]), double(law.matrix[5]),
                               double(law.matrix[6]), double(law.matrix[7]), double(law.matrix[8])},
                    laue, c.cell),
                static_cast<std::size_t>(&law - laws.data()));
    }
  }
  // A wider limit admits beta 95 as a twofold's obliquity of 5 degrees.
  EXPECT_EQ(candidate_laws({6.1, 10.2, 14.9, 90, 95, 90},
                           laue_of(point_group_on_indices({"x,y,z", "-x,y+1/2,-z+1/2"})), 6.0)
                .size(),
            1u);
  // A model's law as refined, a real matrix near an integral one and written as another member
  // of its class (the twofold about c of a P4 crystal, for the law about a), is that law;
  // a matrix 0.2 away from every member is none.
  const std::vector<IndexOp> p4 =
      laue_of(point_group_on_indices({"x,y,z", "-y,x,z", "-x,-y,z", "y,-x,z"}));
  const std::vector<CandidateLaw> laws = candidate_laws({12, 12, 14, 90, 90, 90}, p4);
  ASSERT_EQ(laws.size(), 1u);
  EXPECT_EQ(matching_law(laws, {0.01, 1.02, 0, 0.99, -0.01, 0, 0, 0, -1}, p4, {12, 12, 14, 90, 90, 90}),
            0u);
  EXPECT_EQ(matching_law(laws, {1.2, 0, 0, 0, -1, 0, 0, 0, -1}, p4, {12, 12, 14, 90, 90, 90}),
            std::nullopt);
}

// Whether every index the centring allows goes to a whole one the centring allows.
bool keeps_lattice(const CandidateLaw& law, const std::function<bool(const Hkl&)>& allowed) {
  for (int h = -4; h <= 4; ++h) {
    for (int k = -4; k <= 4; ++k) {
      for (int l = -4; l <= 4; ++l) {
        if (!allowed({h, k, l})) continue;
        const std::optional<Hkl> image = apply_law(law, {h, k, l});
        if (!image || !allowed(*image)) return false;
      }
    }
  }
  return true;
}

// Le Page's obliquity of a twofold computed here: the angle between the direct row T^T keeps
// and the reciprocal row T keeps, both read off the real matrix.
double twofold_obliquity(const CandidateLaw& law, const std::array<double, 6>& cell) {
  const RealMatrix t = law_matrix(law);
  const auto kept = [](const RealMatrix& m) {  // the eigenvector of eigenvalue 1: rows of m - I
    std::array<double, 3> best{};
    double size = 0;
    for (int a = 0; a < 3; ++a) {
      for (int b = a + 1; b < 3; ++b) {
        const double p[3] = {m[3 * a] - (a == 0), m[3 * a + 1] - (a == 1), m[3 * a + 2] - (a == 2)};
        const double q[3] = {m[3 * b] - (b == 0), m[3 * b + 1] - (b == 1), m[3 * b + 2] - (b == 2)};
        const std::array<double, 3> v = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                                         p[0] * q[1] - p[1] * q[0]};
        const double n = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (n > size) {
          size = n;
          best = v;
        }
      }
    }
    return best;
  };
  const std::array<double, 3> h = kept(t), u = kept(transposed(t));
  const double pi = std::acos(-1.0);
  const double ca = std::cos(cell[3] * pi / 180), cb = std::cos(cell[4] * pi / 180),
               cg = std::cos(cell[5] * pi / 180);
  const RealMatrix g = {cell[0] * cell[0],           cell[0] * cell[1] * cg,
                        cell[0] * cell[2] * cb,      cell[0] * cell[1] * cg,
                        cell[1] * cell[1],           cell[1] * cell[2] * ca,
                        cell[0] * cell[2] * cb,      cell[1] * cell[2] * ca,
                        cell[2] * cell[2]};
  const double dot = u[0] * h[0] + u[1] * h[1] + u[2] * h[2];
  return std::acos(std::min(1.0, std::fabs(dot) / std::sqrt(form(g, u, u) * form(inverse(g), h, h)))) *
         180.0 / pi;
}

// A centred lattice's laws are sought in its primitive reduced cell and written back on the
// conventional indices: a C-centred monoclinic cell whose b is near a / sqrt(3) and a
// C-centred orthorhombic one (pseudo-hexagonal: the twofolds about [1 3 0] and [1 1 0] have
// halves on the conventional indices, which a search of the conventional cell's whole matrices
// never meets), an I-centred tetragonal cell with c near a sqrt(2) (pseudo-cubic F) and a
// rhombohedral cell on hexagonal axes with c / a near sqrt(6) (pseudo-cubic F again). Each law
// keeps the lattice and is listed at its obliquity.
TEST(CandidateLaws, CentredLatticesAreSearchedInAPrimitiveReducedCell) {
  const auto c_centred = [](const Hkl& h) { return (h[0] + h[1]) % 2 == 0; };
  const auto i_centred = [](const Hkl& h) { return (h[0] + h[1] + h[2]) % 2 == 0; };
  const auto obverse = [](const Hkl& h) { return (-h[0] + h[1] + h[2]) % 3 == 0; };
  struct Case {
    const char* what;
    std::array<double, 6> cell;
    std::vector<std::string> symops;
    char centring;
    std::function<bool(const Hkl&)> allowed;
    std::vector<std::string> names;  // in the order listed
    double first_obliquity;          // of the first law, degrees
    int first_denominator;           // 2: the first law has halves on the conventional indices
  };
  const std::vector<std::string> c2c = {"x,y,z", "-x,y,-z+1/2", "-x,-y,-z", "x,-y,z+1/2",
                                        "x+1/2,y+1/2,z", "-x+1/2,y+1/2,-z+1/2"};
  const std::vector<std::string> cmcm = {"x,y,z", "-x,-y,z+1/2", "-x,y,-z+1/2", "x,-y,-z",
                                         "-x,-y,-z", "x+1/2,y+1/2,z"};
  const std::vector<std::string> i4m = {"x,y,z", "-y,x,z", "-x,-y,z", "-x,-y,-z",
                                        "x+1/2,y+1/2,z+1/2"};
  const std::vector<std::string> r3 = {"x,y,z", "-y,x-y,z", "-x+y,-x,z",
                                       "x+2/3,y+1/3,z+1/3"};
  const Case cases[] = {
      {"C2/c, b near a / sqrt 3, beta 92",
       {13.0, 7.43, 14.2, 90, 92, 90},
       c2c,
       'C',
       c_centred,
       {"twofold about [1 1 0]*", "twofold about [1 1 0]", "twofold about [1 0 0]"},
       1.1124,
       2},
      {"Cmcm, b near a / sqrt 3",
       {13.0, 7.43, 10.0, 90, 90, 90},
       cmcm,
       'C',
       c_centred,
       {"twofold about [1 1 0]*"},
       0.5020,
       2},
      {"I4/m, c near a sqrt 2",
       {10.0, 10.0, 14.2, 90, 90, 90},
       i4m,
       'I',
       i_centred,
       {"twofold about [1 0 0]", "twofold about [1 1 1]"},
       0.0,
       1},
      {"R3, c / a near sqrt 6",
       {6.0, 6.0, 14.75, 90, 90, 120},
       r3,
       'R',
       obverse,
       {"twofold about [1 0 0]", "twofold about [1 -1 -1]", "twofold about [1 0 -2]*"},
       0.0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<IndexOp> laue = laue_of(point_group_on_indices(c.symops));
    const std::vector<CandidateLaw> laws = candidate_laws(c.cell, laue, c.centring);
    const std::vector<std::string> names = names_of(laws);
    EXPECT_EQ(names, c.names);
    ASSERT_FALSE(laws.empty());
    EXPECT_NEAR(laws.front().obliquity_deg, c.first_obliquity, 1e-4);
    EXPECT_EQ(laws.front().denominator, c.first_denominator);
    for (const CandidateLaw& law : laws) {
      EXPECT_TRUE(keeps_lattice(law, c.allowed)) << law.name;
      EXPECT_LE(law.obliquity_deg, kDefaultObliquityDeg);
      if (law.order == 2) {
        EXPECT_NEAR(law.obliquity_deg, twofold_obliquity(law, c.cell), 1e-9) << law.name;
      }
    }
    // The pseudo-cubic cells' laws with fractions: every twofold of the lattice, in thirds on
    // the rhombohedral lattice's hexagonal indices.
    if (c.centring == 'R') {
      EXPECT_EQ(laws.back().denominator, 3);
    }
    // The data's own reflections tell the same lattice.
    std::vector<Hkl> present;
    for (int h = -3; h <= 3; ++h) {
      for (int k = -3; k <= 3; ++k) {
        for (int l = -3; l <= 3; ++l) {
          if (c.allowed({h, k, l})) present.push_back({h, k, l});
        }
      }
    }
    EXPECT_EQ(names_of(candidate_laws(c.cell, laue, kDefaultObliquityDeg, present)), names);
    // Reflections that obey more conditions than any lattice (an R crystal's of the obverse
    // and the reverse setting at once, whose indices form a lattice of index 9 no basis of
    // small indices reaches) tell the first lattice they obey, the obverse one.
    if (c.centring == 'R') {
      std::vector<Hkl> both;
      for (int h = -6; h <= 6; ++h) {
        for (int k = -6; k <= 6; ++k) {
          for (int l = -6; l <= 6; ++l) {
            if (c.allowed({h, k, l}) && (h - k + l) % 3 == 0) both.push_back({h, k, l});
          }
        }
      }
      EXPECT_EQ(names_of(candidate_laws(c.cell, laue, kDefaultObliquityDeg, both)), names);
    }
  }
  EXPECT_THROW(candidate_laws({10, 10, 10, 90, 90, 90}, laue_of(point_group_on_indices({"x,y,z"})),
                              'Q'),
               std::invalid_argument);
}

// Wilson-distributed intensities on every reflection of a box, twinned here by T.
struct Drawn {
  StatisticsInput input;
  IndexOp law;
};

Drawn draw_twin(bool centric, double alpha, std::uint64_t seed, double bad_parity = 1.0) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  std::exponential_distribution<double> exponential;
  Drawn d;
  d.input.cell = {10.0, 10.4, 14.0, 90, 90, 90};
  d.input.point_group = point_group_on_indices(
      centric ? std::vector<std::string>{"x,y,z", "-x,-y,-z"} : std::vector<std::string>{"x,y,z"});
  d.law = {-1, 0, 0, 0, -1, 0, 0, 0, 1};  // the twofold about c, exact in this metric
  const int m = 24;
  // J(h) = J(-h): one value per Friedel pair, kept under the greater of h and -h.
  std::map<Hkl, double> j;
  const auto key = [](Hkl h) {
    const Hkl minus = {-h[0], -h[1], -h[2]};
    return h > minus ? h : minus;
  };
  for (int h = -m; h <= m; ++h) {
    for (int k = -m; k <= m; ++k) {
      for (int l = -m; l <= m; ++l) {
        const Hkl v{h, k, l};
        if (v == Hkl{0, 0, 0} || key(v) != v) continue;
        const double z = normal(random);
        double value = centric ? z * z : exponential(random);
        if ((h & 1) != 0) value *= bad_parity;
        j[v] = value;
      }
    }
  }
  for (const auto& [h, value] : j) {
    const Hkl image = {-h[0], -h[1], h[2]};
    const double twinned = (1 - alpha) * value + alpha * j.at(key(image));
    d.input.reflections.push_back({h, 1000.0 * twinned, 1e-3});
  }
  return d;
}

// The law among the candidates that is `law` modulo the Laue group.
std::size_t law_index(const IntensityStatistics& s, const StatisticsInput& input,
                      const IndexOp& law) {
  RealMatrix t{};
  for (std::size_t e = 0; e < 9; ++e) t[e] = law[e];
  return matching_law(s.laws, t, laue_of(input.point_group), input.cell).value_or(s.laws.size());
}

// The references of every statistic, acentric and centric, untwinned and perfectly twinned,
// against intensities drawn from Wilson's distributions; and the H-test's and Britton's
// fractions, whose centric relations are derived in the method, on the same draws.
TEST(IntensityStatistics, ReferencesAgreeWithSimulation) {
  for (const bool centric : {false, true}) {
    for (const double alpha : {0.0, 0.1, 0.3, 0.5}) {
      SCOPED_TRACE(std::string(centric ? "centric" : "acentric") + " alpha " +
                   std::to_string(alpha));
      const Drawn d = draw_twin(centric, alpha, 7 + static_cast<std::uint64_t>(alpha * 10));
      const IntensityStatistics s = intensity_statistics(d.input);
      const ClassStatistics& c = centric ? s.centric_stats : s.acentric_stats;
      EXPECT_EQ(centric ? s.acentric : s.centric, 0u);
      ASSERT_GT(c.l_pairs, 100000u);
      if (alpha == 0.0 || alpha == 0.5) {
        const auto ref = [&](const Reference& r) {
          return alpha == 0.0 ? r.untwinned : r.perfect_twin;
        };
        EXPECT_NEAR(c.mean_abs_l, ref(c.mean_abs_l_ref), 0.005);
        // The reflections hk0 are their own images and stay untwinned: 2 % of them.
        EXPECT_NEAR(c.mean_l2, ref(c.mean_l2_ref), 0.01);
        EXPECT_NEAR(c.second_moment, ref(c.second_moment_ref), 0.04 * ref(c.second_moment_ref));
        EXPECT_NEAR(c.mean_abs_e2_minus_1, ref(c.mean_abs_e2_minus_1_ref), 0.01);
        EXPECT_EQ(c.l_abnormal, alpha == 0.5);
        for (std::size_t k = 0; k < s.l_grid.size(); ++k) {
          const std::vector<double>& curve =
              alpha == 0.0 ? c.cumulative_l_untwinned : c.cumulative_l_perfect_twin;
          EXPECT_NEAR(c.cumulative_l[k], curve[k], 0.01) << "|L| " << s.l_grid[k];
        }
      }
      const std::size_t n = law_index(s, d.input, d.law);
      ASSERT_LT(n, s.laws.size());
      const LawStatistics& law = s.law_stats[n];
      EXPECT_EQ(centric ? law.centric_pairs : law.acentric_pairs, law.pairs);
      EXPECT_NEAR(law.h_fraction, alpha, 0.01);
      EXPECT_NEAR(law.britton_fraction, alpha, 0.02);
      for (std::size_t k = 0; k < s.h_grid.size(); ++k) {
        EXPECT_NEAR(law.cumulative_h[k], law.cumulative_h_expected[k], 0.02) << "H " << s.h_grid[k];
      }
    }
  }
}

// Merged data of a random structure: point atoms (C, N, O and a few S) at positions drawn
// uniformly, in the structure's space group; F^2 summed directly; the unique reflections of
// the file's group to d_min, twinned by the law T on indices with fraction alpha,
// I = (1 - alpha) J(h) + alpha J(T h), and Poisson-like noise, sigma^2 = I + 100 counts for a
// mean intensity of 1000 counts.
struct Recipe {
  std::array<double, 6> cell;
  std::vector<std::string> symops;       // of the structure
  std::vector<std::string> file_symops;  // the data's group (empty: the structure's)
  IndexOp law = kIdentityOp;
  int law_denominator = 1;  // T = law / law_denominator (a centred lattice's law with fractions)
  double alpha = 0.0;
  IndexOp law2 = kIdentityOp;  // a second law, for a crystal twinned twice
  double alpha2 = 0.0;
  double d_min = 0.8;
  int atoms = 24;
  std::uint64_t seed = 1;
  bool precise = false;  // no noise, and sigma 1 % of the mean intensity: each orbit's shares exact
};

StatisticsInput synthetic_data(const Recipe& recipe) {
  std::mt19937_64 random(recipe.seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal;
  std::vector<synth::SymOp> ops;
  for (const std::string& text : recipe.symops) ops.push_back(synth::parse_symop(text));
  struct Atom {
    std::array<double, 3> x;
    double f;
  };
  std::vector<Atom> atoms;
  const double electrons[] = {6, 6, 6, 7, 8, 8, 6, 16};
  for (int a = 0; a < recipe.atoms; ++a) {
    atoms.push_back({{uniform(random), uniform(random), uniform(random)}, electrons[a % 8]});
  }
  StatisticsInput input;
  input.cell = recipe.cell;
  input.point_group =
      point_group_on_indices(recipe.file_symops.empty() ? recipe.symops : recipe.file_symops);
  const std::vector<IndexOp> laue = laue_of(input.point_group);
  const auto canonical = [&](const Hkl& h) {
    Hkl best = h;
    for (const IndexOp& g : laue) {
      const Hkl e = {g[0] * h[0] + g[1] * h[1] + g[2] * h[2],
                     g[3] * h[0] + g[4] * h[1] + g[5] * h[2],
                     g[6] * h[0] + g[7] * h[1] + g[8] * h[2]};
      if (e > best) best = e;
    }
    return best;
  };
  // The reciprocal metric, for the resolution.
  const double pi = std::acos(-1.0);
  const double ca = std::cos(recipe.cell[3] * pi / 180), cb = std::cos(recipe.cell[4] * pi / 180),
               cg = std::cos(recipe.cell[5] * pi / 180);
  const double a = recipe.cell[0], b = recipe.cell[1], c = recipe.cell[2];
  const RealMatrix g = {a * a,      a * b * cg, a * c * cb, a * b * cg, b * b,
                        b * c * ca, a * c * cb, b * c * ca, c * c};
  const RealMatrix gs = inverse(g);
  const int m = static_cast<int>(std::max({a, b, c}) / recipe.d_min) + 1;
  std::map<Hkl, double> j;
  for (int h = -m; h <= m; ++h) {
    for (int k = -m; k <= m; ++k) {
      for (int l = -m; l <= m; ++l) {
        const Hkl v{h, k, l};
        if (v == Hkl{0, 0, 0} || canonical(v) != v) continue;
        const std::array<double, 3> hd = {double(h), double(k), double(l)};
        if (form(gs, hd, hd) > 1.0 / (recipe.d_min * recipe.d_min)) continue;
        double re = 0, im = 0;
        for (const Atom& atom : atoms) {
          for (const synth::SymOp& op : ops) {
            double phase = 0;
            for (int i = 0; i < 3; ++i) {
              const double xi = op.rotation[3 * i] * atom.x[0] +
                                op.rotation[3 * i + 1] * atom.x[1] +
                                op.rotation[3 * i + 2] * atom.x[2] + op.translation[i];
              phase += hd[i] * xi;
            }
            re += atom.f * std::cos(2 * pi * phase);
            im += atom.f * std::sin(2 * pi * phase);
          }
        }
        j[v] = re * re + im * im;
      }
    }
  }
  double mean = 0;
  for (const auto& entry : j) mean += entry.second / static_cast<double>(j.size());
  for (const auto& [h, value] : j) {
    if (value < 1e-6 * mean) continue;  // a systematic absence
    const int q = recipe.law_denominator;
    const Hkl image =
        canonical({(recipe.law[0] * h[0] + recipe.law[1] * h[1] + recipe.law[2] * h[2]) / q,
                   (recipe.law[3] * h[0] + recipe.law[4] * h[1] + recipe.law[5] * h[2]) / q,
                   (recipe.law[6] * h[0] + recipe.law[7] * h[1] + recipe.law[8] * h[2]) / q});
    const auto partner = j.find(image);
    const double twin_value = partner == j.end() ? value : partner->second;
    const Hkl image2 =
        canonical({recipe.law2[0] * h[0] + recipe.law2[1] * h[1] + recipe.law2[2] * h[2],
                   recipe.law2[3] * h[0] + recipe.law2[4] * h[1] + recipe.law2[5] * h[2],
                   recipe.law2[6] * h[0] + recipe.law2[7] * h[1] + recipe.law2[8] * h[2]});
    const auto partner2 = j.find(image2);
    const double twin2_value = partner2 == j.end() ? value : partner2->second;
    const double counts = 1000.0 *
                          ((1 - recipe.alpha - recipe.alpha2) * value + recipe.alpha * twin_value +
                           recipe.alpha2 * twin2_value) /
                          mean;
    if (recipe.precise) {
      input.reflections.push_back({h, counts, 10.0});
      continue;
    }
    const double sigma = std::sqrt(counts + 100.0);
    input.reflections.push_back({h, counts + sigma * normal(random), sigma});
  }
  return input;
}

struct Group {
  const char* name;
  std::array<double, 6> cell;
  std::vector<std::string> symops;
  std::vector<std::string> higher;  // the group with the law as symmetry, or none
  double d_min;
  IndexOp law;  // the twin law on indices
};

const std::vector<std::string> kP1 = {"x,y,z"};
const std::vector<std::string> kPm1 = {"x,y,z", "-x,-y,-z"};
const std::vector<std::string> kP21 = {"x,y,z", "-x,y+1/2,-z"};
const std::vector<std::string> kP21c = {"x,y,z", "-x,y+1/2,-z+1/2", "-x,-y,-z", "x,-y-1/2,z-1/2"};
const std::vector<std::string> kP3 = {"x,y,z", "-y,x-y,z", "-x+y,-x,z"};
const std::vector<std::string> kP321 = {"x,y,z",  "-y,x-y,z",  "-x+y,-x,z",
                                        "y,x,-z", "x-y,-y,-z", "-x,-x+y,-z"};
const std::vector<std::string> kPm3 = {"x,y,z",    "-y,x-y,z",  "-x+y,-x,z",
                                       "-x,-y,-z", "y,-x+y,-z", "x-y,x,-z"};
const std::vector<std::string> kPm3m1 = {"x,y,z",      "-y,x-y,z", "-x+y,-x,z", "-x,-y,-z",
                                         "y,-x+y,-z",  "x-y,x,-z", "y,x,-z",    "x-y,-y,-z",
                                         "-x,-x+y,-z", "-y,-x,z",  "-x+y,y,z",  "x,x-y,z"};
const std::vector<std::string> kP4 = {"x,y,z", "-y,x,z", "-x,-y,z", "y,-x,z"};
const std::vector<std::string> kP422 = {"x,y,z",   "-y,x,z",  "-x,-y,z", "y,-x,z",
                                        "x,-y,-z", "-x,y,-z", "y,x,-z",  "-y,-x,-z"};
const std::vector<std::string> kP4m = {"x,y,z",    "-y,x,z",  "-x,-y,z", "y,-x,z",
                                       "-x,-y,-z", "y,-x,-z", "x,y,-z",  "-y,x,-z"};
std::vector<std::string> with_inversion(const std::vector<std::string>& ops) {
  std::vector<std::string> all = ops;
  for (const std::string& op : ops) {
    std::string minus;
    // "x,y,z" -> "-x,-y,-z": each component negated by its sign characters.
    std::size_t start = 0;
    while (start <= op.size()) {
      const std::size_t end = std::min(op.find(',', start), op.size());
      std::string part = op.substr(start, end - start);
      std::string flipped;
      if (!part.empty() && part[0] != '-' && part[0] != '+') flipped = "-";
      for (char c : part) flipped += c == '-' ? '+' : c == '+' ? '-' : c;
      if (!flipped.empty() && flipped[0] == '+') flipped.erase(0, 1);
      minus += (minus.empty() ? "" : ",") + flipped;
      start = end + 1;
    }
    all.push_back(minus);
  }
  return all;
}

// Synthetic twins by a twofold about [1 0 0] at each fraction, in acentric and centric groups
// and pseudo-merohedral cells (beta 0.3 degrees from 90): both fractions within 0.03 at 1000
// or more pairs, the law found, "not twinned" at 0, a perfect twin at 1/2; and the same
// structure in the group that holds the twofold, untwinned, judged higher symmetry.
TEST(IntensityStatistics, SyntheticTwinsInAcentricAndCentricGroups) {
  const std::array<double, 6> monoclinic = {8.1, 9.6, 11.3, 90, 90.3, 90};
  const std::array<double, 6> hexagonal = {12.0, 12.0, 11.0, 90, 90, 120};
  const std::array<double, 6> tetragonal = {13.0, 13.0, 15.0, 90, 90, 90};
  const Group groups[] = {
      {"P1", monoclinic, kP1, {}, 0.8, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
      {"P21", monoclinic, kP21, {}, 0.7, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
      {"P3", hexagonal, kP3, kP321, 0.65, {1, 0, 0, -1, -1, 0, 0, 0, -1}},
      {"P4", tetragonal, kP4, kP422, 0.75, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
      {"P-1", monoclinic, kPm1, {}, 0.8, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
      {"P21/c", monoclinic, kP21c, {}, 0.7, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
      {"P-3", hexagonal, kPm3, kPm3m1, 0.65, {1, 0, 0, -1, -1, 0, 0, 0, -1}},
      {"P4/m", tetragonal, kP4m, with_inversion(kP422), 0.75, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
  };
  for (const Group& g : groups) {
    const IndexOp& twofold_a = g.law;
    Recipe recipe;
    recipe.cell = g.cell;
    recipe.symops = g.symops;
    recipe.law = twofold_a;
    recipe.d_min = g.d_min;
    recipe.seed = 11;
    for (const double alpha : {0.0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5}) {
      SCOPED_TRACE(std::string(g.name) + " fraction " + std::to_string(alpha));
      recipe.alpha = alpha;
      const StatisticsInput input = synthetic_data(recipe);
      const IntensityStatistics s = intensity_statistics(input);
      RealMatrix t{};
      for (std::size_t e = 0; e < 9; ++e) t[e] = twofold_a[e];
      const std::optional<std::size_t> law =
          matching_law(s.laws, t, laue_of(input.point_group), input.cell);
      ASSERT_TRUE(law.has_value());
      const LawStatistics& ls = s.law_stats[*law];
      ASSERT_GE(ls.acentric_pairs + ls.centric_pairs, 1000u) << ls.pairs;
      if (input.point_group.size() == laue_of(input.point_group).size()) {
        EXPECT_EQ(ls.acentric_pairs, 0u);  // centrosymmetric: every pair centric
      }
      EXPECT_NEAR(ls.h_fraction, alpha, 0.03);
      EXPECT_NEAR(ls.britton_fraction, alpha, 0.03);
      const StatisticsConclusion& c = s.conclusion;
      if (alpha == 0.0) {
        EXPECT_EQ(c.judgement, TwinJudgement::NotTwinned) << c.text << "; " << c.reason;
      } else if (alpha >= 0.1 && alpha <= 0.4) {
        EXPECT_EQ(c.judgement, TwinJudgement::Twinned) << c.text << "; " << c.reason;
        EXPECT_EQ(c.law, law);
      } else if (alpha == 0.5) {
        EXPECT_EQ(c.judgement, TwinJudgement::PerfectTwin) << c.text << "; " << c.reason;
        EXPECT_EQ(c.law, law);
      }
    }
    if (!g.higher.empty()) {
      SCOPED_TRACE(std::string(g.name) + " data of the higher group");
      recipe.symops = g.higher;
      recipe.file_symops = g.symops;
      recipe.alpha = 0.0;
      const IntensityStatistics s = intensity_statistics(synthetic_data(recipe));
      EXPECT_EQ(s.conclusion.judgement, TwinJudgement::HigherSymmetry)
          << s.conclusion.text << "; " << s.conclusion.reason;
    }
  }
}

// What can mimic or hide twinning is said, not judged: a pseudo-translation (every reflection
// with h odd a tenth as strong), an anisotropic falloff, too few reflections; no usable
// reflection at all.
// A C-centred twin by a law with halves on the conventional indices (the twofold about
// [1 1 0]* of a pseudo-hexagonal cell, 1.1 degrees oblique): its pairs are formed on the
// reflections the centring allows and its fraction is measured. The group is C-1, whose Laue
// group the law normalises, so that the pairs the data are twinned by here are the pairs a
// merged twin has (a law that does not normalise the Laue group needs its domains' merging,
// as examples/twin_generator.cpp models it).
TEST(IntensityStatistics, ACentredTwinByALawWithFractionsIsMeasured) {
  Recipe recipe;
  recipe.cell = {13.0, 7.43, 14.2, 90, 92, 90};
  recipe.symops = {"x,y,z", "-x,-y,-z", "x+1/2,y+1/2,z", "-x+1/2,-y+1/2,-z"};
  const std::vector<IndexOp> laue = laue_of(point_group_on_indices(recipe.symops));
  const std::vector<CandidateLaw> lattice = candidate_laws(recipe.cell, laue, 'C');
  ASSERT_FALSE(lattice.empty());
  const auto named = std::find_if(lattice.begin(), lattice.end(), [](const CandidateLaw& l) {
    return l.name == "twofold about [1 1 0]*";
  });
  ASSERT_NE(named, lattice.end());
  const CandidateLaw law = *named;
  const std::size_t index = static_cast<std::size_t>(named - lattice.begin());
  ASSERT_EQ(law.denominator, 2) << law.name;
  recipe.law = law.matrix;
  recipe.law_denominator = law.denominator;
  recipe.d_min = 0.75;
  recipe.seed = 5;
  for (const double alpha : {0.0, 0.3}) {
    SCOPED_TRACE("fraction " + std::to_string(alpha));
    recipe.alpha = alpha;
    const StatisticsInput input = synthetic_data(recipe);
    for (const MergedIntensity& r : input.reflections) {
      ASSERT_EQ((r.hkl[0] + r.hkl[1]) % 2, 0);  // the centring's absences left out
    }
    const IntensityStatistics s = intensity_statistics(input);
    ASSERT_GT(s.laws.size(), index);
    EXPECT_EQ(s.laws[index].name, law.name);
    const LawStatistics& ls = s.law_stats[index];
    EXPECT_GE(ls.centric_pairs, 1000u);
    EXPECT_NEAR(ls.h_fraction, alpha, 0.03);
    EXPECT_NEAR(ls.britton_fraction, alpha, 0.03);
    if (alpha > 0) {
      EXPECT_EQ(s.conclusion.judgement, TwinJudgement::Twinned) << s.conclusion.reason;
      EXPECT_EQ(s.conclusion.law, index);
    }
  }
}

TEST(IntensityStatistics, CautionsWithholdTheJudgement) {
  {
    SCOPED_TRACE("pseudo-translation");
    const Drawn d = draw_twin(false, 0.0, 3, 0.1);
    const IntensityStatistics s = intensity_statistics(d.input);
    EXPECT_TRUE(s.pseudo_translation.suspected);
    EXPECT_EQ(s.pseudo_translation.weak_class, "h odd");
    EXPECT_NEAR(s.pseudo_translation.class_ratio, 0.1, 0.02);
    EXPECT_EQ(s.pseudo_translation.vector, (std::array<double, 3>{0.5, 0, 0}));
    EXPECT_EQ(s.conclusion.judgement, TwinJudgement::NotJudged) << s.conclusion.text;
    ASSERT_EQ(s.conclusion.cautions.size(), 1u);
    EXPECT_NE(s.conclusion.cautions[0].find("pseudo-translation"), std::string::npos);
    EXPECT_NE(s.conclusion.text.find("not twinned"), std::string::npos) << s.conclusion.text;
  }
  {
    SCOPED_TRACE("anisotropy");
    Drawn d = draw_twin(false, 0.0, 4);
    for (MergedIntensity& r : d.input.reflections) {
      const double sz = r.hkl[2] / d.input.cell[2];
      r.intensity *= std::exp(-2.0 * sz * sz / 2.0);  // B 2 A^2 along c*, 0 across
    }
    const IntensityStatistics s = intensity_statistics(d.input);
    EXPECT_NEAR(s.anisotropy.b_spread, 2.0, 0.3);
    EXPECT_TRUE(s.anisotropy.strong);
    EXPECT_FALSE(s.pseudo_translation.suspected);
    EXPECT_EQ(s.conclusion.judgement, TwinJudgement::NotJudged) << s.conclusion.text;
    // Untouched, the same data are isotropic and judged.
    const IntensityStatistics plain = intensity_statistics(draw_twin(false, 0.0, 4).input);
    EXPECT_LT(plain.anisotropy.b_spread, 0.2);
    EXPECT_EQ(plain.conclusion.judgement, TwinJudgement::NotTwinned) << plain.conclusion.text;
  }
  {
    SCOPED_TRACE("too few reflections");
    Recipe recipe;
    recipe.cell = {8.1, 9.6, 11.3, 90, 90.3, 90};
    recipe.symops = kP21;
    recipe.law = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    recipe.alpha = 0.3;
    recipe.d_min = 1.6;
    const IntensityStatistics s = intensity_statistics(synthetic_data(recipe));
    EXPECT_LT(s.reflections, 500u);
    EXPECT_EQ(s.conclusion.judgement, TwinJudgement::NotJudged) << s.conclusion.text;
    EXPECT_FALSE(s.conclusion.cautions.empty());
  }
  {
    SCOPED_TRACE("no usable reflection");
    StatisticsInput input;
    input.cell = {8, 9, 10, 90, 90, 90};
    input.point_group = point_group_on_indices({"x,y,z"});
    input.reflections = {{{1, 0, 0}, 10.0, 0.0}, {{0, 0, 0}, 5.0, 1.0}};
    const IntensityStatistics s = intensity_statistics(input);
    EXPECT_EQ(s.reflections, 0u);
    EXPECT_EQ(s.skipped, 2u);
    EXPECT_EQ(s.conclusion.judgement, TwinJudgement::NotJudged);
    EXPECT_EQ(s.law_stats.size(), s.laws.size());
    input.point_group.clear();
    EXPECT_THROW(intensity_statistics(input), std::invalid_argument);
    input.point_group = {kIdentityOp};
    input.cell = {8, 9, 10, 90, 180, 90};
    EXPECT_THROW(intensity_statistics(input), std::invalid_argument);
  }
}

// Rows of one set of equivalents merge into one reflection, weighted by 1 / sigma^2; centric
// and epsilon follow the point group.
TEST(IntensityStatistics, EquivalentsMergeAndClassesFollowThePointGroup) {
  StatisticsInput input;
  input.cell = {8, 9, 10, 90, 100, 90};
  input.point_group = point_group_on_indices(kP21);
  input.reflections = {{{1, 2, 3}, 10.0, 1.0},
                       {{-1, 2, -3}, 20.0, 1.0},
                       {{1, -2, 3}, 30.0, 2.0},
                       {{1, 0, 3}, 5.0, 1.0},
                       {{0, 4, 0}, 8.0, 1.0}};
  const IntensityStatistics s = intensity_statistics(input);
  EXPECT_EQ(s.reflections, 3u);
  EXPECT_EQ(s.centric, 1u);   // h0l
  EXPECT_EQ(s.acentric, 2u);  // hkl and 0k0 (epsilon 2)
}

}  // namespace
}  // namespace velsa::test

namespace velsa::test {
namespace {

// Every lattice law's joint fraction on synthetic data of a P3 (and P-3) crystal in its
// hexagonal lattice, where 6/mmm over -3 gives three laws and four domains: twinned by one law,
// by two (three domains), and not at all. The true laws' fractions within 0.03, every other
// law's at most 0.03, where the H-test gives the laws that do not twin 0.10 and more. Precise
// data make the likelihood fall steeply where an orbit leaves a twin's range of shares: there a
// search from the H-test's fractions stopped at 0.03 / 0.14 for a twin of 0.2 / 0.3, and the
// shells of equal counts, which cut through reflections of one resolution, pulled a 0.3 to 0.25;
// and three domains of 0.45 / 0.30 / 0.25 are narrower than a perfect twin of two, not amplitudes.
TEST(JointFractions, EveryLawOfAHexagonalLattice) {
  const IndexOp twofold_110 = {0, -1, 0, -1, 0, 0, 0, 0, -1};  // -k, -h, -l
  const IndexOp twofold_c = {-1, 0, 0, 0, -1, 0, 0, 0, 1};     // -h, -k, l
  struct Case {
    const char* what;
    const std::vector<std::string>* symops;
    IndexOp law;
    double alpha;
    IndexOp law2;
    double alpha2;
    bool precise = false;
  };
  const Case cases[] = {
      {"P3, -k,-h,-l at 0.3", &kP3, twofold_110, 0.3, kIdentityOp, 0.0},
      {"P3, -k,-h,-l at 0.5", &kP3, twofold_110, 0.5, kIdentityOp, 0.0},
      {"P3, untwinned", &kP3, twofold_110, 0.0, kIdentityOp, 0.0},
      {"P3, -k,-h,-l at 0.25 and -h,-k,l at 0.15", &kP3, twofold_110, 0.25, twofold_c, 0.15},
      {"P-3, -k,-h,-l at 0.3", &kPm3, twofold_110, 0.3, kIdentityOp, 0.0},
      {"P-3, -k,-h,-l at 0.5", &kPm3, twofold_110, 0.5, kIdentityOp, 0.0},
      {"P-3, -k,-h,-l at 0.2 and -h,-k,l at 0.1", &kPm3, twofold_110, 0.2, twofold_c, 0.1},
      {"P3, precise, -k,-h,-l at 0.3", &kP3, twofold_110, 0.3, kIdentityOp, 0.0, true},
      {"P3, precise, -k,-h,-l at 0.3 and -h,-k,l at 0.2", &kP3, twofold_110, 0.3, twofold_c, 0.2,
       true},
      {"P3, precise, -k,-h,-l at 0.3 and -h,-k,l at 0.25", &kP3, twofold_110, 0.3, twofold_c, 0.25,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recipe recipe;
    recipe.cell = {12.0, 12.0, 11.0, 90, 90, 120};
    recipe.symops = *c.symops;
    recipe.law = c.law;
    recipe.alpha = c.alpha;
    recipe.law2 = c.law2;
    recipe.alpha2 = c.alpha2;
    recipe.d_min = 0.65;
    recipe.atoms = 300;
    recipe.seed = 5;
    recipe.precise = c.precise;
    const StatisticsInput input = synthetic_data(recipe);
    const IntensityStatistics s = intensity_statistics(input);
    ASSERT_EQ(s.laws.size(), 3u);
    EXPECT_EQ(s.joint_domains, 4u);
    EXPECT_GT(s.joint_orbits, 800u) << s.joint_not_estimated;
    const std::size_t first = law_index(s, input, c.law);
    const std::size_t second = c.alpha2 > 0 ? law_index(s, input, c.law2) : s.laws.size();
    for (std::size_t n = 0; n < s.laws.size(); ++n) {
      const LawStatistics& law = s.law_stats[n];
      ASSERT_TRUE(law.joint_fraction.has_value()) << s.joint_not_estimated;
      const double truth = n == first ? c.alpha : n == second ? c.alpha2 : 0.0;
      if (truth > 0) {
        EXPECT_NEAR(*law.joint_fraction, truth, 0.03) << "law " << n + 1 << " " << s.laws[n].name;
      } else {
        EXPECT_LE(*law.joint_fraction, 0.03)
            << "law " << n + 1 << " " << s.laws[n].name << ", H " << law.h_fraction;
      }
      EXPECT_GT(law.joint_fraction_su, 0.0);
      EXPECT_LT(law.joint_fraction_su, 0.02);
    }
    // What the joint estimate mends: one law's twin raises the H of the laws that do not twin.
    if (c.alpha > 0) {
      double other_h = 0.0;
      for (std::size_t n = 0; n < s.laws.size(); ++n) {
        if (n != first && n != second) other_h = std::max(other_h, s.law_stats[n].h_fraction);
      }
      EXPECT_GT(other_h, 0.05);
    }
    const StatisticsConclusion& j = s.conclusion;
    if (c.alpha == 0.0) {
      EXPECT_EQ(j.judgement, TwinJudgement::NotTwinned) << j.text << "; " << j.reason;
    } else {
      EXPECT_EQ(j.judgement, c.alpha == 0.5 ? TwinJudgement::PerfectTwin : TwinJudgement::Twinned)
          << j.text << "; " << j.reason;
      EXPECT_EQ(j.law, first);
      // Only the laws that twin stand beside the judged one.
      EXPECT_EQ(j.other_laws.size(), c.alpha2 > 0 ? 1u : 0u) << j.reason;
      EXPECT_NE(j.text.find("(ML)"), std::string::npos) << j.text;
    }
  }
}

}  // namespace
}  // namespace velsa::test

#include "stats/joint_fractions.hpp"

namespace velsa::test {
namespace {

using Square = std::array<std::array<double, 4>, 4>;

// The mixing matrix of a group of n domains acting regularly: cyclic (n = 2, 3) or the
// four-group (n = 4, member i + domain k = i xor k).
Square mixing(std::size_t n, const std::array<double, 4>& f) {
  Square m{};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < n; ++k) m[i][n == 4 ? (i ^ k) : (i + k) % n] += f[k];
  }
  return m;
}

// One orbit's likelihood as the estimate evaluates it (closed form along the last share,
// Gauss-Legendre along the others) against a brute sum over a fine grid of the simplex of the
// same integral, for two, three and four members, a singular mixing matrix (a perfect twin)
// among them, and for the centric weight of two members: differences of ln L between mixing
// matrices, which is all the estimate uses.
TEST(JointFractions, OrbitLikelihoodAgreesWithABruteSum) {
  // The integral over the first n - 1 shares of w(x) exp(-(r - M x)^T V^-1 (r - M x) / 2), by
  // the midpoint rule on `steps` cells along each share (centric n = 2: in theta, x = sin^2).
  const auto brute = [](std::size_t n, const std::array<double, 4>& e2, double sigma,
                        const Square& m, bool centric, int steps) {
    double sum = 0, var = n * sigma * sigma, r[4];
    for (std::size_t i = 0; i < n; ++i) sum += e2[i];
    for (std::size_t i = 0; i < n; ++i) r[i] = e2[i] / sum;
    const std::size_t free = n - 1;
    double v[3][3];
    for (std::size_t i = 0; i < free; ++i) {
      for (std::size_t j = 0; j < free; ++j) {
        const double s2 = sigma * sigma;
        v[i][j] = ((i == j ? s2 : 0.0) - r[i] * s2 - r[j] * s2 + r[i] * r[j] * var) / (sum * sum);
      }
    }
    // V^-1 of at most 3 x 3 through the cofactors of a padded 3 x 3.
    RealMatrix padded = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (std::size_t i = 0; i < free; ++i)
      for (std::size_t j = 0; j < free; ++j) padded[3 * i + j] = v[i][j];
    const RealMatrix w = inverse(padded);
    const auto exponent = [&](const double* x) {
      double d[3];
      for (std::size_t i = 0; i < free; ++i) {
        d[i] = r[i];
        for (std::size_t j = 0; j < n; ++j) d[i] -= m[i][j] * x[j];
      }
      double q = 0;
      for (std::size_t i = 0; i < free; ++i)
        for (std::size_t j = 0; j < free; ++j) q += d[i] * w[3 * i + j] * d[j];
      return -0.5 * q;
    };
    double total = 0;
    const double h = 1.0 / steps;
    if (centric) {  // n = 2: x = sin^2(theta), dx / sqrt(x (1 - x)) = 2 dtheta
      const double dt = std::acos(-1.0) / 2 / steps;
      for (int a = 0; a < steps; ++a) {
        const double s = std::sin((a + 0.5) * dt);
        const double x[2] = {s * s, 1 - s * s};
        total += 2 * dt * std::exp(exponent(x));
      }
      return std::log(total);
    }
    for (int a = 0; a < steps; ++a) {
      for (int b = 0; b < (free > 1 ? steps - a : 1); ++b) {
        for (int c = 0; c < (free > 2 ? steps - a - b : 1); ++c) {
          double x[4] = {(a + 0.5) * h, free > 1 ? (b + 0.5) * h : 0, free > 2 ? (c + 0.5) * h : 0,
                         0};
          x[n - 1] = 1 - x[0] - (free > 1 ? x[1] : 0) - (free > 2 ? x[2] : 0);
          if (x[n - 1] < 0) continue;
          total += std::pow(h, double(free)) * std::exp(exponent(x));
        }
      }
    }
    return std::log(total);
  };
  struct Case {
    const char* what;
    std::size_t n;
    bool centric;
    std::array<double, 4> e2;
    double sigma;
    std::array<double, 4> f_a, f_b;
    int steps;
  };
  const Case cases[] = {
      {"two, acentric", 2, false, {1.3, 0.6}, 0.1, {0.8, 0.2}, {0.5, 0.5}, 200000},
      {"two, centric", 2, true, {0.2, 1.1}, 0.05, {0.9, 0.1}, {0.6, 0.4}, 200000},
      {"three", 3, false, {1.2, 0.5, 0.9}, 0.08, {0.6, 0.3, 0.1}, {0.9, 0.05, 0.05}, 2000},
      {"four", 4, false, {1.1, 0.7, 1.6, 0.4}, 0.1, {0.7, 0.3, 0, 0}, {0.5, 0.5, 0, 0}, 300},
      {"four, three domains",
       4,
       false,
       {0.9, 1.3, 0.6, 1.0},
       0.1,
       {0.6, 0.25, 0.15, 0},
       {0.85, 0.05, 0.05, 0.05},
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<double, 4> sigma{};
    for (std::size_t i = 0; i < c.n; ++i) sigma[i] = c.sigma;
    const Square a = mixing(c.n, c.f_a), b = mixing(c.n, c.f_b);
    const double evaluated = stats_detail::orbit_log_likelihood(c.n, c.e2, sigma, a, c.centric) -
                             stats_detail::orbit_log_likelihood(c.n, c.e2, sigma, b, c.centric);
    const double summed = brute(c.n, c.e2, c.sigma, a, c.centric, c.steps) -
                          brute(c.n, c.e2, c.sigma, b, c.centric, c.steps);
    EXPECT_NEAR(evaluated, summed, 0.02 * std::max(1.0, std::fabs(summed)));
  }
}

// The exact forms of an acentric orbit's integral (the whole Gaussian, a half-space, a wedge, and
// inclusion and exclusion over the faces) against the quadrature alone over the whole simplex in
// many panels, across where the Gaussian's centre lies: deep inside, near one face, near an
// edge, outside a face, near a vertex, wide, and at fractions near 0.5: to 1e-8 in ln L. Where
// three faces of four members meet near the centre (a vertex, a wide Gaussian, fractions at 0.5)
// no exact form applies and the evaluation is the estimate's own quadrature, within its 1e-2.
TEST(JointFractions, ExactFormsAgreeWithTheQuadrature) {
  struct Case {
    const char* what;
    std::size_t n;
    std::array<double, 4> e2;
    double sigma;
    std::array<double, 4> f;
    double tolerance;  // in ln L
  };
  const Case cases[] = {
      {"three, deep inside", 3, {1.0, 0.9, 1.1}, 0.05, {0.8, 0.1, 0.1}, 1e-8},
      {"three, near one face", 3, {1.0, 0.15, 1.1}, 0.04, {1.0, 0, 0}, 1e-8},
      {"three, near an edge", 3, {1.0, 0.08, 0.07}, 0.03, {0.95, 0.05, 0}, 1e-8},
      {"three, outside a face", 3, {1.0, 0.6, 0.3}, 0.03, {0.5, 0.4, 0.1}, 1e-8},
      {"three, near a vertex", 3, {0.05, 0.04, 1.0}, 0.03, {1.0, 0, 0}, 1e-8},
      {"three, wide", 3, {1.0, 0.7, 0.4}, 0.4, {0.7, 0.2, 0.1}, 1e-8},
      {"three, fractions near 0.5", 3, {1.0, 0.95, 0.5}, 0.05, {0.49, 0.48, 0.03}, 1e-8},
      {"four, deep inside", 4, {1.0, 0.9, 1.1, 0.8}, 0.05, {0.8, 0.1, 0.05, 0.05}, 1e-8},
      {"four, near one face", 4, {1.0, 0.9, 1.1, 0.12}, 0.04, {1.0, 0, 0, 0}, 1e-8},
      {"four, near an edge", 4, {1.0, 0.9, 0.1, 0.12}, 0.04, {0.9, 0.1, 0, 0}, 1e-8},
      {"four, outside a face", 4, {1.0, 0.95, 0.2, 0.25}, 0.03, {0.6, 0.3, 0.05, 0.05}, 1e-8},
      {"four, near a vertex", 4, {1.0, 0.1, 0.08, 0.12}, 0.04, {1.0, 0, 0, 0}, 1e-2},
      {"four, wide", 4, {1.0, 0.7, 0.4, 1.2}, 0.4, {0.7, 0.2, 0.05, 0.05}, 1e-2},
      {"four, fractions near 0.5", 4, {1.0, 0.6, 0.55, 0.95}, 0.05, {0.48, 0.01, 0.02, 0.49}, 1e-2},
      {"four, a law at 0.3", 4, {1.3, 0.9, 0.6, 1.1}, 0.03, {0.7, 0, 0, 0.3}, 1e-8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<double, 4> sigma{};
    for (std::size_t i = 0; i < c.n; ++i) sigma[i] = c.sigma;
    const Square m = mixing(c.n, c.f);
    const double evaluated = stats_detail::orbit_log_likelihood(c.n, c.e2, sigma, m, false);
    const double quadrature =
        stats_detail::orbit_log_likelihood(c.n, c.e2, sigma, m, false, c.n == 3 ? 2000 : 150);
    EXPECT_NEAR(evaluated, quadrature, c.tolerance);
  }
}

}  // namespace
}  // namespace velsa::test
