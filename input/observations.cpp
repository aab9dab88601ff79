// Reading and merging measured data.
#include "input/observations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gemmi/symmetry.hpp>  // for parse_triplet, split_centering_vectors, find_spacegroup_by_ops
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>

#include "laws/unit_cell.hpp"  // for direct_metric, reciprocal_metric
#include "input/structure_factors.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"
#include "text/progress.hpp"

namespace velsa {
namespace {

// The field of `line` in columns [first, first + width), blanks trimmed.
std::string_view field(std::string_view line, std::size_t first, std::size_t width) {
  if (first >= line.size()) return "";
  std::string_view text = line.substr(first, width);
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// The columns of a row: h, k, l in 3I4, the value and its sigma in 2F8.2, the component in I4.
constexpr std::size_t kRowWidth = 28;

// Rows read before the merger is told how many the file holds, from their length.
constexpr long kRowsToEstimate = 4096;

// A row read from its fixed columns.
struct Row {
  std::array<int, 3> hkl{};
  float value = 0.0f, sigma = 0.0f;
  int component = 0;  // HKLF 5; 0 when blank
};

bool read_indices(std::string_view line, Row& row) {
  return to_int(field(line, 0, 4), row.hkl[0]) && to_int(field(line, 4, 4), row.hkl[1]) &&
         to_int(field(line, 8, 4), row.hkl[2]);
}

// Fo2 and sigma are F8.2 fields: one written without a decimal point has two implied
// decimals, as the refinement reads it ("  135159" is 1351.59).
bool read_row(std::string_view line, int hklf, Row& row) {
  return read_indices(line, row) && to_float(field(line, 12, 8), row.value, 2) &&
         to_float(field(line, 20, 8), row.sigma, 2) &&
         (hklf != 5 || field(line, 28, 4).empty() || to_int(field(line, 28, 4), row.component));
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

namespace {

// The lines of a text in memory, each ended by LF, CR LF or CR alone, counted from
// `lines_before` + 1.
class AnyEndLines final : public LineSource {
 public:
  AnyEndLines(std::string_view text, long lines_before) : text_(text) {
    line_number_ = lines_before;
  }
  bool next_line(std::string_view& line) override {
    if (!next_line_any_end(text_, position_, line)) return false;
    ++line_number_;
    return true;
  }
  std::uint64_t bytes_left() const override { return text_.size() - position_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// A line that no reflection file holds: NUL bytes (binary data, /dev/zero, a disk image) or
// more characters than any row of any HKLF layout has. Said naming the line; empty otherwise.
std::string binary_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) {
    return "NUL bytes: binary data, not an HKLF file of reflection rows";
  }
  if (line.size() > kLongestDataLine) {
    return "a line of more than " + std::to_string(kLongestDataLine) +
           " characters, where a reflection row has 28 (3I4, 2F8.2) and a few more: not an "
           "HKLF file";
  }
  return "";
}

// What a reading of HKLF rows counts as it goes, for the warnings it gives at the end.
struct RowTally {
  long rows = 0;
  long fractional = 0, first_fractional = 0;  // rows the matrix gives fractional indices
  long without_point = 0, first_without_point = 0, with_point = 0;  // Fo2 written so
  long negative_batches = 0, first_negative_batch = 0;              // HKLF 5 rows read as HKLF 4
  // HKLF 5: the group read so far (rows of negative component) and its first domain's member.
  long group_rows = 0, group_start = 0, group_members = 0;
  std::array<int, 3> group_hkl{};
  bool group_fractional = false;
  long shared_groups = 0, first_shared = 0;  // groups of several first-domain rows
  // A row cut short whose fields are numbers: the last of a file cut off when only blank lines
  // follow it, else a row to correct.
  std::string short_row;
  long short_number = 0;
};

void warn(ObservedData& data, const std::string& source, long line, const std::string& what) {
  data.warnings.push_back(in_file(source, line, what));
}

// The data end at a blank line or at a row 0 0 0, as for the refinement; any line after the
// end that reads as a reflection row is counted, whatever stands between, and said (up to
// a line no reflection file holds, where the counting stops).
void say_rows_after_end(LineSource& lines, int hklf, long end_line, const std::string& end,
                        const std::string& source, ObservedData& data) {
  long more = 0;
  std::string_view rest;
  while (lines.next_line(rest)) {
    if (!binary_line(rest).empty()) break;
    Row row;
    if (read_row(rest, hklf, row) && row.hkl != std::array<int, 3>{0, 0, 0}) ++more;
  }
  if (more > 0) {
    warn(data, source, end_line,
         end + " ends the data, as for the refinement; the " + plural(more, "row", "rows") +
             " after it" + (more == 1 ? " is" : " are") + " not read");
  }
}

// A row that cannot be read, or one cut short with more rows after it: the stop naming it.
[[noreturn]] void refuse_row(std::string_view text, long at, int hklf, const std::string& source) {
  Row row;
  if (!read_row(text, hklf, row)) {
    stop_in_file(source, at,
                 "expected a reflection in the HKLF " + std::to_string(hklf) +
                     " layout (h, k, l in 3I4, " +
                     (hklf == 3 ? "F and sigma(F)" : "Fo2 and sigma") + " in 2F8.2" +
                     (hklf == 5 ? ", the component in I4)" : ")"));
  }
  const std::size_t width = text.find_last_not_of(" \t") + 1;
  stop_in_file(source, at,
               "the row has " + std::to_string(width) + " columns where h, k, l, " +
                   (hklf == 3 ? "F and sigma(F)" : "Fo2 and sigma") + " take " +
                   std::to_string(kRowWidth) + " (3I4, 2F8.2); correct or remove it");
}

// Whether a row shorter than kRowWidth may be cut by the end of the text: every field it
// reaches is a number or blank.
bool cut_row_fields(std::string_view line) {
  bool fields = true;
  constexpr std::pair<std::size_t, std::size_t> kFields[] = {
      {0, 4}, {4, 4}, {8, 4}, {12, 8}, {20, 8}};
  for (const auto& [first, size] : kFields) {
    const std::string_view text_field = field(line, first, size);
    float value = 0.0f;
    fields = fields && (text_field.empty() || to_float(text_field, value));
  }
  return fields;
}

// How a read row was written, counted for the warnings at the end.
void count_writing(std::string_view line, long number, int hklf, RowTally& tally) {
  // HKLF 5 partner rows read as HKLF 4: a negative number where HKLF 4 has its batch.
  if (int batch = 0; hklf != 5 && to_int(field(line, 28, 4), batch) && batch < 0) {
    if (tally.negative_batches++ == 0) tally.first_negative_batch = number;
  }
  // Fo2 written without a decimal point in some rows and with one in others: a writer that
  // drops the decimals of large values, which the refinement reads with two implied ones.
  if (field(line, 12, 8).find('.') == std::string_view::npos) {
    if (tally.without_point++ == 0) tally.first_without_point = number;
  } else {
    ++tally.with_point;
  }
}

// The indices through HKLF's matrix `r`; false when they come out fractional.
bool transform_indices(const std::array<double, 9>& r, std::array<int, 3>& hkl) {
  bool integral = true;
  std::array<int, 3> image{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double value = r[3 * i] * hkl[0] + r[3 * i + 1] * hkl[1] + r[3 * i + 2] * hkl[2];
    const bool in_range = std::fabs(value) < 1e6;  // no index comes near
    image[i] = in_range ? static_cast<int>(std::lround(value)) : 0;
    integral = integral && in_range && std::fabs(value - image[i]) < 0.01;
  }
  hkl = image;
  return integral;
}

// Fo2 and its sigma of a row, with HKLF's scale and sigma's multiplier.
std::pair<double, double> intensity_of(const Row& row, const StructureModel& model) {
  double f2 = row.value, sigma = row.sigma;
  if (model.hklf == 3) {  // F and sigma(F): F^2 and its sigma, as a CIF's F are read
    const double f = double(row.value) * model.hkl_scale;
    f2 = f * f;
    sigma = f_squared_sigma(f, double(row.sigma) * model.hkl_scale);
  } else {
    f2 *= model.hkl_scale;
    sigma *= model.hkl_scale;
  }
  sigma *= model.hkl_sigma_scale;
  return {f2, sigma};
}

// HKLF 5: a negative component is a partner of the row that closes the group.
void add_group_row(const Row& row, bool integral, double f2, double sigma, long number,
                   RowTally& tally, ObservedData& data) {
  if (tally.group_rows++ == 0) tally.group_start = number;
  tally.group_fractional = tally.group_fractional || !integral;
  if (std::abs(row.component) <= 1) {
    ++tally.group_members;
    tally.group_hkl = row.hkl;
  }
  if (row.component < 0) return;
  if (tally.group_members == 1 && !tally.group_fractional) {
    data.add({tally.group_hkl, f2, sigma});
  } else if (tally.group_members > 1 && !tally.group_fractional) {
    // Two reflections of the first domain in one intensity: neither is its Fo2 alone.
    if (tally.shared_groups++ == 0) tally.first_shared = tally.group_start;
  } else {
    ++data.other_domains;
  }
  tally.group_rows = tally.group_members = 0;
  tally.group_fractional = false;
}

// What the reading left out or read in a way to check, said at the end.
void say_tally(const RowTally& tally, int hklf, const std::string& source, ObservedData& data) {
  if (hklf == 3 && (!data.observations.empty() || (data.merger && data.merger->taken() > 0))) {
    data.warnings.push_back(source +
                            ": HKLF 3: the rows give F and sigma(F), read as Fo2 = F^2 and "
                            "sigma(Fo2) = 2 F sigma(F)");
  }
  if (!tally.short_row.empty()) {
    warn(data, source, tally.short_number,
         "the data end inside this row (" +
             std::to_string(tally.short_row.find_last_not_of(" \t") + 1) + " of its " +
             std::to_string(kRowWidth) + " columns): the file seems cut off; the row is left out");
  }
  if (tally.without_point > 0 && tally.with_point > 0) {
    warn(data, source, tally.first_without_point,
         plural(tally.without_point, "row gives", "rows give") +
             " Fo2 without a decimal point (the first here) and " +
             plural(tally.with_point, "row", "rows") +
             " with one: read, as the refinement reads F8.2, with two implied decimals (135159 "
             "is 1351.59); if the writer meant whole numbers, the data are misread");
  }
  if (tally.negative_batches > 0) {
    warn(data, source, tally.first_negative_batch,
         plural(tally.negative_batches, "row carries", "rows carry") +
             " a negative number in columns 29-32 (the first here), as the partner rows of "
             "HKLF 5 data do, where HKLF " +
             std::to_string(hklf) +
             " has a batch: if the data are HKLF 5, give the instructions HKLF 5; read as HKLF " +
             std::to_string(hklf) + ", every partner row is an observation of its own");
  }
  if (tally.group_rows > 0) {
    warn(data, source, tally.group_start,
         "the last HKLF 5 group (" + plural(tally.group_rows, "row", "rows") +
             " from this line on) is not closed by a row of positive component; it is left out");
  }
  if (tally.shared_groups > 0) {
    warn(data, source, tally.first_shared,
         plural(tally.shared_groups, "HKLF 5 group", "HKLF 5 groups") +
             " (the first from this line on) " + (tally.shared_groups == 1 ? "holds" : "hold") +
             " more than one row of the first domain, whose own Fo2 the intensity does not "
             "tell apart; left out");
  }
  if (tally.fractional > 0) {
    warn(data, source, tally.first_fractional,
         plural(tally.fractional, "row", "rows") +
             " (the first on this line) that HKLF's matrix turns into fractional indices are "
             "left out");
  }
}

}  // namespace

ObservedData read_hklf(std::string_view text, const StructureModel& model,
                       const std::string& source, long lines_before, Merging merging) {
  AnyEndLines lines(text, lines_before);
  return read_hklf(lines, model, source, merging);
}

namespace {

std::shared_ptr<ObservationMerger> merger_for(const StructureModel& model, Merging merging) {
  if (merging == Merging::none) return nullptr;
  try {
    return std::make_shared<ObservationMerger>(model, merging);
  } catch (const std::exception&) {
    return nullptr;  // rows kept: the merge says what of the symmetry cannot be read
  }
}

}  // namespace

ObservedData read_hklf(LineSource& lines, const StructureModel& model, const std::string& source,
                       Merging merging) {
  const int hklf = model.hklf;
  const std::array<double, 9>& r = model.hkl_transform;
  const bool transformed = r != std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
  ObservedData data;
  data.source = source;
  data.layout = "HKLF " + std::to_string(hklf);
  data.merger = merger_for(model, merging);
  // Every row takes 29 bytes or more with its line end: the rows a file of known size holds.
  const std::uint64_t bytes_at_start = lines.bytes_left();
  if (const std::uint64_t left = bytes_at_start; left > 0 && !data.merger) {
    data.observations.reserve(static_cast<std::size_t>(left / (kRowWidth + 1) + 1));
  }
  RowTally tally;
  std::string_view line;
  bool first_line = true;
  while (lines.next_line(line)) {
    const long number = lines.line_number();
    if (first_line && !line.empty()) {  // text in UTF-16 has a NUL beside every letter
      first_line = false;
      if (line.find_first_not_of('\0') != std::string_view::npos) refuse_utf16(line, source);
    }
    if (const std::string binary = binary_line(line); !binary.empty()) {
      stop_in_file(source, number, binary);
    }
    if (is_blank(line)) {
      // Before the first row, or after a cut one.
      if (tally.rows == 0 || !tally.short_row.empty()) continue;
      say_rows_after_end(lines, hklf, number, "a blank line", source, data);
      break;
    }
    if (!tally.short_row.empty()) {
      refuse_row(tally.short_row, tally.short_number, hklf, source);  // more rows follow it
    }
    Row row;
    if (read_indices(line, row) && row.hkl == std::array<int, 3>{0, 0, 0}) {
      say_rows_after_end(lines, hklf, number, "the row 0 0 0", source, data);
      break;
    }
    const std::size_t width = line.find_last_not_of(" \t") + 1;
    if (width < kRowWidth) {
      // Cut by the end of the text when only blank lines follow.
      if (!cut_row_fields(line)) refuse_row(line, number, hklf, source);
      tally.short_row.assign(line);
      tally.short_number = number;
      continue;
    }
    if (!read_row(line, hklf, row)) refuse_row(line, number, hklf, source);
    ++tally.rows;
    if (data.merger && tally.rows == kRowsToEstimate && bytes_at_start > 0) {
      // The rows still to come, at the length of those read so far.
      const std::uint64_t left = lines.bytes_left(), read = bytes_at_start - left;
      if (read > 0 && left < bytes_at_start) {
        data.merger->expect(static_cast<std::size_t>(
            double(tally.rows) * (1.0 + double(left) / double(read)) * 1.02));
      }
    }
    count_writing(line, number, hklf, tally);
    bool integral = true;
    if (transformed) {
      integral = transform_indices(r, row.hkl);
      if (!integral && tally.fractional++ == 0) tally.first_fractional = number;
    }
    const auto [f2, sigma] = intensity_of(row, model);
    if (hklf != 5) {
      if (integral) data.add({row.hkl, f2, sigma});
      continue;
    }
    add_group_row(row, integral, f2, sigma, number, tally, data);
  }
  say_tally(tally, hklf, source, data);
  if (data.merger) data.merger->close();
  return data;
}

std::string cell_symmetry_mismatch(const StructureModel& model) {
  const std::array<double, 6>& c = model.cell;
  const RealMatrix metric = direct_metric(c);  // row by row
  const auto g = [&](int i, int j) { return metric[static_cast<std::size_t>(3 * i + j)]; };
  for (const std::string& triplet : model.symmetry) {
    gemmi::Op op;
    try {
      op = gemmi::parse_triplet(triplet);
    } catch (const std::exception&) {
      continue;  // refused where the symmetry is read
    }
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double rgr = 0.0;  // (R^T G R)_ij, R acting on fractional coordinates
        for (int k = 0; k < 3; ++k) {
          for (int l = 0; l < 3; ++l) {
            rgr += op.rot[k][i] * g(k, l) * op.rot[l][j];
          }
        }
        rgr /= double(gemmi::Op::DEN) * gemmi::Op::DEN;
        worst = std::max(worst, std::fabs(rgr - g(i, j)) / std::sqrt(g(i, i) * g(j, j)));
      }
    }
    if (worst > 0.02) {
      std::string cell;
      for (double value : c) {
        if (!cell.empty()) cell += ' ';
        cell += shortest_text(value);
      }
      return "the cell " + cell + " does not have the symmetry of the space group: its operation " +
             triplet +
             " maps the cell onto another of a different shape (the group needs a cell of "
             "higher symmetry); the space group or the cell is wrong";
    }
  }
  return "";
}

namespace {

void say_repeated(ObservedData& data, long removed) {
  data.warnings.push_back(data.source + ": " + plural(removed, "row repeats", "rows repeat") +
                          " an earlier row exactly (the same index, Fo2 and sigma): one "
                          "measurement written twice, counted once");
}

}  // namespace

long drop_repeated_observations(ObservedData& data) {
  if (data.merger) {
    const long removed = data.merger->repeated();
    if (removed > 0) say_repeated(data, removed);
    return removed;
  }
  std::vector<Observation>& rows = data.observations;
  auto key = [&](std::size_t i) { return std::tie(rows[i].hkl, rows[i].f2, rows[i].sigma); };
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<bool> repeated(rows.size(), false);
  long removed = 0;
  for (std::size_t n = 1; n < order.size(); ++n) {
    if (key(order[n]) == key(order[n - 1])) {
      repeated[order[n]] = true;
      ++removed;
    }
  }
  if (removed == 0) return 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!repeated[i]) rows[kept++] = rows[i];
  }
  rows.resize(kept);
  say_repeated(data, removed);
  return removed;
}

