// Reading a model and its data from a CIF with gemmi's CIF reader. Compiled as C++17: clang
// refuses Debian's gemmi 0.5.7 CIF header in C++20.
#include "input/cif_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gemmi/cif.hpp>       // for cif::read_memory, cif::as_string
#include <gemmi/numb.hpp>      // for cif::as_number
#include <gemmi/symmetry.hpp>  // for parse_triplet
#include <stdexcept>
#include <string_view>

#include "laws/symmetry.hpp"
#include "input/cif_reflections.hpp"
#include "input/scattering.hpp"
#include "input/shelx_instructions.hpp"
#include "input/space_group.hpp"
#include "reflections/fcf_header.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

namespace cif = gemmi::cif;

constexpr const char* kInstructionItems[] = {"_shelx_res_file",
                                             "_iucr_refine_instructions_details"};

// The text of a text field, and the lines of the file before its first line.
struct Field {
  std::string text;
  long lines_before = 0;
  std::string item;
};

std::optional<Field> text_field(const cif::Block& block, const std::string& content,
                                const char* item) {
  const std::string* raw = block.find_value(item);
  if (raw == nullptr) return std::nullopt;
  Field field{cif::as_string(*raw), 0, item};
  const std::size_t offset = content.find(*raw);
  if (offset != std::string::npos) {
    field.lines_before = static_cast<long>(
        std::count(content.begin(), content.begin() + static_cast<long>(offset), '\n'));
  }
  return field;
}

double number_of(const std::string& value) {
  return cif::is_null(value) ? NAN : cif::as_number(value);
}

// The macromolecular (mmCIF) name of a core item: _cell_length_a is _cell.length_a.
std::string mmcif_name(std::string_view item) {
  std::string name(item);
  const std::size_t dot = name.find('_', 1);
  if (dot != std::string::npos) name[dot] = '.';
  return name;
}

// The items that name a space group by its symbol, in the order they are taken: the core
// dictionary's, then the macromolecular (mmCIF) ones of a PDB structure-factor file.
constexpr const char* kSymbolItems[] = {
    "_space_group_name_Hall",    "_symmetry_space_group_name_Hall", "_space_group_name_H-M_alt",
    "_symmetry_space_group_name_H-M", "_space_group.name_Hall", "_symmetry.space_group_name_Hall",
    "_space_group.name_H-M_alt", "_symmetry.space_group_name_H-M"};

// The space group's operations from a symbol: the Hall symbol, or the Hermann-Mauguin symbol
// as gemmi's table of settings knows it. `rhombohedral` is set when they come from a
// Hermann-Mauguin symbol of an R lattice, which names the hexagonal setting: the rhombohedral
// axes have a third of its operations, without its centring.
// A block that names its group by the number of International Tables alone takes the
// number's standard setting, said in `by_number`; a symbol that names no group is said in
// `unknown`.
std::vector<std::string> operations_of_symbol(cif::Block& block, bool& rhombohedral,
                                              std::string* by_number = nullptr,
                                              std::string* unknown = nullptr) {
  rhombohedral = false;
  std::vector<std::string> triplets;
  for (const char* item : kSymbolItems) {
    const std::string* value = block.find_value(item);
    if (value == nullptr || cif::is_null(*value)) continue;
    const std::string symbol = cif::as_string(*value);
    try {
      gemmi::GroupOps group;
      if (std::string(item).find("Hall") != std::string::npos) {
        group = gemmi::symops_from_hall(symbol.c_str());
      } else if (const gemmi::SpaceGroup* found = gemmi::find_spacegroup_by_name(symbol)) {
        group = found->operations();
        rhombohedral = symbol.find_first_of("Rr") == 0;
      } else {
        if (unknown != nullptr && unknown->empty()) *unknown = item + (" '" + symbol + "'");
        continue;
      }
      for (const gemmi::Op& op : group.all_ops_sorted()) triplets.push_back(op.triplet());
      return triplets;
    } catch (const std::exception&) {
      // A symbol gemmi cannot read: the next item, or none.
      if (unknown != nullptr && unknown->empty()) *unknown = item + (" '" + symbol + "'");
    }
  }
  for (const char* item : {"_space_group_IT_number", "_symmetry_Int_Tables_number",
                           "_space_group.IT_number", "_symmetry.Int_Tables_number"}) {
    const std::string* value = block.find_value(item);
    if (value == nullptr || cif::is_null(*value)) continue;
    const double number = cif::as_number(*value);
    const gemmi::SpaceGroup* found =
        number >= 1 && number <= 230 && number == std::round(number)
            ? gemmi::find_spacegroup_by_number(static_cast<int>(number))
            : nullptr;
    if (found == nullptr) {
      if (unknown != nullptr && unknown->empty()) *unknown = item + (" " + *value);
      continue;
    }
    rhombohedral = found->hm[0] == 'R';
    if (by_number != nullptr) {
      *by_number = std::string(item) + " " + *value + " alone: the group's standard setting, " +
                   found->xhm() + ", is taken";
    }
    for (const gemmi::Op& op : found->operations().all_ops_sorted()) {
      triplets.push_back(op.triplet());
    }
    return triplets;
  }
  return triplets;
}

