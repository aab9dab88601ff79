// Writing the summary.
#include "report/summary_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "analysis/model_free.hpp"
#include "scoring/candidate_block.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

std::string axis_text(const Vec3& axis) {
  // With components of up to three characters the text is 13 wide, as in "[  1   0   0]".
  // print_law_table counts on that: 13, a blank and the kind in 10 make the 24 characters of its
  // axis column. A longer component widens the text and shifts the row; snprintf keeps it within
  // the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "[%3d %3d %3d]", static_cast<int>(axis(1)),
                static_cast<int>(axis(2)), static_cast<int>(axis(3)));
  return text;
}

// At most this many rows of each kind reach the terminal; the JSON holds them all.
constexpr long kRowsShown = 20;

// "12 more twin-law candidates" for the rows beyond those shown; empty when none are left out.
std::string more_rows(long rows, const char* one, const char* many) {
  // With the limit of 20, 20 rows give an empty text, 21 give "1 more" with the singular and 32
  // give "12 more" with the plural. `rows` is the total number of rows, not the number left over,
  // and the empty result lets print_law_table join two of these texts without testing each.
  if (rows <= kRowsShown) return "";
  const long more = rows - kRowsShown;
  return std::to_string(more) + " more " + (more == 1 ? one : many);
}

// What was read for a list computed from a model, and how well the model fits the data.
// The Data line of a model's data and of data alone: what was read, what merging made of it,
// and what was left out.
void print_data_line(std::ostream& out, const std::string& source, long observations,
                     long reflections, long absent, long cut, long no_sigma, long other_domains) {
  out << "Data              " << source << ": "
      << plural(observations, "observation", "observations") << " merged in the Laue group to "
      << plural(reflections, "reflection", "reflections") << "\n";
  // Collects just the reasons with a count above zero, so a reason that removed nothing is not
  // mentioned, and with none at all the "left out" line is dropped. The separator can then be
  // placed by position in this list.
  std::vector<std::string> left_out;
  if (absent > 0) left_out.push_back(std::to_string(absent) + " systematically absent");
  if (cut > 0) left_out.push_back(std::to_string(cut) + " cut by OMIT, SHEL or the 2-theta limit");
  if (no_sigma > 0) left_out.push_back(std::to_string(no_sigma) + " without a sigma");
  if (other_domains > 0) {
    left_out.push_back(std::to_string(other_domains) +
                       " HKLF 5 groups without a reflection of the first domain (those with "
                       "one kept)");
  }
  if (!left_out.empty()) {
    out << "                  left out: ";
    for (std::size_t i = 0; i < left_out.size(); ++i) out << (i > 0 ? "; " : "") << left_out[i];
    out << "\n";
  }
}

// Prints the Model, Data and Fc2 lines for a list computed from a model. The Data line is left to
// print_data_line, which print_measured_summary uses too, so both kinds of run word it alike. The
// lines on electron factors, the solvent mask and the TWIN set aside appear when the report
// carries them.
void print_model_report(std::ostream& out, const ModelReport& report) {
  std::string elements;
  for (const std::string& element : report.elements)
    elements += (elements.empty() ? "" : " ") + element;
  out << "Model             " << report.model_source << ": "
      << plural(static_cast<long>(report.atoms), "atom", "atoms") << " (" << elements << "), "
      << plural(static_cast<long>(report.operations), "symmetry operation", "symmetry operations")
      << ", wavelength " << shortest_text(report.wavelength) << " Angstrom\n";
  if (report.electron) {
    out << "                  electron diffraction, Fc2 kinematical with electron factors: "
           "dynamical scattering not modelled, R1 and fractions carry it\n";
  }
  print_data_line(out, report.data_source, report.observations, report.reflections,
                  report.absent, report.cut, report.no_sigma, report.other_domains);
  out << "Fc2               from the model" << (report.extinction ? " with its extinction" : "")
      << ", on the data's scale: R1 " << decimal_text(report.r1, 4) << " ("
      << plural(report.r1_reflections, "reflection", "reflections") << " with Fo2 > 2 sigma)";
  // The R1 of the refinement is optional; without it the line ends after the R1 worked out here,
  // so the comparison is missing and not shown as zero.
  if (report.r1_reported) {
    out << "; the refinement reported R1 " << decimal_text(*report.r1_reported, 4);
  }
  out << "\n";
  // The mask's source text doubles as the flag: empty means that no mask was used. Reflections for
  // which the mask had no values are mentioned only when there are some.
  if (!report.solvent_mask.empty()) {
    out << "                  with the solvent mask's A and B (ABIN) from " << report.solvent_mask
        << " added to Fc for " << plural(report.mask_reflections, "reflection", "reflections");
    if (report.mask_missing > 0) out << "; " << report.mask_missing << " of the data's had none";
    out << "\n";
  }
  if (report.twin_set_aside) {
    out << "                  TWIN and BASF of the instructions set aside: VELSA tests the model "
           "as a single crystal\n";
  }
}