namespace {

// What merging applies to each observation: the Laue group's set of equivalents, the
// systematic absences, the refinement's cuts and the lattice centring.
struct MergeRules {
  // Holds what it needs of `model`, which may be moved while the rules stand.
  explicit MergeRules(const StructureModel& model)
      : cuts(model.cuts), wavelength(model.wavelength) {
    std::vector<gemmi::Op> operations;
    for (const std::string& triplet : model.symmetry)
      operations.push_back(gemmi::parse_triplet(triplet));
    group = gemmi::split_centering_vectors(operations);
    // The Laue group's rotations, on indices as row vectors (h R), with the inversion.
    for (const gemmi::Op& op : operations) {
      std::array<int, 9> r{};
      for (std::size_t i = 0; i < 9; ++i) r[i] = op.rot[i / 3][i % 3] / gemmi::Op::DEN;
      rotations.push_back(r);
    }
    for (const std::array<int, 3>& h : cuts.omitted) omitted.push_back(representative(h));
    // Whether any cut by resolution applies (data without instructions have none).
    resolution_cut = model.cuts.d_max < HUGE_VAL || model.cuts.d_min > 0.0 ||
                     model.cuts.two_theta_limit < 180.0;
    sin_limit =
        std::sin(std::min(model.cuts.two_theta_limit, 180.0) / 2.0 * std::numbers::pi / 180.0);
    if (resolution_cut) recip_metric = reciprocal_metric(model.cell);
  }

