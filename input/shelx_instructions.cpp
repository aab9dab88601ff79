// Reading a refinement's instructions.
#include "input/shelx_instructions.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <gemmi/symmetry.hpp>  // for parse_triplet, Op
#include <optional>
#include <stdexcept>
#include <vector>

#include "laws/symmetry.hpp"
#include "laws/unit_cell.hpp"  // for cell_cosines
#include "input/scattering.hpp"
#include "input/space_group.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"
#include "text/progress.hpp"

namespace velsa {
namespace {

// One instruction as read: its words after the physical lines were joined.
struct Line {
  std::vector<std::string> tokens;
  long number = 0;   // the first physical line's
  std::string text;  // the first physical line as written, for messages
};

// The words of a line, split at white space.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The instruction a line's first word names: its first four letters, a residue suffix
// (SADI_CCF3) set aside; "REM" stands for every word that begins so, "+" for +FILE.
std::string keyword_of(const std::string& word) {
  if (word.starts_with("+")) return "+";  // +FILE: the lines of another file
  const std::string name = upper(word.substr(0, word.find('_')));
  if (name.starts_with("REM")) return "REM";
  return name.substr(0, 4);
}

struct Reader;

// How the refinement program takes an instruction, and what VELSA does with it.
enum class Use {
  Read,        // it shapes Fc2 or the data: read
  PassedOver,  // it changes nothing in Fc2 (restraints, constraints, refinement and output
               // control, the contents of the cell): passed over
  SetAside,    // it describes a twin, which VELSA tests for itself: noted in the summary
  NotApplied,  // it changes Fc2 and VELSA does not apply it: a warning says so
  Ends,        // HKLF, END: the model ends here
  Refused,     // what VELSA cannot read as the refinement would: the run stops
};

// How its line is written.
enum class Form {
  Words,  // names and numbers; "=" at the end continues it, "!" begins a comment
  Text,   // free text to the end of the line, never continued (TITL, REM)
};

using Handler = void (*)(Reader&, const Line&);

struct Instruction {
  std::string_view name;
  Use use;
  Form form = Form::Words;
  Handler read = nullptr;     // Use::Read and Use::Ends: how
  std::string_view why = {};  // Use::NotApplied and Use::Refused: what the user is told
  bool early = false;         // read before every other line: atoms may stand before it
};

void read_cell(Reader&, const Line&);
void read_latt(Reader&, const Line&);
void read_symm(Reader&, const Line&);
void read_sfac(Reader&, const Line&);
void read_disp(Reader&, const Line&);
void read_fvar(Reader&, const Line&);
void read_neut(Reader&, const Line&);
void read_exti(Reader&, const Line&);
void read_omit(Reader&, const Line&);
void read_shel(Reader&, const Line&);
void read_move(Reader&, const Line&);
void read_frag(Reader&, const Line&);
void read_part(Reader&, const Line&);
void read_rem(Reader&, const Line&);
void read_hklf(Reader&, const Line&);
void read_wght(Reader&, const Line&);
void set_twin_aside(Reader&, const Line&);
void read_abin(Reader&, const Line&);

// Every instruction the refinement accepts. A line whose first word is none of them is an
// atom: name, SFAC number, x, y, z, site occupancy, then Uiso or six Uij, each coded with the
// free variables of FVAR (several FVAR lines continue one another).
const Instruction kInstructions[] = {
    // The crystal, the symmetry and the scattering: read.
    {"CELL", Use::Read, Form::Words, read_cell, {}, true},
    {"LATT", Use::Read, Form::Words, read_latt},
    {"SYMM", Use::Read, Form::Words, read_symm},
    {"SFAC", Use::Read, Form::Words, read_sfac},
    {"DISP", Use::Read, Form::Words, read_disp},
    {"NEUT", Use::Read, Form::Words, read_neut, {}, true},
    {"FVAR", Use::Read, Form::Words, read_fvar, {}, true},
    {"MOVE", Use::Read, Form::Words, read_move},
    // What the refinement did with the data: read.
    {"EXTI", Use::Read, Form::Words, read_exti},
    {"OMIT", Use::Read, Form::Words, read_omit},
    {"SHEL", Use::Read, Form::Words, read_shel},
    // Text; REM also carries the R1 the refinement reported.
    {"TITL", Use::PassedOver, Form::Text},
    {"REM", Use::Read, Form::Text, read_rem},
    // A fragment's coordinates, FRAG to FEND, are no atoms of the model.
    {"FRAG", Use::Read, Form::Words, read_frag},
    {"FEND", Use::PassedOver},
    // The twin: VELSA tests the single crystal and finds the twin itself.
    {"TWIN", Use::SetAside, Form::Words, set_twin_aside},
    {"BASF", Use::SetAside, Form::Words, set_twin_aside},
    {"TWST", Use::PassedOver},
    // Contributions to Fc2: the solvent mask's A and B of NAME.fab (ABIN) added to Fc; the
    // others VELSA does not compute.
    {"SWAT", Use::NotApplied, Form::Words, nullptr, "the solvent correction is not applied to Fc2"},
    {"ABIN", Use::Read, Form::Words, read_abin},
    {"ANSC", Use::NotApplied, Form::Words, nullptr, "the anisotropic scaling is not applied"},
    {"ANSR", Use::NotApplied, Form::Words, nullptr, "the anisotropic scaling is not applied"},
    {"BEDE", Use::NotApplied, Form::Words, nullptr,
     "the bonding electron density is not added to Fc"},
    {"LONE", Use::NotApplied, Form::Words, nullptr,
     "the lone-pair electron density is not added to Fc"},
    {"HFIX", Use::NotApplied, Form::Words, nullptr,
     "the hydrogen atoms it would add are not in the model"},
    // Contents, conditions, constraints, restraints, refinement and output control.
    {"ZERR", Use::PassedOver},
    {"UNIT", Use::PassedOver},
    {"LAUE", Use::PassedOver},
    {"MORE", Use::PassedOver},
    {"TIME", Use::PassedOver},
    {"HOPE", Use::PassedOver},
    {"MERG", Use::PassedOver},
    {"SPEC", Use::PassedOver},
    {"RESI", Use::PassedOver},
    {"ANIS", Use::PassedOver},
    {"AFIX", Use::PassedOver},
    {"EXYZ", Use::PassedOver},
    {"EADP", Use::PassedOver},
    {"EQIV", Use::PassedOver},
    {"CONN", Use::PassedOver},
    {"PART", Use::Read, Form::Words, read_part},
    {"BIND", Use::PassedOver},
    {"FREE", Use::PassedOver},
    {"DFIX", Use::PassedOver},
    {"DANG", Use::PassedOver},
    {"BUMP", Use::PassedOver},
    {"SAME", Use::PassedOver},
    {"SADI", Use::PassedOver},
    {"CHIV", Use::PassedOver},
    {"FLAT", Use::PassedOver},
    {"DELU", Use::PassedOver},
    {"SIMU", Use::PassedOver},
    {"DEFS", Use::PassedOver},
    {"ISOR", Use::PassedOver},
    {"NCSY", Use::PassedOver},
    {"SUMP", Use::PassedOver},
    {"RIGU", Use::PassedOver},
    {"PRIG", Use::PassedOver},
    {"L.S.", Use::PassedOver},
    {"CGLS", Use::PassedOver},
    {"BLOC", Use::PassedOver},
    {"DAMP", Use::PassedOver},
    {"STIR", Use::PassedOver},
    {"WGHT", Use::Read, Form::Words, read_wght},
    {"BOND", Use::PassedOver},
    {"CONF", Use::PassedOver},
    {"MPLA", Use::PassedOver},
    {"RTAB", Use::PassedOver},
    {"HTAB", Use::PassedOver},
    {"LIST", Use::PassedOver},
    {"ACTA", Use::PassedOver},
    {"SIZE", Use::PassedOver},
    {"TEMP", Use::PassedOver},
    {"WPDB", Use::PassedOver},
    {"FMAP", Use::PassedOver},
    {"GRID", Use::PassedOver},
    {"PLAN", Use::PassedOver},
    {"MOLE", Use::PassedOver},
    {"NOTR", Use::PassedOver},
    {"XNPD", Use::PassedOver},
    {"WIGL", Use::PassedOver},
    // Structure solution's (an .ins written to solve the structure, which has no atoms yet).
    {"TREF", Use::PassedOver},
    {"PATT", Use::PassedOver},
    {"PATS", Use::PassedOver},
    {"FIND", Use::PassedOver},
    {"MIND", Use::PassedOver},
    {"NTRY", Use::PassedOver},
    {"ESEL", Use::PassedOver},
    {"EGEN", Use::PassedOver},
    {"PLOP", Use::PassedOver},
    {"INIT", Use::PassedOver},
    {"WEED", Use::PassedOver},
    {"SKIP", Use::PassedOver},
    {"TEXP", Use::PassedOver},
    {"DSUL", Use::PassedOver},
    {"SEED", Use::PassedOver},
    // What VELSA cannot read as the refinement would.
    {"+", Use::Refused, Form::Text, nullptr,
     "includes another file, which VELSA does not read; put its lines in place of this one"},
    // The end of the instructions: HKLF says how the data are read.
    {"HKLF", Use::Ends, Form::Words, read_hklf},
    {"END", Use::Ends},
};

const Instruction* instruction_named(const std::string& keyword) {
  for (const Instruction& instruction : kInstructions) {
    if (instruction.name == keyword) return &instruction;
  }
  return nullptr;
}

// The logical lines: a line of words ending in "=" goes on in the next; "!" begins a comment;
// a line that begins with a blank and continues nothing is a comment. `end` is set to the
// line number of END, when there is one (the lines stop there), and `after_end` to where the
// text goes on after it.
// A comment line that reads as an atom: a name that is no instruction, a whole number, then
// three numbers or more.
bool reads_as_atom(const std::vector<std::string>& tokens) {
  if (tokens.size() < 5 || !std::isalpha(static_cast<unsigned char>(tokens[0][0])) ||
      instruction_named(keyword_of(tokens[0])) != nullptr) {
    return false;
  }
  int type = 0;
  float value = 0.0f;
  return to_int(tokens[1], type) && to_float(tokens[2], value) && to_float(tokens[3], value) &&
         to_float(tokens[4], value);
}

std::vector<Line> logical_lines(std::string_view text, long lines_before, long& end,
                                std::size_t& after_end, std::vector<Line>& hidden_atoms,
                                Progress& progress) {
  std::vector<Line> lines;
  std::size_t position = 0, shown = 0;
  std::string_view physical;
  long number = lines_before;
  bool continued = false;
  end = 0;
  while (next_line_any_end(text, position, physical)) {
    if (++number % 4096 == 0) {  // half of the reading's progress, by the bytes
      progress.add(static_cast<double>(position - shown) / static_cast<double>(text.size()));
      shown = position;
    }
    std::string content(physical);
    std::vector<std::string> tokens = words_of(content);
    const bool text_line = !continued && !tokens.empty() && [&] {
      const Instruction* instruction = instruction_named(keyword_of(tokens[0]));
      return instruction != nullptr && instruction->form == Form::Text;
    }();
    bool continues = false;
    if (!text_line) {
      if (const std::size_t bang = content.find('!'); bang != std::string::npos) {
        content.erase(bang);
      }
      const std::size_t last = content.find_last_not_of(" \t");
      continues = last != std::string::npos && content[last] == '=';
      if (continues) content.erase(last);
      tokens = words_of(content);
    }
    if (continued && !lines.empty()) {
      lines.back().tokens.insert(lines.back().tokens.end(), tokens.begin(), tokens.end());
    } else if (!physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
      // A line that begins with a blank and continues nothing is a comment.
      if (reads_as_atom(tokens)) hidden_atoms.push_back({tokens, number, std::string()});
      continue;
    } else {
      if (tokens.empty()) {
        continued = false;
        continue;
      }
      lines.push_back({tokens, number, std::string(physical.substr(0, 60))});
      if (keyword_of(tokens[0]) == "END") {
        end = number;
        after_end = position;
        break;
      }
    }
    continued = continues;
  }
  return lines;
}

// What the reading has found so far.
struct Reader {
  Reader(const std::string& source_, StructureModel& model_) : source(source_), model(model_) {}