// "C1, C2 and O3"
std::string name_list(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

// The space group as the block states it, by symbol, by number in International Tables and by
// the operators listed, compared: statements that name different groups stop the run naming
// each; one group in another setting takes the listed operators, with a warning. `of_symbol`:
// the operations of the symbol (`from_symbol`) or of the number.
void check_symmetry_statements(cif::Block& block, const std::string& source, bool listed,
                               const std::vector<std::string>& symmetry,
                               const std::vector<std::string>& of_symbol, bool from_symbol,
                               std::vector<std::string>& warnings) {
  std::vector<SymmetryStatement> statements;
  if (listed) statements.push_back({"the operators listed", symmetry, 0});
  if (from_symbol && !of_symbol.empty()) {
    for (const char* item : kSymbolItems) {
      const std::string* value = block.find_value(item);
      if (value == nullptr || cif::is_null(*value)) continue;
      statements.push_back({item + (" '" + cif::as_string(*value) + "'"), of_symbol, 0});
      break;
    }
  }
  for (const char* item : {"_space_group_IT_number", "_symmetry_Int_Tables_number",
                           "_space_group.IT_number", "_symmetry.Int_Tables_number"}) {
    const std::string* value = block.find_value(item);
    if (value == nullptr || cif::is_null(*value)) continue;
    const double number = cif::as_number(*value);
    if (number >= 1 && number <= 230 && number == std::round(number)) {
      statements.push_back({std::string(item) + " " + *value, {}, static_cast<int>(number)});
    }
    break;
  }
  bool setting = false;
  std::string disagreement;
  try {
    disagreement = symmetry_disagreement(statements, setting);
  } catch (const std::exception&) {
    return;  // operators that cannot be read are refused where they are read
  }
  if (disagreement.empty()) return;
  if (!setting) {
    stop_in_file(source, 0,
                 disagreement + ": the data's space group is not known; correct the block to "
                                "the group the data were reduced in");
  }
  if (listed) warnings.push_back(in_file(source, 0, disagreement + ": the operators listed are taken"));
}

// The cell, the wavelength and the symmetry of a block: the operators listed, or those of the
// space group's symbol. No cell, or no symmetry, stops the run.
StructureModel crystal_of_block(cif::Block& block, const std::string& source,
                                std::vector<gemmi::Op>& operations) {
  StructureModel model;
  model.source = source;
  for (std::size_t i = 0; i < kCellItems.size(); ++i) {
    const std::string* value = block.find_value(std::string(kCellItems[i]));
    if (value == nullptr) value = block.find_value(mmcif_name(kCellItems[i]));
    model.cell[i] = value != nullptr ? number_of(*value) : NAN;
    if (!std::isfinite(model.cell[i])) {
      stop_in_file(source, 0,
                   "no unit cell: _cell_length_a ... _cell_angle_gamma (or _cell.length_a ...) "
                   "are needed (" +
                       std::string(kCellItems[i]) + " is " +
                       (value != nullptr ? "\"" + *value + "\"" : "missing") + ")");
    }
  }
  for (const char* item : {"_diffrn_radiation_wavelength", "_diffrn_radiation_wavelength.wavelength"}) {
    const std::string* value = block.find_value(item);
    if (value != nullptr && number_of(*value) > 0.0) {
      model.wavelength = number_of(*value);
      break;
    }
  }
  for (const char* item : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz",
                           "_space_group_symop.operation_xyz", "_symmetry_equiv.pos_as_xyz"}) {
    const cif::Column column = block.find_values(item);
    for (const std::string& value : column) model.symmetry.push_back(cif::as_string(value));
    if (!model.symmetry.empty()) break;
  }
  bool rhombohedral = false;
  std::string by_number, unknown;
  const std::vector<std::string> of_symbol =
      operations_of_symbol(block, rhombohedral, &by_number, &unknown);
  const bool listed = !model.symmetry.empty();
  if (!listed) model.symmetry = of_symbol;
  if (model.symmetry.empty()) {
    stop_in_file(source, 0,
                 "no symmetry operators (_space_group_symop_operation_xyz) and no space-group "
                 "symbol or number that names them" +
                     (unknown.empty() ? std::string()
                                      : " (" + unknown + " names no space group)") +
                     ": the space group is needed");
  }
  if (!listed && !by_number.empty()) {
    model.warnings.push_back(in_file(source, 0, "the space group is named by " + by_number));
  }
  for (std::string& triplet : model.symmetry) {
    try {
      const std::optional<std::string> fractions = triplet_in_fractions(triplet);
      if (!fractions) throw std::invalid_argument("not an operator");
      operations.push_back(gemmi::parse_triplet(*fractions));
      triplet = operations.back().triplet();
    } catch (const std::exception&) {
      stop_in_file(source, 0, "cannot read the symmetry operator \"" + triplet + "\"");
    }
  }
  if (const std::string missing = missing_product(model.symmetry); !missing.empty()) {
    stop_in_file(source, 0,
                 "the symmetry operators form no space group: " + missing +
                     "; the CIF must list every operation of the space group, centring "
                     "included");
  }
  // Operations that form a group, but fewer or more than the space group's symbol has (a
  // C-centred group listed without its centring): the listed ones are used, and said.
  std::vector<gemmi::Op> distinct;
  for (const gemmi::Op& op : operations) {
    const gemmi::Op wrapped = gemmi::Op(op).wrap();
    if (std::find(distinct.begin(), distinct.end(), wrapped) == distinct.end()) {
      distinct.push_back(wrapped);
    }
  }
  const bool other_count = listed && !of_symbol.empty() && distinct.size() != of_symbol.size();
  if (!other_count) check_symmetry_statements(block, source, listed, model.symmetry, of_symbol,
                                              by_number.empty(), model.warnings);
  if (other_count && !(rhombohedral && 3 * distinct.size() == of_symbol.size())) {
    model.warnings.push_back(in_file(
        source, 0,
        "the CIF lists " +
            plural(static_cast<long>(distinct.size()), "symmetry operation",
                   "symmetry operations") +
            ", its space-group symbol names a group of " + std::to_string(of_symbol.size()) +
            ": the listed ones are used, and the symmetry may not be the refinement's"));
  }
  return model;
}

enum class Radiation { XRays, Neutrons, Electrons };

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The radiation of a block: its probe (x-ray, neutron, electron, gamma) when it names one;
// else its radiation type when that says neutron or electron (and not X-rays); else electrons
// for a wavelength below kElectronWavelength; X-rays otherwise.
// `said` is what decided it, for the messages: the item and its value, or the wavelength.
Radiation radiation_of(cif::Block& block, double wavelength, std::string* said = nullptr) {
  for (const char* item : {"_diffrn_radiation_probe", "_diffrn_radiation_type"}) {
    const std::string* value = block.find_value(item);
    if (value == nullptr || cif::is_null(*value)) continue;
    const std::string named = lower_case(cif::as_string(*value));
    if (said) *said = std::string(item) + " " + cif::as_string(*value);
    const bool x_rays =
        named.find("x-ray") != std::string::npos || named.find("xray") != std::string::npos;
    if (named.find("neutron") != std::string::npos) return Radiation::Neutrons;
    if (named.find("electron") != std::string::npos && !x_rays) return Radiation::Electrons;
    return Radiation::XRays;
  }
  if (said) *said = "a wavelength of " + shortest_text(wavelength) + " A";
  return wavelength < kElectronWavelength ? Radiation::Electrons : Radiation::XRays;
}

