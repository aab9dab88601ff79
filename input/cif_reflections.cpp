// Reading measured reflections from a CIF with gemmi's CIF reader. Compiled as C++17: clang
// refuses Debian's gemmi 0.5.7 CIF header in C++20.
#include "input/cif_reflections.hpp"

#include <algorithm>
#include <cmath>
#include <gemmi/cif.hpp>   // for cif::read_memory, cif::Block
#include <gemmi/numb.hpp>  // for cif::as_number
#include <map>
#include <stdexcept>

#include "text/errors.hpp"

namespace velsa {
namespace {

namespace cif = gemmi::cif;

// How a loop gives the measured value: what it is, and the items of the value and its sigma.
enum class Measured { FSquared, Intensity, F };

struct LoopLayout {
  const char* prefix;  // "_refln_", or the mmCIF category "_refln."
  const char* value;
  const char* sigma;
  Measured measured;
  // An anomalous pair (the PDB's pdbx_I_plus and pdbx_I_minus): the value and sigma of the
  // Friedel mate -h, read as a row of its own, and merged with h as every Friedel pair is.
  const char* mate_value = nullptr;
  const char* mate_sigma = nullptr;
};

// In the order of preference: F2 as the refinement used it, then intensities, then F; merged
// data before unmerged.
constexpr LoopLayout kLayouts[] = {
    {"_refln_", "F_squared_meas", "F_squared_sigma", Measured::FSquared},
    {"_refln.", "F_squared_meas", "F_squared_sigma", Measured::FSquared},
    {"_refln_", "intensity_meas", "intensity_sigma", Measured::Intensity},
    {"_refln.", "intensity_meas", "intensity_sigma", Measured::Intensity},
    {"_refln.", "pdbx_I_plus", "pdbx_I_plus_sigma", Measured::Intensity, "pdbx_I_minus",
     "pdbx_I_minus_sigma"},
    {"_refln_", "F_meas", "F_sigma", Measured::F},
    {"_refln.", "F_meas_au", "F_meas_sigma_au", Measured::F},
    {"_refln.", "pdbx_F_plus", "pdbx_F_plus_sigma", Measured::F, "pdbx_F_minus",
     "pdbx_F_minus_sigma"},
    {"_diffrn_refln_", "intensity_net", "intensity_u", Measured::Intensity},
    {"_diffrn_refln_", "intensity_net", "intensity_sigma", Measured::Intensity},
    {"_diffrn_refln.", "intensity_net", "intensity_sigma", Measured::Intensity},
};

// The items whose presence names a loop of measured reflections.
constexpr std::string_view kMeasuredNames[] = {"_refln_F_squared_meas",
                                               "_refln.F_squared_meas",
                                               "_refln_intensity_meas",
                                               "_refln.intensity_meas",
                                               "_refln_F_meas",
                                               "_refln.F_meas_au",
                                               "_refln.pdbx_I_plus",
                                               "_refln.pdbx_F_plus",
                                               "_diffrn_refln_intensity_net",
                                               "_diffrn_refln.intensity_net",
                                               "_twin_refln_F_squared_meas"};

// The CIF form of an HKLF 5 file (the core dictionary's TWIN_REFLN category): each row one
// reflection of one twin individual, the rows of one _twin_refln_datum_id sharing the one
// measured intensity.
constexpr const char* kTwinPrefix = "_twin_refln_";

std::string item_name(const LoopLayout& layout, const char* name) {
  return std::string(layout.prefix) + name;
}

// A whole-number index, or a stop naming the row.
int index_of(const std::string& value, const std::string& source, const char* item,
             std::size_t row) {
  const double number = cif::as_number(value);
  if (!std::isfinite(number) || number != std::round(number) || std::fabs(number) > 1e6) {
    throw RunStop(source + ": reflection " + std::to_string(row + 1) + " of the loop has " + item +
                  " \"" + value + "\", not a whole number");
  }
  return static_cast<int>(number);
}

// A measured value or its sigma: NaN for ? or . (none given); a value that is no finite number
// stops the run naming the row.
double value_of(const std::string& value, const std::string& source, const std::string& item,
                std::size_t row) {
  if (cif::is_null(value)) return NAN;
  const double number = cif::as_number(value);
  if (!std::isfinite(number)) {
    throw RunStop(source + ": reflection " + std::to_string(row + 1) + " of the loop has " + item +
                  " \"" + value + "\", neither a number nor ? or . (no value)");
  }
  return number;
}

std::string count_of(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first twin individual: the one the _twin_individual_id loop names first, or else 1, as
// an HKLF 5 file's component 1.
std::string first_individual(cif::Block& block) {
  cif::Column column = block.find_values("_twin_individual_id");
  if (column.length() > 0 && !cif::is_null(column[0])) return cif::as_string(column[0]);
  return "1";
}

// A _twin_refln_ loop read as an HKLF 5 file is: each datum's member of the first individual,
// wherever it stands, is an observation of that reflection with the datum's Fo2 and sigma (the
// first row of the datum that gives them); a datum without such a member is counted in
// other_domains; one with several (no one reflection's Fo2) is left out and said.
std::optional<ObservedData> twin_reflections(cif::Block& block, double scale,
                                             const std::string& source,
                                             std::vector<std::string>& left_out) {
  if (!block.has_tag(std::string(kTwinPrefix) + "F_squared_meas")) return std::nullopt;
  cif::Table table = block.find(kTwinPrefix, {"datum_id", "individual_id", "index_h", "index_k",
                                              "index_l", "F_squared_meas", "?F_squared_sigma"});
  if (!table.ok()) {
    throw RunStop(source +
                  ": the _twin_refln_ loop needs datum_id, individual_id, index_h, index_k, "
                  "index_l and F_squared_meas beside one another");
  }
  if (!table.has_column(6)) {
    throw RunStop(source +
                  ": the loop of _twin_refln_F_squared_meas gives no standard uncertainties "
                  "(_twin_refln_F_squared_sigma): the fit weights each reflection by its "
                  "sigma; give data with sigma");
  }
  const std::string first = first_individual(block);
  // Each datum, in the order of its first row: its first individual's members and its Fo2.
  struct Datum {
    long members = 0;
    std::array<int, 3> hkl{};
    double f2 = NAN, sigma = NAN;
  };
  std::vector<Datum> datums;
  std::map<std::string, std::size_t> datum_of;
  std::size_t row_number = 0;
  for (auto row : table) {
    const std::size_t n = row_number++;
    const std::array<int, 3> hkl = {index_of(row[2], source, "_twin_refln_index_h", n),
                                    index_of(row[3], source, "_twin_refln_index_k", n),
                                    index_of(row[4], source, "_twin_refln_index_l", n)};
    const auto [at, added] = datum_of.emplace(cif::as_string(row[0]), datums.size());
    if (added) datums.emplace_back();
    Datum& datum = datums[at->second];
    if (cif::as_string(row[1]) == first) {
      ++datum.members;
      datum.hkl = hkl;
    }
    const double value = value_of(row[5], source, "_twin_refln_F_squared_meas", n);
    const double sigma = value_of(row[6], source, "_twin_refln_F_squared_sigma", n);
    if (std::isnan(datum.f2) && std::isfinite(value) && std::isfinite(sigma)) {
      datum.f2 = value;
      datum.sigma = sigma;
    }
  }
  ObservedData data;
  data.source = source;
  data.layout = "_twin_refln_F_squared_meas, HKLF 5";
  long no_value = 0, shared = 0;
  for (const Datum& datum : datums) {
    if (datum.members == 0) {
      ++data.other_domains;
    } else if (datum.members > 1) {
      ++shared;
    } else if (std::isnan(datum.f2)) {
      ++no_value;
    } else {
      data.observations.push_back({datum.hkl, datum.f2 * scale, datum.sigma * scale});
    }
  }
  if (no_value > 0) {
    left_out.push_back(source + ": " + count_of(no_value, "datum", "datums") +
                       " of the _twin_refln_ loop without a value or sigma (? or .) left out");
  }
  if (shared > 0) {
    left_out.push_back(source + ": " + count_of(shared, "datum", "datums") +
                       " of the _twin_refln_ loop " + (shared == 1 ? "holds" : "hold") +
                       " more than one reflection of the first twin individual (" + first +
                       "), whose own Fo2 the intensity does not tell apart; left out");
  }
  return data;
}

}  // namespace

bool names_cif_reflections(std::string_view text) {
  for (std::string_view name : kMeasuredNames) {
    if (text.find(name) != std::string_view::npos) return true;
  }
  return false;
}

bool block_holds_reflections(cif::Block& block) {
  if (block.has_tag(std::string(kTwinPrefix) + "F_squared_meas")) return true;
  for (const LoopLayout& layout : kLayouts) {
    if (block.has_tag(item_name(layout, layout.value)) &&
        block.has_tag(item_name(layout, "index_h"))) {
      return true;
    }
  }
  return false;
}

bool block_holds_intensities(cif::Block& block) {
  for (const LoopLayout& layout : kLayouts) {
    if (block.has_tag(item_name(layout, layout.value)) &&
        block.has_tag(item_name(layout, "index_h"))) {
      return layout.measured != Measured::F;
    }
  }
  return false;
}

std::optional<ObservedData> block_reflections(cif::Block& block, double scale,
                                              const std::string& source,
                                              std::vector<std::string>& left_out) {
  for (const LoopLayout& layout : kLayouts) {
    if (!block.has_tag(item_name(layout, layout.value))) continue;
    const bool pair = layout.mate_value != nullptr;
    cif::Table table = block.find(
        layout.prefix,
        {"index_h", "index_k", "index_l", layout.value, "?" + std::string(layout.sigma),
         "?index_m_1", "?index_m", "?" + std::string(pair ? layout.mate_value : "-"),
         "?" + std::string(pair ? layout.mate_sigma : "-")});
    if (!table.ok()) continue;  // the value without indices beside it
    if (!table.has_column(4)) {
      // Another layout of the same loop may still give sigma (intensities beside F, say).
      bool other = false;
      for (const LoopLayout& next : kLayouts) {
        other = other || (&next > &layout && block.has_tag(item_name(next, next.value)) &&
                          block.has_tag(item_name(next, next.sigma)));
      }
      if (other) continue;
      throw RunStop(source + ": the loop of " + item_name(layout, layout.value) +
                    " gives no standard uncertainties (" + item_name(layout, layout.sigma) +
                    "): the fit weights each reflection by its sigma; give data with sigma");
    }
    ObservedData data;
    data.source = source;
    data.layout = item_name(layout, layout.value);
    if (pair) data.layout += " and " + item_name(layout, layout.mate_value);
    if (layout.measured == Measured::F) data.layout += ", F turned into F2";
    long no_value = 0, satellites = 0;
    std::size_t row_number = 0;
    for (auto row : table) {
      const std::size_t n = row_number++;
      const std::array<int, 3> hkl = {index_of(row[0], source, "index_h", n),
                                      index_of(row[1], source, "index_k", n),
                                      index_of(row[2], source, "index_l", n)};
      bool satellite = false;
      for (std::size_t m : {std::size_t{5}, std::size_t{6}}) {
        satellite = satellite || (row.has(m) && !cif::is_null(row[m]) &&
                                  index_of(row[m], source, "index_m", n) != 0);
      }
      if (satellite) {
        ++satellites;
        continue;
      }
      // The value of h, and of its Friedel mate -h for an anomalous pair.
      bool any = false;
      for (std::size_t v : {std::size_t{3}, std::size_t{7}}) {
        if (v == 7 && !pair) break;
        const bool given = row.has(v) && row.has(v + 1);
        const bool mate = v == 7;
        const double value =
            !given ? NAN
                   : value_of(row[v], source,
                              item_name(layout, mate ? layout.mate_value : layout.value), n);
        const double sigma =
            !given ? NAN
                   : value_of(row[v + 1], source,
                              item_name(layout, mate ? layout.mate_sigma : layout.sigma), n);
        if (!std::isfinite(value) || !std::isfinite(sigma)) continue;
        double f2 = value, f2_sigma = sigma;
        if (layout.measured == Measured::F) {
          f2 = value * value;
          f2_sigma = f_squared_sigma(value, sigma);
        }
        const int sign = v == 3 ? 1 : -1;
        data.observations.push_back(
            {{sign * hkl[0], sign * hkl[1], sign * hkl[2]}, f2 * scale, f2_sigma * scale});
        any = true;
      }
      if (!any) ++no_value;
    }
    if (layout.measured == Measured::F) {
      left_out.push_back(source + ": no intensities in the loop: the amplitudes " +
                         item_name(layout, layout.value) +
                         " are squared (I = F^2, sigma(I) = 2 F sigma(F)); squared amplitudes "
                         "are not the measured intensities");
    }
    if (no_value > 0) {
      left_out.push_back(source + ": " + count_of(no_value, "row", "rows") + " of the " +
                         data.layout.substr(0, data.layout.find(',')) +
                         " loop without a value or sigma (? or .) left out");
    }
    if (satellites > 0) {
      left_out.push_back(source + ": " + count_of(satellites, "satellite", "satellites") +
                         " (non-zero index_m) left out: the main reflections are read");
    }
    return data;
  }
  return twin_reflections(block, scale, source, left_out);
}

namespace {

// The cell a block states (_cell_length_a ... or the mmCIF _cell.length_a ...), when it states
// all six as numbers.
std::optional<std::array<double, 6>> block_cell(cif::Block& block) {
  static constexpr const char* kItems[6] = {"length_a", "length_b", "length_c",
                                            "angle_alpha", "angle_beta", "angle_gamma"};
  std::array<double, 6> cell{};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string* value = block.find_value("_cell_" + std::string(kItems[i]));
    if (value == nullptr) value = block.find_value("_cell." + std::string(kItems[i]));
    if (value == nullptr || cif::is_null(*value)) return std::nullopt;
    cell[i] = cif::as_number(*value);
    if (!std::isfinite(cell[i])) return std::nullopt;
  }
  return cell;
}

}  // namespace

ObservedData read_cif_reflections(const std::string& content, const std::string& source,
                                  double scale, const std::string& block_name,
                                  std::vector<std::string>& left_out) {
  cif::Document document;
  try {
    document = cif::read_memory(content.data(), content.size(), source.c_str());
  } catch (const std::exception& error) {
    throw RunStop(source + ": not a readable CIF: " + error.what());
  }
  std::vector<std::string> holding;  // the blocks that hold measured reflections
  std::optional<ObservedData> found;
  for (cif::Block& block : document.blocks) {
    if (!block_name.empty() && block.name != block_name) continue;
    std::vector<std::string> said;
    std::optional<ObservedData> data =
        block_reflections(block, scale, source + " (data block " + block.name + ")", said);
    if (!data) continue;
    holding.push_back(block.name);
    if (!found) {
      found = std::move(data);
      found->source = source;
      found->layout = "data block " + block.name + ", " + found->layout;
      found->cell = block_cell(block);
      left_out.insert(left_out.end(), said.begin(), said.end());
    }
  }
  if (!block_name.empty() && holding.empty()) {
    const bool exists = std::any_of(document.blocks.begin(), document.blocks.end(),
                                    [&](const cif::Block& b) { return b.name == block_name; });
    throw RunStop(source + ": " +
                  (exists ? "data block " + block_name + " holds no measured reflections"
                          : "no data block named " + block_name));
  }
  if (holding.empty()) {
    throw RunStop(source +
                  ": no measured reflections in the CIF (a _refln_ loop of F_squared_meas, "
                  "intensity_meas or F_meas, a _diffrn_refln_ loop of intensity_net, or a "
                  "_twin_refln_ loop of F_squared_meas, each with its sigma)");
  }
  if (holding.size() > 1) {
    std::string names;
    for (const std::string& name : holding) names += (names.empty() ? "" : ", ") + name;
    throw RunStop(source + ": " + std::to_string(holding.size()) +
                  " data blocks hold measured reflections (" + names +
                  "): name the one to use with --block NAME");
  }
  return std::move(*found);
}

}  // namespace velsa