  const std::string& source;
  StructureModel& model;
  std::vector<double> free_variables = {1.0};
  bool fvar_read = false;
  bool cell = false, centric = true;
  int lattice = 1;
  std::vector<gemmi::Op> operations = {gemmi::Op::identity()};
  long first_symm = 0;  // the line of the first SYMM
  // SFAC entries of ions named by their element under an electron beam's wavelength, with
  // their line: said when an atom is of such a type (they scatter as their neutral atoms).
  std::vector<std::pair<std::size_t, long>> electron_ions;
  std::optional<std::size_t> pivot;      // the last atom other than hydrogen: a riding U's pivot
  std::optional<std::size_t> last_free;  // the last atom with a U of its own
  std::optional<double> part_occupancy;  // PART n sof: the occupancy of the atoms that follow
  std::vector<std::size_t> default_occupancy;         // atoms whose sof is the default 11.0
  std::array<double, 4> move = {0.0, 0.0, 0.0, 1.0};  // MOVE dx dy dz sign
  bool in_fragment = false;                           // between FRAG and FEND
  bool ended = false;                                 // HKLF read
  std::vector<const Line*> disp;                      // the DISP lines, applied after SFAC

  [[noreturn]] void stop(long line, const std::string& what) const {
    stop_in_file(source, line, what);
  }
  void warn(long line, const std::string& what) const {
    model.warnings.push_back(in_file(source, line, what));
  }