  std::array<int, 3> representative(const std::array<int, 3>& h) const {
    std::array<int, 3> best = h;
    for (const std::array<int, 9>& r : rotations) {
      std::array<int, 3> image{};
      for (std::size_t j = 0; j < 3; ++j) {
        image[j] = h[0] * r[j] + h[1] * r[3 + j] + h[2] * r[6 + j];
      }
      const std::array<int, 3> opposite = {-image[0], -image[1], -image[2]};
      best = std::max({best, image, opposite});
    }
    return best;
  }

  enum class Fate { merged, no_sigma, absent, cut };

  // What becomes of an observation; `key` its set of equivalents when merged.
  Fate fate(const Observation& observation, std::array<int, 3>& key) const {
    const std::array<int, 3>& h = observation.hkl;
    if (!(observation.sigma > 0.0)) return Fate::no_sigma;
    if (group.is_systematically_absent({h[0], h[1], h[2]})) return Fate::absent;
    key = representative(h);
    bool cut_off = std::find(omitted.begin(), omitted.end(), key) != omitted.end();
    if (!cut_off && resolution_cut) {
      const double stol2 = sin_theta_over_lambda_squared(recip_metric, h);
      const double d = stol2 > 0.0 ? 1.0 / (2.0 * std::sqrt(stol2)) : HUGE_VAL;
      const double sin_theta = wavelength / (2.0 * d);
      cut_off = d > cuts.d_max || d < cuts.d_min ||
                (cuts.two_theta_limit < 180.0 && sin_theta > sin_limit);
    }
    return cut_off ? Fate::cut : Fate::merged;
  }

