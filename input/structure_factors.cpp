// Computing structure factors.
#include "input/structure_factors.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <gemmi/symmetry.hpp>  // for parse_triplet, split_centering_vectors
#include <map>
#include <numbers>
#include <optional>

#include "text/two_cores.hpp"
#include "laws/matrix33.hpp"
#include "laws/unit_cell.hpp"  // for reciprocal_metric
#include "input/density_transform.hpp"
#include "input/scattering.hpp"
#include "text/errors.hpp"
#include "text/progress.hpp"

namespace velsa {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kTwoPiSquared = 2.0 * std::numbers::pi * std::numbers::pi;
constexpr std::size_t kBlock = 256;  // reflections a core takes at a time

// An operation x' = R x + t of the space group.
struct Operation {
  IndexOp rotation;                   // row by row
  std::array<double, 3> translation;  // in turns
};

// The operations that matter for |F|: the space group without its centring (whose factor
// sum_c exp(2 pi i h t_c) multiplies F), and without the inversion when it sits at the origin
// (an operation and its inverted one then add up to twice the real part).
struct Symmetry {
  std::vector<Operation> operations;
  std::vector<std::array<double, 3>> centring;
  bool pairs_by_inversion = false;
};

Symmetry symmetry_of(const std::vector<std::string>& triplets) {
  std::vector<gemmi::Op> all;
  for (const std::string& triplet : triplets) all.push_back(gemmi::parse_triplet(triplet));
  gemmi::GroupOps group = gemmi::split_centering_vectors(all);
  Symmetry symmetry;
  for (const gemmi::Op::Tran& t : group.cen_ops) {
    symmetry.centring.push_back({double(t[0]) / gemmi::Op::DEN, double(t[1]) / gemmi::Op::DEN,
                                 double(t[2]) / gemmi::Op::DEN});
  }
  // The inversion at the origin (up to a centring vector): then keep one of each pair.
  const gemmi::Op::Rot minus = {
      {{-gemmi::Op::DEN, 0, 0}, {0, -gemmi::Op::DEN, 0}, {0, 0, -gemmi::Op::DEN}}};
  const gemmi::Op* inversion = group.find_by_rotation(minus);
  auto is_centring = [&](const gemmi::Op::Tran& t) {
    for (const gemmi::Op::Tran& c : group.cen_ops) {
      bool same = true;
      for (int i = 0; i < 3; ++i) same = same && (t[i] - c[i]) % gemmi::Op::DEN == 0;
      if (same) return true;
    }
    return false;
  };
  symmetry.pairs_by_inversion = inversion != nullptr && is_centring(inversion->tran);
  std::vector<gemmi::Op::Rot> kept;
  for (const gemmi::Op& op : group.sym_ops) {
    if (symmetry.pairs_by_inversion) {
      gemmi::Op::Rot negated = op.rot;
      for (auto& row : negated) {
        for (int& e : row) e = -e;
      }
      if (std::find(kept.begin(), kept.end(), negated) != kept.end()) continue;
      kept.push_back(op.rot);
    }
    Operation operation{};
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        operation.rotation[3 * i + j] = op.rot[i][j] / gemmi::Op::DEN;
      }
      operation.translation[i] = static_cast<double>(op.tran[i]) / gemmi::Op::DEN;
    }
    symmetry.operations.push_back(operation);
  }
  return symmetry;
}

// The bits of one type read as another of the same size (std::bit_cast, which not every
// standard library this is built with has yet).
template <class To, class From>
inline To bits_as(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  return __builtin_bit_cast(To, from);
}

// c0 + x (c1 + x (c2 + ...)), by Horner's rule, written out when compiled.
template <typename... Rest>
constexpr double polynomial(double x, double c0, Rest... rest) {
  if constexpr (sizeof...(rest) == 0) {
    return c0;
  } else {
    return c0 + x * polynomial(x, rest...);
  }
}

// cos(2 pi t) and sin(2 pi t) of an angle in turns, to about 1e-15: t to the nearest quarter
// turn, the rest (at most pi/4) by its Taylor series, turned back by the quarters. Plain
// arithmetic, so that a loop over the atoms runs in vector lanes.
struct CosSin {
  double cos, sin;
};