  double number(const Line& line, std::size_t i) const {
    float value = 0.0f;
    if (i >= line.tokens.size() || !to_float(line.tokens[i], value)) {
      stop(line.number, "expected a number after " + line.tokens[0] +
                            (i < line.tokens.size() ? ", found \"" + line.tokens[i] + "\"" : ""));
    }
    // The decimal as written, in double precision.
    return std::strtod(line.tokens[i].c_str(), nullptr);
  }

  bool is_number(const std::string& token) const {
    float value = 0.0f;
    return to_float(token, value);
  }

  // A parameter as the instructions code it: 10 m + p with |p| < 5 (p a signed part). m = 0:
  // the value itself; m = +-1: fixed at p; m > 1: p fv(m); m < -1: p (fv(-m) - 1).
  double decoded(double value, long line) const {
    const double magnitude = std::fabs(value);
    if (magnitude < 5.0) return value;
    // No refinement has a million free variables; a larger code is a damaged number.
    if (!(magnitude < 1e7)) {
      stop(line, "the value " + shortest_text(value) +
                     " is no parameter: too large to code a free variable");
    }
    const long m = static_cast<long>(std::floor((magnitude + 5.0) / 10.0)) * (value < 0 ? -1 : 1);
    const double p = value - 10.0 * static_cast<double>(m);
    if (m == 1 || m == -1) return p;
    const std::size_t index = static_cast<std::size_t>(m > 0 ? m : -m);
    if (index > free_variables.size()) {
      stop(line, "the value " + shortest_text(value) + " refers to free variable " +
                     std::to_string(index) + ", but FVAR gives " +
                     std::to_string(free_variables.size()));
    }
    const double fv = free_variables[index - 1];
    return m > 0 ? p * fv : p * (fv - 1.0);
  }
};

void read_cell(Reader& reader, const Line& line) {
  StructureModel& model = reader.model;
  model.wavelength = reader.number(line, 1);
  for (std::size_t i = 0; i < 6; ++i) model.cell[i] = reader.number(line, i + 2);
  const std::array<double, 6>& c = model.cell;
  if (!is_cell(c)) {
    reader.stop(line.number,
                "CELL " + shortest_text(c[0]) + " " + shortest_text(c[1]) + " " +
                    shortest_text(c[2]) + " " + shortest_text(c[3]) + " " + shortest_text(c[4]) +
                    " " + shortest_text(c[5]) +
                    " is no cell (edges above 0, angles between 0 and 180 degrees that span a "
                    "volume); correct the CELL line");
  }
  if (!(model.wavelength > 0.0)) {
    reader.stop(line.number, "CELL: the wavelength " + shortest_text(model.wavelength) +
                                 " is not above 0; the first number of CELL is the wavelength");
  }
  reader.cell = true;
}

void read_latt(Reader& reader, const Line& line) {
  // A whole number, also when written with a point ("LATT 1.0"); nothing far out of range.
  float written = 0.0f;
  const bool whole = line.tokens.size() >= 2 && to_float(line.tokens[1], written) &&
                     std::fabs(written) <= 7.0f && written == std::round(written);
  const int value = whole ? static_cast<int>(written) : 0;
  if (value == 0) {
    reader.stop(line.number,
                "LATT " + (line.tokens.size() < 2 ? std::string() : line.tokens[1]) +
                    ": the lattice type is a whole number from 1 to 7 (P, I, R, F, A, B, C), "
                    "negative for a group without inversion; correct the LATT line");
  }
  reader.centric = value > 0;
  reader.lattice = std::abs(value);
}

void read_symm(Reader& reader, const Line& line) {
  std::string triplet;
  for (std::size_t i = 1; i < line.tokens.size(); ++i) triplet += line.tokens[i];
  gemmi::Op op;
  try {
    const std::optional<std::string> fractions = triplet_in_fractions(triplet);
    if (!fractions) throw std::invalid_argument("not an operator");
    op = gemmi::parse_triplet(*fractions);
  } catch (const std::exception&) {
    reader.stop(line.number,
                "cannot read the symmetry operator \"" + triplet +
                    "\" (as x, y, z with fractions or decimals); correct the SYMM line");
  }
  for (const auto& row : op.rot) {
    for (int element : row) {
      if (element % gemmi::Op::DEN != 0) {
        reader.stop(line.number, "SYMM " + triplet + " is no crystallographic operation");
      }
    }
  }
  const int det = op.det_rot() / (gemmi::Op::DEN * gemmi::Op::DEN * gemmi::Op::DEN);
  if (det != 1 && det != -1) {
    reader.stop(line.number, "SYMM " + triplet + " is no crystallographic operation");
  }
  reader.operations.push_back(op.wrap());
  if (reader.first_symm == 0) reader.first_symm = line.number;
}

void read_sfac(Reader& reader, const Line& line) {
  StructureModel& model = reader.model;
  const std::size_t count = line.tokens.size();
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
    if (count > 11) type.f_prime = reader.number(line, 11);
    if (count > 12) type.f_double_prime = reader.number(line, 12);
    model.types.push_back(type);
    return;
  }
  // Under an electron beam's wavelength (without NEUT) the elements' electron scattering
  // factors.
  const bool electrons = !model.neutron && model.wavelength < kElectronWavelength;
  for (std::size_t i = 1; i < count; ++i) {
    bool charged = false;
    const std::optional<ScatteringType> type =
        model.neutron ? element_neutron_scattering(line.tokens[i])
        : electrons   ? element_electron_scattering(line.tokens[i], &charged)
                      : element_scattering(line.tokens[i], model.wavelength);
    if (!type) {
      reader.stop(line.number,
                  "SFAC " + line.tokens[i] +
                      (model.neutron ? ": no element of that name, or none with a neutron "
                                       "scattering length (NEUT)"
                       : electrons   ? ": no element of that name, or none with an electron "
                                       "scattering factor"
                                     : ": no element of that name, or none with a form factor"));
    }
    if (charged) reader.electron_ions.emplace_back(model.types.size(), line.number);
    model.types.push_back(*type);
  }
}

// Applied once SFAC is read whole (apply_disp): DISP may stand before SFAC.
void read_disp(Reader& reader, const Line& line) {
  if (reader.model.neutron) return;
  if (line.tokens.size() < 3) {
    reader.warn(line.number, "DISP without f' and f'': passed over");
    return;
  }
  reader.disp.push_back(&line);
}

// FVAR lines continue one another: the free variables are all their values in order.
void read_fvar(Reader& reader, const Line& line) {
  if (!reader.fvar_read) reader.free_variables.clear();
  reader.fvar_read = true;
  for (std::size_t i = 1; i < line.tokens.size(); ++i) {
    reader.free_variables.push_back(reader.number(line, i));
  }
}

void read_neut(Reader& reader, const Line&) { reader.model.neutron = true; }

void read_exti(Reader& reader, const Line& line) {
  if (line.tokens.size() > 1) reader.model.extinction = reader.number(line, 1);
}

void read_omit(Reader& reader, const Line& line) {
  const std::size_t count = line.tokens.size();
  DataCuts& cuts = reader.model.cuts;
  const bool reflection = count == 4 && std::all_of(line.tokens.begin() + 1, line.tokens.end(),
                                                    [&](const std::string& t) {
                                                      int value = 0;
                                                      return to_int(t, value);
                                                    });
  if (reflection) {
    cuts.omitted.push_back({static_cast<int>(reader.number(line, 1)),
                            static_cast<int>(reader.number(line, 2)),
                            static_cast<int>(reader.number(line, 3))});
  } else if (count == 3 && reader.is_number(line.tokens[1]) && reader.is_number(line.tokens[2])) {
    cuts.two_theta_limit = std::min(180.0, reader.number(line, 2));
  }
}

void read_shel(Reader& reader, const Line& line) {
  if (line.tokens.size() > 1) reader.model.cuts.d_max = reader.number(line, 1);
  if (line.tokens.size() > 2) reader.model.cuts.d_min = reader.number(line, 2);
}

// MOVE dx dy dz sign: the coordinates of the atoms that follow become d + sign x.
void read_move(Reader& reader, const Line& line) {
  reader.move = {0.0, 0.0, 0.0, 1.0};
  for (std::size_t i = 1; i < line.tokens.size() && i <= 4; ++i) {
    reader.move[i - 1] = reader.number(line, i);
  }
  reader.move[3] = reader.move[3] < 0.0 ? -1.0 : 1.0;
}

void read_frag(Reader& reader, const Line&) { reader.in_fragment = true; }

// PART n sof: a site occupation factor other than 0 is that of every atom that follows with
// the default one (11.0, or none), up to the next PART; an atom's own value stands.
void read_part(Reader& reader, const Line& line) {
  reader.part_occupancy.reset();
  if (line.tokens.size() > 2) {
    const double sof = reader.decoded(reader.number(line, 2), line.number);
    if (sof != 0.0) reader.part_occupancy = sof;
  }
}

// WGHT a b c d e f: the weights of Fo2 (WeightingScheme), each value not written taking its
// default (0.1 0 0 0 0 1/3); a later WGHT replaces an earlier one.
void read_wght(Reader& reader, const Line& line) {
  WeightingScheme scheme;
  double* values[] = {&scheme.a, &scheme.b, &scheme.c, &scheme.d, &scheme.e, &scheme.f};
  for (std::size_t i = 1; i < line.tokens.size() && i <= 6; ++i) {
    *values[i - 1] = reader.number(line, i);
  }
  // (aP)^2 takes a's sign away; a b below 0 or an f outside 0 to 1 would weigh strong
  // reflections below 0.
  if (scheme.b < 0.0 || scheme.f < 0.0 || scheme.f > 1.0) {
    reader.warn(line.number, "WGHT: b below 0 or f outside 0 to 1 would give strong reflections "
                             "weights below 0; the weights are the default WGHT 0.1");
    return;
  }
  scheme.source = "WGHT, line " + std::to_string(line.number);
  reader.model.weighting = scheme;
}

void set_twin_aside(Reader& reader, const Line&) { reader.model.twin_set_aside = true; }

// ABIN n1 n2: the refinement adds the A and B of a solvent mask, read from NAME.fab, to Fc (the
// caller finds the file: beside the instructions, or embedded in the CIF). A free variable
// n1 > 1 multiplies A and B; without FVAR's value for it they are added as written, with a
// warning. A second number names what VELSA does not apply, said in a warning.
void read_abin(Reader& reader, const Line& line) {
  StructureModel& model = reader.model;
  model.abin = true;
  model.mask_scale = 1.0;
  if (line.tokens.size() > 1) {
    const double n1 = reader.number(line, 1);
    if (n1 >= 2.0) {
      const std::size_t index = static_cast<std::size_t>(std::lround(n1));
      if (reader.fvar_read && index <= reader.free_variables.size()) {
        model.mask_scale = reader.free_variables[index - 1];
      } else {
        reader.warn(line.number, "ABIN " + line.tokens[1] + ": free variable " +
                                     std::to_string(index) +
                                     ", which multiplies the mask's A and B, is not given by "
                                     "FVAR; they are added as the .fab gives them (scale 1)");
      }
    }
  }
  if (line.tokens.size() > 2 && reader.number(line, 2) >= 2.0) {
    reader.warn(line.number, "ABIN " + line.tokens[1] + " " + line.tokens[2] +
                                 ": the second free variable is not applied; the mask's A and B "
                                 "are added with the first one's scale alone; R1 may differ "
                                 "from the refinement's");
  }
}

// "REM R1 = 0.0540 for 3557 Fo > 4sig(Fo) and ...", as the refinement writes it.
void read_rem(Reader& reader, const Line& line) {
  const std::size_t count = line.tokens.size();
  for (std::size_t i = 1; i + 3 < count; ++i) {
    if (upper(line.tokens[i]) == "R1" && line.tokens[i + 1] == "=" &&
        reader.is_number(line.tokens[i + 2]) && line.tokens[i + 3] == "for") {
      reader.model.r1_reported = reader.number(line, i + 2);
    }
  }
}

// HKLF N S r11 ... r33 sm m: the data's layout, their scale, the matrix applied to their
// indices (h' = r11 h + r12 k + r13 l, ...) and the multiplier of sigma.
void read_hklf(Reader& reader, const Line& line) {
  StructureModel& model = reader.model;
  const std::size_t count = line.tokens.size();
  float written = 0.0f;
  const int n = count >= 2 && to_float(line.tokens[1], written) && written >= 3.0f &&
                        written <= 5.0f && written == std::round(written)
                    ? static_cast<int>(written)
                    : 0;
  if (n == 0) {
    reader.stop(line.number, "HKLF " + (count < 2 ? std::string() : line.tokens[1]) +
                                 ": VELSA reads HKLF 3 (F, sigma(F)), HKLF 4 and HKLF 5 data; "
                                 "give the data as HKLF 4");
  }
  model.hklf = n;
  if (count > 2) model.hkl_scale = reader.number(line, 2);
  if (count > 3 && count < 12) {
    reader.stop(line.number, "HKLF: the matrix after the scale needs nine numbers, " +
                                 std::to_string(count - 3) + " are given");
  }
  if (count >= 12) {
    for (std::size_t i = 0; i < 9; ++i) model.hkl_transform[i] = reader.number(line, 3 + i);
    const std::array<double, 9>& r = model.hkl_transform;
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    if (!(std::fabs(det) > 1e-6)) {
      reader.stop(
          line.number,
          "HKLF: the matrix r11 ... r33 is singular (determinant 0); correct the HKLF line");
    }
  }
  if (count > 12) model.hkl_sigma_scale = reader.number(line, 12);
  if (count > 13 && reader.number(line, 13) != 0.0) {
    reader.warn(line.number,
                "HKLF: the data are read in the fixed layout (3I4, 2F8.2, I4) "
                "whatever the format number " +
                    line.tokens[13] + " says");
  }
  if (!(model.hkl_scale > 0.0) || !(model.hkl_sigma_scale > 0.0)) {
    reader.stop(line.number, "HKLF: the scale of the data must be above 0");
  }
  reader.ended = true;
}

// The equivalent isotropic U of U11..U12 (U23, U13, U12 in the instructions' order) in the
// cell: one third of the trace of U in Cartesian axes.
double u_equivalent(const std::array<double, 6>& u, const std::array<double, 6>& cell) {
  const auto [ca, cb, cg] = cell_cosines(cell);
  const double sa = std::sin(cell[3] * kRadiansPerDegreeExact),
               sb = std::sin(cell[4] * kRadiansPerDegreeExact),
               sg = std::sin(cell[5] * kRadiansPerDegreeExact);
  const double volume_factor = std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  // Reciprocal lengths times direct lengths: a* a = sin(alpha) / V', and so on.
  const double ar_a = sa / volume_factor, br_b = sb / volume_factor, cr_c = sg / volume_factor;
  // Ueq = 1/3 sum_ij U_ij a*_i a*_j a_i.a_j (Fischer & Tillmanns 1988, Acta Cryst. C44, 775).
  const double u11 = u[0], u22 = u[1], u33 = u[2], u23 = u[3], u13 = u[4], u12 = u[5];
  return (u11 * ar_a * ar_a + u22 * br_b * br_b + u33 * cr_c * cr_c + 2.0 * u12 * ar_a * br_b * cg +
          2.0 * u13 * ar_a * cr_c * cb + 2.0 * u23 * br_b * cr_c * ca) /
         3.0;
}

// A residual density peak as the refinement and structure solution name them: Q and a digit.
bool is_residual_peak(const std::string& name) {
  return name.size() >= 2 && (name[0] == 'Q' || name[0] == 'q') &&
         std::isdigit(static_cast<unsigned char>(name[1]));
}

// DISP E f' f'' (E also written $E): the dispersion of SFAC's entry E, wherever the line
// stands; a DISP that names no entry of SFAC is said.
void apply_disp(Reader& reader) {
  for (const Line* line : reader.disp) {
    std::string label = line->tokens[1];
    if (label.starts_with("$")) label.erase(0, 1);
    bool found = false;
    for (ScatteringType& type : reader.model.types) {
      if (upper(type.label) == upper(label)) {
        type.f_prime = reader.number(*line, 2);
        if (line->tokens.size() > 3) {
          type.f_double_prime = reader.number(*line, 3);
        } else {
          reader.warn(line->number, "DISP " + line->tokens[1] +
                                        " gives f' alone: f'' is kept at the value computed "
                                        "for the wavelength");
        }
        found = true;
      }
    }
    if (!found) {
      reader.warn(line->number, "DISP " + line->tokens[1] +
                                    ": no SFAC entry of that name; its f' and f'' are not "
                                    "applied");
    }
  }
}

// An atom: name, SFAC number, x, y, z, site occupancy, then Uiso or six Uij. Anything else on
// a line that names no instruction stops the run: the model would lose an atom.
void read_atom(Reader& reader, const Line& line) {
  StructureModel& model = reader.model;
  const std::size_t count = line.tokens.size();
  ModelAtom atom;
  atom.name = line.tokens[0];
  const std::string seen = "\"" + line.text + "\"";
  if (count < 5) {
    reader.stop(line.number, seen +
                                 " names no instruction and is cut short for an atom (name, SFAC "
                                 "number, x, y, z at least); complete or remove the line");
  }
  if (count > 7 && count != 12) {
    reader.stop(line.number, "atom " + atom.name + " has " + std::to_string(count - 2) +
                                 " numbers after its SFAC number, where x, y, z, occupancy and "
                                 "one U (5) or six (10) stand; is a continuation line missing?");
  }
  for (std::size_t i = 2; i < count; ++i) {
    if (!reader.is_number(line.tokens[i])) {
      reader.stop(line.number, "atom " + atom.name + ": \"" + line.tokens[i] +
                                   "\" is not a number (the line names no instruction, so it "
                                   "is read as an atom); correct the line");
    }
  }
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
    reader.stop(line.number, "atom " + atom.name + " has scattering type " + std::to_string(type) +
                                 ", beyond the " + std::to_string(model.types.size()) + " of SFAC");
  }
  atom.type = static_cast<std::size_t>(type - 1);
  for (std::size_t i = 0; i < 3; ++i) {
    atom.xyz[i] =
        reader.move[i] + reader.move[3] * reader.decoded(reader.number(line, 2 + i), line.number);
  }
  // The default occupancy (11.0, or none written) is PART's when PART gives one, and, as the
  // refinement constrains it, the site's share on a special position (applied once the
  // space group is known); a value written otherwise is the atom's own.
  const double sof = count > 5 ? reader.number(line, 5) : 11.0;
  const bool default_sof = sof == 11.0;
  atom.occupancy = reader.decoded(sof, line.number);
  if (default_sof && reader.part_occupancy) atom.occupancy = *reader.part_occupancy;
  if (default_sof) reader.default_occupancy.push_back(model.atoms.size());
  if (count == 12) {
    std::array<double, 6> u{};
    for (std::size_t i = 0; i < 6; ++i) {
      u[i] = reader.decoded(reader.number(line, 6 + i), line.number);
    }
    atom.u = u;
    atom.u_iso = u_equivalent(u, model.cell);
  }
  bool riding = false;
  if (!atom.u) {
    const double u = count > 6 ? reader.number(line, 6) : 0.05;
    riding = u < -0.5 && u > -5.0;
    if (riding) {
      // A riding atom: |u| times the Ueq of the previous atom that is no hydrogen, whatever
      // the hydrogen atoms between them were given (a water's second H rides on its O); with
      // none before it (a damaged model of hydrogen alone), of the last with a U of its own.
      const std::optional<std::size_t> on = reader.pivot ? reader.pivot : reader.last_free;
      if (!on) reader.stop(line.number, "atom " + atom.name + " rides on no atom before it");
      atom.u_iso = -u * model.atoms[*on].u_iso;
    } else {
      atom.u_iso = reader.decoded(u, line.number);
    }
  }
  if (!is_hydrogen(model.types[atom.type].label)) reader.pivot = model.atoms.size();
  if (!riding) reader.last_free = model.atoms.size();
  model.atoms.push_back(atom);
}

