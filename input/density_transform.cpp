// Structure factors through the electron density and its Fourier transform.
#include "input/density_transform.hpp"

#include <algorithm>
#include <cmath>
#include <gemmi/formfact.hpp>  // for GaussianCoef, ExpSum, ExpAnisoSum
#include <gemmi/fourier.hpp>   // for transform_map_to_f_phi (pocketfft)
#include <gemmi/grid.hpp>      // for Grid, good_grid_size
#include <gemmi/unitcell.hpp>  // for UnitCell
#include <numbers>

#include "text/two_cores.hpp"

namespace velsa {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kUToB = 8.0 * kPi * kPi;  // B = 8 pi^2 U

// The three choices that set the route's accuracy and cost (docs/method.md gives the error each
// left on test models; the figures below were chosen from such trials):
// - the grid's fineness: a spacing of at most d_min / (2 x kRate). The density's transform
//   repeats every 1 / spacing in reciprocal space, and these images of the atoms (aliases) fall
//   on the reflections unless they have died away there;
constexpr double kRate = 1.25;
// - the blur: every atom is blurred to a B of at least kBlurFactor x spacing^2, so that it
//   varies slowly between grid points and its aliases are small (undoing the blur after the
//   transform multiplies the highest index's value, and its error, by at most
//   exp(kBlurFactor / (16 kRate^2)), 25 here);
constexpr double kBlurFactor = 80.0;
// - each atom is drawn out to where every one of its Gaussians has fallen below this density
//   (electrons per cubic Angstrom); the density beyond is left out.
constexpr double kCutoff = 1e-5;
// Electron scattering factors are in Angstrom, the potential's amplitudes 0.4 of the X-ray
// factors' electrons for light atoms (carbon at s = 0: 2.51 A against 6 e; International Tables
// Vol. C Tables 4.3.2.2 and 6.1.1.4): their cutoff is as much lower, so that the density left
// out is the same share of each atom's.
constexpr double kElectronCutoffShare = 0.4;

double cutoff_of(const StructureModel& model) {
  return model.electron ? kCutoff * kElectronCutoffShare : kCutoff;
}
// Points along one axis beyond which the grid is not drawn (a grid of 2^15 cubed would hold
// 3.5 x 10^13 points).
constexpr double kLargestAxis = 32768.0;

gemmi::UnitCell unit_cell(const StructureModel& model) {
  const std::array<double, 6>& c = model.cell;
  return gemmi::UnitCell(c[0], c[1], c[2], c[3], c[4], c[5]);
}

// U of an anisotropic atom (the CIF's U_ij, on axes of unit length along a*, b*, c*) in
// Cartesian axes: U_cart = M U M^T with M = orthogonalisation x diag(a*, b*, c*) (Grosse-
// Kunstleve & Adams 2002, J. Appl. Cryst. 35, 477-480).
gemmi::SMat33<double> cartesian_u(const gemmi::UnitCell& cell, const std::array<double, 6>& u) {
  const gemmi::SMat33<double> u_cif = {u[0], u[1], u[2], u[5], u[4], u[3]};  // 11 22 33 12 13 23
  gemmi::Mat33 m = cell.orth.mat;
  const double star[3] = {cell.ar, cell.br, cell.cr};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] *= star[j];
  }
  return u_cif.transformed_by<double>(m);
}

// B of an atom in Cartesian axes (isotropic atoms: B times the unit matrix).
gemmi::SMat33<double> cartesian_b(const gemmi::UnitCell& cell, const ModelAtom& atom) {
  if (!atom.u) {
    const double b = kUToB * atom.u_iso;
    return {b, b, b, 0.0, 0.0, 0.0};
  }
  return cartesian_u(cell, *atom.u).scaled(kUToB);
}

// The Gaussians of a type's scattering: f0's first N and its constant, f' added to the
// constant. The constant's density is a point blurred by the atom's B alone, the narrowest of
// the terms; every Gaussian of f0 (b > 0) is wider, so the grid and blur chosen for the
// narrowest atom hold for the X-ray form factors and the electrons' five Gaussians alike.
template <int N>
gemmi::GaussianCoef<N, 1, double> real_part(const ScatteringType& type) {
  static_assert(N <= static_cast<int>(kGaussians));
  gemmi::GaussianCoef<N, 1, double> coef;
  for (std::size_t i = 0; i < std::size_t(N); ++i) {
    coef.coefs[i] = type.a[i];
    coef.coefs[N + i] = type.b[i];
  }
  coef.coefs[2 * N] = type.c + type.f_prime;
  return coef;
}

