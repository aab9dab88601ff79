// Writing HKLF 5 data.
#include "report/hklf5.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fit/law_fit.hpp"
#include "laws/twin_instruction.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// F8.2 holds what rounds to 99999.99 at most and to -9999.99 at least; a sigma below 0.005
// prints as 0.00, which a refinement divides by.
constexpr double kAboveLargest = 99999.995;
constexpr double kBelowMostNegative = -9999.995;
constexpr double kSmallestShown = 0.005;
constexpr double kSmallestSigma = 0.01;

// Four columns hold -999 to 9999. "%4d" sets only a minimum width, so a longer index would not be
// cut but would push every later field of its line out of its columns.
bool fits_index_field(const std::array<int, 3>& hkl) {
  return std::all_of(hkl.begin(), hkl.end(), [](int i) { return i >= -999 && i <= 9999; });
}

}  // namespace

// A first pass over the whole table finds the extremes that set the common scale, and a second
// writes the lines in table order. Rows passed over later for fractional indices still count
// towards the scale.
Hklf5 make_hklf5(const ReflectionTable& table, const WrittenPartners& written) {
  Hklf5 out;
  // Starting at zero and HUGE_VAL lets an empty table through both loops below with exponent 0,
  // hence a scale of 1.
  double largest = 0.0, lowest = 0.0, smallest_sigma = HUGE_VAL;
  for (const ReflectionRow& row : table.rows()) {
    largest = std::max({largest, static_cast<double>(row.f2obs), static_cast<double>(row.sigma)});
    lowest = std::min({lowest, static_cast<double>(row.f2obs), static_cast<double>(row.sigma)});
    smallest_sigma = std::min(smallest_sigma, std::fabs(static_cast<double>(row.sigma)));
  }
  // For a largest value of 250000 the exponent drops to -1, giving 25000 and a scale of 0.1.
  int exponent = 0;
  auto fits = [&](int e) {
    const double scale = std::pow(10.0, e);
    return largest * scale < kAboveLargest && lowest * scale > kBelowMostNegative;
  };
  while (!fits(exponent)) --exponent;
  // With a largest value of 500 and a smallest sigma of 0.0004 the exponent climbs to 2: 0.004 is
  // still too small, 0.04 shows, and 50000 fits. Testing the next exponent before taking it keeps
  // the limits intact, so after a reduction above nothing is raised back, and a zero sigma cannot
  // drive the climb past the columns.
  while (smallest_sigma * std::pow(10.0, exponent) < kSmallestShown && fits(exponent + 1)) {
    ++exponent;
  }
  out.scale = std::pow(10.0, exponent);

  char line[64];
  auto add = [&](const std::array<int, 3>& hkl, const ReflectionRow& row, int component) {
    if (!fits_index_field(hkl)) {
      throw RunStop("the indices " + std::to_string(hkl[0]) + " " + std::to_string(hkl[1]) + " " +
                    std::to_string(hkl[2]) + " do not fit the HKLF 5 layout");
    }
    double sigma = row.sigma * out.scale;
    if (std::fabs(sigma) < kSmallestShown) {
      sigma = kSmallestSigma;
      // Counted per line, not per reflection: one with two partners and a tiny sigma adds three.
      ++out.sigmas_raised;
    }
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d\n", hkl[0], hkl[1], hkl[2],
                  row.f2obs * out.scale, sigma, component);
    out.text += line;
  };
  const std::vector<ReflectionRow>& rows = table.rows();
  // A position advances only on a match, so each `rows` list must rise strictly and name only rows
  // with whole-number indices. An entry never matched would hold its component there and drop all
  // its later partners.
  std::vector<std::size_t> at(written.terms.size(), 0);  // each component's next partner
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::array<int, 3> hkl;
    if (!whole_indices(rows[i], hkl)) continue;  // only whole-number indices can be written
    ++out.reflections;
    bool overlapped = false;
    for (std::size_t k = 0; k < written.terms.size(); ++k) {
      const std::vector<std::uint32_t>& partnered = written.terms[k].rows;
      if (at[k] >= partnered.size() || partnered[at[k]] != i) continue;
      overlapped = true;
      // A negative component tells the refinement that the next line belongs to the same
      // observation, so partners must precede the reflection's own line, whose positive 1 closes
      // the group. All of them repeat the same Fo2 and sigma.
      add(written.nodes[k][at[k]++], rows[i], -2 - static_cast<int>(k));
    }
    if (overlapped) ++out.overlapped;
    add(hkl, rows[i], 1);
  }
  out.text += "   0   0   0    0.00    0.00   0\n";
  return out;
}

