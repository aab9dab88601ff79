// The measured data of a refinement: Fo2 and sigma of each reflection as the data file or a CIF
// gives them, and the same merged in the Laue group with the refinement's cuts applied.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/structure_model.hpp"
#include "text/lines.hpp"
#include "text/messages.hpp"

namespace velsa {

struct Observation {
  std::array<int, 3> hkl{};
  double f2 = 0.0, sigma = 0.0;
};

// sigma(F2) from F and sigma(F): 2 F sigma(F) to first order; at F near 0 the second-order
// term sigma(F)^2 keeps it from vanishing (docs/method.md).
inline double f_squared_sigma(double f, double sigma_f) {
  return std::max(2.0 * std::fabs(f) * sigma_f, sigma_f * sigma_f);
}

class ObservationMerger;

// What the observations are read for: kept one a row, or merged as they are read, in the
// Laue group, for the model's list or for the intensity statistics (which leave out rows of
// 0 0 0 or an intensity that is no number; those stay rows of their own).
enum class Merging { none, for_model, for_statistics };

struct ObservedData {
  std::string source;  // "x.hkl", "x.cif (_shelx_hkl_file)"
  std::string layout;  // "HKLF 4", "HKLF 5", "_refln_F_squared_meas", ...
  std::vector<Observation> observations;  // empty when merged while read
  // Set when the observations are merged as they are read: then no row is kept, and
  // drop_repeated_observations and merge_observations take what the merger gathered.
  std::shared_ptr<ObservationMerger> merger;
  long other_domains = 0;  // HKLF 5 groups without a reflection of the first domain: left out
  // The cell the data file states (a CIF's _cell_ or _cell. items), when it states one.
  std::optional<std::array<double, 6>> cell;
  // What was left out or read otherwise than written, each naming file and line; the caller
  // passes them on as warnings.
  std::vector<std::string> warnings;

