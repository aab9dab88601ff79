// Computing structure factors.
#include "model/structure_factors.hpp"

#include <cmath>
#include <complex>
#include <gemmi/symmetry.hpp>  // for parse_triplet
#include <numbers>

#include "fit/two_cores.hpp"
#include "laws/matrix33.hpp"
#include "model/scattering.hpp"

namespace velsa {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kTwoPiSquared = 2.0 * std::numbers::pi * std::numbers::pi;
// The last block may hold fewer.
constexpr std::size_t kBlock = 256;  // reflections a core takes at a time

// An operation x' = R x + t of the space group.
struct Operation {
  IndexOp rotation;  // row by row
  std::array<double, 3> translation;
};

std::vector<Operation> operations_of(const std::vector<std::string>& symmetry) {
  std::vector<Operation> out;
  for (const std::string& triplet : symmetry) {
    const gemmi::Op op = gemmi::parse_triplet(triplet);
    Operation operation{};
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        // Whole-number division: it is exact only while the rotation's entries are multiples of
        // DEN, as they are for operations on lattice axes; a fractional entry would be cut towards
        // zero.
        operation.rotation[3 * i + j] = op.rot[i][j] / gemmi::Op::DEN;
      }
      // The cast comes before the division, or a translation of one half would become 0.
      operation.translation[i] = static_cast<double>(op.tran[i]) / gemmi::Op::DEN;
    }
    out.push_back(operation);
  }
  return out;
}

// Builds the matrix of dot products of the cell edges from lengths and angles in degrees; its
// inverse holds the dot products of the reciprocal axes.
RealMatrix reciprocal_metric(const std::array<double, 6>& cell) {
  constexpr double kRadians = std::numbers::pi / 180.0;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * kRadians), cb = std::cos(cell[4] * kRadians),
               cg = std::cos(cell[5] * kRadians);
  const RealMatrix direct = {a * a,      a * b * cg, a * c * cb, a * b * cg, b * b,
                             b * c * ca, a * c * cb, b * c * ca, c * c};
  return inverse(direct);
}

double quadratic(const RealMatrix& metric, const std::array<double, 3>& h) {
  double sum = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) sum += h[i] * metric[3 * i + j] * h[j];
  }
  return sum;
}

}  // namespace

double sin_theta_over_lambda_squared(const std::array<double, 6>& cell,
                                     const std::array<int, 3>& h) {
  // The quadratic form is 1/d^2 = (2 sin theta / lambda)^2, hence the 4: for a cubic cell of edge
  // 10, h = (2, 0, 0) gives 0.04 / 4 = 0.01.
  return quadratic(reciprocal_metric(cell), {double(h[0]), double(h[1]), double(h[2])}) / 4.0;
}

