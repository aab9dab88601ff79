// Reading intensities from an MTZ file. Compiled as C++17, as the other units that include
// gemmi's larger headers.
#include "model/mtz_data.hpp"

#include <cmath>
#include <cstring>             // for memcpy
#include <gemmi/mtz.hpp>       // for Mtz
#include <gemmi/symmetry.hpp>  // for split_centering_vectors, GroupOps
#include <stdexcept>

#include "text/errors.hpp"

namespace velsa {
namespace {

using Column = gemmi::Mtz::Column;

// Intensity columns: J a mean intensity, K one of an anomalous pair.
bool is_intensity(const Column& column) { return column.type == 'J' || column.type == 'K'; }

// The standard deviation of an intensity column: SIG followed by its label, of type Q (for J)
// or M (for K), else the column that follows it when that is of the type.
const Column* sigma_of(const gemmi::Mtz& mtz, const Column& value) {
  const char type = value.type == 'J' ? 'Q' : 'M';
  for (const Column& column : mtz.columns) {
    // The dataset must match too, so that a like-named sigma from another dataset is not paired
    // with this value.
    if (column.type == type && column.dataset_id == value.dataset_id &&
        column.label == "SIG" + value.label) {
      return &column;
    }
  }
  // The fallback goes by position and type alone, whatever the label: a J column at index 3 takes
  // a Q column at index 4. The bound check covers a value column that is the last in the file.
  const std::size_t next = static_cast<std::size_t>(value.idx) + 1;
  if (next < mtz.columns.size() && mtz.columns[next].type == type) return &mtz.columns[next];
  return nullptr;
}

std::string column_list(const gemmi::Mtz& mtz) {
  std::string list;
  for (const Column& column : mtz.columns) {
    // The first three columns are the indices, which read_mtz takes from positions 0 to 2 of a
    // row.
    if (column.idx < 3) continue;
    list += (list.empty() ? "" : ", ") + column.label + " (" + column.type + ")";
  }
  return list.empty() ? "none" : list;
}

// The pairs of value and sigma columns to read: one, or the two of an anomalous pair (the
// second read as the Friedel mate -h).
struct Chosen {
  // The pointers lead into mtz.columns, so a Chosen must not outlive the Mtz or a change to its
  // columns. Order carries meaning: read_mtz negates the indices for the second pair.
  std::vector<std::pair<const Column*, const Column*>> columns;
  std::string name;  // "IMEAN with SIGIMEAN"
};

// A column named by the user is taken alone and must be an intensity. Otherwise the search goes
// from IMEAN to I, then to the first J column with a sigma, and last to the anomalous pair. The
// code counts on stop_in_file not returning: `take` dereferences sigma after it, and the function
// ends on it without a value.
Chosen choose_columns(const gemmi::Mtz& mtz, const std::string& label, const std::string& named) {
  Chosen chosen;
  auto take = [&](const Column* value) {
    const Column* sigma = sigma_of(mtz, *value);
    if (sigma == nullptr) {
      stop_in_file(label, 0,
                   "the intensity column " + value->label +
                       " has no standard deviations beside it (SIG" + value->label + ")");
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
    if (!is_intensity(*value)) {
      stop_in_file(label, 0,
                   "--column " + named + " is a column of type " + value->type +
                       ", not of intensities (J, or K of an anomalous pair)");
    }
    take(value);
    return chosen;
  }
  for (const char* name : {"IMEAN", "I"}) {
    const Column* value = mtz.column_with_label(name);
    // A column with this label but another type is passed over. One of type J that has no sigma
    // stops the run inside `take`, without trying the later choices.
    if (value != nullptr && value->type == 'J') {
      take(value);
      return chosen;
    }
  }
  for (const Column& column : mtz.columns) {
    // Checking for the sigma before `take` lets a J column without one be skipped here instead of
    // stopping the run.
    if (column.type == 'J' && sigma_of(mtz, column) != nullptr) {
      take(&column);
      return chosen;
    }
  }
  const Column* plus = mtz.iplus_column();
  const Column* minus = mtz.iminus_column();
  if (plus != nullptr && minus != nullptr) {
    // I(+) must be taken first, because the second place is read as the mate -h.
    take(plus);
    take(minus);
    return chosen;
  }
  stop_in_file(label, 0,
               "no intensity column (IMEAN, I, or any of type J with its sigma, or I(+) and "
               "I(-)); the file has " +
                   column_list(mtz) +
                   (mtz.column_with_one_of_labels({"F", "FP", "FMEAN", "F-obs"})
                        ? ": amplitudes alone do not serve, the statistics need intensities"
                        : ""));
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

MeasuredData read_mtz(std::string_view bytes, const std::string& label, const std::string& named) {
  gemmi::Mtz mtz;
  try {
    mtz.read_stream(BoundedStream(bytes), true);
  } catch (const std::exception& error) {
    stop_in_file(label, 0, std::string("not a readable MTZ file: ") + error.what());
  }
  MeasuredData measured;
  StructureModel& crystal = measured.crystal;
  crystal.source = label;
  const gemmi::UnitCell& cell = mtz.get_cell();
  crystal.cell = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
  if (!(cell.a > 0.0 && cell.b > 0.0 && cell.c > 0.0)) stop_in_file(label, 0, "no unit cell");
  for (const gemmi::Mtz::Dataset& dataset : mtz.datasets) {
    if (dataset.wavelength > 0.0) {
      crystal.wavelength = dataset.wavelength;
      break;
    }
  }
  gemmi::GroupOps group;
  if (mtz.spacegroup != nullptr) {
    group = mtz.spacegroup->operations();
  } else if (!mtz.symops.empty()) {
    group = gemmi::split_centering_vectors(mtz.symops);
  } else {
    stop_in_file(label, 0, "no space group (neither its name nor its operators)");
  }
  for (const gemmi::Op& op : group) crystal.symmetry.push_back(op.triplet());

  const Chosen chosen = choose_columns(mtz, label, named);
  ObservedData& data = measured.data;
  data.source = label;
  data.layout = "MTZ " + chosen.name;
  const std::size_t width = mtz.columns.size();
  for (std::size_t row = 0; row < static_cast<std::size_t>(mtz.nreflections); ++row) {
    const float* values = mtz.data.data() + row * width;
    const std::array<int, 3> hkl = {static_cast<int>(std::lround(values[0])),
                                    static_cast<int>(std::lround(values[1])),
                                    static_cast<int>(std::lround(values[2]))};
    for (std::size_t c = 0; c < chosen.columns.size(); ++c) {
      const double value = values[chosen.columns[c].first->idx];
      const double sigma = values[chosen.columns[c].second->idx];
      if (!std::isfinite(value) || !std::isfinite(sigma)) continue;  // a missing value
      const int sign = c == 0 ? 1 : -1;
      data.observations.push_back({{sign * hkl[0], sign * hkl[1], sign * hkl[2]}, value, sigma});
    }
  }
  measured.notes.push_back(
      std::string(mtz.is_merged() ? "merged" : "unmerged") + " MTZ, " +
      std::to_string(mtz.nreflections) + " rows: " + chosen.name +
      (mtz.spacegroup != nullptr ? ", space group " + mtz.spacegroup->xhm() : std::string()));
  return measured;
}

}  // namespace velsa