// Centring translations of LATT's lattice type.
std::vector<gemmi::Op::Tran> centring(int lattice) {
  constexpr int d = gemmi::Op::DEN;
  switch (lattice) {
    case 2:
      return {{0, 0, 0}, {d / 2, d / 2, d / 2}};
    case 3:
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
  return {{0, 0, 0}};
}

// The space group as the refinement forms it: each operation of SYMM (the identity always
// among them) with each centring translation of LATT and, for a positive LATT, with the
// inversion at the origin; an operation that SYMM repeats, or that the centring or the
// inversion give already, counts once.
std::vector<std::string> space_group(const Reader& reader) {
  std::vector<gemmi::Op> group;
  for (const gemmi::Op& op : reader.operations) {
    for (int sign : {1, -1}) {
      if (sign < 0 && !reader.centric) break;
      for (const gemmi::Op::Tran& shift : centring(reader.lattice)) {
        gemmi::Op image = op;
        if (sign < 0) image.rot = op.negated_rot();
        for (int i = 0; i < 3; ++i) image.tran[i] = op.tran[i] + shift[i];
        image.wrap();
        if (std::find(group.begin(), group.end(), image) == group.end()) group.push_back(image);
      }
    }
  }
  std::vector<std::string> triplets;
  for (const gemmi::Op& op : group) triplets.push_back(op.triplet());
  return triplets;
}

// The lines that begin with a blank yet read as atoms: comments, as for the refinement, said.
void say_hidden_atoms(const Reader& reader, const std::vector<Line>& hidden_atoms) {
  for (const Line& hidden : hidden_atoms) {
    reader.warn(hidden.number,
                "the line begins with a blank, so it is a comment (as for the "
                "refinement), yet it reads as atom " +
                    hidden.tokens[0] +
                    ": that atom is not in the model; remove the blank if it "
                    "is meant as one");
  }
}

// The cell, the free variables and the radiation first (the instructions marked early):
// atoms and SFAC may stand before them.
void read_early_instructions(Reader& reader, const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    const Instruction* instruction = instruction_named(keyword_of(line.tokens[0]));
    if (instruction != nullptr && instruction->use == Use::Ends) break;
    if (instruction != nullptr && instruction->early) instruction->read(reader, line);
  }
}