// Whether f0 has a fifth Gaussian (electrons): X-ray form factors are drawn with four.
bool fifth_gaussian(const ScatteringType& type) { return type.a[4] != 0.0; }

// The radius within which an atom is drawn: where each of its Gaussians (amplitude a, width
// b + B with B the largest eigenvalue of the atom's blurred B) has fallen below `cutoff`.
double drawing_radius(const ScatteringType& type, double occupancy, double b_largest,
                      bool imaginary, double cutoff) {
  double radius2 = 0.0;
  auto term = [&](double a, double b) {
    const double width = b + b_largest;
    const double peak = std::fabs(occupancy * a) * std::pow(4.0 * kPi / width, 1.5);
    if (peak > cutoff)
      radius2 = std::max(radius2, width * std::log(peak / cutoff) / (4 * kPi * kPi));
  };
  if (imaginary) {
    term(type.f_double_prime, 0.0);
  } else {
    for (std::size_t i = 0; i < kGaussians; ++i) term(type.a[i], type.b[i]);
    term(type.c + type.f_prime, 0.0);
  }
  return std::sqrt(radius2);
}

double largest_eigenvalue(const gemmi::SMat33<double>& b) {
  const std::array<double, 3> e = b.calculate_eigenvalues();
  return std::max({e[0], e[1], e[2]});
}

double smallest_eigenvalue(const gemmi::SMat33<double>& b) {
  const std::array<double, 3> e = b.calculate_eigenvalues();
  return std::min({e[0], e[1], e[2]});
}

// Calls visit(point, delta) for every grid point within `radius` of `where` (periodic: an
// atom near a face draws across it), delta the point's Cartesian offset from the atom. The box
// loop of gemmi's Grid::use_points_in_box, each row cut to the sphere before it is walked.
template <class Visit>
void for_points_within(gemmi::Grid<float>& grid, const gemmi::Fractional& where, double radius,
                       Visit&& visit) {
  const int nu = grid.nu, nv = grid.nv, nw = grid.nw;
  const int du = std::min(static_cast<int>(std::ceil(radius / grid.spacing[0])), nu - 1);
  const int dv = std::min(static_cast<int>(std::ceil(radius / grid.spacing[1])), nv - 1);
  const int dw = std::min(static_cast<int>(std::ceil(radius / grid.spacing[2])), nw - 1);
  const int u0 = static_cast<int>(std::lround(where.x * nu));
  const int v0 = static_cast<int>(std::lround(where.y * nv));
  const int w0 = static_cast<int>(std::lround(where.z * nw));
  const gemmi::Position step_u(grid.unit_cell.orth.mat.column_copy(0) * (1.0 / nu));
  const double step2 = step_u.length_sq();
  const double radius2 = radius * radius;
  for (int w = w0 - dw; w <= w0 + dw; ++w) {
    const int w_cell = ((w % nw) + nw) % nw;
    for (int v = v0 - dv; v <= v0 + dv; ++v) {
      const int v_cell = ((v % nv) + nv) % nv;
      // delta(u) = start - u step_u: |delta|^2 < radius^2 for u between the roots.
      const gemmi::Position start = grid.unit_cell.orthogonalize_difference(
          where - gemmi::Fractional(0.0, double(v) / nv, double(w) / nw));
      const double along = start.dot(step_u) / step2;  // u of the row's nearest point
      const double across2 = start.length_sq() - along * along * step2;
      if (across2 >= radius2) continue;
      const double half = std::sqrt((radius2 - across2) / step2);
      const int u_first = std::max(u0 - du, static_cast<int>(std::ceil(along - half)));
      const int u_last = std::min(u0 + du, static_cast<int>(std::floor(along + half)));
      float* row = &grid.data[grid.index_q(0, v_cell, w_cell)];
      int u_cell = ((u_first % nu) + nu) % nu;
      for (int u = u_first; u <= u_last; ++u) {
        const gemmi::Position delta = start - step_u * double(u);
        visit(row[u_cell], delta);
        if (++u_cell == nu) u_cell = 0;
      }
    }
  }
}