bool any_fit(const Summary& summary) {
  // Decides whether print_law_table has its fit columns at all. One fitted law is enough, and then
  // the laws without a fit get dashes; with no laws the answer is false.
  return std::any_of(summary.laws.begin(), summary.laws.end(),
                     [](const LawRecord& law) { return law.fit.fitted; });
}

// "0.402 (0.500 / 0.375)": a statistic beside its untwinned and perfect-twin references.
std::string with_references(double value, const Reference& reference, std::size_t count) {
  // `count` is the number of pairs or reflections behind the value. With none there is nothing to
  // compare, so a dash stands for both the value and its references.
  if (count == 0) return "-";
  // Each statistic is positive; an estimate with the noise taken off can fall just below 0.
  return decimal_text(std::max(value, 0.0), 3) + " (" + decimal_text(reference.untwinned, 3) +
         " / " + decimal_text(reference.perfect_twin, 3) + ")";
}

// The statistics that do not depend on a law, acentric and centric side by side.
void print_class_statistics(std::ostream& out, const IntensityStatistics& statistics) {
  const ClassStatistics& a = statistics.acentric_stats;
  const ClassStatistics& c = statistics.centric_stats;
  out << "Intensities       "
      << plural(static_cast<long>(statistics.reflections), "reflection", "reflections") << " ("
      << statistics.acentric << " acentric, " << statistics.centric << " centric), d "
      << decimal_text(statistics.d_max, 2) << " to " << decimal_text(statistics.d_min, 2)
      << " Angstrom, in " << plural(static_cast<long>(statistics.shells.size()), "shell", "shells")
      << "\n";
  char row[256];
  // The three columns are 26, 24 and 24 wide with two blanks before each, 81 characters with the
  // line break. The same format is repeated for each row below, so a change of width has to be
  // made in all of them.
  std::snprintf(row, sizeof row, "  %-26s  %-24s  %-24s\n", "(untwinned / perfect twin)",
                "acentric", "centric");
  out << row;
  // A row of the table as pointers to members, so that one entry reads the same statistic from the
  // acentric and the centric class. `pairs` tells which count decides on the dash: l_pairs for the
  // two L statistics, reflections for the two moments of the intensities.
  struct Line {
    const char* name;
    double ClassStatistics::*value;
    Reference ClassStatistics::*reference;
    bool pairs;
  };
  const Line lines[] = {
      {"<|L|>, local pairs", &ClassStatistics::mean_abs_l, &ClassStatistics::mean_abs_l_ref, true},
      {"<L^2>", &ClassStatistics::mean_l2, &ClassStatistics::mean_l2_ref, true},
      {"<I^2>/<I>^2", &ClassStatistics::second_moment, &ClassStatistics::second_moment_ref, false},
      {"<|E^2-1|>", &ClassStatistics::mean_abs_e2_minus_1,
       &ClassStatistics::mean_abs_e2_minus_1_ref, false},
  };
  for (const Line& line : lines) {
    // The strings from with_references are temporaries; they live until the end of the full
    // expression, so their c_str() stays valid throughout the snprintf call but must not be kept
    // beyond it.
    std::snprintf(
        row, sizeof row, "  %-26s  %-24s  %-24s\n", line.name,
        with_references(a.*line.value, a.*line.reference, line.pairs ? a.l_pairs : a.reflections)
            .c_str(),
        with_references(c.*line.value, c.*line.reference, line.pairs ? c.l_pairs : c.reflections)
            .c_str());
    out << row;
  }
  std::snprintf(row, sizeof row, "  %-26s  %-24s  %-24s\n", "L-test pairs",
                std::to_string(a.l_pairs).c_str(), std::to_string(c.l_pairs).c_str());
  out << row;
}