// What the walk over the instructions found beside the model.
struct Walk {
  long hklf_line = 0;
  long peaks = 0, first_peak = 0;  // residual density peaks among the atoms
  std::string first_peak_name;
  std::vector<const Line*> after_hklf;  // what stands between HKLF and END
};

// The instructions and atoms in the order written, each instruction as its row of the table
// says; after HKLF only the REM lines are read. Each 4096 lines advance `progress`.
Walk read_in_order(Reader& reader, const std::vector<Line>& lines, Progress& progress) {
  Walk walk;
  std::size_t taken = 0;
  for (const Line& line : lines) {
    if (++taken % 4096 == 0) progress.add(4096.0 / static_cast<double>(lines.size()));
    const std::string keyword = keyword_of(line.tokens[0]);
    if (reader.ended) {
      if (keyword == "REM") read_rem(reader, line);  // the R1 the refinement reported
      if (keyword != "REM" && keyword != "END") walk.after_hklf.push_back(&line);
      continue;
    }
    const Instruction* instruction = instruction_named(keyword);
    if (reader.in_fragment) {
      if (keyword == "FEND") reader.in_fragment = false;
      continue;  // a fragment's coordinates, not the model's
    }
    if (instruction == nullptr) {
      if (is_residual_peak(line.tokens[0])) {
        if (walk.peaks++ == 0) {
          walk.first_peak = line.number;
          walk.first_peak_name = line.tokens[0];
        }
        continue;  // no atom: the refinement leaves it out of Fc
      }
      read_atom(reader, line);
      continue;
    }
    switch (instruction->use) {
      case Use::Read:
      case Use::SetAside:
        if (!instruction->early) instruction->read(reader, line);
        break;
      case Use::NotApplied:
        reader.warn(line.number, std::string(instruction->name) + ": " +
                                     std::string(instruction->why) +
                                     "; R1 may differ from the refinement's");
        break;
      case Use::Ends:
        if (instruction->read != nullptr) {
          instruction->read(reader, line);
          walk.hklf_line = line.number;
        }
        reader.ended = true;
        break;
      case Use::Refused:
        reader.stop(line.number, line.tokens[0] + ": " + std::string(instruction->why));
      case Use::PassedOver:
        break;
    }
  }
  return walk;
}

