// Form factors and anomalous terms from gemmi's tables.
#include "input/scattering.hpp"

#include <cctype>
#include <gemmi/c4322.hpp>      // for C4322
#include <gemmi/elem.hpp>       // for find_element, El
#include <gemmi/fprime.hpp>     // for cromer_liberman
#include <gemmi/it92.hpp>       // for IT92
#include <gemmi/neutron92.hpp>  // for Neutron92

namespace velsa {
namespace {

// h c in electronvolt Angstrom: a wavelength in Angstrom to a photon energy.
constexpr double kPlanckTimesLight = 12398.4198;

// The element a symbol names ("C", "Ni", "NI", "Ni2+": its one or two letters), or El::X.
gemmi::El element_of(const std::string& symbol) {
  std::string letters;
  for (char c : symbol) {
    if (!std::isalpha(static_cast<unsigned char>(c)) || letters.size() == 2) break;
    letters += c;
  }
  if (letters.empty()) return gemmi::El::X;
  return gemmi::find_element(letters.c_str());  // either case
}

}  // namespace

std::optional<ScatteringType> element_scattering(const std::string& symbol, double wavelength) {
  const gemmi::El element = element_of(symbol);
  if (element == gemmi::El::X || !gemmi::IT92<double>::has(element)) return std::nullopt;
  const auto& coefficients = gemmi::IT92<double>::get(element);
  ScatteringType type;
  type.label = symbol;
  for (int i = 0; i < 4; ++i) {
    type.a[static_cast<std::size_t>(i)] = coefficients.a(i);
    type.b[static_cast<std::size_t>(i)] = coefficients.b(i);
  }
  type.c = coefficients.c();
  const int z = gemmi::Element(element).atomic_number();
  if (wavelength > 0.0 && z >= 3 && z <= 92) {  // the calculation's range
    double f_double_prime = 0.0;
    type.f_prime = gemmi::cromer_liberman(z, kPlanckTimesLight / wavelength, &f_double_prime);
    type.f_double_prime = f_double_prime;
  }
  return type;
}

std::optional<ScatteringType> element_neutron_scattering(const std::string& symbol) {
  const gemmi::El element = element_of(symbol);
  if (element == gemmi::El::X || !gemmi::Neutron92<double>::has(element)) return std::nullopt;
  ScatteringType type;
  type.label = symbol;
  type.c = gemmi::Neutron92<double>::get(element).c();
  return type;
}

std::optional<ScatteringType> element_electron_scattering(const std::string& symbol,
                                                          bool* charged) {
  const gemmi::El element = element_of(symbol);
  // gemmi's table holds no row for El::X (its first row stands in for a dummy atom).
  if (element == gemmi::El::X || !gemmi::C4322<double>::has(element)) return std::nullopt;
  const auto& coefficients = gemmi::C4322<double>::get(element);
  ScatteringType type;
  type.label = symbol;
  for (std::size_t i = 0; i < kGaussians; ++i) {
    type.a[i] = coefficients.a(static_cast<int>(i));
    type.b[i] = coefficients.b(static_cast<int>(i));
  }
  if (charged != nullptr) {
    *charged = symbol.find_first_of("+-") != std::string::npos;
  }
  return type;
}

bool is_hydrogen(const std::string& symbol) {
  std::string element;
  for (char c : symbol) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    element += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return element == "H" || element == "D";
}

}  // namespace velsa
