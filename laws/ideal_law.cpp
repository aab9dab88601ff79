// Idealising a twin law.
#include "laws/ideal_law.hpp"

#include <algorithm>
#include <cmath>  // for acos, asin, cos, fabs, llround, sqrt
#include <cstdio>
#include <numbers>  // for pi
#include <numeric>  // for gcd, lcm
#include <string>

#include "laws/matrix33.hpp"
#include "laws/obliquity.hpp"  // for obliquity_deg, symmetric_eigenvalues
#include "laws/unit_cell.hpp"  // for cartesian_basis
#include "reflections/fcf_rows.hpp"  // for whole_indices
#include "text/numbers.hpp"          // for decimal_text

namespace velsa {
namespace {

using Int3x3 = Matrix33<long>;

constexpr long kDenominators[] = {1, 2, 3, 4, 6};

// The largest angle, in degrees, between T_listed v and T_ideal v over the directions v: with
// D = L^-1 M (L and M the two operations in Cartesian coordinates) it is the largest angle
// between u and D u, at most 2 asin(|D - I| / 2) for the spectral norm |D - I|.
double angle_between(const RealMatrix& listed, const RealMatrix& ideal, const RealMatrix& metric) {
  const RealMatrix b = cartesian_basis(metric), b_inverse = inverse(b);
  const RealMatrix l = product<double>(product<double>(b, listed), b_inverse);
  const RealMatrix m = product<double>(product<double>(b, ideal), b_inverse);
  RealMatrix d = product<double>(inverse(l), m);
  for (int i = 0; i < 3; ++i) d[4 * i] -= 1.0;
  const std::array<double, 3> squares = symmetric_eigenvalues(product<double>(transposed(d), d));
  const double norm = std::sqrt(std::max(squares[2], 0.0));
  return 2.0 * std::asin(std::min(norm / 2.0, 1.0)) * kDegreesPerRadianExact;
}

// The share of the nodes h whose image N h / d is a node again, as the index of their lattice;
// 1 when the image of every reflection of the file is a node: a centred lattice (the file
// holds only its nodes) that the law maps onto itself.
int twin_index_of(const Int3x3& numerator, long denominator,
                  const std::vector<ReflectionRow>& rows) {
  auto maps_to_node = [&](long h, long k, long l) {
    for (int i = 0; i < 3; ++i) {
      if ((numerator[3 * i] * h + numerator[3 * i + 1] * k + numerator[3 * i + 2] * l) %
              denominator !=
          0) {
        return false;
      }
    }
    return true;
  };
  bool every_row = true, any_row = false;
  for (const ReflectionRow& row : rows) {
    std::array<int, 3> hkl;
    if (!whole_indices(row, hkl)) continue;
    any_row = true;
    if (!maps_to_node(hkl[0], hkl[1], hkl[2])) {
      every_row = false;
      break;
    }
  }
  if (any_row && every_row) return 1;
  long kept = 0;
  for (long h = 0; h < denominator; ++h) {
    for (long k = 0; k < denominator; ++k) {
      for (long l = 0; l < denominator; ++l) kept += maps_to_node(h, k, l);
    }
  }
  return static_cast<int>(denominator * denominator * denominator / kept);
}

// The misfit of the ideal operation: its obliquity as a proper rotation (sense x ideal).
double misfit_of(const Int3x3& numerator, long denominator, int order, int sense,
                 const RealMatrix& recip_metric) {
  IndexOp proper{};
  for (std::size_t e = 0; e < 9; ++e) proper[e] = static_cast<int>(sense * numerator[e]);
  return obliquity_deg(proper, static_cast<int>(denominator), order, inverse(recip_metric),
                       recip_metric);
}

}  // namespace

Mat3 IdealLaw::matrix() const {
  Mat3 m;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) m(i, j) = static_cast<float>(element(i, j));
  }
  return m;
}