// Adds one atom's density to the grid: `coef` the Gaussians of its scattering, `b` its blurred
// B in Cartesian axes.
template <class Coef>
void draw_atom(gemmi::Grid<float>& grid, const gemmi::Fractional& where, double occupancy,
               const Coef& coef, const gemmi::SMat33<double>& b, bool isotropic, double radius) {
  if (!(radius > 0.0)) return;
  const double radius2 = radius * radius;
  if (isotropic) {
    const auto density = coef.precalculate_density_iso(b.u11);
    for_points_within(grid, where, radius, [&](float& point, const gemmi::Position& delta) {
      const double r2 = delta.length_sq();
      if (r2 < radius2) point += static_cast<float>(occupancy * density.calculate(r2));
    });
  } else {
    const auto density = coef.precalculate_density_aniso_b(b);
    for_points_within(grid, where, radius, [&](float& point, const gemmi::Position& delta) {
      if (delta.length_sq() < radius2) {
        point += static_cast<float>(occupancy * density.calculate(delta));
      }
    });
  }
}

}  // namespace

std::optional<DensityGrid> density_grid(const StructureModel& model,
                                        const std::array<int, 3>& largest_index,
                                        double largest_stol2, std::string* why_not) {
  auto refuse = [&](const std::string& why) -> std::optional<DensityGrid> {
    if (why_not != nullptr) *why_not = why;
    return std::nullopt;
  };
  if (!(largest_stol2 > 0.0) || !std::isfinite(largest_stol2)) {
    return refuse("no reflection beyond 0 0 0");
  }
  const gemmi::UnitCell cell = unit_cell(model);
  if (!(cell.volume > 0.0) || !std::isfinite(cell.volume)) return refuse("the cell has no volume");
  const double d_min = 0.5 / std::sqrt(largest_stol2);
  const double wanted = d_min / (2.0 * kRate);
  const double star[3] = {cell.ar, cell.br, cell.cr};
  std::array<double, 3> limit{};
  for (std::size_t i = 0; i < 3; ++i) {
    limit[i] = std::max(1.0 / (star[i] * wanted), 2.0 * largest_index[i] + 1.0);
  }
  for (double points : limit) {
    if (!(points <= kLargestAxis)) return refuse("the grid would be too large");
  }
  DensityGrid grid;
  grid.size = gemmi::good_grid_size(limit, true, nullptr);
  double spacing = 0.0;
  for (std::size_t i = 0; i < 3; ++i) spacing = std::max(spacing, 1.0 / (grid.size[i] * star[i]));

  double b_smallest = HUGE_VAL;
  for (const ModelAtom& atom : model.atoms) {
    bool finite = std::isfinite(atom.occupancy) && std::isfinite(atom.u_iso);
    for (double x : atom.xyz) finite = finite && std::isfinite(x);
    if (atom.u) {
      for (double u : *atom.u) finite = finite && std::isfinite(u);
    }
    if (!finite) return refuse("a number of " + atom.name + " is not finite");
    const double b = smallest_eigenvalue(cartesian_b(cell, atom));
    if (!(b > 0.0)) {
      return refuse("the displacement of " + atom.name + " is not positive definite");
    }
    b_smallest = std::min(b_smallest, b);
  }
  grid.blur = std::max(0.0, kBlurFactor * spacing * spacing - b_smallest);
  const double point_volume = cell.volume / grid.cell_points();
  for (const ModelAtom& atom : model.atoms) {
    const ScatteringType& type = model.types[atom.type];
    const double b_largest = largest_eigenvalue(cartesian_b(cell, atom)) + grid.blur;
    double radius = drawing_radius(type, atom.occupancy, b_largest, false, cutoff_of(model));
    radius =
        std::max(radius, drawing_radius(type, atom.occupancy, b_largest, true, cutoff_of(model)));
    grid.points_drawn += 4.0 / 3.0 * kPi * radius * radius * radius / point_volume;
  }
  return grid;
}