// The summary's law of the same operation as statistics law `s`, or nothing.
std::optional<std::size_t> summary_law_of(const Summary& summary, std::size_t s) {
  // Returns the zero-based position of the first law that points to `s`; callers add one to print
  // it. An empty statistics_law never equals `s`, so laws without a counterpart are passed over.
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    if (summary.laws[n].statistics_law == s) return n;
  }
  return std::nullopt;
}

// The lattice's candidate laws with their pair tests; with a model, each beside the search's
// law of the same operation and its fitted fraction.
void print_statistics_laws(std::ostream& out, const Summary& summary) {
  // Dereferences the statistics without a test, so the caller has to make sure they are there:
  // print_model_free returns early without them, and print_measured_summary has already used them.
  const IntensityStatistics& statistics = *summary.statistics;
  const bool with_model = !summary.data_only();
  out << "\nLattice laws      the operations of the lattice's metric symmetry not in the Laue "
         "group, obliquity up to "
      << decimal_text(summary.settings.max_obliquity_deg, 1)
      << " deg: " << plural(static_cast<long>(statistics.laws.size()), "law", "laws") << "\n";
  // The heading with its count is out by now, so a lattice without candidate laws still shows "0
  // laws" and just the table is left off.
  if (statistics.laws.empty()) return;
  out << "  (pairs (h, T h) both measured; ML: every law's fraction estimated jointly; H and "
         "Britton: each test's twin fraction"
      << (with_model ? "; law: the search's law of the same operation, alpha its fit" : "")
      << ")\n";
  char row[256];
  std::snprintf(row, sizeof row, "%4s  %-30s  %9s  %7s  %-10s  %-10s  %7s  %7s", "law", "element",
                "obliquity", "pairs", "ML", "H", "Britton", "R pairs");
  out << row << (with_model ? "  alpha (fit)" : "") << "\n";
  long shown = 0;
  for (std::size_t s = 0; s < statistics.laws.size(); ++s) {
    if (++shown > kRowsShown) break;
    const CandidateLaw& law = statistics.laws[s];
    const LawStatistics& figures = statistics.law_stats[s];
    std::string number = std::to_string(s + 1);
    std::string alpha;
    // With a model the first column is the number of the search's law, so that a row can be
    // matched with the table of distinct laws, and a dash where the search has no such law.
    // Without a model it is the position in this list plus one. alpha is a dash when there is no
    // counterpart or when that law has no fitted fraction.
    if (with_model) {
      const std::optional<std::size_t> n = summary_law_of(summary, s);
      number = n ? std::to_string(*n + 1) : "-";
      const std::optional<double> fitted = n ? fitted_fraction(summary, *n) : std::nullopt;
      alpha = fitted ? "  " + decimal_text(*fitted, 3) : "  -";
    }
    // An unjudged law's H fraction in parentheses: too few pairs to judge by.
    std::string h = with_su(figures.h_fraction, figures.h_fraction_su);
    // Replaces the value with its su by the bare fraction: 0.12 becomes "(0.12)". The row then
    // also ends with the words on too few pairs.
    if (!figures.judged)
      h = std::string("(").append(decimal_text(figures.h_fraction, 2)).append(")");
    const std::string joint =
        figures.joint_fraction ? with_su(*figures.joint_fraction, figures.joint_fraction_su) : "-";
    // The pairs column adds the acentric and centric pairs. Names longer than 30 characters are
    // not cut but push the later columns to the right; the buffer of 256 is the outer limit of a
    // row.
    std::snprintf(row, sizeof row, "%4s  %-30s  %9s  %7zu  %-10s  %-10s  %7s  %7s", number.c_str(),
                  law.name.c_str(), decimal_text(law.obliquity_deg, 2).c_str(),
                  figures.acentric_pairs + figures.centric_pairs, joint.c_str(), h.c_str(),
                  decimal_text(figures.britton_fraction, 2).c_str(),
                  decimal_text(figures.r_pairs, 3).c_str());
    out << row << alpha << (figures.judged ? "" : "  too few pairs to judge") << "\n";
  }
  if (shown > kRowsShown) {
    out << "  ... and " << more_rows(shown, "law", "laws")
        << ": the JSON (--json PATH) holds every law\n";
  }
}

