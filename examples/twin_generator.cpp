// Synthetic twinned reflection data.
#include "twin_generator.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace velsa::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Mat = std::array<double, 9>;  // row by row
using Vec = std::array<double, 3>;

Vec times_vector(const Mat& m, const Vec& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Mat mul(const Mat& a, const Mat& b) {
  Mat c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    }
  }
  return c;
}

// The adjugate divided by the determinant, written out element by element. The matrix must not be
// singular, which for a basis means a cell with a volume.
Mat inverse(const Mat& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  Mat r{};
  r[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  r[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  r[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return r;
}

Mat transposed(const Mat& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// Columns a, b, c in Cartesian coordinates (a along x, b in the xy plane).
Mat direct_basis(const std::array<double, 6>& cell) {
  const double ca = std::cos(cell[3] * kPi / 180), cb = std::cos(cell[4] * kPi / 180);
  const double cg = std::cos(cell[5] * kPi / 180), sg = std::sin(cell[5] * kPi / 180);
  // The c axis follows from its dot products: with a it gives cx, with b it gives cy, and cz takes
  // up the length that remains. With three right angles cx and cy vanish (up to rounding) and cz
  // is c. The square root needs angles that can form a real cell.
  const double cx = cell[2] * cb;
  const double cy = cell[2] * (ca - cb * cg) / sg;
  const double cz = std::sqrt(cell[2] * cell[2] - cx * cx - cy * cy);
  return {cell[0], cell[1] * cg, cx, 0, cell[1] * sg, cy, 0, 0, cz};
}

// Columns a*, b*, c*.
Mat reciprocal_basis(const std::array<double, 6>& cell) {
  // The rows of the inverse are a*, b*, c*, since a . a* = 1 and a . b* = 0; transposing makes
  // them columns. There is no factor 2 pi, so the length of a reciprocal vector is 1/d.
  return transposed(inverse(direct_basis(cell)));
}

// A small deterministic generator, the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The top 53 bits fill a double's precision exactly, so the result lies in [0, 1) and never
  // reaches 1. The element choice in generate() relies on that.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double normal() {
    // Box-Muller: two uniform draws make one normal value. The lower bound on u keeps the
    // logarithm finite when the draw is 0.
    const double u = std::max(uniform(), 1e-300), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
  }

 private:
  std::uint64_t next() {
    // The SplitMix64 step. The unsigned arithmetic is meant to wrap, which is what makes the
    // sequence the same everywhere.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

struct Atom {
  Vec position;
  double electrons;
};

struct Structure {
  // These build the crystal: they place the atoms and decide the absences. They can differ from
  // merge_ops when the recipe gives the file its own operators.
  std::vector<SymOp> ops;
  std::vector<SymOp> merge_ops;  // the file's: they merge the reflections
  std::vector<Atom> atoms;
  Mat recip;  // reciprocal basis

  // |F(h)|^2 with a common isotropic displacement factor.
  double intensity(const std::array<int, 3>& h) const {
    const Vec s = times_vector(recip, {double(h[0]), double(h[1]), double(h[2])});
    // The length of s is 1/d = 2 sin(theta)/lambda, hence the division by 4 after squaring.
    const double s2 = (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / 4;  // (sin theta / lambda)^2
    std::complex<double> f = 0;
    for (const Atom& atom : atoms) {
      // At s2 = 0 an atom scatters with its full electron count, and less as the resolution rises:
      // at d = 1, s2 is 0.25 and the factor is exp(-1.625), about 0.20.
      const double scattering = atom.electrons * std::exp(-(10.0 + 3.0) * s2 / 2);
      for (const SymOp& op : ops) {
        Vec x{};
        // The symmetry copy of the atom, x' = R x + t. It is not brought back into the cell,
        // because whole-cell shifts do not change the phase for whole-number indices.
        for (int i = 0; i < 3; ++i) {
          x[i] = op.translation[i];
          for (int j = 0; j < 3; ++j) x[i] += op.rotation[3 * i + j] * atom.position[j];
        }
        const double phase = 2 * kPi * (h[0] * x[0] + h[1] * x[1] + h[2] * x[2]);
        f += scattering * std::polar(1.0, phase);
      }
    }
    return std::norm(f);
  }

  // Systematically absent: some operation leaves h unchanged but shifts its phase.
  bool absent(const std::array<int, 3>& h) const {
    for (const SymOp& op : ops) {
      // h R (indices transform with the transpose of the coordinate rotation).
      std::array<int, 3> hr{};
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) hr[j] += h[i] * op.rotation[3 * i + j];
      }
      if (hr != h) continue;
      const double shift =
          h[0] * op.translation[0] + h[1] * op.translation[1] + h[2] * op.translation[2];
      // When h R = h, the sum equals itself times exp(2 pi i h.t), so it must be zero unless h.t
      // is whole. For -x,y+1/2,-z the reflection 0 1 0 has a shift of 0.5 and is absent, while 0 2
      // 0 has 1 and stays. The tolerance absorbs the rounding of fractions such as 1/3.
      if (std::fabs(shift - std::round(shift)) > 1e-6) return true;
    }
    return false;
  }

  // The equivalents of h in the Laue group of the file's operators, each once.
  std::vector<std::array<int, 3>> equivalents(const std::array<int, 3>& h) const {
    std::vector<std::array<int, 3>> found;
    for (const SymOp& op : merge_ops) {
      // Both signs are taken, so h and -h count as equivalent even when the operators hold no
      // inversion. With x,y,z alone, 1 2 3 yields itself and -1 -2 -3.
      for (int sign : {1, -1}) {
        std::array<int, 3> hr{};
        for (int j = 0; j < 3; ++j) {
          for (int i = 0; i < 3; ++i) hr[j] += sign * h[i] * op.rotation[3 * i + j];
        }
        if (std::find(found.begin(), found.end(), hr) == found.end()) found.push_back(hr);
      }
    }
    return found;
  }

  // The representative of h among its equivalents (the largest triple).
  std::array<int, 3> representative(const std::array<int, 3>& h) const {
    const std::vector<std::array<int, 3>> all = equivalents(h);
    // Arrays compare element by element, so 1 2 3 wins over -1 -2 -3. If the operators form a
    // group, all equivalents agree on the same triple, and generate() keeps exactly one of them.
    // The list must not be empty, so merge_ops needs at least one operator.
    return *std::max_element(all.begin(), all.end());
  }
};

}  // namespace

SymOp parse_symop(const std::string& text) {
  SymOp op{{}, {}, text};
  int row = 0;
  int sign = 1;
  double number = 0;
  bool in_number = false, in_fraction = false;
  double numerator = 0;
  auto flush_number = [&] {
    if (!in_number) return;
    // For 1/2+x, the slash moves 1 into the numerator, 2 becomes the number, and the plus sign
    // triggers the flush that adds 0.5. In x-1/2 the minus has already set the sign, so -0.5 is
    // added at the end.
    op.translation[row] += sign * (in_fraction ? numerator / number : number);
    in_number = in_fraction = false;
    number = numerator = 0;
    sign = 1;
  };
  for (char c : text) {
    // Blanks and apostrophes are skipped, so a quoted operator as it stands in a reflection file
    // can be read too.
    if (c == ' ' || c == '\'') continue;
    if (c == ',') {
      flush_number();
      // Tested before anything is stored for the new component, so row never indexes past the
      // third row.
      if (++row > 2) throw std::invalid_argument("too many components in " + text);
      sign = 1;
    } else if (c == '+' || c == '-') {
      flush_number();
      sign = c == '-' ? -1 : 1;
    } else if (c == 'x' || c == 'y' || c == 'z' || c == 'X' || c == 'Y' || c == 'Z') {
      // The letters x, y, z map to columns 0, 1, 2. Adding instead of assigning lets one component
      // name several: x-y gives the row 1 -1 0.
      op.rotation[3 * row + (std::tolower(c) - 'x')] += sign;
      sign = 1;
    } else if (c >= '0' && c <= '9') {
      in_number = true;
      number = number * 10 + (c - '0');
    } else if (c == '/') {
      numerator = number;
      number = 0;
      in_fraction = true;
    } else {
      throw std::invalid_argument("cannot read the operator " + text);
    }
  }
  // No comma follows the last component, so a number at its end, as in z+1/2, is still pending
  // here.
  flush_number();
  if (row != 2) throw std::invalid_argument("an operator needs three components: " + text);
  return op;
}

std::array<double, 9> twin_matrix(const std::array<double, 6>& cell,
                                  const std::array<double, 3>& axis, char axis_kind,
                                  double angle_deg) {
  const Mat a = direct_basis(cell);
  const Mat b = reciprocal_basis(cell);
  // Kind d takes the axis as a direct lattice direction; any other letter takes it as a reciprocal
  // one. The axis must not be zero, because the next step divides by its length.
  Vec n = times_vector(axis_kind == 'd' ? a : b, axis);
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& x : n) x /= length;
  const double c = std::cos(angle_deg * kPi / 180), s = std::sin(angle_deg * kPi / 180);
  // Rotation by -phi about n, the sense in which VELSA's matrices act on indices.
  const Mat rotation = {c + n[0] * n[0] * (1 - c),        n[0] * n[1] * (1 - c) + n[2] * s,
                        n[0] * n[2] * (1 - c) - n[1] * s, n[1] * n[0] * (1 - c) - n[2] * s,
                        c + n[1] * n[1] * (1 - c),        n[1] * n[2] * (1 - c) + n[0] * s,
                        n[2] * n[0] * (1 - c) + n[1] * s, n[2] * n[1] * (1 - c) - n[0] * s,
                        c + n[2] * n[2] * (1 - c)};
  // Read from the right: indices to Cartesian, rotate, back to indices. In a cell with right
  // angles, 180 degrees about the direct axis 0 1 0 gives diag(-1, 1, -1), so h k l goes to -h k
  // -l. In other cells the elements need not be whole, which is why partner_of rounds.
  return mul(inverse(b), mul(rotation, b));
}

TwinData generate(const TwinRecipe& recipe) {
  // One generator supplies the atoms first and the measurement noise later, in a fixed order. An
  // additional draw anywhere shifts all values after it and changes the data that a seed produces.
  Random random(recipe.seed);
  Structure structure;
  for (const std::string& text : recipe.symops) structure.ops.push_back(parse_symop(text));
  for (const std::string& text : recipe.file_symops.empty() ? recipe.symops : recipe.file_symops) {
    structure.merge_ops.push_back(parse_symop(text));
  }
  structure.recip = reciprocal_basis(recipe.cell);
  // The factor 8 in the atom loop below must match the number of entries here. A repeated entry is
  // drawn more often: 6 comes up for half of the atoms on average.
  const double electrons[] = {6, 6, 6, 6, 7, 8, 8, 16};
  for (int i = 0; i < recipe.atoms; ++i) {
    structure.atoms.push_back({{random.uniform(), random.uniform(), random.uniform()},
                               electrons[static_cast<int>(random.uniform() * 8)]});
  }

  TwinData data;
  data.twin_matrix = twin_matrix(recipe.cell, recipe.axis, recipe.axis_kind, recipe.angle_deg);
  struct Domain {
    Mat matrix;
    double fraction;
  };
  std::vector<Domain> domains = {{data.twin_matrix, recipe.twin_fraction}};
  for (const ExtraDomain& d : recipe.more_domains) {
    domains.push_back({twin_matrix(recipe.cell, d.axis, d.axis_kind, d.angle_deg), d.fraction});
  }
  double first_fraction = 1.0;
  // The first domain gets what the others leave: twin fractions of 0.3 and 0.2 leave 0.5.
  for (const Domain& d : domains) first_fraction -= d.fraction;

  // The unique reflections to the resolution limit.
  const Mat direct = direct_basis(recipe.cell);
  std::array<int, 3> limit{};
  for (int i = 0; i < 3; ++i) {
    const Vec column{direct[i], direct[3 + i], direct[6 + i]};
    // An index is the dot product of a cell edge with s, so it cannot exceed edge / d_min. An edge
    // of 10 with d_min 0.8 gives 12, plus 1 as a margin; the exact test on s follows in the loop.
    limit[i] = static_cast<int>(std::sqrt(column[0] * column[0] + column[1] * column[1] +
                                          column[2] * column[2]) /
                                recipe.d_min) +
               1;
  }
  // The map keeps the indices sorted, which fixes both the order of the rows in the file and the
  // order in which the noise is drawn.
  std::map<std::array<int, 3>, double> unique;
  for (int h = -limit[0]; h <= limit[0]; ++h) {
    for (int k = -limit[1]; k <= limit[1]; ++k) {
      for (int l = -limit[2]; l <= limit[2]; ++l) {
        const std::array<int, 3> hkl{h, k, l};
        if (hkl == std::array<int, 3>{0, 0, 0}) continue;
        const Vec s = times_vector(structure.recip, {double(h), double(k), double(l)});
        if (std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) > 1 / recipe.d_min) continue;
        // Absences follow the structure's own operators, the choice of representative follows the
        // file's. The intensity, the costly part, is computed only for what passes both.
        if (structure.absent(hkl) || structure.representative(hkl) != hkl) continue;
        unique[hkl] = structure.intensity(hkl);
      }
    }
  }

  // Observed intensities of the two domains; the scale puts the strongest near 20000.
  double strongest = 0;
  for (const auto& entry : unique) strongest = std::max(strongest, entry.second);
  const double scale = 20000 / strongest;
  double weighted_cross = 0, weighted_square = 0;
  // The partner of h in a domain: the nearest node to T h and whether it lies within the
  // overlap radius.
  auto partner_of = [&](const Mat& t, const std::array<int, 3>& h, std::array<int, 3>& node) {
    const Vec image = times_vector(t, {double(h[0]), double(h[1]), double(h[2])});
    Vec miss{};
    for (int i = 0; i < 3; ++i) {
      node[i] = static_cast<int>(std::lround(image[i]));
      miss[i] = image[i] - node[i];
    }
    // The miss is in index units and is turned into a Cartesian length, so the overlap radius is
    // in reciprocal Angstrom. In a cell with right angles and a = 10, a miss of 0.1 in h is a gap
    // of 0.01.
    const Vec gap = times_vector(structure.recip, miss);
    return std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]) < recipe.overlap;
  };
  for (const auto& [hkl, f2] : unique) {
    Reflection r{hkl, 0, 0, 0, false, {0, 0, 0}};
    // Only the first twin law is recorded in the reflection. The partner is filled in even when it
    // lies outside the radius, so it must be read together with overlapped.
    r.overlapped = partner_of(domains.front().matrix, hkl, r.partner);
    // Each equivalent measured on its own, then merged: the mean of what each received.
    double measured = 0;
    const std::vector<std::array<int, 3>> equivalents = structure.equivalents(hkl);
    // A twin law need not respect the merging symmetry, so equivalents can have different
    // partners, or some a partner and others none. Averaging keeps those differences in the merged
    // value.
    for (const std::array<int, 3>& e : equivalents) {
      double received = first_fraction * f2;
      for (const Domain& d : domains) {
        std::array<int, 3> node;
        // Computed directly and not looked up in unique, since the node may be a
        // non-representative equivalent or lie beyond the resolution limit.
        if (partner_of(d.matrix, e, node)) received += d.fraction * structure.intensity(node);
      }
      measured += received;
    }
    const double true_f2 = scale * measured / static_cast<double>(equivalents.size());
    // With true_f2 at 10000 and scale * f2 at 9999, sigma is 300 + 2 + 5 = 307. The constant keeps
    // it above zero for the weakest reflections, whose f2obs can come out negative once the noise
    // is added.
    r.sigma = 0.03 * true_f2 + 2.0 + 0.05 * std::sqrt(scale * f2 + 1);
    r.f2obs = true_f2 + r.sigma * random.normal();
    r.f2calc = f2;  // rescaled below, as the single-crystal refinement would
    weighted_cross += r.f2obs * f2 / (r.sigma * r.sigma);
    weighted_square += f2 * f2 / (r.sigma * r.sigma);
    data.reflections.push_back(r);
  }
  // The scale k that minimises the sum of ((f2obs - k f2) / sigma)^2. It can be applied only after
  // the loop, as it depends on all reflections.
  const double refined_scale = weighted_cross / weighted_square;
  for (Reflection& r : data.reflections) r.f2calc *= refined_scale;
  return data;
}

