// Reading a refinement's instructions.
#include "model/shelx_instructions.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <gemmi/symmetry.hpp>  // for parse_triplet, GroupOps
#include <set>
#include <stdexcept>
#include <vector>

#include "laws/symmetry.hpp"
#include "model/scattering.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// The instructions that are no atoms, by their first four letters (a residue suffix such as
// SADI_CCF3 set aside). Any line whose name is not among them and that reads as an atom is one.
const std::set<std::string> kInstructions = {
    "TITL", "CELL", "ZERR", "LATT", "SYMM", "SFAC", "DISP", "UNIT", "LAUE", "REM",  "MORE", "TIME",
    "HKLF", "END",  "OMIT", "SHEL", "BASF", "TWIN", "EXTI", "SWAT", "HOPE", "MERG", "SPEC", "RESI",
    "MOVE", "ANIS", "AFIX", "HFIX", "FRAG", "FEND", "EXYZ", "EADP", "EQIV", "CONN", "PART", "BIND",
    "FREE", "DFIX", "DANG", "BUMP", "SAME", "SADI", "CHIV", "FLAT", "DELU", "SIMU", "DEFS", "ISOR",
    "NCSY", "SUMP", "L.S.", "CGLS", "BLOC", "DAMP", "STIR", "WGHT", "FVAR", "BOND", "CONF", "MPLA",
    "RTAB", "HTAB", "LIST", "ACTA", "SIZE", "TEMP", "WPDB", "FMAP", "GRID", "PLAN", "MOLE", "NEUT",
    "ABIN", "ANSC", "ANSR", "NOTR", "XNPD", "RIGU", "PRIG", "WIGL", "BEDE", "LONE", "TWST",
};

// One instruction or atom with its continuation lines joined. The stored lines have at least one
// token, so readers may take tokens[0], the name, without a test.
struct Line {
  std::vector<std::string> tokens;
  long number = 0;  // the first physical line's
};

std::string upper(std::string text) {
  // The step through unsigned char is needed because toupper is undefined for negative values,
  // which a plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The logical lines up to END: a line ending in "=" goes on in the next.
std::vector<Line> logical_lines(std::string_view text, long lines_before) {
  std::vector<Line> lines;
  std::size_t position = 0;
  std::string_view physical;
  long number = lines_before;
  bool continued = false;
  while (next_line_of(text, position, physical)) {
    ++number;
    std::string content(physical);
    // The test also erases the "=", so it has to run before the split into tokens; otherwise the
    // mark would become a token of its own or stick to the last number. Blanks after the mark do
    // not hide it.
    const bool continues = [&] {
      const std::size_t last = content.find_last_not_of(" \t");
      if (last == std::string::npos || content[last] != '=') return false;
      content.erase(last);
      return true;
    }();
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < content.size()) {
      while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i]))) ++i;
      const std::size_t start = i;
      while (i < content.size() && !std::isspace(static_cast<unsigned char>(content[i]))) ++i;
      if (i > start) tokens.push_back(content.substr(start, i - start));
    }
    // The tokens join the line before, whatever they begin with, so a continuation may start with
    // a blank. The stored number stays that of the first physical line.
    if (continued && !lines.empty()) {
      lines.back().tokens.insert(lines.back().tokens.end(), tokens.begin(), tokens.end());
    } else if (!physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
      // The flag is left false here, so a comment that ends in "=" does not draw in the line after
      // it.
      continue;  // a line that begins with a blank and continues nothing is a comment
    } else {
      if (tokens.empty()) {
        continued = false;
        continue;
      }
      lines.push_back({tokens, number});
      // END is stored and ends the scan, so text after it is never taken for instructions or
      // atoms.
      if (upper(tokens[0]) == "END") break;
      if (upper(tokens[0]).starts_with("REM")) {  // remarks are never continued
        continued = false;
        continue;
      }
    }
    // Set after a continuation too, so an instruction can run over three or more lines.
    continued = continues;
  }
  return lines;
}

// Binds the file's name to the error messages. It holds a reference, so the source string must
// outlive it.
struct Reader {
  const std::string& source;

  [[noreturn]] void stop(long line, const std::string& what) const {
    stop_in_file(source, line, what);
  }