inline CosSin cos_sin_turns(double t) {
  // 4t to the nearest integer by the 1.5 * 2^52 shift (no call, no branch; |t| is far below
  // 2^50): the shifted number's last mantissa bits are that integer's, modulo 4 the quarter turns.
  constexpr double kShift = 6755399441055744.0;
  const double shifted = 4.0 * t + kShift;
  const double quarters = shifted - kShift;
  const std::uint64_t q = bits_as<std::uint64_t>(shifted);
  const double r = (t - 0.25 * quarters) * kTwoPi;
  const double r2 = r * r;
  const double cr = polynomial(r2, 1.0, -1.0 / 2, 1.0 / 24, -1.0 / 720, 1.0 / 40320, -1.0 / 3628800,
                               1.0 / 479001600, -1.0 / 87178291200.0);
  const double sr = r * polynomial(r2, 1.0, -1.0 / 6, 1.0 / 120, -1.0 / 5040, 1.0 / 362880,
                                   -1.0 / 39916800, 1.0 / 6227020800.0, -1.0 / 1307674368000.0);
  // Turned by q quarters: an odd q swaps cosine and sine; the cosine's sign flips for q = 1, 2,
  // the sine's for q = 2, 3. In bits, which run in vector lanes where integers would not.
  const std::uint64_t odd = 0 - (q & 1);
  const std::uint64_t cos_bits = bits_as<std::uint64_t>(cr), sin_bits = bits_as<std::uint64_t>(sr);
  const std::uint64_t sign_c = (((q + 1) >> 1) & 1) << 63, sign_s = ((q >> 1) & 1) << 63;
  return {bits_as<double>(((cos_bits & ~odd) | (sin_bits & odd)) ^ sign_c),
          bits_as<double>(((sin_bits & ~odd) | (cos_bits & odd)) ^ sign_s)};
}

// exp(x) for x <= 0, as Debye-Waller factors need it, in plain arithmetic (a loop over the atoms
// runs in vector lanes): (exp(x / 4096))^4096, the small argument's exponential by its Taylor
// series, then twelve squarings; relative error below 1e-12. Below -80 (a factor of 1e-35) x
// is taken as -80.
inline double exp_of_negative(double x) {
  const double clamped = 0.5 * (x - 80.0 + std::fabs(x + 80.0));  // max(x, -80) without a branch
  const double y = clamped * (1.0 / 4096.0);
  double e = polynomial(y, 1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720);
  e *= e, e *= e, e *= e, e *= e, e *= e, e *= e;  // written out: a loop here would stop the
  e *= e, e *= e, e *= e, e *= e, e *= e, e *= e;  // atoms' loop from running in vector lanes
  return e;
}

// The atoms in columns, so that a loop over them runs in vector lanes: coordinates, Uiso (0 for
// an anisotropic atom) and U* (U_ij a*_i a*_j, the six of the symmetric matrix; 0 for an
// isotropic atom).
struct AtomColumns {
  std::vector<double> x, y, z, u_iso;
  std::array<std::vector<double>, 6> u_star;  // 11, 22, 33, 12, 13, 23
};

// For one image k = hR of a reflection and its phase shift h t: every atom's displacement
// factor exp(-8 pi^2 Uiso s^2) exp(-2 pi^2 k U* k) (one of them 1) and cos, sin of
// 2 pi (k x + h t). The outputs are declared unaliased, which lets the loop run in vector lanes.
void image_terms(const AtomColumns& atoms, const std::array<double, 3>& k, double shift,
                 double stol2, double* __restrict factor, double* __restrict cosines,
                 double* __restrict sines) {
  const double kk[6] = {k[0] * k[0],       k[1] * k[1],       k[2] * k[2],
                        2.0 * k[0] * k[1], 2.0 * k[0] * k[2], 2.0 * k[1] * k[2]};
  const double* u11 = atoms.u_star[0].data();
  const double* u22 = atoms.u_star[1].data();
  const double* u33 = atoms.u_star[2].data();
  const double* u12 = atoms.u_star[3].data();
  const double* u13 = atoms.u_star[4].data();
  const double* u23 = atoms.u_star[5].data();
  const double* u_iso = atoms.u_iso.data();
  const double* x = atoms.x.data();
  const double* y = atoms.y.data();
  const double* z = atoms.z.data();
  const std::size_t count = atoms.x.size();
  for (std::size_t n = 0; n < count; ++n) {
    const double quadratic_form = u11[n] * kk[0] + u22[n] * kk[1] + u33[n] * kk[2] +
                                  u12[n] * kk[3] + u13[n] * kk[4] + u23[n] * kk[5];
    factor[n] =
        exp_of_negative(-kTwoPiSquared * quadratic_form - 4.0 * kTwoPiSquared * u_iso[n] * stol2);
    const CosSin phase = cos_sin_turns(k[0] * x[n] + k[1] * y[n] + k[2] * z[n] + shift);
    cosines[n] = phase.cos;
    sines[n] = phase.sin;
  }
}

}  // namespace

