// Electron diffraction data: the elements' electron scattering factors (International Tables
// Vol. C Table 4.3.2.2) against the Mott-Bethe formula, a 3D ED structure whose data were
// computed with them by another program's route (R1 near 0, far off with X-ray factors), a
// twin of such data with a spread standing for dynamical scattering, SFAC's long form taken as
// written, and the CIF of a kinematical (or a dynamical) refinement with atom sites and a
// _refln_ loop.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "input/scattering.hpp"
#include "input/shelx_instructions.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;
using test::replaced;

long count_of(const std::string& text, const std::string& part) {
  long count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

constexpr const char* kCaveat = "dynamical (multiple) scattering is not modelled";
constexpr const char* kSummaryCaveat =
    "electron diffraction, Fc2 kinematical with electron factors";

// The tabulated electron factors are the Mott-Bethe transform of the X-ray ones:
// f_e(s) = m e^2 / (8 pi^2 epsilon_0 h^2) (Z - f_x(s)) / s^2, 0.023934 A (Z - f_x) / s^2 with
// s = sin theta / lambda (Mott 1930, Proc. R. Soc. A127, 658; International Tables Vol. C,
// eq. 4.3.1.22). Both are fits, and agree to a few percent where both hold.
TEST(Electron, TheFactorsAreTheMottBetheTransformOfTheXRayOnes) {
  struct Case {
    const char* element;
    int z;
  };
  const Case cases[] = {{"C", 6}, {"N", 7}, {"O", 8}, {"S", 16}, {"Fe", 26}};
  for (const Case& c : cases) {
    const std::optional<ScatteringType> electron = element_electron_scattering(c.element);
    const std::optional<ScatteringType> x_ray = element_scattering(c.element, 0.0);
    ASSERT_TRUE(electron && x_ray) << c.element;
    EXPECT_EQ(electron->c, 0.0);
    EXPECT_EQ(electron->f_prime, 0.0);
    for (double s : {0.3, 0.5, 0.8, 1.2}) {
      const double mott_bethe = 0.023934 * (c.z - form_factor(*x_ray, s * s)) / (s * s);
      EXPECT_NEAR(form_factor(*electron, s * s), mott_bethe, 0.04 * mott_bethe)
          << c.element << " at s " << s;
    }
  }
  // Carbon at s = 0: the sum of its five amplitudes, 2.5088 A (Peng et al. 1996).
  EXPECT_NEAR(form_factor(*element_electron_scattering("C"), 0.0), 2.5088, 1e-9);
  // An ion takes its neutral atom's factors and is flagged; no element, no factors.
  bool charged = false;
  const std::optional<ScatteringType> oxide = element_electron_scattering("O2-", &charged);
  ASSERT_TRUE(oxide);
  EXPECT_TRUE(charged);
  EXPECT_EQ(oxide->a, element_electron_scattering("O")->a);
  EXPECT_FALSE(element_electron_scattering("Xx"));
}

// The 3D ED fixture's data were computed with gemmi's electron structure factors
// (tests/data/electron/SOURCES.md): VELSA's Fc2 reach them, and the X-ray factors do not.
TEST(Electron, AStructureIsReadWithElectronFactorsAndJudgedWithItsCaveat) {
  TempDir dir;
  dir.copy_in(test::test_data("electron/ed.ins"), "ed.ins");
  dir.copy_in(test::test_data("electron/ed.hkl"), "ed.hkl");
  const RunResult run = dir.run({"ed.ins", "--json", "ed.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json json = nlohmann::json::parse(dir.read("ed.json"));
  EXPECT_LT(json.at("computed_from_model").at("r1").get<double>(), 0.002) << run.out;
  EXPECT_EQ(json.at("verdict"), "not twinned") << run.out;
  EXPECT_EQ(count_of(run.err, kCaveat), 1) << run.err;
  EXPECT_NE(run.out.find(kSummaryCaveat), std::string::npos) << run.out;

  // The same model at an X-ray wavelength takes the X-ray form factors: far off, no caveat.
  dir.write("x.ins", replaced(dir.read("ed.ins"), "CELL 0.0251", "CELL 0.71073"));
  dir.copy_in(test::test_data("electron/ed.hkl"), "x.hkl");
  const RunResult x_ray = dir.run({"x.ins", "--json", "x.json"});
  ASSERT_EQ(x_ray.status, 0) << x_ray.err;
  const nlohmann::json x_json = nlohmann::json::parse(dir.read("x.json"));
  EXPECT_GT(x_json.at("computed_from_model").at("r1").get<double>(), 0.1) << x_ray.out;
  EXPECT_EQ(x_ray.err.find(kCaveat), std::string::npos) << x_ray.err;
  EXPECT_EQ(x_ray.out.find(kSummaryCaveat), std::string::npos) << x_ray.out;
}

// A pseudo-merohedral twin (beta 90.4, the twofold about a, fraction 0.3) whose intensities
// depart from |Fc|^2 by a spread of 60 %, as dynamical scattering makes them: R1 stays high
// with the twin model (0.15) and the verdict is reached, the caveat beside it.
TEST(Electron, ATwinOfElectronDataIsJudgedTwinnedDespiteItsHigherR1) {
  TempDir dir;
  dir.copy_in(test::test_data("electron/ed_twin.ins"), "t.ins");
  dir.copy_in(test::test_data("electron/ed_twin.hkl"), "t.hkl");
  const RunResult run = dir.run({"t.ins", "--json", "t.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json json = nlohmann::json::parse(dir.read("t.json"));
  EXPECT_EQ(json.at("verdict"), "twinned") << run.out;
  const nlohmann::json& model = json.at("twin_model");
  ASSERT_EQ(model.at("fractions").size(), 1u) << run.out;
  EXPECT_NEAR(model.at("fractions")[0].get<double>(), 0.3, 0.05) << run.out;
  EXPECT_GT(model.at("r1_with").get<double>(), 0.1) << run.out;
  EXPECT_EQ(count_of(run.err, kCaveat), 1) << run.err;
  EXPECT_NE(run.out.find(kSummaryCaveat), std::string::npos) << run.out;
}

// SFAC's long form gives its own coefficients: taken as written under an electron beam's
// wavelength, as for X-rays (four Gaussians and a constant, the fifth 0), the caveat said.
TEST(Electron, LongFormSfacIsTakenAsWritten) {
  const std::string long_form =
      "SFAC C 2.31 20.8439 1.02 10.2075 1.5886 0.5687 0.865 51.6512 0.2156 0 0 0 0.77 12.011\n"
      "SFAC H 0.4930 10.5109 0.3229 26.1257 0.1402 3.1424 0.0408 57.7997 0.0030 0 0 0 0.32 "
      "1.008\n"
      "SFAC N 12.2126 0.0057 3.1322 9.8933 2.0125 28.9975 1.1663 0.5826 -11.529 0 0 0 0.7 "
      "14.007\n"
      "SFAC O 3.0485 13.2771 2.2868 5.7011 1.5463 0.3239 0.867 32.9089 0.2508 0 0 0 0.66 "
      "15.999\n";
  const std::string ed = test::read_file(test::test_data("electron/ed.ins"));
  const std::string text = replaced(ed, "SFAC C H N O\n", long_form);
  const StructureModel model = read_shelx_instructions(text, "long.ins");
  ASSERT_EQ(model.types.size(), 4u);
  EXPECT_TRUE(model.electron);
  EXPECT_EQ(model.types[0].a, (std::array<double, kGaussians>{2.31, 1.02, 1.5886, 0.865, 0.0}));
  EXPECT_DOUBLE_EQ(model.types[2].c, -11.529);
  ASSERT_FALSE(model.warnings.empty());
  EXPECT_NE(model.warnings.back().find(kCaveat), std::string::npos);

  // The X-ray coefficients written out give the X-ray factors' R1, not the electron one.
  TempDir dir;
  dir.write("long.ins", text);
  dir.copy_in(test::test_data("electron/ed.hkl"), "long.hkl");
  dir.write("x.ins", replaced(ed, "CELL 0.0251", "CELL 0.71073"));
  dir.copy_in(test::test_data("electron/ed.hkl"), "x.hkl");
  auto r1 = [&](const std::string& name) {
    const RunResult run = dir.run({name + ".ins", "--json", name + ".json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(dir.read(name + ".json")).at("computed_from_model").at("r1");
  };
  EXPECT_NEAR(r1("long").get<double>(), r1("x").get<double>(), 0.002);
}

// The CIF of a kinematical refinement of 3D ED data: the electron probe, its wavelength, the
// atom sites and a _refln_ loop of the measured intensities, made here from the fixture.
std::string kinematical_cif() {
  std::istringstream ins(test::read_file(test::test_data("electron/ed.ins")));
  const char* const elements[] = {"C", "H", "N", "O"};
  std::string sites;
  for (std::string line; std::getline(ins, line);) {
    std::istringstream words(line);
    std::string label;
    int sfac = 0;
    double x, y, z, occupancy, u;
    if (!(words >> label >> sfac >> x >> y >> z >> occupancy >> u) || occupancy != 11.0) continue;
    std::ostringstream row;
    row << label << ' ' << elements[sfac - 1] << ' ' << x << ' ' << y << ' ' << z << ' ' << u
        << " Uiso 1\n";
    sites += row.str();
  }
  std::string reflections;
  std::istringstream hkl(test::read_file(test::test_data("electron/ed.hkl")));
  for (std::string line; std::getline(hkl, line);) {
    if (line.size() < 28) continue;
    // HKLF 4's columns (3I4, 2F8): a value of eight figures runs into the index before it.
    const int h = std::stoi(line.substr(0, 4)), k = std::stoi(line.substr(4, 4)),
              l = std::stoi(line.substr(8, 4));
    const double f2 = std::stod(line.substr(12, 8)), sigma = std::stod(line.substr(20, 8));
    if (h == 0 && k == 0 && l == 0) continue;
    std::ostringstream row;
    row << h << ' ' << k << ' ' << l << ' ' << f2 << ' ' << sigma
        << (f2 > 2 * sigma ? " o\n" : " <\n");
    reflections += row.str();
  }
  return "data_ed\n"
         "_cell_length_a 10.21\n_cell_length_b 8.13\n_cell_length_c 21.47\n"
         "_cell_angle_alpha 90\n_cell_angle_beta 96.3\n_cell_angle_gamma 90\n"
         "_space_group_name_H-M_alt 'P 21/c'\n"
         "loop_\n_space_group_symop_operation_xyz\n"
         "'x,y,z'\n'-x,y+1/2,-z+1/2'\n'-x,-y,-z'\n'x,-y+1/2,z+1/2'\n"
         "_diffrn_radiation_probe electron\n_diffrn_radiation_wavelength 0.0251\n"
         "_refine_special_details\n;\nKinematical refinement against 3D ED data.\n;\n"
         "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
         "_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_U_iso_or_equiv\n"
         "_atom_site_adp_type\n_atom_site_occupancy\n" +
         sites +
         "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
         "_refln_F_squared_sigma\n_refln_observed_status\n" +
         reflections;
}

TEST(Electron, TheCifOfAKinematicalOrADynamicalRefinementIsRead) {
  const std::string kinematical = kinematical_cif();
  const std::string dynamical_note = "the refinement was dynamical";
  struct Case {
    const char* what;
    std::string cif;
    const char* warned;  // besides the caveat; null: no dynamical or ion warning
  };
  const Case cases[] = {
      {"kinematical", kinematical, nullptr},
      {"dynamical, the refinement's details say so",
       replaced(kinematical, "Kinematical refinement", "Dynamical refinement"),
       "(_refine_special_details)"},
      {"dynamical, items of the dynamical calculation",
       replaced(kinematical, "_refine_special_details",
                "_refine_ls_dyn_thickness 412(9)\n_refine_special_details"),
       "(_refine_ls_dyn_thickness)"},
      {"dynamical, a comment says so",
       replaced(kinematical, "_diffrn_radiation_probe",
                "# Dynamical refinement: thickness and orientation refined\n"
                "_diffrn_radiation_probe"),
       "(a comment, line "},
      {"an ion scatters as its neutral atom", replaced(kinematical, "O1 O ", "O1 O1- "),
       "the type O1- (site O1) is an ion"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("ed.cif", c.cif);
    const RunResult run = dir.run({"ed.cif", "--json", "ed.json"});
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
    const nlohmann::json json = nlohmann::json::parse(dir.read("ed.json"));
    EXPECT_LT(json.at("computed_from_model").at("r1").get<double>(), 0.002) << c.what;
    EXPECT_EQ(count_of(run.err, kCaveat), 1) << c.what << "\n" << run.err;
    EXPECT_NE(run.out.find(kSummaryCaveat), std::string::npos) << c.what;
    if (c.warned == nullptr) {
      EXPECT_EQ(run.err.find(dynamical_note), std::string::npos) << c.what << "\n" << run.err;
      EXPECT_EQ(run.err.find("is an ion"), std::string::npos) << c.what << "\n" << run.err;
    } else {
      EXPECT_NE(run.err.find(c.warned), std::string::npos) << c.what << "\n" << run.err;
    }
  }
}

// The radiation and the wavelength disagree: said, and the item decides; an electron probe
// without a wavelength is said by its item, not by the X-ray wavelength assumed.
TEST(Electron, TheProbeAndTheWavelengthAreSaidAsTheyStand) {
  const std::string kinematical = kinematical_cif();
  struct Case {
    const char* what;
    std::string cif;
    const char* warned;
    const char* not_warned;
  };
  const Case cases[] = {
      {"an X-ray probe at an electron wavelength",
       replaced(kinematical, "_diffrn_radiation_probe electron", "_diffrn_radiation_probe x-ray"),
       "the wavelength 0.0251 A is an electron beam's, but _diffrn_radiation_probe x-ray names "
       "X-rays",
       kCaveat},
      {"an electron probe without a wavelength",
       replaced(kinematical, "_diffrn_radiation_wavelength 0.0251\n", ""),
       "the data are of electron diffraction (_diffrn_radiation_probe electron)", "0.71073"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("ed.cif", c.cif);
    const RunResult run = dir.run({"ed.cif", "--listing", "ed.lst"});
    EXPECT_NE(run.err.find(c.warned), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.not_warned), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velsa