// The cautions the statistics give: small data, pseudo-translation, anisotropy.
void print_cautions(std::ostream& out, const IntensityStatistics& statistics) {
  for (const std::string& caution : statistics.conclusion.cautions) {
    out << "Caution           " << caution << "\n";
  }
}

// Measured data without a model: what was read, the statistics and their judgement.
void print_measured_summary(std::ostream& out, const Summary& summary) {
  // Both reports are dereferenced unchecked: a summary that counts as data_only must carry the
  // measured report and the statistics. print_summary sends only such summaries here.
  const MeasuredReport& report = *summary.measured;
  const IntensityStatistics& statistics = *summary.statistics;
  print_data_line(out, report.data_source, report.observations, report.reflections,
                  report.absent, report.cut, report.no_sigma, report.other_domains);
  for (const std::string& note : report.notes) out << "                  " << note << "\n";
  out << "Crystal           " << report.crystal_source << ": cell";
  for (std::size_t i = 0; i < 6; ++i) out << " " << shortest_text(summary.cell[i]);
  out << ", "
      << plural(static_cast<long>(report.operations), "symmetry operation", "symmetry operations")
      << " (Laue group of " << summary.laue.ops.size() << ")\n";
  out << "Model             none: the intensity statistics of the data alone (no Fc2, so no "
         "search, no fit and no hand-over)\n\n";
  // The verdict's text comes from the conclusion of the statistics, but the reason below it from
  // the conclusion of the summary, which may be empty and is then left out. A change to one does
  // not reach the other.
  out << "Verdict           " << statistics.conclusion.text << "\n";
  if (!summary.conclusion.reason.empty()) {
    out << "                  " << summary.conclusion.reason << "\n";
  }
  print_cautions(out, statistics);
  out << "\n";
  print_class_statistics(out, statistics);
  print_statistics_laws(out, summary);
}
// With a model: the statistics of the measured data, each law's figures beside its fit.
void print_model_free(std::ostream& out, const Summary& summary) {
  // Statistics are optional beside a model; without them the section is dropped with its heading.
  // print_summary calls this at the end of both its paths, with and without laws.
  if (!summary.statistics) return;
  out << "\nModel-free statistics of the measured data (the list's Fo2):\n";
  print_class_statistics(out, *summary.statistics);
  print_statistics_laws(out, summary);
}