void say_residual_peaks(const Reader& reader, const Walk& walk) {
  const long peaks = walk.peaks;
  if (peaks > 0) {
    reader.warn(
        walk.first_peak,
        std::to_string(peaks) +
            (peaks == 1 ? " residual density peak (Q) is" : " residual density peaks (Q) are") +
            " no atom: left out of Fc2, as the refinement leaves " + (peaks == 1 ? "it" : "them") +
            " out (" + walk.first_peak_name + (peaks == 1 ? ")" : " the first)"));
  }
}

// The R1 a program appends after END, on lines that may begin with blanks ("  REM R1 =
// 0.0261 for 803 Fo > 4sig(Fo) ..."), when the instructions gave none. END stands on line
// `end`; the text goes on at `after_end`.
void read_r1_after_end(Reader& reader, std::string_view text, long end, std::size_t after_end) {
  if (reader.model.r1_reported || end <= 0) return;
  std::size_t position = after_end;
  std::string_view physical;
  for (long number = end; next_line_any_end(text, position, physical);) {
    const Line line{words_of(physical), ++number, std::string()};
    if (!line.tokens.empty() && upper(line.tokens[0]) == "REM") read_rem(reader, line);
    if (reader.model.r1_reported) break;
  }
}

// How the instructions end: what stands after HKLF said; without HKLF or END they seem cut
// off (`last_line` the last read), and END alone means HKLF 4.
void check_end(const Reader& reader, const Walk& walk, long end, long last_line) {
  const std::vector<const Line*>& after_hklf = walk.after_hklf;
  if (!after_hklf.empty()) {
    reader.warn(after_hklf.front()->number,
                std::to_string(after_hklf.size()) + (after_hklf.size() == 1 ? " line" : " lines") +
                    " after HKLF (line " + std::to_string(walk.hklf_line) +
                    (end == 0 ? ", no END)" : ")") + (after_hklf.size() == 1 ? " is" : " are") +
                    " not read as the model (residual peaks, or instructions out of place)");
  }
  if (walk.hklf_line == 0 && end == 0) {
    reader.stop(last_line,
                "the instructions end without HKLF or END: the file seems cut off; "
                "give the whole file as the refinement wrote it");
  }
  if (walk.hklf_line == 0) {
    reader.warn(end, "END without HKLF before it: the data are read as HKLF 4");
  }
}