  // An observation of sigma above 0 that the lattice centring makes absent.
  bool centring_absent(const std::array<int, 3>& h) const {
    bool absent = false;
    for (const gemmi::Op::Tran& t : group.cen_ops) {
      const long phase = long(h[0]) * t[0] + long(h[1]) * t[1] + long(h[2]) * t[2];
      absent = absent || phase % gemmi::Op::DEN != 0;
    }
    return absent;
  }

  DataCuts cuts;
  double wavelength;
  gemmi::GroupOps group;
  std::vector<std::array<int, 9>> rotations;
  std::vector<std::array<int, 3>> omitted;
  bool resolution_cut = false;
  double sin_limit = 0.0;
  RealMatrix recip_metric{};
};

void count_fate(MergeRules::Fate fate, MergedData& merged) {
  if (fate == MergeRules::Fate::no_sigma) ++merged.no_sigma;
  if (fate == MergeRules::Fate::absent) ++merged.absent;
  if (fate == MergeRules::Fate::cut) ++merged.cut;
}

// SplitMix64's finaliser (Steele, Lea & Flood 2014, OOPSLA, doi:10.1145/2660193.2660195).
std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t bits_of(double value) {
  value += 0.0;  // -0 as 0, as == compares them
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The slot of a table of `size` for a 64-bit hash: their product, shifted (Lemire 2019,
// Software: Practice and Experience 49, 29-41), for a table of any size.
std::size_t slot_of(std::uint64_t hash, std::size_t size) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * size) >> 64);
}