// The radiation of the model of a block's atom sites, said where it is not the X-rays the
// form factors are for: neutrons take the elements' scattering lengths, electrons their
// electron scattering factors.
void set_radiation(cif::Block& block, const std::string& where, bool neutrons_said,
                   StructureModel& model, CifModel& found) {
  std::string said;
  const Radiation of_block = radiation_of(block, model.wavelength, &said);
  const Radiation radiation = neutrons_said ? Radiation::Neutrons : of_block;
  if (neutrons_said && of_block != Radiation::Neutrons) {
    found.warnings.push_back(where +
                             "the refinement's instructions say NEUT: the atom sites scatter "
                             "neutrons, whatever the CIF's radiation items say");
  }
  model.neutron = radiation == Radiation::Neutrons;
  model.electron = radiation == Radiation::Electrons;
  if (model.electron) {
    found.warnings.push_back(where + "the data are of electron diffraction (" + said +
                             "): " + kKinematicalNote);
  } else if (model.wavelength < kElectronWavelength) {
    // A wavelength no X-ray or neutron source gives, beside an item that names one of them.
    found.warnings.push_back(
        where + "the wavelength " + shortest_text(model.wavelength) +
        " A is an electron beam's, but " + said + " names " +
        (model.neutron ? "neutrons" : "X-rays") + ": the " +
        (model.neutron ? "neutron scattering lengths" : "X-ray form factors") +
        " are used as the item says; if the data are of electron diffraction, the item is wrong");
  }
}

// Extinction: the coefficient x of Fc* = Fc (1 + 0.001 x Fc^2 lambda^3 / sin 2theta)^-1/4,
// which the CIF's method names by its program or writes out; another correction is not
// applied, and said.
void read_extinction(cif::Block& block, const std::string& where, StructureModel& model,
                     CifModel& found) {
  const std::string* value = block.find_value("_refine_ls_extinction_coef");
  if (value == nullptr) return;
  const double coefficient = number_of(*value);
  // The method and the expression, as written and in lower case without spaces.
  std::string how, written;
  for (const char* item : {"_refine_ls_extinction_method", "_refine_ls_extinction_expression"}) {
    const std::string* text = block.find_value(item);
    if (text == nullptr || cif::is_null(*text)) continue;
    how += (how.empty() ? "" : ", ") + cif::as_string(*text);
    for (char c : lower_case(cif::as_string(*text))) {
      if (!std::isspace(static_cast<unsigned char>(c))) written += c;
    }
  }
  if (std::isfinite(coefficient) && coefficient != 0.0) {
    if (written.find("shelx") != std::string::npos || written.find("0.001x") != std::string::npos) {
      model.extinction = coefficient;
    } else {
      found.warnings.push_back(where + "the extinction coefficient " + *value + " (" +
                               (how.empty() ? "no _refine_ls_extinction_method" : how) +
                               ") is of a correction VELSA does not apply; R1 may differ from "
                               "the refinement's");
    }
  }
}

// The dispersion terms a CIF gives for one of its types, and its neutron scattering length
// (for the isotopes measured, which may not be the natural ones); NAN where not given.
struct Declared {
  std::string symbol;
  double real, imaginary, length;
};

std::vector<Declared> declared_types(cif::Block& block) {
  std::vector<Declared> declared;
  for (auto row : block.find("_atom_type_", {"symbol", "?scat_dispersion_real",
                                             "?scat_dispersion_imag", "?scat_length_neutron"})) {
    declared.push_back({row.str(0), row.has(1) ? number_of(row[1]) : NAN,
                        row.has(2) ? number_of(row[2]) : NAN,
                        row.has(3) ? number_of(row[3]) : NAN});
  }
  return declared;
}

// The atom sites' types as the CIF declares them, and whether their neutron scattering
// lengths are the CIF's own.
struct DeclaredTypes {
  std::vector<Declared> types;
  bool own_lengths = false;  // a length of the CIF's own for every type, and neutrons
};

// Lengths of the CIF's own, when it gives one for every type (in its units, whatever they
// are: Fc2 scale out); for some types only, the tabulated ones for all, and said.
DeclaredTypes declared_lengths(cif::Block& block, const std::string& where,
                               const StructureModel& model, CifModel& found) {
  DeclaredTypes declared{declared_types(block)};
  const std::vector<Declared>& types = declared.types;
  declared.own_lengths = model.neutron && !types.empty() &&
                         std::all_of(types.begin(), types.end(),
                                     [](const Declared& d) { return std::isfinite(d.length); });
  if (model.neutron && !declared.own_lengths &&
      std::any_of(types.begin(), types.end(),
                  [](const Declared& d) { return std::isfinite(d.length); })) {
    found.warnings.push_back(where +
                             "_atom_type_scat_length_neutron is given for some types only: "
                             "the tabulated lengths of the natural elements are used for all");
  }
  return declared;
}

// The sites that do not enter the model as the CIF gives them, gathered while the sites are
// read and named after.
struct SiteNotes {
  std::vector<std::string> without_coordinates, hydrogens_without, dummies, without_u;
  std::vector<std::size_t> anisotropic;  // the atoms of adp_type Uani or Bani
  bool undeclared_type = false;          // a site's type without a length of the CIF's own
};