  // Token 0 is the name, so values count from 1. A missing token stops the run just as a malformed
  // one does; for optional values the callers test the token count first.
  double number(const Line& line, std::size_t i) const {
    float value = 0.0f;
    if (i >= line.tokens.size() || !to_float(line.tokens[i], value)) {
      stop(line.number, "expected a number after " + line.tokens[0] +
                            (i < line.tokens.size() ? ", found \"" + line.tokens[i] + "\"" : ""));
    }
    // The decimal as written, in double precision.
    return std::strtod(line.tokens[i].c_str(), nullptr);
  }

  // The test without a stop, for lines whose form depends on whether their tokens are numbers.
  bool is_number(const std::string& token) const {
    float value = 0.0f;
    return to_float(token, value);
  }
};

// A parameter as the instructions code it: 10 m + p with |p| < 5 (p a signed part). m = 0:
// the value itself; m = +-1: fixed at p; m > 1: p fv(m); m < -1: p (fv(-m) - 1).
double decoded(double value, const std::vector<double>& free_variables, const Reader& reader,
               long line) {
  // Codes count in tens, and a plain value lies within 5 of zero: 0.25 comes back unchanged, while
  // 10.25 is 0.25 held fixed.
  const double magnitude = std::fabs(value);
  if (magnitude < 5.0) return value;
  // No refinement has a million free variables; a larger code is a damaged number.
  if (!(magnitude < 1e7)) {
    // The condition is written negated so that a value that is not a number also stops here, ahead
    // of the conversion to long.
    reader.stop(line, "the value " + shortest_text(value) +
                          " is no parameter: too large to code a free variable");
  }
  // Rounds to the nearest ten and keeps the sign: 21 gives m = 2 and p = 1, -21 gives m = -2 and p
  // = -1. With free variable 2 at 0.6 these decode to 0.6 and to -1 (0.6 - 1) = 0.4, so two atoms
  // coded this way share one site with occupancies that add up to 1.
  const long m = static_cast<long>(std::floor((magnitude + 5.0) / 10.0)) * (value < 0 ? -1 : 1);
  const double p = value - 10.0 * static_cast<double>(m);
  if (m == 1 || m == -1) return p;
  const std::size_t index = static_cast<std::size_t>(m > 0 ? m : -m);
  if (index > free_variables.size()) {
    reader.stop(line, "the value " + shortest_text(value) + " refers to free variable " +
                          std::to_string(index) + ", but FVAR gives " +
                          std::to_string(free_variables.size()));
  }
  // Free variables are numbered from 1 and the vector from 0. Codes 1 and -1 have returned above,
  // so the first variable is not reached through a code.
  const double fv = free_variables[index - 1];
  return m > 0 ? p * fv : p * (fv - 1.0);
}

// The equivalent isotropic U of U11..U12 (U23, U13, U12 in the instructions' order) in the
// cell: one third of the trace of U in Cartesian axes.
double u_equivalent(const std::array<double, 6>& u, const std::array<double, 6>& cell) {
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  const double ca = std::cos(cell[3] * kRadians), cb = std::cos(cell[4] * kRadians),
               cg = std::cos(cell[5] * kRadians);
  const double sa = std::sin(cell[3] * kRadians), sb = std::sin(cell[4] * kRadians),
               sg = std::sin(cell[5] * kRadians);
  // The cell's volume divided by a b c, which is 1 when the three angles are right angles. Then
  // the cross terms vanish as well and the result is the plain mean: U11, U22, U33 of 0.02, 0.03,
  // 0.04 give 0.03.
  const double volume_factor = std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  // Reciprocal lengths times direct lengths: a* a = sin(alpha) / V', and so on.
  const double ar_a = sa / volume_factor, br_b = sb / volume_factor, cr_c = sg / volume_factor;
  // Ueq = 1/3 sum_ij U_ij a*_i a*_j a_i.a_j (Fischer & Tillmanns 1988, Acta Cryst. C44, 775).
  const double u11 = u[0], u22 = u[1], u33 = u[2], u23 = u[3], u13 = u[4], u12 = u[5];
  // U is symmetric, so each off-diagonal element stands for two terms of the sum, hence the
  // factors of 2.
  return (u11 * ar_a * ar_a + u22 * br_b * br_b + u33 * cr_c * cr_c + 2.0 * u12 * ar_a * br_b * cg +
          2.0 * u13 * ar_a * cr_c * cb + 2.0 * u23 * br_b * cr_c * ca) /
         3.0;
}

