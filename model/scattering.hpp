// How an element scatters X-rays: its form factor from International Tables Vol. C Table
// 6.1.1.4 (gemmi's table) and its anomalous terms f' and f" at a wavelength, computed by the
// method of Cromer & Liberman (1970, J. Chem. Phys. 53, 1891-1898; gemmi's implementation);
// or how it scatters neutrons: its bound coherent scattering length (Sears 1992, Neutron News
// 3(3), 29-37; gemmi's table), the same at every angle.
#pragma once

#include <optional>
#include <string>

#include "model/structure_model.hpp"

namespace velsa {

// Below this wavelength (Angstrom) the radiation is an electron beam's (60 kV: 0.049 A; X-rays
// of 200 keV are 0.062 A): the elements' X-ray form factors do not describe it.
inline constexpr double kElectronWavelength = 0.05;

// The element named by `symbol` ("C", "Ni", "NI", "Ni2+", "O1-": a charge is passed over), or
// nothing when no element has that symbol or the table holds no form factor for it.
std::optional<ScatteringType> element_scattering(const std::string& symbol, double wavelength);

// The element's neutron scattering length in fm as a form factor without Gaussians (c alone),
// or nothing when no element has that symbol or the table holds no length for it.
std::optional<ScatteringType> element_neutron_scattering(const std::string& symbol);

// Whether an element symbol ("H", "D", "h", "H1+" as written) names hydrogen or deuterium.
bool is_hydrogen(const std::string& symbol);

// f0 at (sin theta / lambda)^2.
inline double form_factor(const ScatteringType& type, double stol2);

}  // namespace velsa

#include <cmath>

namespace velsa {

inline double form_factor(const ScatteringType& type, double stol2) {
  double f = type.c;
  for (int i = 0; i < 4; ++i) f += type.a[i] * std::exp(-type.b[i] * stol2);
  return f;
}

}  // namespace velsa