// The rows seen so far, each by a 64-bit fingerprint of its index, Fo2 and sigma, in a table
// of open addressing (linear probing, at most four fifths full; 0 marks a free slot).
class Fingerprints {
 public:
  // False when the row was seen before.
  bool insert(const Observation& o) {
    std::uint64_t f = mix64(static_cast<std::uint32_t>(o.hkl[0]));
    f = mix64(f ^ static_cast<std::uint32_t>(o.hkl[1]));
    f = mix64(f ^ static_cast<std::uint32_t>(o.hkl[2]));
    f = mix64(f ^ bits_of(o.f2));
    f = mix64(f ^ bits_of(o.sigma));
    if (f == 0) f = 1;
    if (5 * (used_ + 1) > 4 * table_.size()) resize(std::max<std::size_t>(1024, table_.size() * 3 / 2));
    if (!place(table_, f)) return false;
    ++used_;
    return true;
  }
  // Room for `rows` in all, made at once (a table grown step by step holds the old beside
  // the new).
  void expect(std::size_t rows) {
    const std::size_t size = rows / 4 * 5 + 1024;
    if (size > table_.size()) resize(size);
  }

 private:
  static bool place(std::vector<std::uint64_t>& table, std::uint64_t f) {
    const std::size_t size = table.size();
    for (std::size_t slot = slot_of(f, size);; slot = slot + 1 == size ? 0 : slot + 1) {
      if (table[slot] == f) return false;
      if (table[slot] == 0) {
        table[slot] = f;
        return true;
      }
    }
  }
  void resize(std::size_t size) {
    std::vector<std::uint64_t> larger(size, 0);
    for (std::uint64_t f : table_) {
      if (f != 0) place(larger, f);
    }
    table_.swap(larger);
  }
  std::vector<std::uint64_t> table_;
  std::size_t used_ = 0;
};

