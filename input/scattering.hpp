// How an element scatters X-rays: its form factor from International Tables Vol. C Table
// 6.1.1.4 (gemmi's table) and its anomalous terms f' and f" at a wavelength, computed by the
// method of Cromer & Liberman (1970, J. Chem. Phys. 53, 1891-1898; gemmi's implementation);
// or how it scatters neutrons: its bound coherent scattering length (Sears 1992, Neutron News
// 3(3), 29-37; gemmi's table), the same at every angle; or how it scatters electrons (International
// Tables Vol. C Table 4.3.2.2; gemmi's table).
#pragma once

#include <optional>
#include <string>

#include "input/structure_model.hpp"

namespace velsa {

// Below this wavelength (Angstrom) the radiation is an electron beam's (60 kV: 0.049 A; X-rays
// of 200 keV are 0.062 A): the elements' X-ray form factors do not describe it.
inline constexpr double kElectronWavelength = 0.05;

// What a model of electron diffraction data is, said once with the run's warnings.
inline constexpr const char* kKinematicalNote =
    "Fc2 are computed kinematically, with the elements' electron scattering factors "
    "(International Tables Vol. C Table 4.3.2.2); dynamical (multiple) scattering is not "
    "modelled, so the intensities depart from |Fc|^2 beyond their errors, R1 is higher than "
    "for X-ray data and the twin fractions fitted carry that departure";
// An ion under electrons (element_electron_scattering).
inline constexpr const char* kElectronIonNote =
    "an ion: VELSA has the electron scattering factors of neutral atoms only and takes the "
    "neutral atom's (the charge's term, largest at low angles, is left out)";

// The element named by `symbol` ("C", "Ni", "NI", "Ni2+", "O1-": a charge is passed over), or
// nothing when no element has that symbol or the table holds no form factor for it.
std::optional<ScatteringType> element_scattering(const std::string& symbol, double wavelength);

// The element's neutron scattering length in fm as a form factor without Gaussians (c alone),
// or nothing when no element has that symbol or the table holds no length for it.
std::optional<ScatteringType> element_neutron_scattering(const std::string& symbol);

// How the element named by `symbol` scatters electrons: the five Gaussians of International
// Tables Vol. C Table 4.3.2.2 (the fits of Peng, Ren, Dudarev & Whelan 1996, Acta Cryst. A52,
// 257-276, for neutral atoms and sin theta / lambda up to 2 per Angstrom; gemmi's table), in
// Angstrom, without dispersion. A charge ("O1-", "Na+") is passed over and `charged` (may be
// null) set: the ion scatters as its neutral atom (the charge's Coulomb term, Mott-Bethe's
// 0.023934 q / s^2, grows without bound towards s = 0 and has no Gaussian form). Nothing when no
// element has that symbol or the table holds none for it.
std::optional<ScatteringType> element_electron_scattering(const std::string& symbol,
                                                          bool* charged = nullptr);

// Whether an element symbol ("H", "D", "h", "H1+" as written) names hydrogen or deuterium.
bool is_hydrogen(const std::string& symbol);

// f0 at (sin theta / lambda)^2.
inline double form_factor(const ScatteringType& type, double stol2);

}  // namespace velsa

#include <cmath>

namespace velsa {

inline double form_factor(const ScatteringType& type, double stol2) {
  double f = type.c;
  for (std::size_t i = 0; i < kGaussians; ++i) {
    if (type.a[i] != 0.0) f += type.a[i] * std::exp(-type.b[i] * stol2);
  }
  return f;
}

}  // namespace velsa