// What was read and searched: the model and its data, the reflection file, the test set, the
// crystal's symmetry, the element tested and the overlap radii.
void print_search(std::ostream& out, const Summary& summary) {
  const FcfTally& tally = summary.tally;
  const RunSettings& settings = summary.settings;
  if (summary.model_report) print_model_report(out, *summary.model_report);
  out << "Reflection file   " << summary.file;
  if (!summary.embedded_in.empty()) out << " (the list in " << summary.embedded_in << ")";
  out << "\n";
  out << "Rows              " << tally.rows_read << " read, " << tally.rows_scored << " scored\n";
  // Shows the first and the last filled score, so the array is read as sorted from high to low.
  // std::max keeps the position from going below zero: 30 filled slots give position 29, and none
  // gives position 0 and not -1.
  out << "Test-set scores   " << decimal_text(summary.test_score[0], 2) << " down to "
      << decimal_text(
             summary.test_score[static_cast<std::size_t>(std::max(tally.filled_slots, 1) - 1)], 2)
      << " (" << tally.filled_slots << " reflections)\n";
  // Counts among the filled slots only, with std::max holding the end of the range at or after its
  // beginning. An infinite or NaN score could otherwise stand in the line above without an
  // explanation.
  const long not_finite = std::count_if(
      summary.test_score.begin(), summary.test_score.begin() + std::max(tally.filled_slots, 0),
      [](float score) { return !std::isfinite(score); });
  if (not_finite > 0) {
    out << "                  " << plural(not_finite, "score is", "scores are")
        << " not finite (a sigma too small to divide by); the JSON gives "
        << (not_finite == 1 ? "it" : "them") << " as null\n";
  }
  out << "Crystal symmetry  ";
  if (summary.laue.operators_read == 0) {
    out << "no symmetry operators in the file: taken as P1 (Laue group -1)\n";
  } else {
    out << "Laue group of " << summary.laue.ops.size() << " operations, from "
        << plural(summary.laue.operators_read, "symmetry operator", "symmetry operators")
        << " in the file\n";
  }
  out << "Element tested    " << decimal_text(settings.angle_deg, 1) << " degree "
      << (settings.sense > 0 ? "rotation" : "roto-inversion") << ", figure of merit below "
      << setting_text(settings.fom_limit) << ": "
      << plural(static_cast<long>(summary.candidates.size()), "candidate", "candidates") << " in "
      << settings.listing << "\n";
  // Where chance alone passes the limit, say so: most candidates then show nothing.
  if (summary.chance_fom && *summary.chance_fom < settings.fom_limit) {
    // Reached only when the chance figure was estimated and lies below the limit: with a limit of
    // 5 and a chance value of 3, candidates around 3 would be listed although random reflections
    // do as well.
    out << "Chance            random test sets give a figure of merit of "
        << decimal_text(*summary.chance_fom, 2)
        << " in this cell (their median), below the limit: candidates near it are no evidence "
           "of a twin law\n";
  }
  // Three cases: one radius is printed as it is, several as a span from the first to the last,
  // which reads properly when they are in rising order, and none as a dash. The test for empty
  // comes before front() and back(), which need an element.
  const std::vector<double>& radii = summary.overlap_radii;
  out << "Overlap radius    ";
  if (radii.size() == 1) {
    out << fixed_text(radii.front()) << " 1/Angstrom\n\n";
  } else if (!radii.empty()) {
    out << "for each law the best fit among " << fixed_text(radii.front()) << " to "
        << fixed_text(radii.back()) << " 1/Angstrom\n\n";
  } else {
    out << "-\n\n";
  }

}

// The verdict, what decided it and where the evidence disagrees.
void print_verdict(std::ostream& out, const Summary& summary) {
  // The sentence on outliers, the deciding evidence and the disagreements are printed only when
  // they apply. The cautions come from the statistics and stand here for a run with a model;
  // print_measured_summary prints them itself, so they appear once in either kind of run.
  const Conclusion& conclusion = summary.conclusion;
  out << "Verdict           " << outcome_text(conclusion.outcome) << ": " << conclusion.reason << "\n";
  if (!conclusion.strong_outliers) out << "                  " << kNoStrongOutliers << "\n";
  if (!conclusion.decided_by.empty()) {
    out << "Decided by        " << conclusion.decided_by << "\n";
  }
  for (const std::string& disagreement : conclusion.disagreements) {
    out << "Disagreement      " << disagreement << "\n";
  }
  if (summary.statistics) print_cautions(out, *summary.statistics);
  out << "\n";

}