AtomsTransform::AtomsTransform(const StructureModel& model, const DensityGrid& plan,
                               Progress* progress, double share)
    : blur_(plan.blur) {
  const gemmi::UnitCell cell = unit_cell(model);
  bool anomalous = false;
  for (const ModelAtom& atom : model.atoms) {
    anomalous = anomalous || model.types[atom.type].f_double_prime != 0.0;
  }
  // Two parts of the atoms, each drawn on a grid of its own by one core, then added.
  constexpr std::size_t kParts = 2;
  std::array<gemmi::Grid<float>, kParts> a_grids, b_grids;
  const std::size_t atoms = model.atoms.size();
  const double drawing_share = 0.8 * share;  // of the progress; the transforms take the rest
  for_each_on_two_cores(kParts, [&](std::size_t part) {
    gemmi::Grid<float>& a_grid = a_grids[part];
    gemmi::Grid<float>& b_grid = b_grids[part];
    for (gemmi::Grid<float>* grid : {&a_grid, &b_grid}) {
      if (grid == &b_grid && !anomalous) continue;
      grid->unit_cell = cell;
      grid->spacegroup = nullptr;
      grid->set_size_without_checking(plan.size[0], plan.size[1], plan.size[2]);
      grid->fill(0.0f);
    }
    const std::size_t first = atoms * part / kParts, end = atoms * (part + 1) / kParts;
    constexpr std::size_t kReport = 256;  // atoms between reports of progress
    for (std::size_t n = first; n < end; ++n) {
      const ModelAtom& atom = model.atoms[n];
      const ScatteringType& type = model.types[atom.type];
      // Within the cell: the drawing's indices stay small whatever the coordinates.
      const gemmi::Fractional where(atom.xyz[0] - std::floor(atom.xyz[0]),
                                    atom.xyz[1] - std::floor(atom.xyz[1]),
                                    atom.xyz[2] - std::floor(atom.xyz[2]));
      const gemmi::SMat33<double> b = cartesian_b(cell, atom).added_kI(plan.blur);
      const double b_largest = largest_eigenvalue(b);
      const bool isotropic = !atom.u;
      const double radius =
          drawing_radius(type, atom.occupancy, b_largest, false, cutoff_of(model));
      if (fifth_gaussian(type)) {
        draw_atom(a_grid, where, atom.occupancy, real_part<5>(type), b, isotropic, radius);
      } else {
        draw_atom(a_grid, where, atom.occupancy, real_part<4>(type), b, isotropic, radius);
      }
      if (anomalous && type.f_double_prime != 0.0) {
        gemmi::GaussianCoef<0, 1, double> point;  // a constant: the Gaussian of B alone
        point.set_coefs({type.f_double_prime});
        draw_atom(b_grid, where, atom.occupancy, point, b, isotropic,
                  drawing_radius(type, atom.occupancy, b_largest, true, cutoff_of(model)));
      }
      if (progress != nullptr && (n - first + 1) % kReport == 0) {
        progress->add(drawing_share * kReport / double(atoms));
      }
    }
    if (progress != nullptr)
      progress->add(drawing_share * ((end - first) % kReport) / double(atoms));
  });
  for (std::size_t part = 1; part < kParts; ++part) {
    for (std::size_t i = 0; i < a_grids[0].data.size(); ++i)
      a_grids[0].data[i] += a_grids[part].data[i];
    a_grids[part].data = {};
    if (anomalous) {
      for (std::size_t i = 0; i < b_grids[0].data.size(); ++i)
        b_grids[0].data[i] += b_grids[part].data[i];
      b_grids[part].data = {};
    }
  }
  nu_ = plan.size[0];
  nv_ = plan.size[1];
  nw_ = plan.size[2];
  const double transform_share = (share - drawing_share) / (anomalous ? 2.0 : 1.0);
  a_ = std::move(gemmi::transform_map_to_f_phi(a_grids[0], true).data);
  a_grids[0].data = {};
  if (progress != nullptr) progress->add(transform_share);
  if (anomalous) {
    b_ = std::move(gemmi::transform_map_to_f_phi(b_grids[0], true).data);
    if (progress != nullptr) progress->add(transform_share);
  }
}

std::complex<double> AtomsTransform::value(const std::vector<std::complex<float>>& data,
                                           const std::array<int, 3>& k) const {
  // The transform holds l >= 0; F(-h) is the complex conjugate of F(h), the density being real.
  const bool opposite = k[2] < 0;
  const int sign = opposite ? -1 : 1;
  const int u = (sign * k[0] % nu_ + nu_) % nu_;
  const int v = (sign * k[1] % nv_ + nv_) % nv_;
  const int w = sign * k[2];
  const std::complex<float> f =
      data[std::size_t(u) +
           std::size_t(nu_) * (std::size_t(v) + std::size_t(nv_) * std::size_t(w))];
  const std::complex<double> value(f.real(), f.imag());
  return opposite ? std::conj(value) : value;
}

AtomsTransform::Value AtomsTransform::at(const std::array<int, 3>& k, double stol2) const {
  const double unblur = std::exp(blur_ * stol2);  // exp(+B s^2) undoes the blur's exp(-B s^2)
  Value result;
  result.a = unblur * value(a_, k);
  if (!b_.empty()) result.b = unblur * value(b_, k);
  return result;
}

}  // namespace velsa