  void add(const Observation& observation);
  // The observations read; with a merger, each row that repeats an earlier one exactly is
  // counted once at once (as drop_repeated_observations counts them).
  long count() const;
};

// The rows of a refinement's data file read as its HKLF instruction says (`model.hklf`, the
// scale, sigma's multiplier and the matrix applied to the indices: h' = r11 h + r12 k + r13 l,
// ...), in the fixed layout 3I4, 2F8.2 (and for HKLF 5 the component in I4), up to a 0 0 0 row,
// a blank line or the end. HKLF 3 rows hold F and sigma(F), read as F^2 and f_squared_sigma();
// HKLF 4 and 5 rows Fo2 and sigma. Of HKLF 5, each group (rows of negative component, then
// the one of positive component that closes it; 0 or blank counts as 1) gives the observation
// of its first domain's member, with the group's Fo2 and sigma; a group with no such member
// is counted in `other_domains`. Lines end in LF, CR LF or CR alone. A row that cannot be
// read stops the run naming `source` and its line (counted from `lines_before` + 1); the
// last row cut short by the end of the text is left out with a warning. A line of NUL bytes or
// longer than kLongestDataLine (binary data, /dev/zero) stops the run at once: no HKLF file.
ObservedData read_hklf(std::string_view text, const StructureModel& model,
                       const std::string& source, long lines_before = 0,
                       Merging merging = Merging::none);

// The same from a source of lines, each already split at LF, CR LF or CR alone, read once
// from its first line to the data's end: a file of any size is read in constant memory beside
// the observations it gives; merged while read (`merging`), in memory of the order of the
// unique reflections (and 8 to 16 bytes a row for the check on repeated rows).
ObservedData read_hklf(LineSource& lines, const StructureModel& model, const std::string& source,
                       Merging merging = Merging::none);

// No row of an HKLF file comes near this length (28 columns, 32 with HKLF 5's component, a
// few dozen more where a program appends direction cosines).
inline constexpr std::size_t kLongestDataLine = 1024;

// Rows that repeat an earlier row exactly (the same index as read, the same Fo2 and sigma) are
// one measurement written twice, not two: all but the first are removed, and when there are
// any a warning naming `data.source` says how many. Returns how many were removed. Data merged
// while read had them left out as they came (each row is known by a 64-bit fingerprint of its
// index, Fo2 and sigma: two rows of 10^7 take one another's for a repeat with odds of about
// 3 in a million); the warning is given here all the same.
long drop_repeated_observations(ObservedData& data);

// Empty when the cell meets the metric every rotation of the model's symmetry demands
// (R^T G R = G, each element within 2 % of sqrt(G_ii G_jj): a real cell's scatter is far
// below); otherwise a sentence naming the cell, the operation and what it demands.
std::string cell_symmetry_mismatch(const StructureModel& model);

// How well the observations merged into each set of equivalents agree with one another, from
// each set's sums: over the sets of two or more, chi^2 = sum w (I - <I>)^2, w = 1 / sigma^2
// and <I> the set's weighted mean, and its degrees of freedom, each set's members less one.
// Equivalents agree within their sigmas at chi^2 per degree of freedom near 1 (merged real
// data give 1 to 3); the equivalents of a group higher than the data's are unrelated
// reflections and give tens to hundreds.
struct EquivalentsAgreement {
  long sets = 0;      // sets of two or more observations
  long freedom = 0;   // over them, the members less one of each
  double chi2 = 0.0;  // over them, sum w (I - <I>)^2
  // Over them, sum n (sum w (I - <I>)^2 / sum w) and sum n <I>^2: the spread within the sets
  // against their level, free of the sigmas' scale.
  double spread_sum = 0.0, level_sum = 0.0;
  double per_freedom() const { return freedom > 0 ? chi2 / double(freedom) : 0.0; }
  // The rms spread of the equivalents relative to their intensity: a few hundredths for
  // equivalents, of the order of 1 for unrelated reflections (Wilson's spread is the mean).
  double spread() const { return level_sum > 0.0 ? std::sqrt(spread_sum / level_sum) : 0.0; }
};

// Equivalents disagree when, over at least kEquivalentsFewestSets sets of two or more, their
// chi^2 per degree of freedom is above kEquivalentsDisagree (beyond their errors) and their
// relative spread above kEquivalentsSpread (by a large part of their intensity: sigmas that are
// too small alone do not reach it): the group they were merged in is not the data's
// (docs/method.md gives the figures of real data that chose them).
inline constexpr double kEquivalentsDisagree = 10.0;
inline constexpr double kEquivalentsSpread = 0.3;
inline constexpr long kEquivalentsFewestSets = 20;

struct MergedData {
  std::vector<std::array<int, 3>> hkl;  // one of each set of equivalents
  std::vector<double> f2, sigma;        // sigma-weighted mean; sigma 1 / sqrt(sum 1 / sigma^2)
  long absent = 0;    // observations of systematically absent reflections, left out
  long cut = 0;       // observations beyond the refinement's cuts (OMIT, SHEL), left out
  long no_sigma = 0;  // observations with a sigma of 0 or less, left out
  // The observations were merged while read: even with `merge` false, each set of equivalents
  // stands once, in the order of its first observation, as the sigma-weighted mean (sums in the
  // order of the rows), except the rows that the statistics leave out, given as they are.
  bool merged_while_read = false;
  // Of the observations with a sigma above 0: those the lattice centring makes absent, and
  // the sum of their Fo2 / sigma, in the order of the rows.
  long centring_absent = 0;
  double centring_absent_i_sigma = 0.0;
  // How well the equivalents merged agree (with `merge` false, as they would merge): none
  // measured when every set has one member (data merged before they were read).
  EquivalentsAgreement agreement;
};

// When the equivalents of `merged` disagree (EquivalentsAgreement, kEquivalentsDisagree): a
// sentence naming `source`, the group of the model's symmetry and the figure; empty otherwise,
// and always for electron data (StructureModel::electron), whose equivalents dynamical
// scattering sets apart.
std::string equivalents_disagreement(const MergedData& merged, const StructureModel& model,
                                     const std::string& source);

// The observations merged in the Laue group of the model's space group, without systematic
// absences and the reflections the model's cuts leave out. A slow merge shows its progress
// through `messages` (may be null). With `merge` false the observations kept are given one a
// row, as read, for a reader that merges them itself.
MergedData merge_observations(const ObservedData& data, const StructureModel& model,
                              Messages* messages = nullptr, bool merge = true);

// The observations merged one at a time, as merge_observations merges them all: the same
// filters, the same set of equivalents (the greatest index among the rotations of the Laue
// group and their opposites), the sums in the order the observations come. Throws
// std::exception when the model's symmetry cannot be read.
class ObservationMerger {
 public:
  ObservationMerger(const StructureModel& model, Merging merging);
  ~ObservationMerger();
  ObservationMerger(const ObservationMerger&) = delete;
  ObservationMerger& operator=(const ObservationMerger&) = delete;

  void add(const Observation& observation);
  // About `rows` observations are to come in all: room for their check made at once.
  void expect(std::size_t rows);
  // No more observations come: the rows' fingerprints are let go. (add() after it throws
  // std::logic_error.)
  void close();
  long taken() const { return taken_; }        // observations given, repeated rows and all
  long repeated() const { return repeated_; }  // of them, those repeating an earlier row
  // Sorted by the equivalents' index (`merge`, as merge_observations gives them) or in the
  // order of their first observation.
  MergedData merged(bool merge) const;

 private:
  struct State;  // the filters, the sets' index and sums and the rows' fingerprints
  std::unique_ptr<State> state_;
  Merging merging_;
  long taken_ = 0, repeated_ = 0;
  MergedData counts_;  // absent, cut, no sigma and the centring's absences
  std::vector<Observation> left_as_rows_;  // for the statistics: rows they leave out
};

}  // namespace velsa
