// Fitting the twin fraction of a law.
#include "fit/law_fit.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "fit/fit_rows.hpp"
#include "fit/pair_statistics.hpp"
#include "fit/partner_search.hpp"
#include "laws/matrix33.hpp"

namespace velsa {
namespace {

// The standard uncertainty of alpha = b / (a + b) from the sandwich estimate of the
// covariance of (a, b) (Huber 1967; White 1980, Econometrica 48, 817-838), N^-1 M N^-1 with N the
// normal matrix and M the meat, the sum of w^2 r^2 x x^T over the rows: it holds when the model
// does not explain the data to within their sigmas, as on real data, where the plain least-squares
// estimate N^-1 comes out several times too small.
double fraction_su(double a, double b, double m11, double m12, double m22, double own_own,
                   double own_partner, double partner_partner, double det) {
  // N^-1, then N^-1 M N^-1.
  const double i11 = partner_partner / det, i12 = -own_partner / det, i22 = own_own / det;
  const double t11 = i11 * m11 + i12 * m12, t12 = i11 * m12 + i12 * m22;
  const double t21 = i12 * m11 + i22 * m12, t22 = i12 * m12 + i22 * m22;
  const double c11 = t11 * i11 + t12 * i12, c12 = t11 * i12 + t12 * i22;
  const double c22 = t21 * i12 + t22 * i22;
  // The gradient of b / (a + b).
  const double sum = a + b;
  if (!(std::fabs(sum) > 0.0)) return 0.0;
  const double ga = -b / (sum * sum), gb = a / (sum * sum);
  return std::sqrt(std::max(ga * ga * c11 + 2.0 * ga * gb * c12 + gb * gb * c22, 0.0));
}

}  // namespace

Partner twin_partner(const ReflectionTable& table, const ReflectionRow& row,
                     const Mat3& twin_matrix, const Mat3& recip_metric, double overlap) {
  const double h[3] = {row.h, row.k, row.l};
  const NodeDistance nearest = nearest_node(h, PartnerGeometry(twin_matrix, recip_metric));
  Partner partner;
  partner.node = nearest.node;
  partner.distance = nearest.distance;
  if (partner.distance < overlap) partner.row = table.find(partner.node);
  return partner;
}

std::vector<double> overlap_ladder(const Mat3& recip_metric) {
  constexpr double kLadder[] = {0.002, 0.003, 0.005, 0.007, 0.01, 0.014, 0.02};
  const double shortest = std::sqrt(
      static_cast<double>(std::min({recip_metric(1, 1), recip_metric(2, 2), recip_metric(3, 3)})));
  std::vector<double> radii;
  for (double radius : kLadder) {
    if (radius <= shortest / 4.0) radii.push_back(radius);
  }
  if (radii.empty() && shortest > 0.0) {
    // A cell too long for the ladder (an axis above 125 A): the quarter, rounded down to two
    // significant digits, so that the summary shows the radius the fit used and --overlap
    // takes it as shown.
    const double quarter = shortest / 4.0;
    double scale = 1.0;  // a power of ten, exact
    while (quarter * scale < 10.0) scale *= 10.0;
    radii.push_back(std::floor(quarter * scale) / scale);
  }
  if (radii.empty()) radii.push_back(shortest / 4.0);
  return radii;
}

namespace {

// At least this many overlapped rows show a law to be a symmetry of the model.
constexpr long kSymmetryRows = 30;

// The twin partners of the rows that have any: for each distinct equivalent g h of the
// reflection (h alone when T normalises the Laue group), the node nearest T g h when it lies
// within the largest radius (row -1 when the file does not hold it). Row rows[n]'s are
// images[first[n]] to images[first[n + 1]]; equivalents[n] counts its distinct equivalents.
struct Partners {
  struct Image {
    std::int32_t row;     // the table row at the node, or -1
    float f2calc, f2obs;  // that row's, kept here: the rows lie scattered through the table
    std::int32_t within;  // the first radius (of those searched, in increasing order) that
                          // T g h lies within: it overlaps at radius r when within <= r
  };
  std::vector<Image> images;
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> first;
  std::vector<std::uint8_t> equivalents;
};

// True when T G T^-1 is G: then T g h is equivalent to T h for every g, and a merged
// reflection has one partner. Otherwise the equivalent reflections that merging averaged had
// different partners.
bool normalises(const Mat3& t, const LaueGroup& laue) {
  return elements_kept(real_matrix(t), laue) == laue.ops.size();
}

// The images of a run of rows, searched together: each row's distinct equivalents (h alone
// when the law normalises the Laue group) one after another.
class ImageBlock {
 public:
  static constexpr std::size_t kImages = 256;

