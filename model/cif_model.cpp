// Reading a model and its data from a CIF with gemmi's CIF reader. Compiled as C++17: clang
// refuses Debian's gemmi 0.5.7 CIF header in C++20.
#include "model/cif_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gemmi/cif.hpp>       // for cif::read_memory, cif::as_string
#include <gemmi/numb.hpp>      // for cif::as_number
#include <gemmi/symmetry.hpp>  // for parse_triplet
#include <stdexcept>

#include "laws/symmetry.hpp"
#include "model/scattering.hpp"
#include "model/shelx_instructions.hpp"
#include "reflections/fcf_header.hpp"
#include "text/errors.hpp"

namespace velsa {
namespace {

namespace cif = gemmi::cif;

// Turns the text of a CIF into a structure model and, where the file has them, its measured
// reflections. The text is parsed first, with unclosed quotes mended in a copy; then the blocks
// are tried in order until one yields a model, from embedded refinement instructions or, failing
// those, from its atom sites. The reflections are read last because loop intensities are
// multiplied by the model's scale. The block that gave the model is asked for data before the
// others. Embedded text keeps its line offset in the whole file, so that its readers can count
// lines from there.
constexpr const char* kInstructionItems[] = {"_shelx_res_file",
                                             "_iucr_refine_instructions_details"};

// The text of a text field, and the lines of the file before its first line.
struct Field {
  // The value with its CIF delimiters taken off, ready for the instruction or reflection reader.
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

// The number of the space group's operations that leave the fractional site in place.
int site_symmetry_order(const std::array<double, 3>& x, const std::vector<gemmi::Op>& operations) {
  // Rotations and translations are both held in units of 1/DEN, hence the divisions. An image that
  // differs from the site by whole cells counts as the same place: x = 0.5 under -x gives -0.5, a
  // difference of -1, which rounds to itself. At the origin of P-1 both operations match and the
  // order is 2.
  int order = 0;
  for (const gemmi::Op& op : operations) {
    bool same = true;
    for (int i = 0; i < 3 && same; ++i) {
      double image = static_cast<double>(op.tran[i]) / gemmi::Op::DEN;
      for (int j = 0; j < 3; ++j) image += op.rot[i][j] * x[j] / gemmi::Op::DEN;
      const double difference = image - x[i];
      // The tolerance is in fractions of a cell edge, so coordinates rounded to four decimals,
      // such as 0.3333 for 1/3, still match their image.
      same = std::fabs(difference - std::round(difference)) < 1e-3;
    }
    order += same;
  }
  // At least 1, since the caller divides an occupancy by this number.
  return std::max(order, 1);
}

// Both CIF nulls, '?' and '.', become NAN, as does text that is no number, so callers need only
// test isfinite. A standard uncertainty in brackets is dropped: 1.234(5) reads as 1.234.
double number_of(const std::string& value) {
  return cif::is_null(value) ? NAN : cif::as_number(value);
}

// The model of a block's atom sites.
StructureModel atom_site_model(cif::Block& block, const std::string& source) {
  StructureModel model;
  model.source = source;
  for (std::size_t i = 0; i < kCellItems.size(); ++i) {
    // All six cell values are required; one that is absent, null or unreadable stops the run here,
    // before any atom is read.
    const std::string* value = block.find_value(std::string(kCellItems[i]));
    model.cell[i] = value != nullptr ? number_of(*value) : NAN;
    if (!std::isfinite(model.cell[i])) {
      stop_in_file(source, 0, "no unit cell: the model needs _cell_length_a ... _cell_angle_gamma");
    }
  }
  // Read before the atoms because element_scattering takes the wavelength. An absent or null value
  // leaves the model's default in place.
  if (const std::string* value = block.find_value("_diffrn_radiation_wavelength")) {
    if (std::isfinite(number_of(*value))) model.wavelength = number_of(*value);
  }
  // The two names are the newer and the older item for the same list. Only the first that has
  // values is used, so a file giving both does not get its operators twice.
  for (const char* item : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
    const cif::Column column = block.find_values(item);
    for (const std::string& value : column) model.symmetry.push_back(cif::as_string(value));
    if (!model.symmetry.empty()) break;
  }
  if (model.symmetry.empty()) {
    stop_in_file(source, 0,
                 "no symmetry operators (_space_group_symop_operation_xyz): the structure "
                 "factors need the space group");
  }
  std::vector<gemmi::Op> operations;
  for (std::string& triplet : model.symmetry) {
    try {
      // Decimals become 24ths before parsing: "x+0.5" is handed on as "x+12/24". A refused text is
      // thrown as an exception so that it ends in the same message as a parser failure.
      const std::optional<std::string> fractions = triplet_in_fractions(triplet);
      if (!fractions) throw std::invalid_argument("not an operator");
      operations.push_back(gemmi::parse_triplet(*fractions));
      // Stored back in gemmi's own spelling, only after parsing has succeeded, so the message
      // below still quotes the operator as the file wrote it.
      triplet = operations.back().triplet();
    } catch (const std::exception&) {
      stop_in_file(source, 0, "cannot read the symmetry operator \"" + triplet + "\"");
    }
  }
  // The dispersion terms the CIF gives for its types.
  struct Declared {
    std::string symbol;
    double real, imaginary;
  };
  std::vector<Declared> declared;
  // The table is empty unless all three items are present, and then no type declares dispersion
  // terms.
  for (auto row :
       block.find("_atom_type_", {"symbol", "scat_dispersion_real", "scat_dispersion_imag"})) {
    declared.push_back({row.str(0), number_of(row[1]), number_of(row[2])});
  }
  // Column positions in the table below; the two lists must keep the same order. A '?' before a
  // tag makes that column optional, and it has to be tested with has() before it is read.
  enum { kLabel, kSymbol, kX, kY, kZ, kUiso, kOccupancy, kOrder };
  cif::Table sites =
      block.find("_atom_site_", {"label", "?type_symbol", "fract_x", "fract_y", "fract_z",
                                 "?U_iso_or_equiv", "?occupancy", "?site_symmetry_order"});
  for (auto row : sites) {
    ModelAtom atom;
    atom.name = row.str(kLabel);
    // Without a type symbol column the site's label is looked up as the scattering type instead.
    const std::string symbol = row.has(kSymbol) ? row.str(kSymbol) : atom.name;
    atom.xyz = {number_of(row[kX]), number_of(row[kY]), number_of(row[kZ])};
    if (!std::isfinite(atom.xyz[0]) || !std::isfinite(atom.xyz[1]) || !std::isfinite(atom.xyz[2])) {
      continue;  // a site without coordinates
    }
    // The scattering type: its element, with the CIF's dispersion terms where it gives them.
    std::size_t type = 0;
    while (type < model.types.size() && model.types[type].label != symbol) ++type;
    // The search ran off the end, so this symbol is new. Once pushed, the type sits at index
    // `type`, which is what the atom stores; later atoms with the same symbol share it.
    if (type == model.types.size()) {
      std::optional<ScatteringType> scattering = element_scattering(symbol, model.wavelength);
      if (!scattering) {
        stop_in_file(source, 0,
                     "atom " + atom.name + ": no form factor for the element \"" + symbol + "\"");
      }
      for (const Declared& d : declared) {
        // A declared real part is what makes the file's terms replace the ones from
        // element_scattering; a missing imaginary part then counts as 0.
        if (d.symbol == symbol && std::isfinite(d.real)) {
          scattering->f_prime = d.real;
          scattering->f_double_prime = std::isfinite(d.imaginary) ? d.imaginary : 0.0;
        }
      }
      model.types.push_back(*scattering);
    }
    atom.type = type;
    // An absent or null displacement falls back to 0.05.
    atom.u_iso =
        row.has(kUiso) && std::isfinite(number_of(row[kUiso])) ? number_of(row[kUiso]) : 0.05;
    // A CIF gives the chemical occupancy: an atom on a special position stands for fewer
    // atoms in the cell than the operations make of it.
    const double occupancy = row.has(kOccupancy) ? number_of(row[kOccupancy]) : 1.0;
    double order = row.has(kOrder) ? number_of(row[kOrder]) : NAN;
    // Written as a negated comparison so that NAN, from an absent or null order, also leads to
    // counting the operations.
    if (!(order >= 1.0)) order = site_symmetry_order(atom.xyz, operations);
    // A fully occupied site on an inversion centre has order 2 and is stored with 1.0 / 2 = 0.5;
    // two operations then add up to one atom.
    atom.occupancy = (std::isfinite(occupancy) ? occupancy : 1.0) / order;
    model.atoms.push_back(atom);
  }
  if (model.atoms.empty()) stop_in_file(source, 0, "no atom sites with coordinates");
  for (auto row :
       block.find("_atom_site_aniso_", {"label", "U_11", "U_22", "U_33", "U_12", "U_13", "U_23"})) {
    for (ModelAtom& atom : model.atoms) {
      if (atom.name != row.str(0)) continue;
      // The file's columns run 11, 22, 33, 12, 13, 23, but the model holds 11, 22, 33, 23, 13, 12,
      // hence the reversed last three.
      const std::array<double, 6> u = {number_of(row[1]), number_of(row[2]), number_of(row[3]),
                                       number_of(row[6]), number_of(row[5]), number_of(row[4])};
      // All six must be finite, otherwise the atom keeps the displacement it already has.
      if (std::all_of(u.begin(), u.end(), [](double v) { return std::isfinite(v); })) atom.u = u;
    }
  }
  return model;
}

// The measured data of a block, or nothing.
std::optional<ObservedData> block_data(cif::Block& block, const std::string& content,
                                       const std::string& label, const StructureModel& model) {
  // An embedded reflection file takes precedence over loops. It is read with the model, and with
  // its line offset in the CIF.
  if (std::optional<Field> hkl = text_field(block, content, "_shelx_hkl_file")) {
    ObservedData data = read_hklf(hkl->text, model, label, hkl->lines_before);
    data.layout = "_shelx_hkl_file, " + data.layout;
    return data;
  }
  struct LoopLayout {
    const char* prefix;
    const char* value;
    const char* sigma;
  };
  // Tried in this order, and the first loop with all five columns and at least one row is used;
  // loops are not merged.
  const LoopLayout layouts[] = {
      {"_refln_", "F_squared_meas", "F_squared_sigma"},
      {"_refln_", "intensity_meas", "intensity_sigma"},
      {"_diffrn_refln_", "intensity_net", "intensity_u"},
      {"_diffrn_refln_", "intensity_net", "intensity_sigma"},
  };
  for (const LoopLayout& layout : layouts) {
    cif::Table table =
        block.find(layout.prefix, {"index_h", "index_k", "index_l", layout.value, layout.sigma});
    if (!table.ok() || table.length() == 0) continue;
    ObservedData data;
    data.source = label;
    data.layout = std::string(layout.prefix) + layout.value;
    for (auto row : table) {
      if (cif::is_null(row[3]) || cif::is_null(row[4])) continue;
      const double values[5] = {cif::as_number(row[0]), cif::as_number(row[1]),
                                cif::as_number(row[2]), cif::as_number(row[3]),
                                cif::as_number(row[4])};
      // A single unreadable index or value drops the whole row, and this also keeps NAN from
      // reaching the integer casts below.
      if (std::any_of(std::begin(values), std::end(values),
                      [](double v) { return !std::isfinite(v); })) {
        continue;
      }
      // Value and sigma take the same scale, which leaves their ratio unchanged.
      data.observations.push_back(
          {{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2])},
           values[3] * model.hkl_scale,
           values[4] * model.hkl_scale});
    }
    return data;
  }
  return std::nullopt;
}

// The CIF parsed; a quoted value left open at the end of its line (as deposited files now and
// then have it: '-P 1) is closed there, and the line is named in `repairs`. Any other fault
// stops the run.
cif::Document parse_leniently(std::string content, const std::string& label,
                              std::vector<std::string>& repairs) {
  // Each failed pass mends one line and parses again from the start. After 100 repairs the next
  // failure stops the run, which bounds the loop.
  for (int attempt = 0;; ++attempt) {
    try {
      return cif::read_memory(content.data(), content.size(), label.c_str());
    } catch (const std::exception& error) {
      const std::string what = error.what();
      // "LABEL:LINE:COLUMN: unterminated 'string'"
      const std::size_t at = what.find(": unterminated");
      long line = 0;
      if (at != std::string::npos && attempt < 100) {
        // Searched from the right, since the label may itself contain colons. In "a.cif:12:7:
        // unterminated" the first search finds the colon before 7, the second the one before 12,
        // and atol stops at the colon after 12.
        const std::size_t column = what.rfind(':', at - 1);
        const std::size_t number =
            column == std::string::npos ? std::string::npos : what.rfind(':', column - 1);
        if (number != std::string::npos) line = std::atol(what.c_str() + number + 1);
      }
      // Walks to the first character of the reported line; `start` becomes npos if the text has
      // fewer lines.
      std::size_t start = 0;
      for (long n = 1; n < line && start != std::string::npos; ++n) {
        start = content.find('\n', start);
        if (start != std::string::npos) ++start;
      }
      // Errors other than an open quote leave `line` at 0 and end here, as does an open quote once
      // the repairs are used up.
      if (line <= 0 || start == std::string::npos) {
        throw RunStop(label + ": not a readable CIF: " + what);
      }
      std::size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      const std::string_view text(content.data() + start, end - start);
      // An odd number of apostrophes means one is unpaired: '-P 1 has one, so an apostrophe closes
      // it. With an even number the open quote is taken to be a double one.
      const char quote = std::count(text.begin(), text.end(), '\'') % 2 == 1 ? '\'' : '"';
      // Goes in before the newline, so line numbers stay as they were in the file. The insertion
      // may move the buffer, so `text` must not be used after it.
      content.insert(end, 1, quote);
      repairs.push_back("line " + std::to_string(line) +
                        " leaves a quoted value open: read as "
                        "closed at the end of the line");
    }
  }
}

}  // namespace