// The sets of equivalents by their index: each set's place among `keys` (plus 1; 0 marks a
// free slot) in a table of open addressing, at most four fifths full.
class SetIndex {
 public:
  // The place of `key` among `keys`, appended to them when new (`fresh`).
  std::size_t find_or_add(const std::array<int, 3>& key, std::vector<std::array<int, 3>>& keys,
                          bool& fresh) {
    if (5 * (keys.size() + 1) > 4 * slots_.size()) {
      rehash(keys, std::max<std::size_t>(1024, 2 * slots_.size()));
    }
    const std::size_t size = slots_.size();
    for (std::size_t slot = slot_of(hash(key), size);; slot = slot + 1 == size ? 0 : slot + 1) {
      const std::uint32_t at = slots_[slot];
      if (at == 0) {
        keys.push_back(key);
        slots_[slot] = static_cast<std::uint32_t>(keys.size());
        fresh = true;
        return keys.size() - 1;
      }
      if (keys[at - 1] == key) {
        fresh = false;
        return at - 1;
      }
    }
  }

 private:
  static std::uint64_t hash(const std::array<int, 3>& h) {
    return mix64((std::uint64_t(static_cast<std::uint32_t>(h[0])) << 32 |
                  static_cast<std::uint32_t>(h[1])) ^
                 mix64(static_cast<std::uint32_t>(h[2])));
  }
  void rehash(const std::vector<std::array<int, 3>>& keys, std::size_t size) {
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::size_t slot = slot_of(hash(keys[i]), size);
      while (slots_[slot] != 0) slot = slot + 1 == size ? 0 : slot + 1;
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }
  std::vector<std::uint32_t> slots_;
};