std::optional<IdealLaw> idealise(const Mat3& listed, const std::vector<ReflectionRow>& rows,
                                 const Mat3& recip_metric, float angle_deg, int sense) {
  // Only a crystallographic order can be ideal: 360 / angle a whole number from 2 to 6.
  const double turns = 360.0 / static_cast<double>(angle_deg);
  const long order = std::lround(turns);
  if (order < 2 || order > 6 || std::fabs(turns - static_cast<double>(order)) > 1e-4) {
    return std::nullopt;
  }
  const long sign = sense < 0 ? -1 : 1;
  const RealMatrix listed_rows = real_matrix(listed);
  const RealMatrix metric = real_matrix(recip_metric);
  for (long q : kDenominators) {
    IdealLaw law;
    long common = 1;
    for (std::size_t e = 0; e < 9; ++e) {
      const long n = std::lround(listed_rows[e] * static_cast<double>(q));
      common = std::lcm(common, q / std::gcd(n, q));
      law.numerator[e] = n;
    }
    for (long& n : law.numerator) n = n * common / q;  // over the least common denominator
    law.denominator = common;
    if (common != q) continue;  // the same matrix was tried with a smaller denominator

    // An exact rotation (roto-inversion) of the order tried: det = sign, (sign T)^order = I.
    const long d = law.denominator;
    if (determinant(law.numerator) != sign * d * d * d) continue;
    Int3x3 signed_numerator = law.numerator;
    for (long& n : signed_numerator) n *= sign;
    Int3x3 power = signed_numerator;
    long scale = d;
    for (long k = 1; k < order; ++k) {
      power = product<long>(power, signed_numerator);
      scale *= d;
    }
    const Int3x3 identity = {scale, 0, 0, 0, scale, 0, 0, 0, scale};
    if (power != identity) continue;

    RealMatrix ideal{};
    for (std::size_t e = 0; e < 9; ++e) {
      ideal[e] = static_cast<double>(law.numerator[e]) / static_cast<double>(d);
    }
    if (!(angle_between(listed_rows, ideal, metric) <= kIdealWithinDeg)) continue;

    law.twin_index = twin_index_of(law.numerator, d, rows);
    law.misfit_deg = misfit_of(law.numerator, d, static_cast<int>(order), static_cast<int>(sign), metric);
    return law;
  }
  return std::nullopt;
}