// `law_number` counts from 1, while the returned indices count from 0. A negative number turns
// huge in the unsigned comparison and stops the run like one beyond the last law.
std::vector<std::size_t> hklf5_laws(const Summary& summary, int law_number, Messages& messages) {
  if (law_number != 0) {
    const std::string named = "--law " + std::to_string(law_number);
    if (static_cast<std::size_t>(law_number) > summary.laws.size()) {
      throw RunStop(named + ": the summary has " + std::to_string(summary.laws.size()) +
                        " laws; only the listing was written",
                    kExitUsage);
    }
    const std::size_t law = static_cast<std::size_t>(law_number) - 1;
    if (summary.laws[law].law.crystal_symmetry) {
      throw RunStop(named +
                        " is the crystal's own symmetry, not a twin law; only the listing was "
                        "written",
                    kExitUsage);
    }
    const Verdict verdict = summary.laws[law].judgement.verdict;
    if (verdict == Verdict::NotFitted) {
      throw RunStop("law " + std::to_string(law_number) + " (" + named + ") was not fitted (" +
                        verdict_reason(summary, law) +
                        "): it has no overlap radius to write its partners with; only the "
                        "listing was written",
                    kExitUsage);
    }
    if (verdict != Verdict::Twin) {
      messages.warning(named + " is judged \"" + std::string(verdict_text(verdict)) +
                       "\", not \"twin\"; its HKLF 5 file is written as asked");
    }
    // A withheld conclusion only warns here, because the law was asked for by number; without a
    // number it stops the run below.
    if (!summary.conclusion.withheld.empty()) {
      messages.warning(named + ": " + summary.conclusion.withheld +
                       "; the file is written as asked");
    }
    // The braces make a list holding the one index, not a vector of that length.
    return {law};
  }
  if (!summary.conclusion.withheld.empty()) {
    throw RunStop("no HKLF 5 file: " + summary.conclusion.withheld +
                  "; --law N writes the file for one law of the summary; only the listing was "
                  "written");
  }
  if (summary.model.laws.empty()) {
    throw RunStop(
        "no HKLF 5 file: the twin model has no law (verdict: " + std::string(outcome_text(summary.conclusion.outcome)) +
        "); --law N writes the file for one law of the summary; only the listing was "
        "written");
  }
  return summary.model.laws;
}

// The partners and the fit are taken from the same components, so the starting fractions belong to
// the groups written in the text.
Hklf5 make_hklf5(const Summary& summary, const std::vector<std::size_t>& laws) {
  const Hklf5Components components = hklf5_components(summary, laws);
  Hklf5 out = make_hklf5(
      *summary.table, written_partners(*summary.table, components.components, summary.recip_metric,
                                       PartnerNaming::OncePerLaw, components.law));
  out.fit = fit_handover(summary, components);
  out.note = components_note(summary, laws, components);
  return out;
}

// Expects `data` from the overload that takes a summary, since the other leaves `fit` and `note`
// at their defaults.
void print_hklf5_note(std::ostream& out, const std::string& path,
                      const std::vector<std::size_t>& laws, const Hklf5& data) {
  out << "\nHKLF 5 file " << path << ": " << law_list(laws) << ", " << data.reflections
      << " reflections, " << data.overlapped
      << " of them overlapped (a line for each partner, then their own).\n";
  if (data.scale != 1.0) {
    // A scale of 0.1, for example, is undone by "HKLF 5 10".
    out << "Fo2 and sigma are multiplied by " << shortest_text(data.scale)
        << " to fit the columns; the HKLF scale " << shortest_text(1.0 / data.scale) << " (HKLF 5 "
        << shortest_text(1.0 / data.scale) << ") restores the file's own scale.\n";
  }
  if (data.sigmas_raised > 0) {
    out << data.sigmas_raised << " lines had a sigma below 0.005 after scaling; they carry "
        << "0.01 instead of 0.00.\n";
  }
  if (!data.note.empty()) out << "Components: " << data.note << ".\n";
  out << "Refine it with HKLF 5 in place of HKLF 4 and without a TWIN instruction, starting from "
      << basf_line(data.fit.fractions);
  if (data.fit.ok) out << " (the fit of its groups: R1 " << decimal_text(data.fit.r1, 4) << ")";
  out << ".\n";
}

}  // namespace velsa