// Each set of equivalents' sums, in the order of the sets' first observation: sum w I and
// sum w (the weighted mean and its sigma), sum w I^2 and the members (how well they agree).
class SetSums {
 public:
  void add(const std::array<int, 3>& key, const Observation& observation) {
    const double weight = 1.0 / (observation.sigma * observation.sigma);
    bool fresh = false;
    const std::size_t at = index_.find_or_add(key, keys_, fresh);
    if (fresh) {
      weighted_.push_back(0.0);
      weights_.push_back(0.0);
      squares_.push_back(0.0);
      members_.push_back(0);
    }
    weighted_[at] += weight * observation.f2;
    weights_[at] += weight;
    squares_[at] += weight * observation.f2 * observation.f2;
    ++members_[at];
  }

  // The sets, sorted by their index (`sort`) or in the order of their first observation, as
  // merged.hkl, f2 and sigma; their agreement into merged.agreement.
  void give(bool sort, MergedData& merged) const {
    std::vector<std::size_t> order(keys_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (sort) {
      std::sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
    }
    merged.hkl.reserve(merged.hkl.size() + order.size());
    merged.f2.reserve(merged.f2.size() + order.size());
    merged.sigma.reserve(merged.sigma.size() + order.size());
    for (std::size_t i : order) {
      merged.hkl.push_back(keys_[i]);
      merged.f2.push_back(weighted_[i] / weights_[i]);
      merged.sigma.push_back(1.0 / std::sqrt(weights_[i]));
    }
    merged.agreement = agreement();
  }

  EquivalentsAgreement agreement() const {
    EquivalentsAgreement found;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (members_[i] < 2) continue;
      // sum w (I - <I>)^2 = sum w I^2 - (sum w I)^2 / sum w; rounding can take it below 0.
      const double chi2 =
          std::max(0.0, squares_[i] - weighted_[i] * weighted_[i] / weights_[i]);
      if (!std::isfinite(chi2)) continue;
      ++found.sets;
      found.freedom += static_cast<long>(members_[i]) - 1;
      found.chi2 += chi2;
      const double n = static_cast<double>(members_[i]), mean = weighted_[i] / weights_[i];
      found.spread_sum += n * chi2 / weights_[i];
      found.level_sum += n * mean * mean;
    }
    return found;
  }

 private:
  SetIndex index_;
  std::vector<std::array<int, 3>> keys_;
  std::vector<double> weighted_, weights_, squares_;
  std::vector<std::uint32_t> members_;
};

}  // namespace

struct ObservationMerger::State {
  explicit State(const StructureModel& model) : rules(model) {}
  MergeRules rules;
  SetSums sums;
  std::unique_ptr<Fingerprints> seen = std::make_unique<Fingerprints>();
};

ObservationMerger::ObservationMerger(const StructureModel& model, Merging merging)
    : state_(std::make_unique<State>(model)), merging_(merging) {
  counts_.merged_while_read = true;
}

ObservationMerger::~ObservationMerger() = default;

void ObservationMerger::expect(std::size_t rows) {
  if (state_->seen) state_->seen->expect(rows);
}

void ObservationMerger::close() { state_->seen.reset(); }

void ObservationMerger::add(const Observation& observation) {
  ++taken_;
  // NaN equals nothing, so a row holding one repeats none.
  const bool number = !std::isnan(observation.f2) && !std::isnan(observation.sigma);
  if (!state_->seen) throw std::logic_error("an observation after the merger was closed");
  if (number && !state_->seen->insert(observation)) {
    ++repeated_;
    return;
  }
  if (observation.sigma > 0.0 && state_->rules.centring_absent(observation.hkl)) {
    ++counts_.centring_absent;
    counts_.centring_absent_i_sigma += observation.f2 / observation.sigma;
  }
  std::array<int, 3> key{};
  const MergeRules::Fate fate = state_->rules.fate(observation, key);
  if (fate != MergeRules::Fate::merged) {
    count_fate(fate, counts_);
    return;
  }
  if (merging_ == Merging::for_statistics &&
      (!std::isfinite(observation.f2) || observation.hkl == std::array<int, 3>{0, 0, 0})) {
    left_as_rows_.push_back(observation);
    return;
  }
  state_->sums.add(key, observation);
}