// The distinct laws' table.
void print_law_table(std::ostream& out, const Summary& summary) {
  const bool fits = any_fit(summary);
  // The radius column as wide as its widest radius (0.00056 in a cell above 250 A), 6 at least.
  int radius_width = 6;
  // Only fitted laws count, as the others show a dash. A radius printed as 0.00056 has 7
  // characters, so the column grows from 6 to 7 for the heading and all rows. The scan covers all
  // laws, including those beyond the rows shown.
  for (const LawRecord& law : summary.laws) {
    if (law.fit.fitted) {
      radius_width =
          std::max(radius_width, static_cast<int>(fixed_text(law.fit.overlap_radius, 3).size()));
    }
  }
  out << "Distinct laws (h' = T h; alpha and R1 with each law given the model's other laws)\n";
  char row[256];
  // The heading's axis field of 24 covers two fields of the rows, the 13 characters of axis_text
  // and the kind in 10 with a blank between them. Widths changed here have to be changed in the
  // rows too.
  std::snprintf(row, sizeof row, "%4s  %6s  %7s  %-24s  %10s  %-16s", "law", "fom", "omitted",
                "axis", "candidates", "verdict");
  out << row;
  if (fits) {
    std::snprintf(row, sizeof row, "  %-10s  %10s  %*s  %10s  %7s", "alpha", "overlapped",
                  radius_width, "radius", "R1 without", "R1 with");
    out << row;
  }
  out << "\n";
  long twin_rows = 0, symmetry_rows = 0;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    const DistinctLaw& law = summary.laws[n].law;
    // The conditional picks which counter to raise, so twin laws and crystal-symmetry rows have a
    // limit of 20 each and many of one kind cannot crowd out the other. The loop goes on instead
    // of stopping, so that the counters end as totals: 32 twin laws and 5 symmetry rows print 25
    // rows and leave "12 more" for the closing line.
    if (++(law.crystal_symmetry ? symmetry_rows : twin_rows) > kRowsShown) continue;
    const ReportedCandidate& best = summary.best(n);
    // The figures of the row come from the best candidate but its axis from the one that names the
    // law, so fom and axis may belong to different candidates of the same operation.
    const ReportedCandidate& named = summary.named(n);  // the axis that names the law
    const LawJudgement& judgement = summary.laws[n].judgement;
    std::snprintf(row, sizeof row, "%4zu  %6s  %7d  %s %-10s  %10zu  %-16s", n + 1,
                  format_real(best.fom, 6, 2).c_str(), best.n_omitted,
                  axis_text(named.axis).c_str(), kind_name(named.axis_kind), law.members.size(),
                  std::string(verdict_text(judgement.verdict)).c_str());
    out << row;
    const LawFit& fit = summary.laws[n].fit;
    if (fits && fit.fitted) {
      // A judged law shows the fraction and R1 found beside the model's other laws. One that was
      // fitted but not judged shows a dash for alpha and the R1 values of its own fit, so its R1
      // columns do not have quite the meaning the heading gives them.
      const bool judged = judgement.fitted;
      // The radius in its digits: below the ladder (a cell of more than 125 A) or as given.
      char radius[32];
      // Pads the radius to the width found above first, since that width is known only at run
      // time; the row then takes it as a plain %s. The 10, 10, 10 and 7 of the other fields are
      // those of the heading.
      std::snprintf(radius, sizeof radius, "%*s", radius_width,
                    fixed_text(fit.overlap_radius, 3).c_str());
      std::snprintf(
          row, sizeof row, "  %-10s  %10ld  %s  %10.4f  %7.4f",
          judged ? with_su(judgement.twin_fraction, judgement.twin_fraction_su).c_str() : "-",
          fit.n_overlap, radius, judged ? judgement.r1_without : fit.r1_without,
          judged ? judgement.r1_with : fit.r1_with);
      out << row;
    } else if (fits) {
      // Dashes in the same widths keep the columns in line when some laws are fitted and this one
      // is not.
      std::snprintf(row, sizeof row, "  %-10s  %10s  %*s  %10s  %7s", "-", "-", radius_width, "-",
                    "-", "-");
      out << row;
    }
    out << "\n";
  }
  if (twin_rows > kRowsShown || symmetry_rows > kRowsShown) {
    out << "  ... and " << more_rows(twin_rows, "twin-law candidate", "twin-law candidates");
    // " and " is printed only when both kinds have rows left out. If just one has, the other
    // more_rows gives an empty text and the sentence still reads properly.
    if (twin_rows > kRowsShown && symmetry_rows > kRowsShown) out << " and ";
    out << more_rows(symmetry_rows, "crystal-symmetry row", "crystal-symmetry rows")
        << ": the JSON (--json PATH) holds every law\n";
  }

}