// The scattering type of the element `symbol`, first met at the site `site`: its element's,
// with the CIF's dispersion terms where it gives them.
ScatteringType scattering_type(const std::string& symbol, const std::string& site,
                               const StructureModel& model, const DeclaredTypes& declared,
                               const std::string& source, const std::string& where, CifModel& found,
                               SiteNotes& notes) {
  bool charged = false;
  std::optional<ScatteringType> scattering = model.neutron ? element_neutron_scattering(symbol)
                                             : model.electron
                                                 ? element_electron_scattering(symbol, &charged)
                                                 : element_scattering(symbol, model.wavelength);
  if (!scattering) {
    stop_in_file(source, 0,
                 "atom " + site +
                     (model.neutron    ? ": no neutron scattering length for the element \""
                      : model.electron ? ": no electron scattering factor for the element \""
                                       : ": no form factor for the element \"") +
                     symbol + "\"");
  }
  if (charged) {
    found.warnings.push_back(where + "the type " + symbol + " (site " + site + ") is " +
                             kElectronIonNote);
  }
  for (const Declared& d : declared.types) {
    if (d.symbol != symbol) continue;
    if (!model.neutron && !model.electron && std::isfinite(d.real)) {
      scattering->f_prime = d.real;
      scattering->f_double_prime = std::isfinite(d.imaginary) ? d.imaginary : 0.0;
    }
    if (declared.own_lengths) scattering->c = d.length;
  }
  if (declared.own_lengths && std::none_of(declared.types.begin(), declared.types.end(),
                                           [&](const Declared& d) { return d.symbol == symbol; })) {
    notes.undeclared_type = true;
  }
  return *scattering;
}

// The atoms of the _atom_site_ loop, each with its type, isotropic U and occupancy in the
// cell; the sites left out, or without U, go to `notes`.
void read_sites(cif::Block& block, const SiteSymmetry& site_symmetry, const DeclaredTypes& declared,
                const std::string& source, const std::string& where, StructureModel& model,
                CifModel& found, SiteNotes& notes) {
  enum { kLabel, kSymbol, kX, kY, kZ, kUiso, kBiso, kOccupancy, kOrder, kCalcFlag, kAdpType };
  cif::Table sites =
      block.find("_atom_site_", {"label", "?type_symbol", "fract_x", "fract_y", "fract_z",
                                 "?U_iso_or_equiv", "?B_iso_or_equiv", "?occupancy",
                                 "?site_symmetry_order", "?calc_flag", "?adp_type"});
  for (auto row : sites) {
    ModelAtom atom;
    atom.name = row.str(kLabel);
    const std::string symbol = row.has2(kSymbol) ? row.str(kSymbol) : atom.name;
    if (row.has2(kCalcFlag) && row.str(kCalcFlag) == "dum") {
      notes.dummies.push_back(atom.name);  // a dummy site, no atom
      continue;
    }
    atom.xyz = {number_of(row[kX]), number_of(row[kY]), number_of(row[kZ])};
    if (!std::isfinite(atom.xyz[0]) || !std::isfinite(atom.xyz[1]) || !std::isfinite(atom.xyz[2])) {
      (is_hydrogen(symbol) ? notes.hydrogens_without : notes.without_coordinates)
          .push_back(atom.name);
      continue;
    }
    std::size_t type = 0;
    while (type < model.types.size() && model.types[type].label != symbol) ++type;
    if (type == model.types.size()) {
      model.types.push_back(
          scattering_type(symbol, atom.name, model, declared, source, where, found, notes));
    }
    atom.type = type;
    // Uiso, or Biso = 8 pi^2 Uiso; a site without either gets 0.05 and is named.
    const double pi = std::acos(-1.0);
    atom.u_iso = NAN;
    if (row.has(kUiso)) atom.u_iso = number_of(row[kUiso]);
    if (!std::isfinite(atom.u_iso) && row.has(kBiso)) {
      atom.u_iso = number_of(row[kBiso]) / (8.0 * pi * pi);
    }
    if (!std::isfinite(atom.u_iso)) {
      atom.u_iso = 0.05;
      notes.without_u.push_back(atom.name);
    }
    // A CIF gives the chemical occupancy: an atom on a special position stands for fewer
    // atoms in the cell than the operations make of it.
    const double occupancy = row.has(kOccupancy) ? number_of(row[kOccupancy]) : 1.0;
    double order = row.has(kOrder) ? number_of(row[kOrder]) : NAN;
    if (!(order >= 1.0)) order = site_symmetry.order(atom.xyz);
    atom.occupancy = (std::isfinite(occupancy) ? occupancy : 1.0) / order;
    if (row.has2(kAdpType) && (row.str(kAdpType) == "Uani" || row.str(kAdpType) == "Bani")) {
      notes.anisotropic.push_back(model.atoms.size());
    }
    model.atoms.push_back(atom);
  }
}

// The anisotropic parameters, as U or as B = 8 pi^2 U; the anisotropic sites without them
// and the rows that name no site are said.
void read_aniso(cif::Block& block, const std::string& where, StructureModel& model, CifModel& found,
                SiteNotes& notes) {
  std::vector<std::string>& without_u = notes.without_u;
  std::vector<std::string> unmatched;  // aniso rows that name no site
  for (const char* kind : {"U", "B"}) {
    const std::string k = kind;
    const double per_u = k == "U" ? 1.0 : 8.0 * std::acos(-1.0) * std::acos(-1.0);
    for (auto row : block.find("_atom_site_aniso_", {"label", k + "_11", k + "_22", k + "_33",
                                                     k + "_12", k + "_13", k + "_23"})) {
      bool matched = false;
      for (ModelAtom& atom : model.atoms) {
        if (atom.name != row.str(0)) continue;
        matched = true;
        const std::array<double, 6> u = {number_of(row[1]), number_of(row[2]), number_of(row[3]),
                                         number_of(row[6]), number_of(row[5]), number_of(row[4])};
        if (std::all_of(u.begin(), u.end(), [](double v) { return std::isfinite(v); })) {
          atom.u = u;
          for (double& value : *atom.u) value /= per_u;
          without_u.erase(std::remove(without_u.begin(), without_u.end(), atom.name),
                          without_u.end());
        }
      }
      if (!matched) unmatched.push_back(row.str(0));
    }
  }
  std::vector<std::string> isotropic_instead;  // Uani without their Uij: Ueq used
  for (std::size_t n : notes.anisotropic) {
    if (!model.atoms[n].u) isotropic_instead.push_back(model.atoms[n].name);
  }
  if (!isotropic_instead.empty()) {
    found.warnings.push_back(where + (isotropic_instead.size() == 1 ? "the site " : "the sites ") +
                             name_list(isotropic_instead) +
                             (isotropic_instead.size() == 1 ? " is" : " are") +
                             " anisotropic (adp_type Uani) without a readable "
                             "_atom_site_aniso_ row: taken isotropic, with U_iso_or_equiv; R1 "
                             "may differ from the refinement's");
  }
  if (!unmatched.empty()) {
    found.warnings.push_back(where + "_atom_site_aniso_ rows that name no atom site: " +
                             name_list(unmatched) + " (labels must match exactly)");
  }
}