  bool full() const { return images_ >= kImages; }
  void add_row(std::uint32_t row) {
    rows_[rows_in_] = {row, static_cast<std::uint32_t>(images_)};
    ++rows_in_;
  }
  void add_image(float h, float k, float l) {
    h_[images_] = h;
    k_[images_] = k;
    l_[images_] = l;
    row_of_image_[images_] = static_cast<std::uint32_t>(rows_in_ - 1);
    ++images_;
  }
  // Adds g h unless the row has it already (a special position).
  void add_equivalent(float h, float k, float l) {
    for (std::size_t n = rows_[rows_in_ - 1].first; n < images_; ++n) {
      if (h_[n] == h && k_[n] == k && l_[n] == l) return;
    }
    add_image(h, k, l);
  }

  // Files the block's partners within the largest of `radii` (in increasing order) and
  // empties it.
  void flush(Partners& partners, const ReflectionTable& table, const PartnerGeometry& geometry,
             std::span<const double> radii) {
    const double largest = radii.back();
    const std::size_t near_count = near_images(h_, k_, l_, images_, geometry, largest, near_);
    // The images within the radius, and all their rows looked up together: the table and the
    // rows are far larger than the caches, and the lookups overlap.
    std::size_t count = 0;
    for (std::size_t n = 0; n < near_count; ++n) {
      const double distance = std::sqrt(std::max(near_[n].squared, 0.0));
      if (!(distance < largest)) continue;
      int within = 0;
      while (!(distance < radii[static_cast<std::size_t>(within)])) ++within;
      near_[count] = near_[n];
      nodes_[count] = near_[n].node;
      within_[count++] = within;
    }
    table.find_many(nodes_, count, found_);
    const std::vector<ReflectionRow>& rows = table.rows();
    for (std::size_t n = 0; n < count; ++n) {
      if (found_[n] >= 0) __builtin_prefetch(&rows[static_cast<std::size_t>(found_[n])]);
    }
    // Only the rows with a partner, each when its first image comes.
    std::uint32_t row_before = UINT32_MAX;
    for (std::size_t n = 0; n < count; ++n) {
      const std::uint32_t r = row_of_image_[near_[n].index];
      if (r != row_before) {
        const std::size_t end = r + 1 < rows_in_ ? rows_[r + 1].first : images_;
        partners.rows.push_back(rows_[r].row);
        partners.first.push_back(static_cast<std::uint32_t>(partners.images.size()));
        partners.equivalents.push_back(static_cast<std::uint8_t>(end - rows_[r].first));
        row_before = r;
      }
      Partners::Image image{found_[n], 0.0f, 0.0f, within_[n]};
      if (image.row >= 0) {
        image.f2calc = rows[static_cast<std::size_t>(image.row)].f2calc;
        image.f2obs = rows[static_cast<std::size_t>(image.row)].f2obs;
      }
      partners.images.push_back(image);
    }
    images_ = rows_in_ = 0;
  }