// Centring translations of LATT's lattice type.
std::vector<gemmi::Op::Tran> centring(int lattice, const Reader& reader, long line) {
  // Translations are whole multiples of 1 / DEN. DEN is 24, so the halves and thirds are exact in
  // integer division: 12, 8 and 16.
  constexpr int d = gemmi::Op::DEN;
  switch (lattice) {
    case 1:
      return {{0, 0, 0}};
    case 2:
      return {{0, 0, 0}, {d / 2, d / 2, d / 2}};
    case 3:
      // The rhombohedral lattice on hexagonal axes in the obverse setting: (2/3, 1/3, 1/3) and
      // (1/3, 2/3, 2/3).
      return {{0, 0, 0}, {2 * d / 3, d / 3, d / 3}, {d / 3, 2 * d / 3, 2 * d / 3}};
    case 4:
      return {{0, 0, 0}, {0, d / 2, d / 2}, {d / 2, 0, d / 2}, {d / 2, d / 2, 0}};
    case 5:
      return {{0, 0, 0}, {0, d / 2, d / 2}};
    case 6:
      return {{0, 0, 0}, {d / 2, 0, d / 2}};
    case 7:
      return {{0, 0, 0}, {d / 2, d / 2, 0}};
  }
  // Zero also ends here. The stop does not return, so the function needs no value after the
  // switch.
  reader.stop(line, "LATT " + std::to_string(lattice) + ": no such lattice type (1 to 7)");
}

}  // namespace