// The sites left out of the model, and those given Uiso 0.05, named.
void say_sites_left_out(const std::string& where, const SiteNotes& notes, CifModel& found) {
  auto named = [](const std::vector<std::string>& names) {
    return (names.size() == 1 ? "the site " : "the sites ") + name_list(names) +
           (names.size() == 1 ? " has" : " have");
  };
  if (!notes.without_coordinates.empty()) {
    found.warnings.push_back(where + named(notes.without_coordinates) +
                             " no coordinates (? or .): left out of the model");
    found.sites_left_out = notes.without_coordinates;
  }
  if (!notes.hydrogens_without.empty()) {
    found.warnings.push_back(where + "hydrogen: " + named(notes.hydrogens_without) +
                             " no coordinates (? or .): left out of the model");
  }
  if (!notes.dummies.empty()) {
    found.warnings.push_back(
        where + "dummy sites (calc_flag dum) left out of the model: " + name_list(notes.dummies));
  }
  if (!notes.without_u.empty()) {
    found.warnings.push_back(where + named(notes.without_u) +
                             " no displacement parameter: Uiso 0.05 assumed");
  }
}

// The model of a block's atom sites. Sites that cannot enter it are named in `found`.
StructureModel atom_site_model(cif::Block& block, const std::string& source,
                               const std::string& where, CifModel& found, bool neutrons_said) {
  std::vector<gemmi::Op> operations;
  StructureModel model = crystal_of_block(block, source, operations);
  const SiteSymmetry site_symmetry(model.symmetry);
  set_radiation(block, where, neutrons_said, model, found);
  read_extinction(block, where, model, found);
  const DeclaredTypes declared = declared_lengths(block, where, model, found);
  SiteNotes notes;
  read_sites(block, site_symmetry, declared, source, where, model, found, notes);
  if (model.atoms.empty()) stop_in_file(source, 0, "no atom sites with coordinates");
  if (notes.undeclared_type) {
    for (ScatteringType& type : model.types) type.c = element_neutron_scattering(type.label)->c;
    found.warnings.push_back(where +
                             "a site's type has no _atom_type_scat_length_neutron: the "
                             "tabulated lengths of the natural elements are used for all");
  }
  read_aniso(block, where, model, found, notes);
  say_sites_left_out(where, notes, found);
  return model;
}

// The measured data of a block, or nothing; the rows of _shelx_hkl_file merged while read as
// `merging` says (a loop's rows, which the CIF's document holds already, are kept).
std::optional<ObservedData> block_data(cif::Block& block, const std::string& content,
                                       const std::string& label, const StructureModel& model,
                                       std::vector<std::string>& warnings, Merging merging) {
  if (std::optional<Field> hkl = text_field(block, content, "_shelx_hkl_file")) {
    if (!cif::is_null(hkl->text)) {
      ObservedData data = read_hklf(hkl->text, model, label, hkl->lines_before, merging);
      data.layout = "_shelx_hkl_file, " + data.layout;
      return data;
    }
  }
  return block_reflections(block, model.hkl_scale, label, warnings);
}

// Whether a block holds measured data block_data reads.
bool holds_data(cif::Block& block) {
  const std::string* hkl = block.find_value("_shelx_hkl_file");
  return (hkl != nullptr && !cif::is_null(*hkl)) || block_holds_reflections(block);
}

// The embedded instructions of a block that a model can be read from, or nothing: `?` or `.`
// gives none; `note` says why a present field is not used.
std::optional<Field> usable_instructions(const cif::Block& block, const std::string& content,
                                         std::string& note) {
  for (const char* item : kInstructionItems) {
    std::optional<Field> field = text_field(block, content, item);
    if (!field) continue;
    if (cif::is_null(*block.find_value(item))) {
      note = std::string(item) + " is " + *block.find_value(item);
      continue;
    }
    // A refinement's instructions give the cell on a CELL line; another program's (a Jana2006
    // block, say) do not.
    bool cell = false;
    std::size_t start = 0;
    while (!cell && start < field->text.size()) {
      const std::size_t first = field->text.find_first_not_of(" \t\r\n", start);
      if (first == std::string::npos) break;
      std::string word = field->text.substr(first, 5);
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      cell = word == "CELL " || word == "CELL\t";
      start = field->text.find('\n', first);
    }
    if (!cell) {
      note = std::string(item) + " is not a refinement's instructions (no CELL line)";
      continue;
    }
    return field;
  }
  return std::nullopt;
}

bool holds_model(cif::Block& block, const std::string& content) {
  std::string note;
  return usable_instructions(block, content, note) ||
         block.find("_atom_site_", {"label", "fract_x"}).ok();
}

