// Fc2 through the atoms' density and its Fourier transform, against the direct sum: the
// space groups' operations (centring, inversion at and away from the origin, threefold axes),
// anisotropic and isotropic atoms, partial occupancy, f' and f", a constant scattering length
// (as neutrons see), electron scattering factors, extinction, a solvent mask; R1 of real models
// against their data; the models the route does not take; the estimate that stops a run too
// long; progress only on a terminal.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "input/cif_model.hpp"
#include "input/computed_list.hpp"
#include "input/observations.hpp"
#include "input/scattering.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"
#include "text/errors.hpp"
#include "text/messages.hpp"
#include "text/progress.hpp"

namespace velsa {
namespace {

// Uniform numbers in [0, 1) from a fixed seed (a 64-bit linear congruential generator).
struct Numbers {
  unsigned long long state = 0x9E3779B97F4A7C15ull;
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double(state >> 11) / 9007199254740992.0;
  }
};

// Thirty atoms at random sites: iron and oxygen with f' and f", a type with only a constant
// (a neutron scattering length, negative as hydrogen's), two in three anisotropic, some
// partly occupied.
StructureModel random_model(const std::array<double, 6>& cell) {
  StructureModel model;
  model.cell = cell;
  model.types.push_back(
      {"Fe", {11.77, 7.36, 3.52, 2.30}, {4.76, 0.31, 15.35, 76.88}, 1.04, 0.30, 0.85});
  model.types.push_back(
      {"O", {3.05, 2.29, 1.55, 0.87}, {13.28, 5.70, 0.32, 32.91}, 0.25, 0.01, 0.006});
  model.types.push_back({"H", {0, 0, 0, 0}, {0, 0, 0, 0}, -3.74, 0.0, 0.0});
  Numbers numbers;
  for (int n = 0; n < 30; ++n) {
    ModelAtom atom;
    atom.name = std::to_string(n + 1);
    atom.name.insert(0, 1, 'A');
    atom.type = n % 7 == 0 ? 0 : (n % 5 == 0 ? 2 : 1);
    atom.xyz = {numbers.next(), numbers.next(), numbers.next()};
    atom.occupancy = n % 4 == 0 ? 0.5 : 1.0;
    const double u = 0.008 + 0.03 * numbers.next();
    if (n % 3 == 2) {
      atom.u_iso = u;
    } else {
      atom.u = std::array<double, 6>{u,
                                     1.3 * u,
                                     0.8 * u,
                                     0.2 * u * numbers.next(),
                                     -0.2 * u * numbers.next(),
                                     0.1 * u * numbers.next()};
    }
    model.atoms.push_back(atom);
  }
  return model;
}

// Every reflection with d >= d_min (one of each Friedel pair is enough: both are averaged).
std::vector<std::array<int, 3>> reflections_to(const StructureModel& model, double d_min) {
  std::vector<std::array<int, 3>> hkl;
  const double limit = 0.25 / (d_min * d_min);
  const int most =
      static_cast<int>(std::max({model.cell[0], model.cell[1], model.cell[2]}) / d_min) + 1;
  for (int h = 0; h <= most; ++h) {
    for (int k = -most; k <= most; ++k) {
      for (int l = -most; l <= most; ++l) {
        if ((h == 0 && k < 0) || (h == 0 && k == 0 && l <= 0)) continue;
        if (sin_theta_over_lambda_squared(model.cell, {h, k, l}) <= limit) hkl.push_back({h, k, l});
      }
    }
  }
  return hkl;
}

// R = sum | |F| - |F'| | / sum |F|, over all the reflections or over the outermost tenth.
struct Agreement {
  double all = 0.0, outer = 0.0;
};
Agreement agreement(const StructureModel& model, const std::vector<std::array<int, 3>>& hkl,
                    const std::vector<double>& f2, const std::vector<double>& other) {
  std::vector<double> stol2;
  for (const std::array<int, 3>& h : hkl)
    stol2.push_back(sin_theta_over_lambda_squared(model.cell, h));
  std::vector<double> sorted = stol2;
  std::sort(sorted.begin(), sorted.end());
  const double outer_from = sorted[sorted.size() * 9 / 10];
  double difference = 0.0, sum = 0.0, outer_difference = 0.0, outer_sum = 0.0;
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    const double f = std::sqrt(f2[i]), g = std::sqrt(other[i]);
    difference += std::fabs(f - g);
    sum += f;
    if (stol2[i] >= outer_from) {
      outer_difference += std::fabs(f - g);
      outer_sum += f;
    }
  }
  return {difference / sum, outer_difference / outer_sum};
}