// One pass in file order, where later instructions use what earlier ones left: CELL gives the
// wavelength for SFAC and the cell for Ueq, SFAC the types for DISP and the atoms, FVAR the
// variables for coded parameters. The symmetry is put together after the loop, so LATT and SYMM
// may come in either order.
StructureModel read_shelx_instructions(std::string_view text, const std::string& source,
                                       long lines_before, bool atoms_required) {
  const Reader reader{source};
  StructureModel model;
  model.source = source;
  // Without a LATT instruction the structure counts as primitive and centrosymmetric, as for LATT
  // 1.
  bool cell = false, centric = true;
  int lattice = 1;
  // SYMM lines do not list the identity, so it is placed here; without it the group would lack
  // x,y,z.
  std::vector<gemmi::Op> operations = {gemmi::Op::identity()};
  std::vector<double> free_variables = {1.0};
  std::optional<std::size_t> pivot;  // the last atom whose U a riding atom may take
  std::vector<Line> lines = logical_lines(text, lines_before);
  for (const Line& line : lines) {
    const std::string name = upper(line.tokens[0]);
    // The name is cut at four letters or at an underscore, whichever comes first: SADI_CCF3 gives
    // SADI. With no underscore find returns npos, and the minimum is 4.
    const std::string keyword = name.substr(0, std::min<std::size_t>(4, name.find('_')));
    const std::size_t count = line.tokens.size();
    if (keyword == "CELL") {
      model.wavelength = reader.number(line, 1);
      for (std::size_t i = 0; i < 6; ++i) model.cell[i] = reader.number(line, i + 2);
      cell = true;
    } else if (keyword == "LATT") {
      const int value = static_cast<int>(reader.number(line, 1));
      // The sign tells whether there is an inversion centre and the size gives the lattice type:
      // LATT -7 is C-centred without one.
      centric = value > 0;
      lattice = std::abs(value);
    } else if (keyword == "SYMM") {
      std::string triplet;
      // An operator may be written with blanks, so its tokens are joined first: "-X, 1/2 + Y, -Z"
      // becomes "-X,1/2+Y,-Z".
      for (std::size_t i = 1; i < count; ++i) triplet += line.tokens[i];
      try {
        const std::optional<std::string> fractions = triplet_in_fractions(triplet);
        // Thrown into the handler just below, so an operator without a result and one that gemmi
        // rejects end in the same message with the line number.
        if (!fractions) throw std::invalid_argument("not an operator");
        operations.push_back(gemmi::parse_triplet(*fractions));
      } catch (const std::exception&) {
        reader.stop(line.number, "cannot read the symmetry operator \"" + triplet + "\"");
      }
    } else if (keyword == "SFAC") {
      // Nine numbers after the label, tokens 2 to 10, mark the form with coefficients; otherwise
      // the tokens are read as a list of elements, as in "SFAC C H N O".
      const bool explicit_form =
          count >= 11 && std::all_of(line.tokens.begin() + 2, line.tokens.begin() + 11,
                                     [&](const std::string& t) { return reader.is_number(t); });
      if (explicit_form) {
        // SFAC E a1 b1 a2 b2 a3 b3 a4 b4 c f' f" ...: the coefficients as given.
        ScatteringType type;
        type.label = line.tokens[1];
        for (std::size_t i = 0; i < 4; ++i) {
          type.a[i] = reader.number(line, 2 + 2 * i);
          type.b[i] = reader.number(line, 3 + 2 * i);
        }
        type.c = reader.number(line, 10);
        // f' and f" may be left out; the type then keeps its default values.
        if (count > 11) type.f_prime = reader.number(line, 11);
        if (count > 12) type.f_double_prime = reader.number(line, 12);
        model.types.push_back(type);
      } else {
        for (std::size_t i = 1; i < count; ++i) {
          // The anomalous terms depend on the wavelength, so CELL has to come before SFAC.
          const std::optional<ScatteringType> type =
              element_scattering(line.tokens[i], model.wavelength);
          if (!type) {
            reader.stop(line.number, "SFAC " + line.tokens[i] +
                                         ": no element of that name, or none with a form factor");
          }
          // Atoms name their type by its place in this vector, so the order must be kept, and a
          // further SFAC line continues the numbering.
          model.types.push_back(*type);
        }
      }
    } else if (keyword == "DISP") {
      // Replaces the anomalous terms of the types with this label that have been read so far, so
      // DISP takes effect after SFAC.
      for (ScatteringType& type : model.types) {
        if (count >= 4 && upper(type.label) == upper(line.tokens[1])) {
          type.f_prime = reader.number(line, 2);
          type.f_double_prime = reader.number(line, 3);
        }
      }
    } else if (keyword == "FVAR") {
      free_variables.clear();
      for (std::size_t i = 1; i < count; ++i) free_variables.push_back(reader.number(line, i));
    } else if (keyword == "EXTI") {
      if (count > 1) model.extinction = reader.number(line, 1);
    } else if (keyword == "OMIT") {
      // OMIT has two forms, told apart by their tokens: three integers, as in "OMIT 2 0 0", name a
      // reflection; two numbers, as in "OMIT -3 50", give a limit on 2 theta as the second. Other
      // forms change nothing.
      const bool reflection = count == 4 && std::all_of(line.tokens.begin() + 1, line.tokens.end(),
                                                        [&](const std::string& t) {
                                                          int value = 0;
                                                          return to_int(t, value);
                                                        });
      if (reflection) {
        model.cuts.omitted.push_back({static_cast<int>(reader.number(line, 1)),
                                      static_cast<int>(reader.number(line, 2)),
                                      static_cast<int>(reader.number(line, 3))});
      } else if (count == 3 && reader.is_number(line.tokens[1]) &&
                 reader.is_number(line.tokens[2])) {
        // Capped at 180 degrees, the value at which the merging applies no angle limit.
        model.cuts.two_theta_limit = std::min(180.0, reader.number(line, 2));
      }
    } else if (keyword == "SHEL") {
      // The low-resolution limit comes first, so the larger spacing is d_max: "SHEL 20 0.8" keeps
      // spacings from 20 down to 0.8.
      if (count > 1) model.cuts.d_max = reader.number(line, 1);
      if (count > 2) model.cuts.d_min = reader.number(line, 2);
    } else if (keyword == "TWIN" || keyword == "BASF") {
      // Twinning is recorded as a flag; the twin law and the fractions are not stored.
      model.twin_set_aside = true;
    } else if (keyword == "HKLF") {
      model.hklf = static_cast<int>(reader.number(line, 1));
      if (model.hklf != 4 && model.hklf != 5) {
        reader.stop(line.number, "HKLF " + line.tokens[1] + ": VELSA reads HKLF 4 and HKLF 5 data");
      }
      if (count > 2) model.hkl_scale = reader.number(line, 2);
      // The nine matrix elements are tokens 3 to 11, after the scale, and are taken only when the
      // full set is there.
      if (count > 11) {
        for (std::size_t i = 0; i < 9; ++i) model.hkl_transform[i] = reader.number(line, 3 + i);
      }
    } else if (keyword == "REM") {
      // "REM R1 = 0.0540 for 3557 Fo > 4sig(Fo) and ...", as the refinement writes it.
      for (std::size_t i = 1; i + 3 < count; ++i) {
        // All four tokens must match in a row, and the loop's bound keeps i + 3 inside the line.
        // If several remarks match, the last one before END counts.
        if (upper(line.tokens[i]) == "R1" && line.tokens[i + 1] == "=" &&
            reader.is_number(line.tokens[i + 2]) && line.tokens[i + 3] == "for") {
          model.r1_reported = reader.number(line, i + 2);
        }
      }
    } else if (keyword == "END") {
      break;
    } else if (!kInstructions.contains(keyword) && count >= 5 &&
               std::all_of(line.tokens.begin() + 1, line.tokens.begin() + 5,
                           [&](const std::string& t) { return reader.is_number(t); })) {
      // An atom: name, SFAC number, x, y, z, site occupancy, then Uiso or six Uij.
      ModelAtom atom;
      // Reaching this point takes a name outside the instruction list followed by four numbers, as
      // in "C1 1 0.25 0.5 0.75 11.0 0.04". A line with an unknown name that lacks them is passed
      // over.
      atom.name = line.tokens[0];
      int type = 0;
      if (!to_int(line.tokens[1], type) || type < 1) {
        reader.stop(line.number, "atom " + atom.name + ": its scattering type \"" + line.tokens[1] +
                                     "\" is not a number from 1 on");
      }
      if (model.types.empty()) {
        reader.stop(line.number, "no SFAC instruction before atom " + atom.name +
                                     ": the atoms' elements are unknown");
      }
      if (static_cast<std::size_t>(type) > model.types.size()) {
        reader.stop(line.number, "atom " + atom.name + " has scattering type " +
                                     std::to_string(type) + ", beyond the " +
                                     std::to_string(model.types.size()) + " of SFAC");
      }
      // The file counts types from 1 and the vector from 0; the checks above keep the index in
      // range.
      atom.type = static_cast<std::size_t>(type - 1);
      for (std::size_t i = 0; i < 3; ++i) {
        atom.xyz[i] = decoded(reader.number(line, 2 + i), free_variables, reader, line.number);
      }
      // A missing occupancy is read as 11.0, which decodes to 1 held fixed; 10.5 likewise gives a
      // fixed 0.5.
      atom.occupancy =
          decoded(count > 5 ? reader.number(line, 5) : 11.0, free_variables, reader, line.number);
      // Six Uij fill tokens 6 to 11, so twelve tokens are needed. With fewer, token 6 is taken as
      // the isotropic U.
      if (count >= 12) {
        std::array<double, 6> u{};
        for (std::size_t i = 0; i < 6; ++i) {
          u[i] = decoded(reader.number(line, 6 + i), free_variables, reader, line.number);
        }
        atom.u = u;
        // Uses the cell as read so far, so CELL must come before the anisotropic atoms.
        atom.u_iso = u_equivalent(u, model.cell);
      }
      bool riding = false;
      if (!atom.u) {
        const double u = count > 6 ? reader.number(line, 6) : 0.05;
        // Between -5 and -0.5 the number is a multiplier: -1.2 on an atom with Ueq 0.04 gives
        // 0.048. Outside that range it is decoded like other parameters.
        riding = u < -0.5 && u > -5.0;
        if (riding) {
          // A riding atom: |u| times the Ueq of the atom it rides on.
          if (!pivot) {
            reader.stop(line.number, "atom " + atom.name + " rides on no atom before it");
          }
          atom.u_iso = -u * model.atoms[*pivot].u_iso;
        } else {
          atom.u_iso = decoded(u, free_variables, reader, line.number);
        }
      }
      // A riding atom does not become the pivot, so the hydrogens listed after a carbon all take
      // that carbon's U. The index is taken before push_back, when size() is the place the atom
      // will get; unlike a pointer, it stays valid when the vector grows.
      if (!riding) pivot = model.atoms.size();
      model.atoms.push_back(atom);
    }
  }
  if (!cell) reader.stop(0, "no CELL instruction: the model needs the cell");
  // With atoms_required false, a text that gives just the cell and symmetry is accepted.
  if (atoms_required && model.types.empty()) {
    reader.stop(0, "no SFAC instruction: the atoms' elements are unknown");
  }
  if (atoms_required && model.atoms.empty()) reader.stop(0, "no atoms in the instructions");

  gemmi::GroupOps group;
  // Going through the group combines each operator with each centring translation. LATT 7 with one
  // SYMM line has two operators, four with the inversion, and so eight triplets. The merging needs
  // this full list to find equivalents and absences.
  group.sym_ops = operations;
  group.cen_ops = centring(lattice, reader, 0);
  if (centric) group.add_inversion();
  for (const gemmi::Op& op : group) model.symmetry.push_back(op.triplet());
  return model;
}

}  // namespace velsa