// The weights of _refine_ls_weighting_details as the refinement writes them,
// "w=1/[\s^2^(Fo^2^)+(0.0539P)^2^+1.43P] where P=(Fo^2^+2Fc^2^)/3": a from (aP)^2, b from
// + bP (0 when absent); "w=1/[\s^2^(Fo^2^)]" alone is a = b = 0. Nothing when the text gives
// no such scheme.
std::optional<WeightingScheme> weighting_of_text(const std::string& details) {
  std::string text;
  for (char c : details) {
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  }
  if (text.find("w=1/[") == std::string::npos && text.find("w=1/(") == std::string::npos) {
    return std::nullopt;
  }
  // The number that ends just before text[end].
  auto number_before = [&](std::size_t end) -> std::optional<double> {
    std::size_t start = end;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) ||
                         text[start - 1] == '.')) {
      --start;
    }
    if (start == end) return std::nullopt;
    return std::strtod(text.substr(start, end - start).c_str(), nullptr);
  };
  WeightingScheme scheme;
  scheme.a = scheme.b = 0.0;
  const std::size_t where = text.find("where");
  const std::string terms = text.substr(0, where);
  const std::size_t squared = terms.find("P)^2^");
  if (squared != std::string::npos) {
    const std::optional<double> a = number_before(squared);
    if (!a) return std::nullopt;
    scheme.a = *a;
  }
  // "+bP": a number after a plus and before a P that no parenthesis closes.
  for (std::size_t plus = terms.find('+'); plus != std::string::npos;
       plus = terms.find('+', plus + 1)) {
    std::size_t end = plus + 1;
    while (end < terms.size() &&
           (std::isdigit(static_cast<unsigned char>(terms[end])) || terms[end] == '.')) {
      ++end;
    }
    if (end > plus + 1 && end < terms.size() && terms[end] == 'P' &&
        (end + 1 == terms.size() || terms[end + 1] != ')')) {
      scheme.b = *number_before(end);
    }
  }
  if (squared == std::string::npos && scheme.b == 0.0 &&
      terms.find("\\s^2^(Fo^2^)]") == std::string::npos) {
    return std::nullopt;
  }
  scheme.source = "_refine_ls_weighting_details";
  return scheme;
}

// The model of a block: its instructions, or else its atom sites.
std::optional<StructureModel> block_model(cif::Block& block, const std::string& content,
                                          const std::string& label, CifModel& found) {
  const std::string where = label + " (data block " + block.name;
  const bool sites = block.find("_atom_site_", {"label", "fract_x"}).ok();
  std::string note;
  std::optional<StructureModel> of_the_data;  // what unreadable instructions say of the data
  if (std::optional<Field> field = usable_instructions(block, content, note)) {
    const std::string source = where + ", " + field->item + ")";
    if (!sites) return read_shelx_instructions(field->text, source, field->lines_before);
    try {
      return read_shelx_instructions(field->text, source, field->lines_before);
    } catch (const RunStop& stop) {
      note = field->item + " cannot be read (" + stop.what() + ")";
      of_the_data = read_data_instructions(field->text, source, field->lines_before);
    }
  }
  if (!sites) return std::nullopt;
  if (!note.empty()) {
    found.warnings.push_back(where + "): " + note + ": the model is the CIF's atom sites" +
                             (of_the_data ? ", the data read as its HKLF says" : ""));
  }
  found.atom_sites = true;
  StructureModel model = atom_site_model(
      block, where + ", _atom_site_ loops" + (note.empty() ? "" : "; " + note) + ")",
      where + "): ", found, of_the_data && of_the_data->neutron);
  // Without instructions, the refinement's coefficient says the data's layout: F refined
  // against amplitudes, whose .hkl rows are F and sigma(F) (HKLF 3); a CIF's loop of data
  // names what it holds itself.
  const std::string* coefficient = block.find_value("_refine_ls_structure_factor_coef");
  if (coefficient == nullptr) coefficient = block.find_value("_refine.ls_structure_factor_coef");
  if (!of_the_data && coefficient != nullptr && lower_case(cif::as_string(*coefficient)) == "f") {
    model.hklf = 3;
    found.warnings.push_back(where +
                             "): _refine_ls_structure_factor_coef is F and no instructions "
                             "give the data's HKLF: the refinement used amplitudes, so the "
                             "data's rows are read as F and sigma(F) (HKLF 3)");
  }
  // The data were refined as the instructions say: in their layout and setting (HKLF), with
  // their weights, cuts and twin, whatever keeps the model from being read.
  if (of_the_data) {
    model.hklf = of_the_data->hklf;
    model.hkl_transform = of_the_data->hkl_transform;
    model.hkl_scale = of_the_data->hkl_scale;
    model.hkl_sigma_scale = of_the_data->hkl_sigma_scale;
    if (!of_the_data->weighting.source.empty()) model.weighting = of_the_data->weighting;
    model.cuts = of_the_data->cuts;
    model.twin_set_aside = model.twin_set_aside || of_the_data->twin_set_aside;
    for (const std::string& warning : of_the_data->warnings) model.warnings.push_back(warning);
  }
  return model;
}

// The solvent mask of a block's model: the refinement's .fab embedded as _shelx_fab_file. A
// model read from instructions with ABIN takes it (without it, a warning says that the
// refinement added a contribution VELSA does not have); one read from the atom sites takes it
// when it is there, as the refinement that embedded it added it.
void attach_solvent_mask(cif::Block& block, const std::string& content, const std::string& label,
                         StructureModel& model, CifModel& found) {
  const std::string where = label + " (data block " + block.name + ", _shelx_fab_file)";
  std::optional<Field> fab = text_field(block, content, "_shelx_fab_file");
  if (fab && cif::is_null(*block.find_value("_shelx_fab_file"))) fab.reset();
  const bool instructions = !found.atom_sites;
  if (instructions && !model.abin) return;
  if (!fab) {
    if (model.abin) {
      found.warnings.push_back(model.source +
                               ": ABIN: the refinement added a solvent mask's A and B to Fc, "
                               "and the data block holds no _shelx_fab_file to take them from; "
                               "VELSA's Fc are the atoms' alone, and R1 may lie far above the "
                               "refinement's");
    }
    return;
  }
  model.solvent_mask = read_fab(fab->text, where, fab->lines_before);
  if (!instructions) {
    model.abin = true;
    found.warnings.push_back(where +
                             ": the model is the atom sites; the solvent mask's A and B "
                             "embedded beside them are added to Fc, as the refinement "
                             "that embedded them added them");
  }
}