double sin_theta_over_lambda_squared(const RealMatrix& recip_metric, const std::array<int, 3>& h) {
  const std::array<double, 3> v = {double(h[0]), double(h[1]), double(h[2])};
  return form(recip_metric, v, v) / 4.0;
}

double sin_theta_over_lambda_squared(const std::array<double, 6>& cell,
                                     const std::array<int, 3>& h) {
  return sin_theta_over_lambda_squared(reciprocal_metric(cell), h);
}

namespace {

// The model's atoms in columns, U* from U.
AtomColumns atom_columns(const StructureModel& model, const RealMatrix& metric) {
  const std::size_t atoms = model.atoms.size();
  AtomColumns columns;
  for (std::vector<double>* column : {&columns.x, &columns.y, &columns.z, &columns.u_iso}) {
    column->assign(atoms, 0.0);
  }
  for (std::vector<double>& u : columns.u_star) u.assign(atoms, 0.0);
  const double reciprocal[3] = {std::sqrt(metric[0]), std::sqrt(metric[4]), std::sqrt(metric[8])};
  for (std::size_t n = 0; n < atoms; ++n) {
    const ModelAtom& atom = model.atoms[n];
    columns.x[n] = atom.xyz[0];
    columns.y[n] = atom.xyz[1];
    columns.z[n] = atom.xyz[2];
    if (!atom.u) {
      columns.u_iso[n] = atom.u_iso;
      continue;
    }
    const std::array<double, 6>& u = *atom.u;  // U11 U22 U33 U23 U13 U12
    columns.u_star[0][n] = u[0] * reciprocal[0] * reciprocal[0];
    columns.u_star[1][n] = u[1] * reciprocal[1] * reciprocal[1];
    columns.u_star[2][n] = u[2] * reciprocal[2] * reciprocal[2];
    columns.u_star[3][n] = u[5] * reciprocal[0] * reciprocal[1];
    columns.u_star[4][n] = u[4] * reciprocal[0] * reciprocal[2];
    columns.u_star[5][n] = u[3] * reciprocal[1] * reciprocal[2];
  }
  return columns;
}

// h R of a reflection under an operation: the index of the image whose atoms' sum it takes.
std::array<int, 3> image_index(const std::array<int, 3>& h, const IndexOp& r) {
  std::array<int, 3> k{};
  for (std::size_t j = 0; j < 3; ++j) k[j] = h[0] * r[j] + h[1] * r[3 + j] + h[2] * r[6 + j];
  return k;
}

// The sums over the operations that were kept (symmetry.operations) of the atoms' A and B
// (A with f0 + f', B with f"): F from them.
struct ImageSums {
  std::complex<double> a, b;
};

// |F|^2 from the sums over the kept operations: the pairs by inversion (twice the real part),
// the centring's factor, the solvent mask's contribution `mask` added, Friedel mates averaged,
// and the extinction correction.
double finished_f_squared(const StructureModel& model, const Symmetry& symmetry,
                          const std::array<double, 3>& h, double stol2, ImageSums sums,
                          std::complex<double> mask) {
  const double images = symmetry.pairs_by_inversion ? 2.0 : 1.0;
  std::complex<double> a_sum(sums.a.real(), symmetry.pairs_by_inversion ? 0.0 : sums.a.imag());
  std::complex<double> b_sum(sums.b.real(), symmetry.pairs_by_inversion ? 0.0 : sums.b.imag());
  a_sum *= images;
  b_sum *= images;
  // The centring: sum_c exp(2 pi i h t_c) multiplies F.
  std::complex<double> centring = 0.0;
  for (const std::array<double, 3>& t : symmetry.centring) {
    const CosSin phase = cos_sin_turns(h[0] * t[0] + h[1] * t[1] + h[2] * t[2]);
    centring += std::complex<double>(phase.cos, phase.sin);
  }
  // The mask's density is real: its F joins A, the transform of f0 + f'.
  double f2 = mask == 0.0 ? (std::norm(a_sum) + std::norm(b_sum)) * std::norm(centring)
                          : std::norm(a_sum * centring + mask) + std::norm(b_sum * centring);
  if (model.extinction > 0.0) {
    const double lambda = model.wavelength;
    const double sin_theta = std::min(lambda * std::sqrt(stol2), 1.0);
    const double sin_two_theta = 2.0 * sin_theta * std::sqrt(1.0 - sin_theta * sin_theta);
    if (sin_two_theta > 0.0) {
      f2 /=
          std::sqrt(1.0 + 0.001 * model.extinction * f2 * lambda * lambda * lambda / sin_two_theta);
    }
  }
  return f2;
}

// Seconds a unit of work takes on this machine, both cores at work (measured with
// bench/model_bench.cpp; docs/performance.md): an atom's term of the direct sum for one image of
// one reflection; a grid point within an atom's radius; a grid point of the Fourier transform
// (times log2 of the points); one image of one reflection looked up in the transform.
constexpr double kSecondsPerTerm = 1.1e-8;
constexpr double kSecondsPerDrawnPoint = 3e-8;
constexpr double kSecondsPerTransformPoint = 4e-9;
constexpr double kSecondsPerLookup = 5e-8;

// The largest index component along each axis among every image h R, and the largest
// (sin theta / lambda)^2.
void index_range(const Symmetry& symmetry, const std::vector<std::array<int, 3>>& hkl,
                 const RealMatrix& metric, std::array<int, 3>& largest, double& largest_stol2) {
  largest = {0, 0, 0};
  largest_stol2 = 0.0;
  for (const std::array<int, 3>& h : hkl) {
    for (const Operation& op : symmetry.operations) {
      const std::array<int, 3> k = image_index(h, op.rotation);
      for (std::size_t i = 0; i < 3; ++i) largest[i] = std::max(largest[i], std::abs(k[i]));
    }
    const std::array<double, 3> v = {double(h[0]), double(h[1]), double(h[2])};
    largest_stol2 = std::max(largest_stol2, form(metric, v, v) / 4.0);
  }
}

std::string about(double seconds) {
  if (seconds < 120.0) return std::to_string(static_cast<long>(std::ceil(seconds))) + " s";
  if (seconds < 7200.0)
    return std::to_string(static_cast<long>(std::ceil(seconds / 60.0))) + " min";
  return std::to_string(static_cast<long>(std::ceil(seconds / 3600.0))) + " h";
}

}  // namespace