// Why each twin law shown has its verdict.
void print_reasons(std::ostream& out, const Summary& summary) {
  // Why each law has its verdict, for the twin laws shown.
  long explained = 0;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    // The test for crystal symmetry comes first, so such laws do not raise the counter and the
    // limit falls on twin laws alone. Going through the laws in the order of print_law_table with
    // the same limit, this explains the very twin laws that the table shows.
    if (summary.laws[n].law.crystal_symmetry || ++explained > kRowsShown) continue;
    // The counter is 1 just at the first twin law that gets this far, so the heading is printed
    // once, and not at all when there is no twin law to explain.
    if (explained == 1)
      out << "\nWhy (the criterion that decided each verdict, with its figures):\n";
    out << " law " << n + 1 << ", " << law_name(summary, n) << " ("
        << verdict_text(summary.laws[n].judgement.verdict) << "): " << verdict_reason(summary, n)
        << "\n";
  }

}

// The twin model and what the refinement needs for it.
void print_twin_model(std::ostream& out, const Summary& summary) {
  const Conclusion& conclusion = summary.conclusion;
  const TwinModel& model = summary.model;
  if (!model.laws.empty()) {
    out << "\nTwin model        " << law_list(model.laws) << ", R1 "
        << decimal_text(model.r1_without, 4) << " -> " << decimal_text(model.r1_with, 4) << "\n";
    // Withholding is tested first, so a TWIN instruction that may exist is not printed for a model
    // that must not be refined with it. `not_intensities` only chooses between the two wordings.
    // After that an instruction gives the TWIN line, and without one the refinement needs an HKLF
    // 5 file.
    if (!conclusion.withheld.empty()) {
      if (conclusion.not_intensities) {
        out << "  not handed over: the data are not intensities (see the verdict); no TWIN, "
               "BASF or HKLF 5 file is given for them\n";
      } else {
        out << "  not handed over: the model does not describe its data (see the verdict); no "
               "TWIN, BASF or HKLF 5 file is given until it does\n";
      }
    } else if (conclusion.instruction) {
      out << "  " << twin_line(*conclusion.instruction) << "\n";
    } else {
      const std::size_t components = summary.handover.components.size();
      const std::string& written = summary.settings.model_hklf5;
      // The first domain is component 1, so the partners start at -2: one partner gives
      // "components -2" and three give "-2 to -4". The text also says whether a path for the file
      // was set or how to ask for one.
      out << "  HKLF 5 required: "
          << (written.empty() ? "--hklf5 PATH writes the file"
                              : "the file is written to " + written)
          << " (components -2" << (components > 1 ? " to -" + std::to_string(components + 1) : "")
          << " for the partners); refine it without a TWIN instruction\n";
      if (!summary.handover.note.empty()) out << "  " << summary.handover.note << "\n";
    }
    // BASF goes with both ways of handing over, TWIN and HKLF 5, so it stands outside the
    // branches. The test scores after it are printed even when the model is withheld.
    if (conclusion.withheld.empty()) out << "  " << basf_line(conclusion.basf) << "\n";
    out << "  Test reflections: mean (F2obs - F2model)/sigma "
        << decimal_text(model.test_score_single, 1) << " as a single crystal, "
        << decimal_text(model.test_score_twinned, 1) << " with the twin model\n";
  }

}