// What does not depend on the reflection (operations, metric, U*) is prepared once; each block
// then sums atoms and operations for its own reflections.
std::vector<double> structure_factors_squared(const StructureModel& model,
                                              const std::vector<std::array<int, 3>>& hkl) {
  const std::vector<Operation> operations = operations_of(model.symmetry);
  const RealMatrix metric = reciprocal_metric(model.cell);
  // U* of an atom: U_ij a*_i a*_j, row by row.
  std::vector<RealMatrix> u_star(model.atoms.size());
  for (std::size_t n = 0; n < model.atoms.size(); ++n) {
    // An isotropic atom leaves its entry unused, which keeps u_star indexed like model.atoms.
    if (!model.atoms[n].u) continue;
    const std::array<double, 6>& u = *model.atoms[n].u;  // U11 U22 U33 U23 U13 U12
    const double r[3] = {std::sqrt(metric[0]), std::sqrt(metric[4]), std::sqrt(metric[8])};
    const RealMatrix full = {u[0], u[5], u[4], u[5], u[1], u[3], u[4], u[3], u[2]};
    // e / 3 is the row and e % 3 the column: e = 5 is U23 times b* times c*.
    for (std::size_t e = 0; e < 9; ++e) u_star[n][e] = full[e] * r[e / 3] * r[e % 3];
  }
  const double lambda = model.wavelength;

  std::vector<double> squared(hkl.size());
  // Rounded up: 600 reflections make 3 blocks, none make 0.
  const std::size_t blocks = (hkl.size() + kBlock - 1) / kBlock;
  // The blocks share only data they read, and each writes its own range of `squared`, so no lock
  // is needed; the work arrays must stay inside the lambda.
  for_each_on_two_cores(blocks, [&](std::size_t block) {
    std::vector<double> f0(model.types.size());
    std::vector<std::array<double, 3>> turned(operations.size());
    std::vector<double> shift(operations.size());
    const std::size_t end = std::min(hkl.size(), (block + 1) * kBlock);
    for (std::size_t r = block * kBlock; r < end; ++r) {
      const std::array<double, 3> h = {double(hkl[r][0]), double(hkl[r][1]), double(hkl[r][2])};
      const double stol2 = quadratic(metric, h) / 4.0;
      // f0 depends on the type and the angle alone, so it is computed once per reflection rather
      // than for each atom.
      for (std::size_t t = 0; t < model.types.size(); ++t) {
        f0[t] = form_factor(model.types[t], stol2);
      }
      // h R and h t for each operation: the atom at R x + t scatters with h R at x.
      for (std::size_t o = 0; o < operations.size(); ++o) {
        const Operation& op = operations[o];
        for (std::size_t j = 0; j < 3; ++j) {
          // h multiplies from the left, so component j takes column j of the row-by-row matrix:
          // elements j, 3 + j and 6 + j.
          turned[o][j] = h[0] * op.rotation[j] + h[1] * op.rotation[3 + j] +
                         h[2] * op.rotation[6 + j];
        }
        shift[o] = h[0] * op.translation[0] + h[1] * op.translation[1] + h[2] * op.translation[2];
      }
      // Kept apart because the cross term of A and B changes sign between Friedel mates and drops
      // out of their average.
      std::complex<double> a_sum = 0.0, b_sum = 0.0;
      for (std::size_t n = 0; n < model.atoms.size(); ++n) {
        const ModelAtom& atom = model.atoms[n];
        std::complex<double> images = 0.0;
        // Every operation counts, even where two give the same position, so the occupancy of an
        // atom on a special position must already hold the site's share.
        for (std::size_t o = 0; o < operations.size(); ++o) {
          const std::array<double, 3>& k = turned[o];
          const double angle =
              kTwoPi * (k[0] * atom.xyz[0] + k[1] * atom.xyz[1] + k[2] * atom.xyz[2] + shift[o]);
          const std::complex<double> phase(std::cos(angle), std::sin(angle));
          // The anisotropic factor changes with h R and must be applied to each image.
          images += atom.u ? phase * std::exp(-kTwoPiSquared * quadratic(u_star[n], k)) : phase;
        }
        // The isotropic factor is the same for all images, as h R is as long as h, so it is
        // applied once; 4 times 2 pi^2 is the 8 pi^2 of the formula.
        if (!atom.u) images *= std::exp(-4.0 * kTwoPiSquared * atom.u_iso * stol2);
        const ScatteringType& type = model.types[atom.type];
        a_sum += atom.occupancy * (f0[atom.type] + type.f_prime) * images;
        b_sum += atom.occupancy * type.f_double_prime * images;
      }
      double f2 = std::norm(a_sum) + std::norm(b_sum);
      if (model.extinction > 0.0) {
        // The cap keeps the square root below real for a reflection that the wavelength cannot
        // reach.
        const double sin_theta = std::min(lambda * std::sqrt(stol2), 1.0);
        const double sin_two_theta = 2.0 * sin_theta * std::sqrt(1.0 - sin_theta * sin_theta);
        // Zero for h = (0, 0, 0) and at the cap: such a reflection stays uncorrected instead of
        // dividing by zero.
        if (sin_two_theta > 0.0) {
          // The power -1/4 on Fc is -1/2 on its square. With extinction 0.1, f2 10000, lambda 1
          // and sin 2 theta 0.5 the root is that of 1 + 2, and f2 falls to about 5774.
          f2 /= std::sqrt(1.0 + 0.001 * model.extinction * f2 * lambda * lambda * lambda /
                                     sin_two_theta);
        }
      }
      squared[r] = f2;
    }
  });
  return squared;
}

}  // namespace velsa