// What in a block says its refinement was dynamical (the intensities computed by the dynamical
// theory of electron diffraction, with the crystal's thickness and orientation refined), or
// nothing: an item whose name speaks of it (the refinement program's own "dyn" items: the
// thickness, the excitation error's limits), a refinement item or the refinement's program
// whose text calls the refinement dynamical and not kinematical, or a comment of the block
// that calls it a dynamical refinement (or calculation).
std::string dynamical_refinement(const cif::Block& block, const std::string& content) {
  auto says_dynamical = [](const std::string& text) {
    const std::string lower = lower_case(text);
    return lower.find("dynamical") != std::string::npos &&
           lower.find("kinematic") == std::string::npos;
  };
  for (const cif::Item& item : block.items) {
    std::vector<std::string> tags;
    if (item.type == cif::ItemType::Pair) tags.push_back(item.pair[0]);
    if (item.type == cif::ItemType::Loop) tags = item.loop.tags;
    for (const std::string& tag : tags) {
      const std::string lower = lower_case(tag);
      if (lower.find("_dyn") != std::string::npos || lower.find("dynamical") != std::string::npos) {
        return tag;
      }
    }
    if (item.type != cif::ItemType::Pair) continue;
    const std::string lower = lower_case(item.pair[0]);
    if ((lower.rfind("_refine", 0) == 0 || lower == "_computing_structure_refinement") &&
        !cif::is_null(item.pair[1]) && says_dynamical(cif::as_string(item.pair[1]))) {
      return item.pair[0];
    }
  }
  // The block's comments: its lines from its data_ line to the next block's.
  const std::string head = "data_" + lower_case(block.name);
  const std::string lower = lower_case(content);
  std::size_t start = lower.find(head);
  while (start != std::string::npos && start > 0 && lower[start - 1] != '\n') {
    start = lower.find(head, start + 1);
  }
  if (start == std::string::npos) return "";
  const std::size_t end = std::min(lower.find("\ndata_", start + 1), lower.size());
  for (std::size_t line = start; line < end;) {
    std::size_t stop = lower.find('\n', line);
    if (stop == std::string::npos || stop > end) stop = end;
    const std::string_view text(lower.data() + line, stop - line);
    const std::size_t first = text.find_first_not_of(" \t");
    if (first != std::string_view::npos && text[first] == '#' &&
        (text.find("dynamical refinement") != std::string_view::npos ||
         text.find("dynamical calculation") != std::string_view::npos) &&
        text.find("kinematic") == std::string_view::npos) {
      return "a comment, line " +
             std::to_string(std::count(lower.begin(), lower.begin() + long(line), '\n') + 1);
    }
    line = stop + 1;
  }
  return "";
}

std::string block_names(const std::vector<cif::Block*>& blocks) {
  std::vector<std::string> names;
  for (const cif::Block* block : blocks) names.push_back(block->name);
  return name_list(names);
}

// The CIF parsed; a quoted value left open at the end of its line (as deposited files now and
// then have it: '-P 1) is closed there, and the line is named in `repairs`. Any other fault
// stops the run.
cif::Document parse_leniently(std::string content, const std::string& label,
                              std::vector<std::string>& repairs) {
  for (int attempt = 0;; ++attempt) {
    try {
      return cif::read_memory(content.data(), content.size(), label.c_str());
    } catch (const std::exception& error) {
      const std::string what = error.what();
      // "LABEL:LINE:COLUMN: unterminated 'string'"
      const std::size_t at = what.find(": unterminated");
      long line = 0;
      if (at != std::string::npos && attempt < 100) {
        const std::size_t column = what.rfind(':', at - 1);
        const std::size_t number =
            column == std::string::npos ? std::string::npos : what.rfind(':', column - 1);
        if (number != std::string::npos) line = std::atol(what.c_str() + number + 1);
      }
      std::size_t start = 0;
      for (long n = 1; n < line && start != std::string::npos; ++n) {
        start = content.find('\n', start);
        if (start != std::string::npos) ++start;
      }
      if (line <= 0 || start == std::string::npos) {
        throw RunStop(label + ": not a readable CIF: " + what);
      }
      std::size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      const std::string_view text(content.data() + start, end - start);
      const char quote = std::count(text.begin(), text.end(), '\'') % 2 == 1 ? '\'' : '"';
      content.insert(end, 1, quote);
      repairs.push_back("line " + std::to_string(line) +
                        " leaves a quoted value open: read as "
                        "closed at the end of the line");
    }
  }
}

// The measured data of a block without a model, with the crystal they were measured on.
void measured_data_of(cif::Block& block, const std::string& content, const std::string& label,
                      CifModel& found, bool merge_rows) {
  std::vector<gemmi::Op> operations;
  StructureModel crystal =
      crystal_of_block(block, label + " (data block " + block.name + ")", operations);
  found.block = block.name;
  found.data = block_data(block, content, label, crystal, found.warnings,
                          merge_rows ? Merging::for_statistics : Merging::none);
  // What the crystal's reading said goes with the data's warnings.
  found.warnings.insert(found.warnings.end(), crystal.warnings.begin(), crystal.warnings.end());
  crystal.warnings.clear();
  found.crystal = std::move(crystal);
}

// No block holds a model: the one block with measured data gives them with its crystal.
// Several (a PDB structure-factor file's datasets): the first that gives intensities, else the
// first; said, with the others.
void measured_data_without_model(cif::Document& document, const std::string& content,
                                 const std::string& label, CifModel& found, bool merge_rows) {
  std::vector<cif::Block*> with_data;
  for (cif::Block& block : document.blocks) {
    if (holds_data(block)) with_data.push_back(&block);
  }
  if (with_data.empty()) return;
  cif::Block* first = with_data.front();
  for (cif::Block* block : with_data) {
    if (block_holds_intensities(*block)) {
      first = block;
      break;
    }
  }
  measured_data_of(*first, content, label, found, merge_rows);
  if (with_data.size() > 1) {
    found.warnings.push_back(
        label + ": " + std::to_string(with_data.size()) + " data blocks hold measured data (" +
        block_names(with_data) + "): data block " + first->name + " is analysed, " +
        (block_holds_intensities(*first) ? "the first that gives intensities"
                                         : "the first (none gives intensities)") +
        "; name another with --block NAME");
  }
}

