// Reading intensities from an MTZ file. Compiled as C++17, as the other units that include
// gemmi's larger headers.
#include "input/mtz_data.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>             // for strtod
#include <cstring>             // for memcpy
#include <optional>
#include <sstream>
#include <gemmi/mtz.hpp>       // for Mtz
#include <gemmi/symmetry.hpp>  // for split_centering_vectors, GroupOps, find_spacegroup_by_number
#include <stdexcept>

#include "input/space_group.hpp"  // for symmetry_disagreement
#include "text/errors.hpp"

namespace velsa {
namespace {

using Column = gemmi::Mtz::Column;

// Intensity columns: J a mean intensity, K one of an anomalous pair.
bool is_intensity(const Column& column) { return column.type == 'J' || column.type == 'K'; }

// Amplitude columns: F a mean amplitude, G one of an anomalous pair.
bool is_amplitude(const Column& column) { return column.type == 'F' || column.type == 'G'; }

// The standard deviation of a value column: SIG followed by its label, of type Q (for J and
// F) or L or M (for K and G), else the column that follows it when that is of the type.
const Column* sigma_of(const gemmi::Mtz& mtz, const Column& value) {
  const bool mean = value.type == 'J' || value.type == 'F';
  const char type = mean ? 'Q' : (value.type == 'G' ? 'L' : 'M');
  for (const Column& column : mtz.columns) {
    if (column.type == type && column.dataset_id == value.dataset_id &&
        column.label == "SIG" + value.label) {
      return &column;
    }
  }
  const std::size_t next = static_cast<std::size_t>(value.idx) + 1;
  if (next < mtz.columns.size() && mtz.columns[next].type == type) return &mtz.columns[next];
  return nullptr;
}

std::string column_list(const gemmi::Mtz& mtz) {
  std::string list;
  for (const Column& column : mtz.columns) {
    if (column.idx < 3) continue;
    list += (list.empty() ? "" : ", ") + column.label + " (" + column.type + ")";
  }
  return list.empty() ? "none" : list;
}

// The pairs of value and sigma columns to read: one, or the two of an anomalous pair (the
// second read as the Friedel mate -h).
struct Chosen {
  std::vector<std::pair<const Column*, const Column*>> columns;
  std::string name;         // "IMEAN with SIGIMEAN"
  bool amplitudes = false;  // F (or F(+) and F(-)): squared into intensities
};

std::string dataset_name(const gemmi::Mtz& mtz, int id) {
  for (const gemmi::Mtz::Dataset& dataset : mtz.datasets) {
    if (dataset.id == id) return dataset.dataset_name;
  }
  return std::to_string(id);
}

// A file of several datasets whose values of the kind read (intensities, or amplitudes) stand
// in more than one: the dataset taken, the others' columns, and how to take another; empty
// when the kind stands in one dataset alone.
std::string other_datasets(const gemmi::Mtz& mtz, const Chosen& chosen) {
  const Column& taken = *chosen.columns.front().first;
  std::string others;
  for (const Column& column : mtz.columns) {
    const bool same_kind = chosen.amplitudes ? is_amplitude(column) : is_intensity(column);
    if (!same_kind || column.dataset_id == taken.dataset_id) continue;
    others += (others.empty() ? "" : ", ") + column.label + " (dataset " +
              dataset_name(mtz, column.dataset_id) + ")";
  }
  if (others.empty()) return {};
  const char* kind = chosen.amplitudes ? "amplitudes" : "intensities";
  return std::string(kind) + " in more than one dataset: those of dataset " +
         dataset_name(mtz, taken.dataset_id) + " (" + chosen.name + ") are read, not " + others +
         "; name the column to read with --column NAME";
}

Chosen choose_columns(const gemmi::Mtz& mtz, const std::string& label, const std::string& named) {
  Chosen chosen;
  auto take = [&](const Column* value) {
    const Column* sigma = sigma_of(mtz, *value);
    if (sigma == nullptr) {
      stop_in_file(label, 0,
                   std::string(is_amplitude(*value) ? "the amplitude column " : "the intensity column ") +
                       value->label + " has no standard deviations beside it (SIG" +
                       value->label + ")");
    }
    chosen.columns.emplace_back(value, sigma);
    chosen.name += (chosen.name.empty() ? "" : " and ") + value->label + " with " + sigma->label;
  };
  if (!named.empty()) {
    const Column* value = mtz.column_with_label(named);
    if (value == nullptr) {
      stop_in_file(label, 0,
                   "--column " + named + ": no such column; the file has " + column_list(mtz));
    }
    if (!is_intensity(*value) && !is_amplitude(*value)) {
      stop_in_file(label, 0,
                   "--column " + named + " is a column of type " + value->type +
                       ", not of intensities (J, or K of an anomalous pair) nor of amplitudes "
                       "(F, or G)");
    }
    chosen.amplitudes = is_amplitude(*value);
    take(value);
    return chosen;
  }
  for (const char* name : {"IMEAN", "I"}) {
    const Column* value = mtz.column_with_label(name);
    if (value != nullptr && value->type == 'J') {
      take(value);
      return chosen;
    }
  }
  for (const Column& column : mtz.columns) {
    if (column.type == 'J' && sigma_of(mtz, column) != nullptr) {
      take(&column);
      return chosen;
    }
  }
  const Column* plus = mtz.iplus_column();
  const Column* minus = mtz.iminus_column();
  if (plus != nullptr && minus != nullptr) {
    take(plus);
    take(minus);
    return chosen;
  }
  // No intensities: amplitudes, squared (as a CIF's F are).
  chosen.amplitudes = true;
  for (const char* name : {"FMEAN", "F", "FP", "F-obs"}) {
    const Column* value = mtz.column_with_label(name);
    if (value != nullptr && value->type == 'F' && sigma_of(mtz, *value) != nullptr) {
      take(value);
      return chosen;
    }
  }
  for (const Column& column : mtz.columns) {
    if (column.type == 'F' && sigma_of(mtz, column) != nullptr) {
      take(&column);
      return chosen;
    }
  }
  const Column* f_plus = nullptr;
  const Column* f_minus = nullptr;
  for (const Column& column : mtz.columns) {
    if (column.type != 'G' || sigma_of(mtz, column) == nullptr) continue;
    if (f_plus == nullptr) {
      f_plus = &column;
    } else if (f_minus == nullptr) {
      f_minus = &column;
    }
  }
  if (f_plus != nullptr && f_minus != nullptr) {
    take(f_plus);
    take(f_minus);
    return chosen;
  }
  stop_in_file(label, 0,
               "no intensity column (IMEAN, I, or any of type J with its sigma, or I(+) and "
               "I(-)) and no amplitudes with their sigma (F with SIGF, or F(+) and F(-)); the "
               "file has " +
                   column_list(mtz));
}

}  // namespace

// The bytes of an MTZ file as gemmi's reader reads them, with every seek kept inside them:
// gemmi's own memory stream moves to wherever a damaged header's offset points, before the
// bytes too, and reads from there.
class BoundedStream {
 public:
  explicit BoundedStream(std::string_view bytes) : bytes_(bytes) {}
  bool read(void* buffer, std::size_t length) {
    if (length > bytes_.size() - position_) return false;
    std::memcpy(buffer, bytes_.data() + position_, length);
    position_ += length;
    return true;
  }
  std::string read_rest() {
    const std::string rest(bytes_.substr(position_));
    position_ = bytes_.size();
    return rest;
  }
  int seek(std::ptrdiff_t offset) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes_.size()) return 0;
    position_ = static_cast<std::size_t>(offset);
    return 1;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

namespace {

// Whether a header record begins with `word` (C++17 has no starts_with).
bool begins(std::string_view record, std::string_view word) {
  return record.substr(0, word.size()) == word;
}

// The six numbers of a header record ("CELL a b c alpha beta gamma", or "DCELL id a b ..."
// with `skip` 1), as the file writes them; nothing when a number is not there.
std::optional<std::array<double, 6>> record_cell(std::string_view record, int skip) {
  std::string text(record.substr(0, 80));
  std::istringstream in(text);
  std::string word;
  in >> word;
  for (int i = 0; i < skip; ++i) in >> word;
  std::array<double, 6> cell{};
  for (double& value : cell) {
    if (!(in >> word)) return std::nullopt;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') return std::nullopt;
  }
  return cell;
}

std::string cell_text(const std::array<double, 6>& cell) {
  std::string text;
  for (double value : cell) {
    std::ostringstream out;
    out << value;
    text += (text.empty() ? "" : " ") + out.str();
  }
  return text;
}

// The cell as the header's records give it: the CELL record, else the first DCELL record that
// is a cell (gemmi's reader passes over a CELL of zeros and keeps its default 1 1 1 90 90 90).
// A cell that is none stops the run naming `label` and the values.
std::array<double, 6> header_cell(std::string_view bytes, std::int64_t header_offset,
                                  const std::string& label) {
  const std::int64_t start = 4 * (header_offset - 1);
  std::optional<std::array<double, 6>> cell, dataset_cell;
  for (std::int64_t at = start; at >= 0 && at + 80 <= static_cast<std::int64_t>(bytes.size());
       at += 80) {
    const std::string_view record = bytes.substr(static_cast<std::size_t>(at), 80);
    if (begins(record, "END")) break;
    if (begins(record, "CELL ")) cell = record_cell(record, 0);
    if (begins(record, "DCELL") && !dataset_cell) {
      std::optional<std::array<double, 6>> found = record_cell(record, 1);
      if (found && is_cell(*found)) dataset_cell = found;
    }
  }
  if (cell && is_cell(*cell)) return *cell;
  if (dataset_cell) return *dataset_cell;
  stop_in_file(label, 0,
               cell ? "the header's cell " + cell_text(*cell) +
                          " is no cell (edges above 0, angles between 0 and 180 degrees that "
                          "span a volume), and no dataset gives one"
                    : std::string("no unit cell in the header (no CELL or DCELL record)"));
}

// The batches the NCOL record declares: each takes at least three records (BH, TITLE, BHCH)
// after the header, so more than the file can hold are refused before any memory is taken.
void check_declared_batches(std::string_view bytes, std::int64_t header_offset,
                            const std::string& label) {
  const std::int64_t start = 4 * (header_offset - 1);
  for (std::int64_t at = start; at >= 0 && at + 80 <= static_cast<std::int64_t>(bytes.size());
       at += 80) {
    const std::string_view record = bytes.substr(static_cast<std::size_t>(at), 80);
    if (begins(record, "END")) break;
    if (!begins(record, "NCOL")) continue;
    std::istringstream in{std::string(record.substr(4))};
    long long columns = 0, rows = 0, batches = 0;
    in >> columns >> rows >> batches;
    if (batches < 0 || static_cast<unsigned long long>(batches) * 240 > bytes.size()) {
      stop_in_file(label, 0,
                   "the header declares " + std::to_string(batches) +
                       " batches, more than the file of " + std::to_string(bytes.size()) +
                       " bytes can hold: the file is damaged");
    }
  }
}

// The header where the first bytes say it begins, and its end: the main header's END record,
// and the MTZENDOFHEADERS record after the batch headers when the file declares batches. A
// file cut within the rows or the header stops the run naming its size, before gemmi's reader
// reads past what is there.
void check_header_whole(std::string_view bytes, std::int64_t header_offset,
                        const std::string& label) {
  const std::int64_t start = 4 * (header_offset - 1);
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  const std::string cut = "the file is cut short (" + std::to_string(size) + " bytes, the header " +
                          "expected at byte " + std::to_string(start);
  if (start >= size) stop_in_file(label, 0, cut + "), or its first bytes are damaged");
  if (start < 0) return;  // a damaged offset: the reader's own checks say so
  // The main header is records of 80 characters up to its END; the batch headers after it
  // hold binary orientation blocks of other lengths, so their closing record is looked for
  // anywhere after the main header.
  bool end = false;
  long long batches = 0;
  std::int64_t at = start;
  for (; at + 80 <= size && !end; at += 80) {
    const std::string_view record = bytes.substr(static_cast<std::size_t>(at), 80);
    if (begins(record, "NCOL")) {
      std::istringstream in{std::string(record.substr(4))};
      long long columns = 0, rows = 0;
      in >> columns >> rows >> batches;
    }
    if (record.substr(0, 3) == "END") end = true;
  }
  const bool end_of_headers =
      end && bytes.find("MTZENDOFHEADERS", static_cast<std::size_t>(at)) != std::string_view::npos;
  if (!end) stop_in_file(label, 0, cut + "; the header ends with no END record)");
  if (batches > 0 && !end_of_headers) {
    stop_in_file(label, 0, cut + "; its " + std::to_string(batches) +
                               " batch headers end with no MTZENDOFHEADERS record)");
  }
}

// No measured intensity, amplitude or sigma reaches this: a value of infinity, or one so large
// that its square (or its products in the statistics' moments) leave the range of a float,
// is a damaged value, not a measurement.
constexpr double kLargestMeasured = 1e15;

void check_measured(double value, const Column& column, std::size_t row, const std::string& label) {
  if (std::fabs(value) <= kLargestMeasured) return;
  std::ostringstream shown;
  shown << value;
  stop_in_file(label, 0,
               "row " + std::to_string(row + 1) + " has " + column.label + " = " + shown.str() +
                   ", which is no measured value (a missing value is NaN or the header's VALM, a "
                   "measured one lies within +-1e15): the file is damaged");
}

}  // namespace

MeasuredData read_mtz(std::string_view bytes, const std::string& label, const std::string& named) {
  gemmi::Mtz mtz;
  BoundedStream stream(bytes);
  try {
    mtz.read_first_bytes(stream);
    check_header_whole(bytes, mtz.header_offset, label);
    check_declared_batches(bytes, mtz.header_offset, label);
    mtz.read_main_headers(stream);
    mtz.read_history_and_batch_headers(stream);
    mtz.setup_spacegroup();
    if (mtz.datasets.empty()) {
      mtz.datasets.push_back({0, "HKL_base", "HKL_base", "HKL_base", mtz.cell, 0.});
    }
  } catch (const RunStop&) {
    throw;
  } catch (const std::length_error&) {
    stop_in_file(label, 0, "a damaged MTZ header: it declares more batches than a file holds");
  } catch (const std::bad_alloc&) {
    stop_in_file(label, 0, "a damaged MTZ header: it declares more than a file holds");
  } catch (const std::exception& error) {
    stop_in_file(label, 0, std::string("not a readable MTZ file: ") + error.what());
  }
  // The rows the header declares must fit between the first 80 bytes and the header, before
  // any memory is taken for them.
  const std::uint64_t columns = mtz.columns.size();
  const std::int64_t data_end = 4 * (mtz.header_offset - 1);
  if (mtz.nreflections < 0 || columns < 3) {
    stop_in_file(label, 0,
                 "a damaged MTZ header: it declares " + std::to_string(mtz.nreflections) +
                     " rows of " + std::to_string(columns) + " columns");
  }
  const std::uint64_t wanted = 4 * columns * static_cast<std::uint64_t>(mtz.nreflections);
  if (data_end < 80 || wanted > static_cast<std::uint64_t>(data_end - 80)) {
    stop_in_file(label, 0,
                 "the header declares " + std::to_string(mtz.nreflections) + " rows of " +
                     std::to_string(columns) + " columns (" + std::to_string(wanted) +
                     " bytes), and the file holds " +
                     std::to_string(data_end > 80 ? data_end - 80 : 0) +
                     " bytes of rows before its header: the file is cut short or damaged");
  }
  try {
    mtz.read_raw_data(stream);
  } catch (const std::exception& error) {
    stop_in_file(label, 0, std::string("the MTZ rows cannot be read: ") + error.what());
  }
  MeasuredData measured;
  StructureModel& crystal = measured.crystal;
  crystal.source = label;
  crystal.cell = header_cell(bytes, mtz.header_offset, label);
  for (const gemmi::Mtz::Dataset& dataset : mtz.datasets) {
    if (dataset.wavelength > 0.0) {
      crystal.wavelength = dataset.wavelength;
      break;
    }
  }
  // The header names its group three times: SYMINF's name and number, and the SYMM operators.
  // gemmi takes the name; where they disagree the file's group is not known, and one group in
  // another setting takes the operators, which the data were indexed by.
  std::vector<SymmetryStatement> statements(3);
  statements[0].said = "the name '" + mtz.spacegroup_name + "' in SYMINF";
  if (mtz.spacegroup != nullptr) {
    for (const gemmi::Op& op : mtz.spacegroup->operations()) statements[0].triplets.push_back(op.triplet());
  }
  statements[1].said = "its number " + std::to_string(mtz.spacegroup_number);
  if (const gemmi::SpaceGroup* by_number = gemmi::find_spacegroup_by_number(mtz.spacegroup_number)) {
    statements[1].number = by_number->number;
  }
  statements[2].said = "the " + std::to_string(mtz.symops.size()) + " SYMM operators";
  bool setting = false;
  std::string disagreement;
  try {
    if (!mtz.symops.empty()) {
      for (const gemmi::Op& op : gemmi::split_centering_vectors(mtz.symops))
        statements[2].triplets.push_back(op.triplet());
    }
    disagreement = symmetry_disagreement(statements, setting);
  } catch (const std::exception& error) {
    stop_in_file(label, 0, std::string("the SYMM operators form no space group: ") + error.what());
  }
  if (!disagreement.empty() && !setting) {
    stop_in_file(label, 0,
                 disagreement + ": the data's space group is not known; correct the header "
                                "(SYMINF and SYMM) to the group the data were reduced in");
  }
  if (!disagreement.empty()) {
    measured.data.warnings.push_back(
        in_file(label, 0, disagreement + ": the SYMM operators are taken"));
  }
  if (!statements[2].triplets.empty()) {
    crystal.symmetry = statements[2].triplets;
  } else if (!statements[0].triplets.empty()) {
    crystal.symmetry = statements[0].triplets;
  } else {
    stop_in_file(label, 0, "no space group (neither its name nor its operators)");
  }

  const Chosen chosen = choose_columns(mtz, label, named);
  ObservedData& data = measured.data;
  data.source = label;
  data.layout = "MTZ " + chosen.name + (chosen.amplitudes ? ", F turned into F2" : "");
  if (named.empty()) {
    if (const std::string others = other_datasets(mtz, chosen); !others.empty()) {
      data.warnings.push_back(in_file(label, 0, others));
    }
  }
  if (chosen.amplitudes) {
    data.warnings.push_back(in_file(label, 0,
                                    "no intensities in the file: the amplitudes " + chosen.name +
                                        " are squared (I = F^2, sigma(I) = 2 F sigma(F)); "
                                        "squared amplitudes are not the measured intensities "
                                        "(weak ones lose their spread about zero)"));
  }
  // Merged as read, for the statistics: nothing after needs the rows (a symmetry that cannot
  // be read keeps them, for the merge to say so).
  try {
    data.merger = std::make_shared<ObservationMerger>(crystal, Merging::for_statistics);
    data.merger->expect(static_cast<std::size_t>(mtz.nreflections) * chosen.columns.size());
  } catch (const std::exception&) {
    data.merger = nullptr;
  }
  const std::size_t width = mtz.columns.size();
  for (std::size_t row = 0; row < static_cast<std::size_t>(mtz.nreflections); ++row) {
    const float* values = mtz.data.data() + row * width;
    std::array<int, 3> hkl{};
    for (std::size_t i = 0; i < 3; ++i) {
      const float index = values[i];
      if (!std::isfinite(index) || index != std::round(index) || std::fabs(index) > 1e6f) {
        std::ostringstream shown;
        shown << index;
        stop_in_file(label, 0,
                     "row " + std::to_string(row + 1) + " has " + "HKL"[i] + " = " + shown.str() +
                         ", not a whole number: the file is damaged");
      }
      hkl[i] = static_cast<int>(index);
    }
    for (std::size_t c = 0; c < chosen.columns.size(); ++c) {
      double value = values[chosen.columns[c].first->idx];
      double sigma = values[chosen.columns[c].second->idx];
      // A missing value: NaN, or the number the header's VALM record names.
      auto missing = [&](double v) { return std::isnan(v) || (!std::isnan(mtz.valm) && v == mtz.valm); };
      if (missing(value) || missing(sigma)) continue;
      check_measured(value, *chosen.columns[c].first, row, label);
      check_measured(sigma, *chosen.columns[c].second, row, label);
      if (chosen.amplitudes) {  // F and sigma(F): F^2 and its sigma, as a CIF's F are read
        sigma = f_squared_sigma(value, sigma);
        value = value * value;
      }
      const int sign = c == 0 ? 1 : -1;
      data.add({{sign * hkl[0], sign * hkl[1], sign * hkl[2]}, value, sigma});
    }
  }
  if (data.merger) data.merger->close();
  measured.notes.push_back(
      std::string(mtz.is_merged() ? "merged" : "unmerged") + " MTZ, " +
      std::to_string(mtz.nreflections) + " rows: " + chosen.name +
      (mtz.spacegroup != nullptr ? ", space group " + mtz.spacegroup->xhm() : std::string()));
  return measured;
}

}  // namespace velsa