// Each law's own refinement, for the laws worth refining; then the laws the model already has.
void print_each_law(std::ostream& out, const Summary& summary) {
  const Conclusion& conclusion = summary.conclusion;
  bool any_shown = false;
  std::vector<std::size_t> symmetric;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    const DistinctLaw& law = summary.laws[n].law;
    const Verdict verdict = summary.laws[n].judgement.verdict;
    // Collected before the tests that skip a law, so laws with the model's own symmetry are still
    // named below when nothing is handed over.
    if (verdict == Verdict::ModelSymmetry) symmetric.push_back(n);
    if (verdict != Verdict::Twin && verdict != Verdict::Possible) continue;
    if (!conclusion.withheld.empty()) continue;  // no TWIN line beside a model that does not fit
    // The heading waits for the first law that passes both tests; without one the section leaves
    // no trace.
    if (!any_shown) {
      out << "\nEach law (its ideal matrix T, h' = T h, row by row; TWIN for a law that maps "
             "every node onto a node):\n";
    }
    any_shown = true;
    out << " law " << n + 1 << "  ";
    // The order of the branches matters. A refused ideal is explained first, and the missing ideal
    // is dealt with next, so the later branches can dereference law.ideal. A TWIN line is the
    // result only when an ideal exists, the fit used it and it is integral; the other outcomes
    // each state why HKLF 5 is required.
    if (law.refused_ideal) {
      out << "HKLF 5 required: " << refused_ideal_reason(summary, n) << "\n";
    } else if (!law.ideal) {
      out << "HKLF 5 required: no matrix of simple fractions (halves, thirds, quarters, sixths) "
             "lies within "
          << decimal_text(kIdealWithinDeg, 0) << " degrees of the listed one\n";
    } else if (!summary.laws[n].fit.ideal) {
      out << "HKLF 5 required: the listed matrix explains the data better than its ideal form T = "
          << fraction_text(*law.ideal) << " (misfit " << decimal_text(law.ideal->misfit_deg, 2)
          << " deg)\n";
    } else if (law.ideal->integral()) {
      out << integral_twin_instruction(*law.ideal) << "   (misfit "
          << decimal_text(law.ideal->misfit_deg, 2) << " deg)\n";
    } else {
      // An ideal matrix with fractions superposes only part of the lattice: with a twin index of 3
      // the text says that it maps 1 node in 3 onto a node, which one TWIN matrix on whole indices
      // cannot express.
      out << "HKLF 5 required: T = " << fraction_text(*law.ideal) << " maps 1 node in "
          << law.ideal->twin_index << " onto a node (misfit "
          << decimal_text(law.ideal->misfit_deg, 2) << " deg)\n";
    }
  }
  if (!symmetric.empty()) {
    // One law whose symmetry the observed data share is enough to add the remark on the space
    // group, and the remark then stands for the whole list and not for that law by name.
    const bool observed = std::any_of(symmetric.begin(), symmetric.end(), [&](std::size_t n) {
      return summary.laws[n].fit.observed_symmetry;
    });
    out << "\nModel symmetry: " << law_list(symmetric)
        << " need no twin refinement: the model already has this symmetry (each overlapped "
           "reflection's Fc2 equals its partner's)"
        << (observed ? "; the observed Fo2 share it too: the space group is probably too low\n"
                     : "\n");
  }
}

}  // namespace

void print_summary(std::ostream& out, const Summary& summary) {
  // Data without a model have no search, fit or verdict of a model to print, so they get their own
  // summary and nothing of the rest.
  if (summary.data_only()) {
    print_measured_summary(out, summary);
    return;
  }
  print_search(out, summary);
  print_verdict(out, summary);
  // No laws has two meanings, told apart by the candidates: none passed the limit, or there were
  // some but laws were not formed from them. Either way the table, reasons and twin model are
  // skipped, while the model-free statistics, which do not depend on the search, are still
  // printed.
  if (summary.laws.empty()) {
    if (summary.candidates.empty()) {
      out << "No candidate below the limit.\n";
    } else {
      out << "Laws not formed: with so few reflections no law can be judged; the "
          << plural(static_cast<long>(summary.candidates.size()), "candidate is", "candidates are")
          << " in " << summary.settings.listing << "\n";
    }
    print_model_free(out, summary);
    return;
  }
  // The order is part of the text: the twin model refers back to the verdict, already printed by
  // print_verdict, and the law numbers used in the later sections are those of this table.
  print_law_table(out, summary);
  print_reasons(out, summary);
  print_twin_model(out, summary);
  print_each_law(out, summary);
  print_model_free(out, summary);
}

}  // namespace velsa