MaskContribution solvent_mask_at(const StructureModel& model,
                                 const std::vector<std::array<int, 3>>& hkl) {
  MaskContribution contribution;
  if (!model.solvent_mask) return contribution;
  const SolventMask& mask = *model.solvent_mask;
  std::map<std::array<int, 3>, std::complex<double>> rows;
  for (std::size_t i = 0; i < mask.hkl.size(); ++i) rows.emplace(mask.hkl[i], mask.f[i]);
  // Every operation of the group but the centring's, whose translations change the phase of no
  // reflection that is present.
  std::vector<gemmi::Op> all;
  for (const std::string& triplet : model.symmetry) all.push_back(gemmi::parse_triplet(triplet));
  const gemmi::GroupOps group = gemmi::split_centering_vectors(all);
  contribution.f.assign(hkl.size(), {});
  for (std::size_t r = 0; r < hkl.size(); ++r) {
    const std::array<int, 3>& h = hkl[r];
    bool found = false;
    for (const gemmi::Op& op : group.sym_ops) {
      std::array<int, 3> k{}, minus_k{};
      for (std::size_t j = 0; j < 3; ++j) {
        k[j] = (h[0] * op.rot[0][j] + h[1] * op.rot[1][j] + h[2] * op.rot[2][j]) / gemmi::Op::DEN;
        minus_k[j] = -k[j];
      }
      std::complex<double> f;
      if (const auto row = rows.find(k); row != rows.end()) {
        f = row->second;
      } else if (const auto mate = rows.find(minus_k); mate != rows.end()) {
        f = std::conj(mate->second);  // F(-k) = F(k)*
      } else {
        continue;
      }
      // F(h) = F(hR) exp(2 pi i h.t)
      const double turns =
          double(h[0] * op.tran[0] + h[1] * op.tran[1] + h[2] * op.tran[2]) / gemmi::Op::DEN;
      const CosSin phase = cos_sin_turns(turns);
      contribution.f[r] = model.mask_scale * f * std::complex<double>(phase.cos, phase.sin);
      found = true;
      break;
    }
    ++(found ? contribution.given : contribution.missing);
  }
  return contribution;
}