TEST(DensityRoute, FcAgreeWithTheDirectSumInEveryKindOfGroup) {
  struct Case {
    const char* name;
    std::array<double, 6> cell;
    std::vector<std::string> symmetry;
    double extinction;
  };
  const Case cases[] = {
      {"P 21/c",
       {10.3, 11.1, 12.7, 90, 101.5, 90},
       {"x,y,z", "-x,-y,-z", "-x,y+1/2,-z+1/2", "x,-y+1/2,z+1/2"},
       0.0},
      {"C 2/c with extinction",
       {14.2, 10.9, 12.1, 90, 97.0, 90},
       {"x,y,z", "-x,y,-z+1/2", "-x,-y,-z", "x,-y,z+1/2", "x+1/2,y+1/2,z", "-x+1/2,y+1/2,-z+1/2",
        "-x+1/2,-y+1/2,-z", "x+1/2,-y+1/2,z+1/2"},
       0.05},
      {"P 21 21 21",
       {10.1, 11.3, 12.9, 90, 90, 90},
       {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"},
       0.0},
      {"P -1 with the inversion at 1/4 1/4 1/4",
       {10.6, 11.2, 12.4, 81.0, 97.5, 103.0},
       {"x,y,z", "-x+1/2,-y+1/2,-z+1/2"},
       0.0},
      {"R -3 (hexagonal axes)",
       {13.5, 13.5, 11.8, 90, 90, 120},
       {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "-x,-y,-z", "y,-x+y,-z", "x-y,x,-z", "x+2/3,y+1/3,z+1/3",
        "-y+2/3,x-y+1/3,z+1/3", "-x+y+2/3,-x+1/3,z+1/3", "-x+2/3,-y+1/3,-z+1/3",
        "y+2/3,-x+y+1/3,-z+1/3", "x-y+2/3,x+1/3,-z+1/3", "x+1/3,y+2/3,z+2/3",
        "-y+1/3,x-y+2/3,z+2/3", "-x+y+1/3,-x+2/3,z+2/3", "-x+1/3,-y+2/3,-z+2/3",
        "y+1/3,-x+y+2/3,-z+2/3", "x-y+1/3,x+2/3,-z+2/3"},
       0.0},
  };
  for (const Case& c : cases) {
    StructureModel model = random_model(c.cell);
    model.symmetry = c.symmetry;
    model.extinction = c.extinction;
    const std::vector<std::array<int, 3>> hkl = reflections_to(model, 0.8);
    // A solvent mask's A + iB (ABIN) at every third reflection, which both routes add alike.
    SolventMask mask;
    Numbers numbers;
    for (std::size_t i = 0; i < hkl.size(); i += 3) {
      mask.hkl.push_back(hkl[i]);
      mask.f.emplace_back(40.0 * (numbers.next() - 0.5), 40.0 * (numbers.next() - 0.5));
    }
    model.solvent_mask = mask;
    ASSERT_EQ(plan_structure_factors(model, hkl, FcRoute::density).route, FcRoute::density);
    const std::vector<double> direct = structure_factors_squared(model, hkl, {FcRoute::direct});
    const std::vector<double> density = structure_factors_squared(model, hkl, {FcRoute::density});
    const Agreement r = agreement(model, hkl, direct, density);
    EXPECT_LT(r.all, 1e-4) << c.name;
    EXPECT_LT(r.outer, 1e-3) << c.name;
    // And the small model takes the direct sum by itself, as it always did.
    EXPECT_EQ(plan_structure_factors(model, hkl).route, FcRoute::direct) << c.name;
  }
}

// R1 of real models against their data changes by less than 0.0005 through the density.
TEST(DensityRoute, RealModelsKeepTheirR1) {
  std::vector<std::pair<StructureModel, ObservedData>> models;
  {
    const std::string res = test::read_file(test::test_data("model/twin4.res"));
    StructureModel model = read_shelx_instructions(res, "twin4.res");
    ObservedData data =
        read_hklf(test::read_file(test::test_data("model/twin4.hkl")), model, "twin4.hkl");
    models.emplace_back(std::move(model), std::move(data));
  }
  for (const char* file : {"real/atomstwoline.cif", "real/urea_cifvis_embedded_fcf.cif"}) {
    CifModel found = read_cif_model(test::read_file(test::test_data(file)), file);
    ASSERT_TRUE(found.model && found.data) << file;
    models.emplace_back(std::move(*found.model), std::move(*found.data));
  }
  for (const auto& [model, data] : models) {
    const ModelReport direct = compute_reflection_list(model, data, {FcRoute::direct}).report;
    const ModelReport density = compute_reflection_list(model, data, {FcRoute::density}).report;
    EXPECT_NEAR(density.r1, direct.r1, 0.0005) << model.source;
    EXPECT_NEAR(density.scale, direct.scale, 1e-3 * direct.scale) << model.source;
  }
}

// Electron scattering factors (five Gaussians, no constant, amplitudes in Angstrom) through the
// density as through the direct sum: a random model of them in P 21/c, and the 3D ED fixture
// against its data.
TEST(DensityRoute, ElectronFactorsAgreeWithTheDirectSum) {
  StructureModel model = random_model({10.3, 11.1, 12.7, 90, 101.5, 90});
  model.symmetry = {"x,y,z", "-x,-y,-z", "-x,y+1/2,-z+1/2", "x,-y+1/2,z+1/2"};
  model.wavelength = 0.0251;
  model.electron = true;
  model.types = {*element_electron_scattering("Fe"), *element_electron_scattering("O"),
                 *element_electron_scattering("H")};
  const std::vector<std::array<int, 3>> hkl = reflections_to(model, 0.8);
  ASSERT_EQ(plan_structure_factors(model, hkl, FcRoute::density).route, FcRoute::density);
  const Agreement r =
      agreement(model, hkl, structure_factors_squared(model, hkl, {FcRoute::direct}),
                structure_factors_squared(model, hkl, {FcRoute::density}));
  EXPECT_LT(r.all, 1e-4);
  EXPECT_LT(r.outer, 1e-3);

  StructureModel ed =
      read_shelx_instructions(test::read_file(test::test_data("electron/ed.ins")), "ed.ins");
  const ObservedData data =
      read_hklf(test::read_file(test::test_data("electron/ed.hkl")), ed, "ed.hkl");
  const ModelReport direct = compute_reflection_list(ed, data, {FcRoute::direct}).report;
  const ModelReport density = compute_reflection_list(ed, data, {FcRoute::density}).report;
  EXPECT_LT(direct.r1, 0.002);
  EXPECT_NEAR(density.r1, direct.r1, 0.0005);
  EXPECT_NEAR(density.scale, direct.scale, 1e-3 * direct.scale);
}

// A displacement that is not positive definite has no density: the direct sum serves, and the
// plan says why.
TEST(DensityRoute, AModelWithoutADensityTakesTheDirectSum) {
  StructureModel model = random_model({10.3, 11.1, 12.7, 90, 101.5, 90});
  model.symmetry = {"x,y,z", "-x,-y,-z"};
  model.atoms[4].u = std::array<double, 6>{0.02, -0.01, 0.02, 0.0, 0.0, 0.0};
  const std::vector<std::array<int, 3>> hkl = reflections_to(model, 1.5);
  const FcPlan plan = plan_structure_factors(model, hkl, FcRoute::density);
  EXPECT_EQ(plan.route, FcRoute::direct);
  EXPECT_NE(plan.density_refused.find("A5"), std::string::npos) << plan.density_refused;
}

// A computation the estimate puts beyond the limit stops before it starts, with the estimate.
TEST(DensityRoute, AComputationTooLongStopsAtOnceWithItsEstimate) {
  StructureModel model;
  model.source = "huge.res";
  model.cell = {200, 210, 220, 90, 90, 90};
  model.symmetry = {"x,y,z"};
  model.types.push_back({"C", {2.31, 1.02, 1.59, 0.87}, {20.8, 10.2, 0.57, 51.7}, 0.22, 0, 0});
  Numbers numbers;
  model.atoms.resize(200000);
  for (ModelAtom& atom : model.atoms) {
    atom.xyz = {numbers.next(), numbers.next(), numbers.next()};
    atom.u_iso = 0.03;
  }
  std::vector<std::array<int, 3>> hkl(500000, {1, 2, 3});
  try {
    structure_factors_squared(model, hkl, {FcRoute::direct});
    FAIL() << "no stop";
  } catch (const RunStop& stop) {
    const std::string what = stop.what();
    EXPECT_NE(what.find("huge.res: Fc2 of 200000 atoms for 500000 reflections would take about"),
              std::string::npos)
        << what;
    EXPECT_NE(what.find(".fcf"), std::string::npos) << what;
  }
}

// Progress goes to a terminal only, and its line is cleared before a warning.
TEST(DensityRoute, ProgressOnlyOnATerminal) {
  for (const bool terminal : {false, true}) {
    std::ostringstream out, err;
    Messages messages(out, err, terminal);
    messages.progress("computing Fc2: 40 %");
    messages.progress("computing Fc2: 100 %");
    messages.warning("something");
    std::string expected;
    if (terminal) {
      expected += "\rvelsa: computing Fc2: 40 %\rvelsa: computing Fc2: 100 %\r";
      expected.append(27, ' ');
      expected += '\r';
    }
    expected += "velsa: warning: something\n";
    EXPECT_EQ(err.str(), expected) << terminal;
    {
      Progress step(&messages, "merging", 10.0);
      step.add(5.0);  // within the first second: nothing shown
    }
    EXPECT_EQ(err.str(), expected) << terminal;
  }
}

}  // namespace
}  // namespace velsa