namespace {

// Appends a printf-formatted text.
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
  char line[256];
  va_list values;
  va_start(values, format);
  // Text beyond 255 characters in one call is cut off, so long output has to be split over several
  // calls.
  std::vsnprintf(line, sizeof line, format, values);
  va_end(values);
  out += line;
}

}  // namespace

std::string write_fcf(const TwinRecipe& recipe, const TwinData& data) {
  std::string out;
  double fc_max = 0;
  for (const Reflection& r : data.reflections) fc_max = std::max(fc_max, std::sqrt(r.f2calc));
  append(out, "#\n# h,k,l, Fc-squared, Fo-squared, sigma(Fo-squared), status flag\n#\n");
  append(out, "data_%s\n", recipe.name.c_str());
  // The count adds the untwinned domain and the first law to the extra ones, so one extra domain
  // reads as a 3-domain twin.
  const std::string kind = recipe.twin_fraction == 0 && recipe.more_domains.empty()
                               ? "untwinned crystal"
                           : recipe.more_domains.empty()
                               ? "two-domain twin"
                               : std::to_string(recipe.more_domains.size() + 2) + "-domain twin";
  append(out, "_shelx_title ' %s: synthetic %s, refined as a single crystal'\n",
         recipe.name.c_str(), kind.c_str());
  append(out, "_shelx_refln_list_code          %d\n", recipe.list_code);
  append(out, "_shelx_F_calc_maximum %11.2f\n", fc_max);
  append(out, "_exptl_crystal_F_000       400.00\n");
  append(out, "_reflns_d_resolution_high  %.4f\n\nloop_\n _space_group_symop_operation_xyz\n",
         recipe.d_min);
  // The operators that merged the reflections, chosen by the same rule as in generate(), so the
  // file's symmetry agrees with its rows.
  for (const std::string& op : recipe.file_symops.empty() ? recipe.symops : recipe.file_symops) {
    append(out, " '%s'\n", op.c_str());
  }
  const char* names[] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                         "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  append(out, "\n");
  for (int i = 0; i < 6; ++i) {
    char value[32];
    std::snprintf(value, sizeof value, i < 3 ? "%.4f" : "%.3f", recipe.cell[i]);
    // The name is padded so that name and value together fill 25 columns: 10.0000 has 7
    // characters, which leaves 18 for the name. The values end in the same column.
    append(out, "%-*s%s\n", 25 - static_cast<int>(std::string(value).size()), names[i], value);
  }
  append(out,
         "\n_shelx_F_squared_multiplier     1.000\n\nloop_\n _refln_index_h\n _refln_index_k\n"
         " _refln_index_l\n");
  if (recipe.list_code == 3) {
    // Fo, its sigma, and the real and imaginary parts of Fc with a phase of the structure's
    // choosing; a negative Fo2 is written as Fo 0, as the refinement writes it.
    append(out, " _refln_F_meas\n _refln_F_sigma\n _refln_A_calc\n _refln_B_calc\n");
    // A generator of its own, seeded one higher, so the phases do not repeat the sequence that
    // placed the atoms.
    Random phases(recipe.seed + 1);
    for (const Reflection& r : data.reflections) {
      const double fo = std::sqrt(std::max(r.f2obs, 0.0));
      // From F^2 to F the error divides by 2F: an f2obs of 400 with sigma 20 gives Fo 20 and sigma
      // 0.5. At Fo = 0 that would divide by zero, so the square root of sigma is used.
      const double sigma_fo = fo > 0 ? r.sigma / (2 * fo) : std::sqrt(r.sigma);
      const double phase = 2 * kPi * phases.uniform(), fc = std::sqrt(r.f2calc);
      append(out, "%4d%4d%4d%12.2f%12.2f%12.2f%12.2f\n", r.hkl[0], r.hkl[1], r.hkl[2], fo, sigma_fo,
             fc * std::cos(phase), fc * std::sin(phase));
    }
  } else if (recipe.list_code == 6) {
    append(out,
           " _refln_F_squared_meas\n _refln_F_squared_sigma\n _refln_F_calc\n"
           " _refln_phase_calc\n");
    for (const Reflection& r : data.reflections) {
      // This layout holds squared observations but the plain Fc, hence the square root. The phase
      // column is 0 in each row.
      append(out, "%4d%4d%4d %12.2f %11.2f %11.2f %7.1f\n", r.hkl[0], r.hkl[1], r.hkl[2], r.f2obs,
             r.sigma, std::sqrt(r.f2calc), 0.0);
    }
  } else {
    // Every list code other than 3 and 6 gets this layout, with the calculated value ahead of the
    // observed one, while the header still shows the code as given.
    append(out,
           " _refln_F_squared_calc\n _refln_F_squared_meas\n _refln_F_squared_sigma\n"
           " _refln_observed_status\n");
    for (const Reflection& r : data.reflections) {
      append(out, "%4d%4d%4d%14.2f%14.2f%13.2f o\n", r.hkl[0], r.hkl[1], r.hkl[2], r.f2calc,
             r.f2obs, r.sigma);
    }
  }
  return out;
}

}  // namespace velsa::synth