namespace {

using Vector = std::array<double, 3>;

Vector times(const RealMatrix& m, const Vector& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The node nearest T h, and how far T h lies from it (1/Angstrom).
double miss_of_node(const RealMatrix& t, const Vector& h, const RealMatrix& metric, Vector& node) {
  const Vector image = times(t, h);
  Vector miss;
  for (std::size_t i = 0; i < 3; ++i) {
    node[i] = std::round(image[i]);
    miss[i] = image[i] - node[i];
  }
  return std::sqrt(std::max(form(metric, miss, miss), 0.0));
}

Vector as_vector(const std::array<float, 3>& hkl) { return {hkl[0], hkl[1], hkl[2]}; }

bool is_origin(const Vector& h) { return h[0] == 0.0 && h[1] == 0.0 && h[2] == 0.0; }

// Two significant digits, without an exponent for the sizes met here (0.031, 0.0042).
std::string two_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

}  // namespace

IdealCheck check_ideal(const Mat3& found, const IdealLaw& ideal,
                       const std::vector<ReflectionRow>& rows,
                       const std::vector<std::array<float, 3>>& outliers, const Mat3& recip_metric,
                       std::span<const double> radii) {
  const RealMatrix t = real_matrix(found), metric = real_matrix(recip_metric);
  RealMatrix ideal_rows{}, difference{};
  for (std::size_t e = 0; e < 9; ++e) {
    ideal_rows[e] = ideal.element(static_cast<int>(e / 3) + 1, static_cast<int>(e % 3) + 1);
    difference[e] = ideal_rows[e] - t[e];
  }
  IdealCheck check;
  double farthest = 0.0;  // the largest |h|^2
  for (const ReflectionRow& row : rows) {
    std::array<int, 3> hkl;
    if (!whole_indices(row, hkl)) continue;
    const Vector h = {static_cast<double>(hkl[0]), static_cast<double>(hkl[1]),
                      static_cast<double>(hkl[2])};
    const Vector moved = times(difference, h);
    check.displacement =
        std::max(check.displacement, std::sqrt(std::max(form(metric, moved, moved), 0.0)));
    farthest = std::max(farthest, form(metric, h, h));
  }
  check.resolution = farthest > 0.0 ? 1.0 / std::sqrt(farthest) : 0.0;
  const double largest = radii.empty() ? 0.0 : radii.back();
  for (const std::array<float, 3>& outlier : outliers) {
    const Vector h = as_vector(outlier);
    if (is_origin(h)) continue;
    Vector node;
    const double miss = miss_of_node(t, h, metric, node);
    if (!(miss < largest)) continue;
    ++check.outliers_within;
    check.found_miss = std::max(check.found_miss, miss);
    Vector off = times(ideal_rows, h);
    for (std::size_t i = 0; i < 3; ++i) off[i] -= node[i];
    check.ideal_miss = std::max(check.ideal_miss, std::sqrt(std::max(form(metric, off, off), 0.0)));
  }
  check.tolerance = std::max(check.found_miss, radii.empty() ? 0.0 : radii.front());
  return check;
}

std::optional<Mat3> refine_on_outliers(const Mat3& found,
                                       const std::vector<std::array<float, 3>>& outliers,
                                       const Mat3& recip_metric, double radius) {
  constexpr int kLeastOutliers = 4;
  const RealMatrix metric = real_matrix(recip_metric);
  RealMatrix t = real_matrix(found);
  // Two passes: the nodes of the found matrix, then those of the first refinement.
  for (int pass = 0; pass < 2; ++pass) {
    RealMatrix nh{}, hh{};  // sums of n h^T and h h^T
    int count = 0;
    for (const std::array<float, 3>& outlier : outliers) {
      const Vector h = as_vector(outlier);
      if (is_origin(h)) continue;
      Vector node;
      if (!(miss_of_node(t, h, metric, node) < radius)) continue;
      ++count;
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
          nh[3 * i + j] += node[i] * h[j];
          hh[3 * i + j] += h[i] * h[j];
        }
      }
    }
    const double scale = (hh[0] + hh[4] + hh[8]) / 3.0;
    if (count < kLeastOutliers || !(determinant(hh) > 1e-6 * scale * scale * scale)) {
      if (pass == 0) return std::nullopt;
      break;  // the first refinement stands
    }
    t = product<double>(nh, inverse(hh));
  }
  return listing_matrix(t);
}

std::string refused_ideal_reason(const IdealLaw& ideal, const IdealCheck& check,
                                 const std::string& kept) {
  const std::string within =
      check.found_miss >= check.tolerance
          ? "the " + two_digits(check.tolerance) + " 1/A by which the found matrix misses them"
          : "the smallest overlap radius " + two_digits(check.tolerance) + " 1/A";
  return "its ideal form " + fraction_text(ideal) + " puts the outliers' partners up to " +
         two_digits(check.ideal_miss) + " 1/A from their nodes, beyond " + within +
         ", and moves reflections at " + decimal_text(check.resolution, 2) + " A by " +
         two_digits(check.displacement) + " 1/A: " + kept + " is kept, an HKLF 5 file is needed";
}

std::string fraction_text(const IdealLaw& law) {
  std::string text = "(";
  for (std::size_t e = 0; e < 9; ++e) {
    if (e > 0) text += e % 3 == 0 ? " / " : " ";
    const long divisor = std::gcd(law.numerator[e], law.denominator);
    text += std::to_string(law.numerator[e] / divisor);
    if (law.denominator / divisor != 1) {
      text += '/';
      text += std::to_string(law.denominator / divisor);
    }
  }
  return text + ")";
}

std::string fraction_as_decimal(long numerator, long denominator) {
  if (numerator % denominator == 0) return std::to_string(numerator / denominator);
  char text[32];
  std::snprintf(text, sizeof text, "%.5f",
                static_cast<double>(numerator) / static_cast<double>(denominator));
  std::string shown = text;
  shown.erase(shown.find_last_not_of('0') + 1);
  return shown;
}

std::string integral_twin_instruction(const IdealLaw& law) {
  std::string line = "TWIN";
  for (long n : law.numerator) {
    line += ' ';
    line += fraction_as_decimal(n, law.denominator);
  }
  return line;
}

}  // namespace velsa