MergedData ObservationMerger::merged(bool merge) const {
  MergedData merged = counts_;
  merged.hkl.reserve(left_as_rows_.size());
  state_->sums.give(merge, merged);
  for (const Observation& o : left_as_rows_) {
    merged.hkl.push_back(o.hkl);
    merged.f2.push_back(o.f2);
    merged.sigma.push_back(o.sigma);
  }
  return merged;
}

void ObservedData::add(const Observation& observation) {
  if (merger) {
    merger->add(observation);
  } else {
    observations.push_back(observation);
  }
}

long ObservedData::count() const {
  return merger ? merger->taken() - merger->repeated() : static_cast<long>(observations.size());
}

MergedData merge_observations(const ObservedData& data, const StructureModel& model,
                              Messages* messages, bool merge) {
  if (data.merger) return data.merger->merged(merge);
  const MergeRules rules(model);
  SetSums sets;
  MergedData merged;
  Progress progress(messages, "merging the data", double(data.observations.size()));
  std::size_t taken = 0;
  for (const Observation& observation : data.observations) {
    if (++taken % 4096 == 0) progress.add(4096.0);
    if (observation.sigma > 0.0 && rules.centring_absent(observation.hkl)) {
      ++merged.centring_absent;
      merged.centring_absent_i_sigma += observation.f2 / observation.sigma;
    }
    std::array<int, 3> key{};
    const MergeRules::Fate fate = rules.fate(observation, key);
    if (fate != MergeRules::Fate::merged) {
      count_fate(fate, merged);
      continue;
    }
    if (!merge) {
      merged.hkl.push_back(observation.hkl);
      merged.f2.push_back(observation.f2);
      merged.sigma.push_back(observation.sigma);
    }
    // Given one a row, they are summed all the same, for how well they agree; rows the
    // statistics leave out (0 0 0, an intensity that is no number) take no part in it.
    if (merge || (std::isfinite(observation.f2) && observation.hkl != std::array<int, 3>{0, 0, 0}))
      sets.add(key, observation);
  }
  if (merge) {
    sets.give(true, merged);
  } else {
    merged.agreement = sets.agreement();
  }
  return merged;
}

std::string equivalents_disagreement(const MergedData& merged, const StructureModel& model,
                                     const std::string& source) {
  const EquivalentsAgreement& agreement = merged.agreement;
  const double figure = agreement.per_freedom();
  // Dynamical scattering makes the equivalents of electron data differ by tens of percent, far
  // beyond sigmas that count photons' worth of electrons: their disagreement says nothing of
  // the group.
  if (model.electron) return "";
  if (agreement.sets < kEquivalentsFewestSets || !(figure > kEquivalentsDisagree) ||
      !(agreement.spread() > kEquivalentsSpread))
    return "";
  std::string group = "the space group of " + plural(long(model.symmetry.size()), "operation",
                                                     "operations");
  try {
    std::vector<gemmi::Op> operations;
    for (const std::string& triplet : model.symmetry)
      operations.push_back(gemmi::parse_triplet(triplet));
    const gemmi::SpaceGroup* found =
        gemmi::find_spacegroup_by_ops(gemmi::split_centering_vectors(operations));
    if (found != nullptr) group = found->xhm();
  } catch (const std::exception&) {
    // named by its operations' count
  }
  return source + ": the equivalents of " + group +
         " disagree: chi^2 per degree of freedom " + decimal_text(figure, figure < 100 ? 1 : 0) +
         " and a spread of " + decimal_text(agreement.spread(), 2) + " of their intensity over " +
         std::to_string(agreement.sets) +
         " sets of two or more (equivalents agree at about 1 to 5, and within a few hundredths); "
         "the space group is probably too high: the data's own group may be a subgroup";
}

}  // namespace velsa