FcPlan plan_structure_factors(const StructureModel& model,
                              const std::vector<std::array<int, 3>>& hkl, FcRoute route) {
  const Symmetry symmetry = symmetry_of(model.symmetry);
  const double work =
      double(model.atoms.size()) * double(hkl.size()) * double(symmetry.operations.size());
  FcPlan plan;
  plan.route = FcRoute::direct;
  plan.seconds = work * kSecondsPerTerm;
  if (route == FcRoute::direct || (route == FcRoute::automatic && work < kDensityRouteWork)) {
    return plan;
  }
  std::array<int, 3> largest{};
  double largest_stol2 = 0.0;
  index_range(symmetry, hkl, reciprocal_metric(model.cell), largest, largest_stol2);
  const std::optional<DensityGrid> grid =
      density_grid(model, largest, largest_stol2, &plan.density_refused);
  if (!grid) return plan;
  bool anomalous = false;
  for (const ModelAtom& atom : model.atoms) {
    anomalous = anomalous || model.types[atom.type].f_double_prime != 0.0;
  }
  const double grids = anomalous ? 2.0 : 1.0;
  const double points = grid->cell_points();
  const double seconds =
      grid->points_drawn * kSecondsPerDrawnPoint +
      grids * points * std::log2(points) * kSecondsPerTransformPoint +
      double(hkl.size()) * double(symmetry.operations.size()) * grids * kSecondsPerLookup;
  if (route == FcRoute::automatic && seconds >= plan.seconds) return plan;
  plan.route = FcRoute::density;
  plan.seconds = seconds;
  plan.grid = *grid;
  // Two grids of 4-byte reals for each density drawn, then the transform's half of complex ones.
  plan.memory = grids * points * (2 * sizeof(float) + sizeof(std::complex<float>) / 2.0 + 8.0);
  return plan;
}