 private:
  struct Row {
    std::uint32_t row, first;  // the table row, its first image in the block
  };
  // Room for a full block and one more row's equivalents (at most 48), and spare lanes.
  double h_[kImages + 56] = {}, k_[kImages + 56] = {}, l_[kImages + 56] = {};
  NearImage near_[kImages + 48];
  std::array<int, 3> nodes_[kImages + 48];
  std::int32_t within_[kImages + 48], found_[kImages + 48];
  std::uint32_t row_of_image_[kImages + 48];  // the block's row of each image
  Row rows_[kImages + 48];
  std::size_t images_ = 0, rows_in_ = 0;
};

void find_partners(Partners& partners, const ReflectionTable& table, PartnerGeometry geometry,
                   const Mat3& twin_matrix, std::span<const double> radii) {
  const std::vector<ReflectionRow>& rows = table.rows();
  const LaueGroup& laue = table.laue();
  geometry.reach_for(radii.back());
  // The Laue group holds the inversion: -g h has the partner of g h, negated, at the same
  // distance, so the proper rotations stand for the whole group (and the share of
  // equivalents whose partners overlap is the same). When T normalises the group, h alone.
  std::vector<IndexOp> rotations;
  if (normalises(twin_matrix, laue)) {
    rotations.push_back({1, 0, 0, 0, 1, 0, 0, 0, 1});
  } else {
    for (const IndexOp& op : laue.ops) {
      if (determinant(op) > 0) rotations.push_back(op);
    }
  }
  partners.images.clear();
  partners.rows.clear();
  partners.first.clear();
  partners.equivalents.clear();
  // Room for the most there can be: only the pages written are touched, and a store grown by
  // doubling would touch fresh pages at every step.
  partners.images.reserve(rows.size() * rotations.size());
  partners.rows.reserve(rows.size());
  partners.first.reserve(rows.size() + 1);
  partners.equivalents.reserve(rows.size());
  thread_local ImageBlock block;
  // The rotations' elements as floats: g h is formed in float, exactly for whole indices.
  std::vector<std::array<float, 9>> elements;
  for (const IndexOp& op : rotations) {
    std::array<float, 9> e;
    for (std::size_t n = 0; n < 9; ++n) e[n] = static_cast<float>(op[n]);
    elements.push_back(e);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReflectionRow& row = rows[i];
    if (!used_in_fit(row)) continue;
    block.add_row(static_cast<std::uint32_t>(i));
    if (elements.size() == 1) {  // h alone: no equivalents to tell apart
      block.add_image(row.h, row.k, row.l);
    } else {
      for (const std::array<float, 9>& e : elements) {
        block.add_equivalent(e[0] * row.h + e[1] * row.k + e[2] * row.l,
                             e[3] * row.h + e[4] * row.k + e[5] * row.l,
                             e[6] * row.h + e[7] * row.k + e[8] * row.l);
      }
    }
    if (block.full()) block.flush(partners, table, geometry, radii);
  }
  block.flush(partners, table, geometry, radii);
  partners.first.push_back(static_cast<std::uint32_t>(partners.images.size()));
}

// Row rows[n]'s partner term at radius `r` (the r-th radius searched): the Fc2 and Fo2 its
// equivalents received, averaged as merging averaged them: an equivalent whose partner lies
// farther off received nothing, one whose partner the file does not hold is taken to have
// received the mean of those it holds. `held` 0: no partner within r that the file holds, no
// term; `itself`: the only partner is the reflection itself.
struct RowTerm {
  double f2calc = 0.0, f2obs = 0.0;
  int held = 0;
  bool itself = true;
};
RowTerm row_term(const Partners& partners, std::size_t n, int r) {
  const std::size_t i = partners.rows[n];
  RowTerm term;
  double sum = 0.0, observed_sum = 0.0;
  int overlapped = 0;
  for (std::size_t p = partners.first[n]; p < partners.first[n + 1]; ++p) {
    const Partners::Image& partner = partners.images[p];
    if (partner.within > r) continue;
    ++overlapped;
    if (partner.row < 0) continue;
    sum += partner.f2calc;
    observed_sum += partner.f2obs;
    term.itself = term.itself && static_cast<std::size_t>(partner.row) == i;
    ++term.held;
  }
  if (term.held == 0) return term;
  const double share = static_cast<double>(overlapped) / partners.equivalents[n] / term.held;
  term.f2calc = sum * share;
  term.f2obs = observed_sum * share;
  return term;
}

// Calls take(row, Fc2, Fo2, itself) with the partner term at radius `r` of each row that has
// one, in row order.
template <class Take>
void for_each_term_row(const Partners& partners, int r, Take take) {
  for (std::size_t n = 0; n < partners.rows.size(); ++n) {
    const RowTerm term = row_term(partners, n, r);
    if (term.held > 0) take(partners.rows[n], term.f2calc, term.f2obs, term.itself);
  }
}

FitSums fit_sums(const std::vector<ReflectionRow>& rows, const std::vector<double>& weights) {
  FitSums base;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReflectionRow& row = rows[i];
    if (!used_in_fit(row)) continue;
    const double w = weights[i];
    base.own_own += w * row.f2calc * row.f2calc;
    base.obs_own += w * row.f2obs * row.f2calc;
    base.obs_obs += w * static_cast<double>(row.f2obs) * row.f2obs;
  }
  const double a_alone = base.own_own > 0.0 ? base.obs_own / base.own_own : 0.0;
  R1Sums without;
  for (const ReflectionRow& row : rows) {
    if (used_in_fit(row)) without.add(row, a_alone * row.f2calc);
  }
  base.r1_without = without.r1();
  return base;
}

// The sums over the overlapped rows that a fit at one radius needs.
struct RadiusSums {
  double own_partner = 0, partner_partner = 0, obs_partner = 0;
  long n_overlap = 0;
};

// The sums at every radius of `radii` (at most kMostRadii), in one walk over the partners:
// each radius's in row order, as a walk at that radius alone would make them.
constexpr std::size_t kMostRadii = 8;
void sums_at_radii(const ReflectionTable& table, const std::vector<double>& weights,
                   const Partners& partners, std::span<const double> radii, RadiusSums* sums) {
  const std::vector<ReflectionRow>& rows = table.rows();
  for (std::size_t n = 0; n < partners.rows.size(); ++n) {
    const std::size_t i = partners.rows[n];
    const double w = weights[i], fc2 = rows[i].f2calc, fo2 = rows[i].f2obs;
    for (std::size_t r = 0; r < radii.size(); ++r) {
      const RowTerm term = row_term(partners, n, static_cast<int>(r));
      if (term.held == 0) continue;
      const double p = term.f2calc;
      RadiusSums& at = sums[r];
      ++at.n_overlap;
      at.own_partner += w * fc2 * p;
      at.partner_partner += w * p * p;
      at.obs_partner += w * fo2 * p;
    }
  }
}

// The fit at one radius from its sums: the scale, b and the weighted residual. The symmetry of
// the pairs is left for the radius kept (pair_symmetry), R1 and the standard uncertainty, which
// need every row, for finish_fit.
LawFit fit_at(const FitSums& base, const RadiusSums& sums, double overlap) {
  const double own_partner = sums.own_partner, partner_partner = sums.partner_partner;
  const double obs_partner = sums.obs_partner;
  LawFit fit;
  fit.fitted = true;
  fit.overlap_radius = overlap;
  fit.n_overlap = sums.n_overlap;
  const double own_own = base.own_own, obs_own = base.obs_own;
  const double a_alone = own_own > 0.0 ? obs_own / own_own : 0.0;
  double a = a_alone, b = 0.0;
  const double det = own_own * partner_partner - own_partner * own_partner;
  if (fit.n_overlap > 0 && det > 1e-12 * own_own * partner_partner) {
    a = (obs_own * partner_partner - obs_partner * own_partner) / det;
    b = (own_own * obs_partner - own_partner * obs_own) / det;
    if (b < 0.0) {  // a negative second domain: refit without it
      a = a_alone;
      b = 0.0;
    }
  }
  fit.scale = a;
  fit.partner_scale = b;
  fit.twin_fraction = a + b > 0.0 ? std::clamp(b / (a + b), 0.0, 1.0) : 0.0;
  // sum of w (Fo2 - a Fc2 - b P)^2, expanded.
  fit.weighted_residual =
      std::max(base.obs_obs - 2.0 * a * obs_own - 2.0 * b * obs_partner + a * a * own_own +
                   2.0 * a * b * own_partner + b * b * partner_partner,
               0.0);
  fit.r1_without = base.r1_without;
  return fit;
}

// Partners that the model makes as strong as the reflections themselves: the law is a
// symmetry of the model, and the fit cannot tell how much of a second domain there is. With
// the partner term at the same radius, when `term` is given.
void pair_symmetry(LawFit& fit, const ReflectionTable& table, const Partners& partners, int r,
                   PartnerTerm* term) {
  const std::vector<ReflectionRow>& rows = table.rows();
  PairStatistics model_pairs, observed_pairs;  // (own, partner) Fc2 and Fo2 of the overlapped rows
  if (term) {
    term->radius = fit.overlap_radius;
    // Room for every row with a partner; only the pages written are ever touched.
    term->rows.reserve(partners.rows.size());
    term->f2calc.reserve(partners.rows.size());
  }
  for_each_term_row(partners, r, [&](std::size_t i, double p, double partner_f2obs, bool itself) {
    if (!itself) {  // a reflection that is its own partner tells nothing here
      model_pairs.add(rows[i].f2calc, p);
      observed_pairs.add(rows[i].f2obs, partner_f2obs);
    }
    if (term) {
      term->rows.push_back(static_cast<std::uint32_t>(i));
      term->f2calc.push_back(p);
    }
  });
  fit.model_symmetry = model_pairs.n >= kSymmetryRows && (model_pairs.correlation() > 0.999 ||
                                                          model_pairs.relative_difference() < 0.02);
  fit.observed_symmetry = fit.model_symmetry && observed_pairs.correlation() > 0.99;
}

// R1 with the law and the standard uncertainty of the kept fit: one pass over every row.
void finish_fit(LawFit& fit, const ReflectionTable& table, const std::vector<double>& weights,
                const FitSums& base, const PartnerTerm& term) {
  const std::vector<ReflectionRow>& rows = table.rows();
  double own_partner = 0, partner_partner = 0;
  for (std::size_t k = 0; k < term.rows.size(); ++k) {
    const std::size_t i = term.rows[k];
    own_partner += weights[i] * rows[i].f2calc * term.f2calc[k];
    partner_partner += weights[i] * term.f2calc[k] * term.f2calc[k];
  }
  const double det = base.own_own * partner_partner - own_partner * own_partner;
  const bool with_su = fit.n_overlap > 0 && det > 1e-12 * base.own_own * partner_partner;
  // The unconstrained solution, of which the uncertainty is taken.
  double a = 0, b = 0;
  if (with_su) {
    double obs_partner = 0;
    for (std::size_t k = 0; k < term.rows.size(); ++k) {
      const std::size_t i = term.rows[k];
      obs_partner += weights[i] * rows[i].f2obs * term.f2calc[k];
    }
    a = (base.obs_own * partner_partner - obs_partner * own_partner) / det;
    b = (base.own_own * obs_partner - own_partner * base.obs_own) / det;
  }
  double m11 = 0, m12 = 0, m22 = 0;  // the meat: sum of (w r)^2 x x^T
  R1Sums with;
  std::size_t k = 0;  // the term's rows are in row order
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReflectionRow& row = rows[i];
    double partner_f2 = 0.0;
    if (k < term.rows.size() && term.rows[k] == i) partner_f2 = term.f2calc[k++];
    if (with_su) {
      const double x1 = row.f2calc, x2 = partner_f2;
      const double wr = weights[i] * (row.f2obs - a * x1 - b * x2);
      m11 += wr * wr * x1 * x1;
      m12 += wr * wr * x1 * x2;
      m22 += wr * wr * x2 * x2;
    }
    if (used_in_fit(row)) with.add(row, fit.scale * row.f2calc + fit.partner_scale * partner_f2);
  }
  if (with_su) {
    fit.twin_fraction_su =
        fraction_su(a, b, m11, m12, m22, base.own_own, own_partner, partner_partner, det);
  }
  fit.r1_with = with.r1();
}

}  // namespace

