// Fitting the twin fraction of a law.
#include "analysis/twin_fit.hpp"

#include <algorithm>
#include <cmath>

namespace velsa {
namespace {

// R1 on F over the reflections with Fo2 > 2 sigma, negative squares taken as 0.
struct R1Sums {
  // R1 is the sum of |Fo - Fc| over the sum of Fo: Fo 10 and 20 against Fc 9 and 22 give 3 / 30 =
  // 0.1. With no reflection counted it is 0.
  double difference = 0.0, observed = 0.0;
  void add(const ReflectionRow& row, double model) {
    if (!(row.f2obs > 2.0 * row.sigma)) return;
    const double fo = std::sqrt(std::max(static_cast<double>(row.f2obs), 0.0));
    const double fc = std::sqrt(std::max(model, 0.0));
    difference += std::fabs(fo - fc);
    observed += fo;
  }
  double r1() const { return observed > 0.0 ? difference / observed : 0.0; }
};

}  // namespace

// The twin matrix takes the row's indices to a point that is rounded to the nearest lattice node;
// the table is searched for that node only if the two lie closer than `overlap`. The node is
// filled in even when no row is looked up, and fit_law takes a negative row as no partner.
Partner twin_partner(const ReflectionTable& table, const ReflectionRow& row,
                     const Mat3& twin_matrix, const Mat3& recip_metric, double overlap) {
  Partner partner;
  const double h[3] = {row.h, row.k, row.l};
  double image[3], delta[3];
  for (int i = 0; i < 3; ++i) {
    image[i] = 0.0;
    for (int j = 0; j < 3; ++j) image[i] += static_cast<double>(twin_matrix(i + 1, j + 1)) * h[j];
    const double rounded = std::round(image[i]);
    // Written as a negation so that NaN fails as well; the bound keeps the conversion to int in
    // range.
    if (!(std::fabs(rounded) < 1e6)) return partner;
    partner.node[static_cast<std::size_t>(i)] = static_cast<int>(rounded);
    delta[i] = rounded - image[i];
  }
  double squared = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The offset is in fractions of an index, so the metric turns it into a squared length: an
      // offset of 0.1 along the first index with a metric element of 0.01 gives 0.0001, a distance
      // of 0.01.
      squared += delta[i] * static_cast<double>(recip_metric(i + 1, j + 1)) * delta[j];
    }
  }
  if (std::sqrt(std::max(squared, 0.0)) < overlap) partner.row = table.find(partner.node);
  return partner;
}

LawFit fit_law(const ReflectionTable& table, const Mat3& twin_matrix, const Mat3& recip_metric,
               double overlap) {
  // Normal equations of the weighted fit, weights 1 / sigma^2.
  double own_own = 0, own_partner = 0, partner_partner = 0, obs_own = 0, obs_partner = 0;
  // Rows without a partner keep 0 here, so in the second pass their model is a Fc2 alone.
  std::vector<double> partner_f2(table.rows().size(), 0.0);
  LawFit fit;
  fit.fitted = true;
  for (std::size_t i = 0; i < table.rows().size(); ++i) {
    const ReflectionRow& row = table.rows()[i];
    const double w = 1.0 / (static_cast<double>(row.sigma) * row.sigma);
    const double fc2 = row.f2calc, fo2 = row.f2obs;
    own_own += w * fc2 * fc2;
    obs_own += w * fo2 * fc2;
    const Partner partner = twin_partner(table, row, twin_matrix, recip_metric, overlap);
    if (partner.row < 0) continue;
    const double p = table.rows()[static_cast<std::size_t>(partner.row)].f2calc;
    partner_f2[i] = p;
    ++fit.n_overlap;
    own_partner += w * fc2 * p;
    partner_partner += w * p * p;
    obs_partner += w * fo2 * p;
  }
  const double a_alone = own_own > 0.0 ? obs_own / own_own : 0.0;
  double a = a_alone, b = 0.0;
  const double det = own_own * partner_partner - own_partner * own_partner;
  // When the partners' Fc2 are proportional to the rows' own, the determinant vanishes and a and b
  // cannot be told apart. The limit is relative, so the scale of the data does not matter, and the
  // fit stays with a_alone.
  if (fit.n_overlap > 0 && det > 1e-12 * own_own * partner_partner) {
    a = (obs_own * partner_partner - obs_partner * own_partner) / det;
    b = (own_own * obs_partner - own_partner * obs_own) / det;
    if (b < 0.0) {  // a negative second domain: refit without it
      a = a_alone;
      b = 0.0;
    }
  }
  fit.scale = a;
  // With a = 1.5 and b = 0.5 the fraction is 0.5 / 2 = 0.25.
  fit.twin_fraction = a + b > 0.0 ? std::clamp(b / (a + b), 0.0, 1.0) : 0.0;

  R1Sums without, with;
  for (std::size_t i = 0; i < table.rows().size(); ++i) {
    const ReflectionRow& row = table.rows()[i];
    without.add(row, a_alone * row.f2calc);
    const double model = a * row.f2calc + b * partner_f2[i];
    with.add(row, model);
    const double misfit = (row.f2obs - model) / row.sigma;
    fit.weighted_residual += misfit * misfit;
  }
  fit.r1_without = without.r1();
  fit.r1_with = with.r1();
  return fit;
}

}  // namespace velsa