// The model completed once every line is read: the cell and elements required, the radiation
// said, the space group formed and the default occupancies divided by the site's order.
void complete_model(Reader& reader) {
  StructureModel& model = reader.model;
  if (!reader.cell) reader.stop(0, "no CELL instruction: the model needs the cell");
  model.electron = !model.neutron && model.wavelength < kElectronWavelength;
  for (const std::pair<std::size_t, long>& entry : reader.electron_ions) {
    const std::size_t type = entry.first;
    const auto used = std::find_if(model.atoms.begin(), model.atoms.end(),
                                   [&](const ModelAtom& atom) { return atom.type == type; });
    if (used == model.atoms.end()) continue;
    reader.warn(entry.second, "SFAC " + model.types[type].label + " (atom " + used->name +
                                  "): " + kElectronIonNote);
  }
  if (model.electron && !model.atoms.empty()) {
    reader.warn(0, "the wavelength " + shortest_text(model.wavelength) +
                       " A of CELL is an electron beam's: " + std::string(kKinematicalNote));
  }
  if (model.types.empty()) reader.stop(0, "no SFAC instruction: the atoms' elements are unknown");
  if (reader.in_fragment) reader.warn(0, "FRAG without FEND: the lines after FRAG are no atoms");
  model.symmetry = space_group(reader);
  if (const std::string missing = missing_product(model.symmetry); !missing.empty()) {
    reader.stop(reader.first_symm, "the symmetry operators (SYMM with LATT's centring" +
                                       std::string(reader.centric ? " and inversion" : "") +
                                       ") form no space group: " + missing +
                                       "; give every SYMM line of the space group");
  }
  const SiteSymmetry site_symmetry(model.symmetry);
  for (std::size_t n : reader.default_occupancy) {
    ModelAtom& atom = model.atoms[n];
    atom.occupancy /= static_cast<double>(site_symmetry.order(atom.xyz));
  }
}

}  // namespace