// Of several refinements of data (a dynamical and a kinematical one of electron data, two
// structures): the kinematical one when it alone is not dynamical, whose Fc2 VELSA's
// kinematical model computes; else the first. Said, with the others.
cif::Block* refinement_among(const std::vector<cif::Block*>& with_both, const std::string& content,
                             const std::string& label, CifModel& found) {
  std::vector<cif::Block*> kinematical;
  for (cif::Block* block : with_both) {
    if (dynamical_refinement(*block, content).empty()) kinematical.push_back(block);
  }
  const bool only_kinematical = kinematical.size() == 1;
  cif::Block* chosen = only_kinematical ? kinematical.front() : with_both.front();
  std::vector<cif::Block*> others;
  for (cif::Block* block : with_both) {
    if (block != chosen) others.push_back(block);
  }
  found.warnings.push_back(
      label + ": " + std::to_string(with_both.size()) + " data blocks hold a model and its data (" +
      block_names(with_both) + "): data block " + chosen->name + " is analysed, " +
      (only_kinematical ? "the one refinement that is kinematical (the other" +
                              std::string(others.size() == 1 ? " is" : "s are") +
                              " dynamical), as VELSA's Fc2 are"
                        : std::string("the first")) +
      "; data block" + (others.size() == 1 ? " " : "s ") + block_names(others) +
      " with --block NAME");
  return chosen;
}

// The block whose model is read: the one named, else the one that holds a model and its data
// (or a model alone when the data are given beside it). Nothing when no block holds a model:
// the measured data of one, if any, are then in `found`.
cif::Block* model_block(cif::Document& document, const std::string& content,
                        const std::string& label, const std::string& block_name, bool data_given,
                        CifModel& found, bool merge_rows) {
  std::vector<cif::Block*> with_model, with_both;
  cif::Block* chosen = nullptr;
  for (cif::Block& block : document.blocks) {
    if (!block_name.empty()) {
      if (block.name == block_name) chosen = &block;
      continue;
    }
    if (!holds_model(block, content)) continue;
    with_model.push_back(&block);
    if (data_given || holds_data(block)) with_both.push_back(&block);
  }
  if (!block_name.empty()) {
    if (chosen == nullptr) throw RunStop(label + ": no data block named " + block_name);
    return chosen;
  }
  if (with_model.empty()) {
    measured_data_without_model(document, content, label, found, merge_rows);
    return nullptr;
  }
  if (with_both.size() > 1) chosen = refinement_among(with_both, content, label, found);
  if (with_both.empty() && with_model.size() > 1) {
    throw RunStop(label + ": " + std::to_string(with_model.size()) + " data blocks hold a model (" +
                  block_names(with_model) +
                  ") and none its measured data: name one with --block NAME and give its "
                  "data with --hkl PATH");
  }
  if (chosen == nullptr) chosen = with_both.empty() ? with_model.front() : with_both.front();
  return chosen;
}

// The weights: the instructions' WGHT, else the CIF's account of them.
void take_weighting_details(const cif::Block& block, const std::string& label,
                            StructureModel& model, CifModel& found) {
  const std::string* details = block.find_value("_refine_ls_weighting_details");
  if (details == nullptr || !model.weighting.source.empty() || cif::is_null(*details)) return;
  if (std::optional<WeightingScheme> scheme = weighting_of_text(cif::as_string(*details))) {
    model.weighting = *scheme;
  } else {
    found.warnings.push_back(label + " (data block " + block.name +
                             "): _refine_ls_weighting_details \"" + cif::as_string(*details) +
                             "\" gives no weights w = 1/[sigma^2 + (aP)^2 + bP] VELSA reads; "
                             "the scale is found with the default WGHT 0.1");
  }
}

// A dynamical refinement said: its Fc2 are not the kinematical ones VELSA computes.
void warn_of_dynamical_refinement(const cif::Block& block, const std::string& content,
                                  const std::string& label, CifModel& found) {
  const std::string said = dynamical_refinement(block, content);
  if (said.empty()) return;
  found.warnings.push_back(label + " (data block " + block.name +
                           "): the refinement was dynamical (" + said +
                           "): VELSA computes kinematical Fc2, which is not what that "
                           "refinement fitted; R1 and the twin fractions here are those of a "
                           "kinematical model of the data");
}

// The R1 the refinement reported, when the instructions' file did not give it.
void take_reported_r1(const cif::Block& block, StructureModel& model) {
  if (model.r1_reported) return;
  if (const std::string* r1 = block.find_value("_refine_ls_R_factor_gt")) {
    const double value = number_of(*r1);
    if (std::isfinite(value)) model.r1_reported = value;
  }
}

// The measured data of the model's block. Data only in another block are never paired with
// this block's model: the run stops.
void model_block_data(cif::Document& document, cif::Block& chosen, const std::string& content,
                      const std::string& label, CifModel& found, bool merge_rows) {
  found.data = block_data(chosen, content, label, *found.model, found.warnings,
                          merge_rows ? Merging::for_model : Merging::none);
  if (found.data) return;
  for (cif::Block& block : document.blocks) {
    if (&block == &chosen || !holds_data(block)) continue;
    throw RunStop(label + ": the model stands in data block " + chosen.name +
                  " and measured data only in data block " + block.name +
                  "; VELSA takes the model and its data from one block: give the data of " +
                  chosen.name + " with --hkl PATH");
  }
}

}  // namespace

CifModel read_cif_model(const std::string& content, const std::string& label,
                        const std::string& block_name, bool data_given, bool merge_rows) {
  CifModel found;
  std::vector<std::string> repairs;
  cif::Document document = parse_leniently(content, label, repairs);
  for (const std::string& repair : repairs) found.warnings.push_back(label + ": " + repair);
  cif::Block* chosen =
      model_block(document, content, label, block_name, data_given, found, merge_rows);
  if (chosen == nullptr) return found;
  found.block = chosen->name;
  found.model = block_model(*chosen, content, label, found);
  if (!found.model) {
    if (!block_name.empty() && holds_data(*chosen)) {
      measured_data_of(*chosen, content, label, found, merge_rows);
      return found;
    }
    if (!block_name.empty()) {
      throw RunStop(label + ": data block " + block_name +
                    " holds no model (_shelx_res_file, _iucr_refine_instructions_details or "
                    "_atom_site_ items)");
    }
    return found;
  }
  take_weighting_details(*chosen, label, *found.model, found);
  attach_solvent_mask(*chosen, content, label, *found.model, found);
  warn_of_dynamical_refinement(*chosen, content, label, found);
  take_reported_r1(*chosen, *found.model);
  if (!data_given) model_block_data(document, *chosen, content, label, found, merge_rows);
  return found;
}

}  // namespace velsa