LawFitter::LawFitter(const ReflectionTable& table, const std::vector<double>& weights,
                     const Mat3& recip_metric)
    : table_(table),
      weights_(weights),
      recip_metric_(recip_metric),
      sums_(fit_sums(table.rows(), weights)) {}

LawFit LawFitter::fit(const Mat3& twin_matrix, std::span<const double> radii,
                      PartnerTerm* kept) const {
  // Each row's partner once, found up to the largest radius; a smaller radius keeps those
  // nearer than itself. The partners' store is kept from law to law on each thread.
  if (radii.empty() || radii.size() > kMostRadii ||
      !std::is_sorted(radii.begin(), radii.end(), std::less_equal<double>())) {
    throw std::logic_error("overlap radii: one to eight, in increasing order");
  }
  thread_local Partners partners;
  find_partners(partners, table_, PartnerGeometry(twin_matrix, recip_metric_), twin_matrix, radii);
  RadiusSums sums[kMostRadii];
  sums_at_radii(table_, weights_, partners, radii, sums);
  LawFit best;
  int kept_radius = 0;
  for (std::size_t r = 0; r < radii.size(); ++r) {
    const LawFit fit = fit_at(sums_, sums[r], radii[r]);
    if (!best.fitted || fit.weighted_residual < best.weighted_residual) {
      best = fit;
      kept_radius = static_cast<int>(r);
    }
  }
  pair_symmetry(best, table_, partners, kept_radius, kept);
  return best;
}

void LawFitter::finish(LawFit& fit, const PartnerTerm& kept) const {
  finish_fit(fit, table_, weights_, sums_, kept);
}

}  // namespace velsa