std::vector<double> structure_factors_squared(const StructureModel& model,
                                              const std::vector<std::array<int, 3>>& hkl,
                                              const FcSettings& settings) {
  const FcPlan plan = plan_structure_factors(model, hkl, settings.route);
  if (plan.seconds > kLongestRun || plan.memory > kLargestMemory) {
    throw RunStop(
        model.source + ": Fc2 of " + std::to_string(model.atoms.size()) + " atoms for " +
        std::to_string(hkl.size()) + " reflections would take about " + about(plan.seconds) +
        (plan.memory > kLargestMemory
             ? " and " + std::to_string(static_cast<long>(plan.memory / 1e9)) + " GB of memory"
             : std::string()) +
        " here (" +
        (plan.route == FcRoute::density
             ? std::string("through the density")
             : "summed atom by atom" +
                   (plan.density_refused.empty() ? std::string() : ": " + plan.density_refused)) +
        "); VELSA stops rather than run that long: give it the refinement's "
        "reflection list (.fcf)");
  }
  const Symmetry symmetry = symmetry_of(model.symmetry);
  const RealMatrix metric = reciprocal_metric(model.cell);
  Progress progress(settings.messages, "computing Fc2", 1.0);
  std::optional<AtomsTransform> transform;
  double summing_share = 1.0;  // of the progress
  if (plan.route == FcRoute::density) {
    summing_share = 0.1;
    transform.emplace(model, plan.grid, &progress, 1.0 - summing_share);
  }
  const AtomColumns columns = transform ? AtomColumns{} : atom_columns(model, metric);
  const MaskContribution mask = solvent_mask_at(model, hkl);
  auto mask_of = [&](std::size_t r) { return mask.f.empty() ? std::complex<double>() : mask.f[r]; };
  const std::size_t atoms = model.atoms.size();

  std::vector<double> squared(hkl.size());
  const std::size_t blocks = (hkl.size() + kBlock - 1) / kBlock;
  for_each_on_two_cores(blocks, [&](std::size_t block) {
    const std::size_t first = block * kBlock, end = std::min(hkl.size(), first + kBlock);
    if (transform) {
      for (std::size_t r = first; r < end; ++r) {
        const std::array<double, 3> h = {double(hkl[r][0]), double(hkl[r][1]), double(hkl[r][2])};
        const double stol2 = form(metric, h, h) / 4.0;
        ImageSums sums;
        for (const Operation& op : symmetry.operations) {
          const AtomsTransform::Value value =
              transform->at(image_index(hkl[r], op.rotation), stol2);
          const CosSin phase = cos_sin_turns(h[0] * op.translation[0] + h[1] * op.translation[1] +
                                             h[2] * op.translation[2]);
          const std::complex<double> shift(phase.cos, phase.sin);
          sums.a += value.a * shift;
          sums.b += value.b * shift;
        }
        squared[r] = finished_f_squared(model, symmetry, h, stol2, sums, mask_of(r));
      }
      progress.add(summing_share * double(end - first) / double(hkl.size()));
      return;
    }
    std::vector<double> f0(model.types.size()), weight_a(atoms), weight_b(atoms);
    std::vector<double> factor(atoms), cosines(atoms), sines(atoms);
    for (std::size_t r = first; r < end; ++r) {
      const std::array<double, 3> h = {double(hkl[r][0]), double(hkl[r][1]), double(hkl[r][2])};
      const double stol2 = form(metric, h, h) / 4.0;
      for (std::size_t t = 0; t < model.types.size(); ++t) {
        f0[t] = form_factor(model.types[t], stol2);
      }
      for (std::size_t n = 0; n < atoms; ++n) {
        const ModelAtom& atom = model.atoms[n];
        const ScatteringType& type = model.types[atom.type];
        weight_a[n] = atom.occupancy * (f0[atom.type] + type.f_prime);
        weight_b[n] = atom.occupancy * type.f_double_prime;
      }
      // sum over the operations of sum over the atoms of w T exp(2 pi i (h R x + h t))
      double a_re = 0.0, a_im = 0.0, b_re = 0.0, b_im = 0.0;
      for (const Operation& op : symmetry.operations) {
        std::array<double, 3> k{};
        for (std::size_t j = 0; j < 3; ++j) {
          k[j] = h[0] * op.rotation[j] + h[1] * op.rotation[3 + j] + h[2] * op.rotation[6 + j];
        }
        const double shift =
            h[0] * op.translation[0] + h[1] * op.translation[1] + h[2] * op.translation[2];
        image_terms(columns, k, shift, stol2, factor.data(), cosines.data(), sines.data());
        for (std::size_t n = 0; n < atoms; ++n) {
          a_re += weight_a[n] * factor[n] * cosines[n];
          a_im += weight_a[n] * factor[n] * sines[n];
          b_re += weight_b[n] * factor[n] * cosines[n];
          b_im += weight_b[n] * factor[n] * sines[n];
        }
      }
      squared[r] =
          finished_f_squared(model, symmetry, h, stol2, {{a_re, a_im}, {b_re, b_im}}, mask_of(r));
    }
    progress.add(double(end - first) / double(hkl.size()));
  });
  return squared;
}

}  // namespace velsa