StructureModel read_shelx_instructions(std::string_view text, const std::string& source,
                                       long lines_before, Messages* messages) {
  refuse_utf16(text, source);
  StructureModel model;
  model.source = source;
  model.instructions = std::string(text);
  Reader reader(source, model);
  long end = 0;
  std::size_t after_end = 0;  // where the text goes on after END's line
  std::vector<Line> hidden_atoms;
  // A model of a million atoms takes seconds to read: the lines, then the instructions, each
  // half of the progress shown.
  Progress progress(messages, "reading the model", 2.0);
  const std::vector<Line> lines =
      logical_lines(text, lines_before, end, after_end, hidden_atoms, progress);
  say_hidden_atoms(reader, hidden_atoms);
  read_early_instructions(reader, lines);
  const Walk walk = read_in_order(reader, lines, progress);
  say_residual_peaks(reader, walk);
  apply_disp(reader);
  read_r1_after_end(reader, text, end, after_end);
  check_end(reader, walk, end, lines.empty() ? lines_before : lines.back().number);
  complete_model(reader);
  return model;
}

StructureModel read_data_instructions(std::string_view text, const std::string& source,
                                      long lines_before) {
  StructureModel model;
  model.source = source;
  Reader reader(source, model);
  long end = 0;
  std::size_t after_end = 0;
  std::vector<Line> hidden_atoms;
  Progress progress(nullptr, "", 1.0);
  const std::vector<Line> lines =
      logical_lines(text, lines_before, end, after_end, hidden_atoms, progress);
  // NEUT too: the radiation the data were refined with, which the CIF's items may not say.
  constexpr std::string_view kOfTheData[] = {"HKLF", "WGHT", "OMIT", "SHEL",
                                             "TWIN", "BASF", "NEUT"};
  for (const Line& line : lines) {
    const std::string keyword = keyword_of(line.tokens[0]);
    if (std::find(std::begin(kOfTheData), std::end(kOfTheData), keyword) == std::end(kOfTheData)) {
      continue;
    }
    try {
      instruction_named(keyword)->read(reader, line);
    } catch (const RunStop&) {
      continue;  // as the caller is told: passed over
    }
    if (keyword == "HKLF") break;
  }
  return model;
}

SolventMask read_fab(std::string_view text, const std::string& source, long lines_before) {
  refuse_utf16(text, source);
  SolventMask mask;
  mask.source = source;
  std::size_t position = 0;
  std::string_view physical;
  long number = lines_before;
  while (next_line_any_end(text, position, physical)) {
    ++number;
    const std::vector<std::string> tokens = words_of(physical);
    if (tokens.empty()) continue;
    std::array<int, 3> hkl{};
    float value = 0.0f;
    bool read = tokens.size() >= 5 && to_float(tokens[3], value) && to_float(tokens[4], value);
    for (std::size_t i = 0; i < 3; ++i)
      read = read && tokens.size() > i && to_int(tokens[i], hkl[i]);
    if (!read) {
      if (tokens.size() >= 3 && to_int(tokens[0], hkl[0]) && to_int(tokens[1], hkl[1]) &&
          to_int(tokens[2], hkl[2]) && hkl == std::array<int, 3>{0, 0, 0}) {
        break;  // the row 0 0 0 ends the rows, also without its A and B
      }
      stop_in_file(source, number,
                   "expected a row of the solvent mask: h k l A B (three whole numbers, then "
                   "two numbers)");
    }
    if (hkl == std::array<int, 3>{0, 0, 0}) break;
    mask.hkl.push_back(hkl);
    mask.f.emplace_back(std::strtod(tokens[3].c_str(), nullptr),
                        std::strtod(tokens[4].c_str(), nullptr));
  }
  return mask;
}

}  // namespace velsa