CifModel read_cif_model(const std::string& content, const std::string& label) {
  CifModel found;
  cif::Document document = parse_leniently(content, label, found.repairs);
  // Points into `document`, which therefore has to stay alive and unchanged until the data are
  // read.
  cif::Block* model_block = nullptr;
  for (cif::Block& block : document.blocks) {
    // Within a block the instructions are preferred to the atom sites, in the order of
    // kInstructionItems.
    for (const char* item : kInstructionItems) {
      if (std::optional<Field> field = text_field(block, content, item)) {
        found.model =
            read_shelx_instructions(field->text, label + " (" + item + ")", field->lines_before);
        break;
      }
    }
    // A label and fract_x column are enough to commit to this block: if its cell or symmetry is
    // then missing, the run stops and later blocks are not tried.
    if (!found.model && block.find("_atom_site_", {"label", "fract_x"}).ok()) {
      found.model = atom_site_model(block, label + " (_atom_site_, data block " + block.name + ")");
    }
    if (found.model) {
      model_block = &block;
      break;
    }
  }
  if (!found.model) return found;
  // The CIF's own R factor only fills a gap; a value the model already carries is kept.
  if (!found.model->r1_reported) {
    if (const std::string* r1 = model_block->find_value("_refine_ls_R_factor_gt")) {
      const double value = cif::as_number(*r1);
      if (std::isfinite(value)) found.model->r1_reported = value;
    }
  }
  found.data = block_data(*model_block, content, label, *found.model);
  // Reached with data already found, the loop ends at once; otherwise the first block that gives
  // data wins, still scaled by the model found above.
  for (cif::Block& block : document.blocks) {
    if (found.data) break;
    found.data = block_data(block, content, label, *found.model);
  }
  return found;
}

}  // namespace velsa
