// Writing the summary and the JSON report.
#include "analysis/summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "scoring/report.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

// Puts the laws of a Summary into the order a reader sees and writes them out twice, as text for
// the terminal and as a JSON document. A law's printed number is its position in `laws` plus one,
// so order_laws, which renumbers, belongs before either writer; the writers change nothing in the
// Summary. Laws, fits and judgements are parallel vectors sharing one index, while a law refers to
// its candidates by their index in the record. The terminal text rounds its figures and cuts long
// tables, whereas the JSON keeps the complete lists.
const char* kind_name(char kind) { return kind == 'd' ? "direct" : "reciprocal"; }

// The indices are held as floats and cast to int for printing. Each takes three places, so the
// text is 13 characters wide for indices from -99 to 999, and the columns of the law table count
// on that width.
std::string axis_text(const Vec3& axis) {
  char text[32];
  std::snprintf(text, sizeof text, "[%3d %3d %3d]", static_cast<int>(axis(1)),
                static_cast<int>(axis(2)), static_cast<int>(axis(3)));
  return text;
}

// A value with `decimals` places; one that rounds to zero has no minus sign.
std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string_view shown = text;
  // A minus sign followed by nothing but zeros and the point is dropped: -0.001 at two decimals
  // prints as "-0.00" and becomes "0.00", while -0.01 has a nonzero digit and keeps its sign.
  if (shown.starts_with('-') && shown.find_first_not_of("0.", 1) == std::string_view::npos) {
    shown.remove_prefix(1);
  }
  return std::string(shown);
}

// A setting with two places, or more when two would not show the value given.
std::string setting(float value) {
  const std::string two = number(value, 2);
  // The two-place text is kept only if reading it back gives the same float. 5.0 is shown as
  // "5.00", but 4.125 would print as "4.12", which reads back as another number, so it goes to
  // shortest_text.
  return std::stof(two) == value ? two : shortest_text(value);
}

// Only a count of exactly one takes the singular, so zero reads "0 candidates".
std::string plural(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, do not compare as
  // negative and fall into the control-character branch; they pass through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Three rows of three numbers, element (i, j) written by `text`.
template <class ElementText>
std::string json_rows(ElementText text) {
  std::string out = "[";
  // Mat3 elements are numbered from 1, so the indices handed to `text` run from 1 to 3.
  for (int i = 1; i <= 3; ++i) {
    out += i > 1 ? ", [" : "[";
    for (int j = 1; j <= 3; ++j) {
      if (j > 1) out += ", ";
      out += text(i, j);
    }
    out += "]";
  }
  return out + "]";
}

// The matrix as the listing prints it: three decimals.
std::string json_matrix(const Mat3& m) {
  return json_rows([&](int i, int j) {
    // The wide field leaves room for large elements; the blanks that pad it on the left are cut
    // off before the number enters the JSON.
    const std::string element = format_real(m(i, j), 40, 3);
    return element.substr(element.find_first_not_of(' '));
  });
}

std::string json_axis(const Vec3& axis) {
  char text[48];
  std::snprintf(text, sizeof text, "[%d, %d, %d]", static_cast<int>(axis(1)),
                static_cast<int>(axis(2)), static_cast<int>(axis(3)));
  return text;
}

// "(-1 0 0 / 0 -1 0 / 1/2 0 1)": the ideal matrix row by row, each element a reduced fraction.
std::string fractions(const IdealLaw& law) {
  std::string text = "(";
  for (std::size_t e = 0; e < 9; ++e) {
    if (e > 0) text += e % 3 == 0 ? " / " : " ";
    // std::gcd ignores the sign and gives the denominator itself for a zero numerator. With
    // denominator 2, the numerators -2, 1 and 0 come out as "-1", "1/2" and "0"; the sign stays on
    // the numerator.
    const long divisor = std::gcd(law.numerator[e], law.denominator);
    text += std::to_string(law.numerator[e] / divisor);
    if (law.denominator / divisor != 1) {
      text += '/';
      text += std::to_string(law.denominator / divisor);
    }
  }
  return text + ")";
}

// The misfit to a millionth of a degree: its trigonometry comes from the C library, whose last
// bit differs from one platform to another, and the JSON should not.
std::string misfit_text(double degrees) { return shortest_text(std::round(degrees * 1e6) / 1e6); }

std::string json_ideal_matrix(const IdealLaw& law) {
  return json_rows([&](int i, int j) { return shortest_text(law.element(i, j)); });
}

// At most this many rows of each kind reach the terminal; the JSON holds them all.
constexpr long kRowsShown = 20;

// "12 more twin-law candidates" for the rows beyond those shown; empty when none are left out.
std::string more_rows(long rows, const char* one, const char* many) {
  // Counts up to and including the limit give an empty text, which print_summary joins in without
  // a further test. With 32 rows and a limit of 20 the text starts "12 more".
  if (rows <= kRowsShown) return "";
  const long more = rows - kRowsShown;
  return std::to_string(more) + " more " + (more == 1 ? one : many);
}

std::string json_numbers(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += (i > 0 ? ", " : "") + shortest_text(values[i]);
  }
  return out + "]";
}

std::string json_twin_model(const Summary& summary) {
  const TwinModel& model = summary.model;
  const Conclusion& conclusion = summary.conclusion;
  // A model without laws is written as a JSON null, not as an object with empty lists.
  if (model.laws.empty()) return "null";
  std::string laws = "[";
  for (std::size_t i = 0; i < model.laws.size(); ++i) {
    // Model laws are stored as indices from 0; adding 1 makes them agree with the "law" numbers
    // write_json gives in its other lists.
    laws += (i > 0 ? ", " : "") + std::to_string(model.laws[i] + 1);
  }
  laws += "]";
  return "{\"laws\": " + laws + ", \"fractions\": " + json_numbers(model.fractions) +
         ", \"fraction_sus\": " + json_numbers(model.fraction_sus) +
         ", \"r1_without\": " + shortest_text(model.r1_without) +
         ", \"r1_with\": " + shortest_text(model.r1_with) +
         ", \"hklf5_required\": " + (conclusion.hklf5_required ? "true" : "false") +
         ", \"twin\": " +
         (conclusion.instruction ? json_string(twin_line(*conclusion.instruction)) : "null") +
         ", \"basf\": " + json_string(basf_line(conclusion.basf)) + "}";
}

bool any_fit(const Summary& summary) {
  return std::any_of(summary.fits.begin(), summary.fits.end(),
                     [](const LawFit& fit) { return fit.fitted; });
}

}  // namespace

// Two conditions must hold for the ideal matrix: the fit has to have used it, and the law has to
// have one, since `ideal` is optional. In the other cases the matrix of the law's best candidate
// is returned as listed. `n` counts from 0.
Mat3 fitted_matrix(const Summary& summary, std::size_t n) {
  const DistinctLaw& law = summary.laws[n];
  if (summary.fits[n].ideal && law.ideal) return law.ideal->matrix();
  return summary.record.candidates[law.best].twin_matrix;
}

namespace {

// The order in which verdicts are shown.
int rank(Verdict verdict) { return static_cast<int>(verdict); }

}  // namespace

// Sorts a list of indices instead of the laws themselves, then applies that one permutation to
// laws, fits and judgements, so index n still means the same law in all three. The three vectors
// must have equal length on entry. The model's indices are translated and the conclusion is formed
// anew at the end.
void order_laws(Summary& summary) {
  std::vector<std::size_t> order(summary.laws.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto& candidates = summary.record.candidates;
  const std::vector<std::size_t>& model = summary.model.laws;
  auto place_in_model = [&](std::size_t n) {
    // A law outside the model gets the position one past the last model law, and so sorts after
    // those inside it.
    return std::find(model.begin(), model.end(), n) - model.begin();
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const LawJudgement& ja = summary.judgements[a];
    const LawJudgement& jb = summary.judgements[b];
    if (ja.verdict != jb.verdict) return rank(ja.verdict) < rank(jb.verdict);
    // Twin laws follow the order of the model, so their numbers rise in the same sequence as the
    // model's fractions.
    if (ja.verdict == Verdict::Twin) return place_in_model(a) < place_in_model(b);
    if (ja.fitted && jb.fitted && ja.r1_with != jb.r1_with) return ja.r1_with < jb.r1_with;
    return candidates[summary.laws[a].best].fom < candidates[summary.laws[b].best].fom;
  });
  // The inverse of `order`: where that says which old law stands at a place, this says where an
  // old law went. With order {2, 0, 1}, old law 2 moves to place 0, and new_index is {1, 2, 0}.
  std::vector<std::size_t> new_index(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) new_index[order[i]] = i;
  auto permuted = [&](const auto& items) {
    // decltype(items) is a reference to const; both are stripped to get a vector that can be
    // filled.
    std::remove_cvref_t<decltype(items)> out;
    for (std::size_t i : order) out.push_back(items[i]);
    return out;
  };
  summary.laws = permuted(summary.laws);
  summary.fits = permuted(summary.fits);
  summary.judgements = permuted(summary.judgements);
  // This has to wait until the sort is done, because the comparison looks laws up in the model by
  // their old indices.
  for (std::size_t& n : summary.model.laws) n = new_index[n];
  // The conclusion is formed again from the permuted vectors and the translated model, so it rests
  // on the new numbering.
  summary.conclusion = conclude(summary.record.tally, summary.test_score, summary.laue,
                                summary.laws, summary.fits, summary.judgements, summary.model);
}

void print_summary(std::ostream& out, const Summary& summary) {
  const FcfTally& tally = summary.record.tally;
  const auto& candidates = summary.record.candidates;
  const SummarySettings& options = summary.settings;
  out << "Reflection file   " << summary.fcf_path;
  if (!summary.embedded_in.empty()) out << " (the list in " << summary.embedded_in << ")";
  out << "\n";
  out << "Rows              " << tally.rows_read << " read, " << tally.rows_scored << " scored\n";
  // The last filled slot holds the lower end of the range. With no filled slot, std::max keeps the
  // index at 0 instead of -1, and the first score is printed twice.
  out << "Test-set scores   " << number(summary.test_score[0], 2) << " down to "
      << number(summary.test_score[static_cast<std::size_t>(std::max(tally.filled_slots, 1) - 1)],
                2)
      << " (" << tally.filled_slots << " reflections)\n";
  out << "Crystal symmetry  ";
  // No operators read means the group is the starting one of identity and inversion, so the text
  // names the assumption instead of a count.
  if (summary.laue.operators_read == 0) {
    out << "no symmetry operators in the file: taken as P1 (Laue group -1)\n";
  } else {
    out << "Laue group of " << summary.laue.ops.size() << " operations, from "
        << plural(summary.laue.operators_read, "symmetry operator", "symmetry operators")
        << " in the file\n";
  }
  out << "Element tested    " << number(options.angle_deg, 1) << " degree "
      << (options.sense > 0 ? "rotation" : "roto-inversion") << ", figure of merit below "
      << setting(options.fom_limit) << ": "
      << plural(static_cast<long>(candidates.size()), "candidate", "candidates") << " in "
      << options.listing << "\n";
  out << "Overlap radius    ";
  if (options.overlap_radii.size() == 1) {
    out << shortest_text(options.overlap_radii.front()) << " 1/Angstrom\n\n";
  } else if (!options.overlap_radii.empty()) {
    out << "for each law the best fit among " << shortest_text(options.overlap_radii.front())
        << " to " << shortest_text(options.overlap_radii.back()) << " 1/Angstrom\n\n";
  } else {
    out << "-\n\n";
  }

  const Conclusion& conclusion = summary.conclusion;
  out << "Verdict           " << conclusion.verdict << ": " << conclusion.reason << "\n";
  if (!conclusion.strong_outliers) out << "                  " << kNoStrongOutliers << "\n";
  out << "\n";

  if (summary.laws.empty()) {
    out << "No candidate below the limit.\n";
    return;
  }
  const bool fits = any_fit(summary);
  out << "Distinct laws (h' = T h; alpha and R1 with each law given the model's other laws)\n";
  char row[256];
  // The widths here have to match those of the row formats below. The 24 places of the axis column
  // are the 13 of axis_text, a blank and the 10 of the kind, which "reciprocal" fills exactly.
  std::snprintf(row, sizeof row, "%4s  %6s  %7s  %-24s  %10s  %-16s", "law", "fom", "omitted",
                "axis", "candidates", "verdict");
  out << row;
  if (fits) {
    std::snprintf(row, sizeof row, "  %-10s  %10s  %6s  %10s  %7s", "alpha", "overlapped", "radius",
                  "R1 without", "R1 with");
    out << row;
  }
  out << "\n";
  long twin_rows = 0, symmetry_rows = 0;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    const DistinctLaw& law = summary.laws[n];
    // Twin laws and crystal-symmetry laws are counted apart, so a long run of one kind cannot
    // crowd out the other. Counting goes on after the limit, because more_rows needs the totals;
    // the 21st row of a kind is counted but not printed. Printed rows keep their true law numbers,
    // which may therefore skip.
    if (++(law.crystal_symmetry ? symmetry_rows : twin_rows) > kRowsShown) continue;
    const ReportedCandidate& best = candidates[law.best];
    const LawJudgement& judgement = summary.judgements[n];
    // The strings made inside this call live until the call ends, so their c_str() pointers are
    // valid for snprintf but must not be stored for later use.
    std::snprintf(row, sizeof row, "%4zu  %6s  %7d  %s %-10s  %10zu  %-16s", n + 1,
                  format_real(best.fom, 6, 2).c_str(), best.n_omitted, axis_text(best.axis).c_str(),
                  kind_name(best.axis_kind), law.members.size(),
                  std::string(verdict_text(judgement.verdict)).c_str());
    out << row;
    const LawFit& fit = summary.fits[n];
    if (fits && fit.fitted) {
      // A judged law shows its fraction and R1 values beside the model's other laws. Without a
      // judgement the R1 values of the law's own fit stand in, and alpha shows a dash.
      const bool judged = judgement.fitted;
      std::snprintf(
          row, sizeof row, "  %-10s  %10ld  %6.3f  %10.4f  %7.4f",
          judged ? with_su(judgement.twin_fraction, judgement.twin_fraction_su).c_str() : "-",
          fit.n_overlap, fit.overlap_radius, judged ? judgement.r1_without : fit.r1_without,
          judged ? judgement.r1_with : fit.r1_with);
      out << row;
    } else if (fits) {
      // Dashes keep the columns aligned when some other law was fitted and this one was not.
      std::snprintf(row, sizeof row, "  %-10s  %10s  %6s  %10s  %7s", "-", "-", "-", "-", "-");
      out << row;
    }
    out << "\n";
  }
  if (twin_rows > kRowsShown || symmetry_rows > kRowsShown) {
    out << "  ... and " << more_rows(twin_rows, "twin-law candidate", "twin-law candidates");
    // The joining word appears only when both kinds were cut, as more_rows is empty for a kind
    // that was not. With 25 twin rows and 3 symmetry rows only "5 more twin-law candidates" is
    // named.
    if (twin_rows > kRowsShown && symmetry_rows > kRowsShown) out << " and ";
    out << more_rows(symmetry_rows, "crystal-symmetry row", "crystal-symmetry rows")
        << ": the JSON (--json PATH) holds every law\n";
  }

  const TwinModel& model = summary.model;
  if (!model.laws.empty()) {
    out << "\nTwin model        " << law_list(model.laws) << ", R1 " << number(model.r1_without, 4)
        << " -> " << number(model.r1_with, 4) << "\n";
    if (conclusion.instruction) {
      out << "  " << twin_line(*conclusion.instruction) << "\n";
    } else {
      // The partners are numbered from 2, one per model law: a single law gives "-2", two laws
      // give "-2 to -3".
      out << "  HKLF 5 required: --hklf5 PATH writes the file (components -2"
          << (model.laws.size() > 1 ? " to -" + std::to_string(model.laws.size() + 1) : "")
          << " for the partners); refine it without a TWIN instruction\n";
    }
    out << "  " << basf_line(conclusion.basf) << "\n";
  }

  // Each law's own refinement, for the laws worth refining; then the laws the model already has.
  bool any_shown = false;
  std::vector<std::size_t> symmetric;
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    const DistinctLaw& law = summary.laws[n];
    const Verdict verdict = summary.judgements[n].verdict;
    // Collected before the filter on the next line, which would otherwise skip these laws; they
    // are reported together at the end.
    if (verdict == Verdict::ModelSymmetry) symmetric.push_back(n);
    if (verdict != Verdict::Twin && verdict != Verdict::Possible) continue;
    // The heading is printed with the first law that passes the filter, so it is absent when none
    // does.
    if (!any_shown) {
      out << "\nEach law (its ideal matrix T, h' = T h, row by row; TWIN for a law that maps "
             "every node onto a node):\n";
    }
    any_shown = true;
    out << " law " << n + 1 << "  ";
    // Three cases: no ideal matrix, an integral one that can be given as a TWIN instruction, and a
    // fractional one that maps only one node in twin_index onto a node. The first test must come
    // first, since the other two read the optional matrix.
    if (!law.ideal) {
      out << "HKLF 5 required: no matrix of simple fractions (halves, thirds, quarters, sixths) "
             "lies within the overlap radius of the listed one\n";
    } else if (law.ideal->integral()) {
      out << integral_twin_instruction(*law.ideal) << "   (misfit "
          << number(law.ideal->misfit_deg, 2) << " deg)\n";
    } else {
      out << "HKLF 5 required: T = " << fractions(*law.ideal) << " maps 1 node in "
          << law.ideal->twin_index << " onto a node (misfit " << number(law.ideal->misfit_deg, 2)
          << " deg)\n";
    }
  }
  if (!symmetric.empty()) {
    // One law whose observed intensities share the symmetry is enough to add the space-group
    // remark.
    const bool observed = std::any_of(symmetric.begin(), symmetric.end(), [&](std::size_t n) {
      return summary.fits[n].observed_symmetry;
    });
    out << "\nModel symmetry: " << law_list(symmetric)
        << " need no twin refinement: the model already has this symmetry (each overlapped "
           "reflection's Fc2 equals its partner's)"
        << (observed ? "; the observed Fo2 share it too: the space group is probably too low\n"
                     : "\n");
  }
}

void write_json(std::ostream& out, const Summary& summary) {
  const FcfTally& tally = summary.record.tally;
  const auto& candidates = summary.record.candidates;
  const SummarySettings& options = summary.settings;
  // Maps a candidate's index to its law's number, counted from 1; 0 remains for a candidate that
  // is a member of no law.
  std::vector<std::size_t> law_of(candidates.size(), 0);
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    for (std::size_t member : summary.laws[n].members) law_of[member] = n + 1;
  }
  // The text begun by kJsonStart still has a string open at the version, which the quote after it
  // closes.
  out << kJsonStart << kJsonSchemaVersion << "\",\n";
  out << "  \"reflection_file\": " << json_string(summary.fcf_path) << ",\n";
  out << "  \"angle\": " << shortest_text(options.angle_deg) << ",\n";
  out << "  \"sense\": " << options.sense << ",\n";
  out << "  \"fom_limit\": " << shortest_text(options.fom_limit) << ",\n";
  out << "  \"overlap\": " << shortest_text(options.overlap) << ",\n";
  out << "  \"rows_read\": " << tally.rows_read << ",\n";
  out << "  \"rows_scored\": " << tally.rows_scored << ",\n";
  out << "  \"test_set_filled\": " << tally.filled_slots << ",\n";
  out << "  \"test_set_scores\": [";
  // Only the filled slots are written; the array's remaining places hold no reflection.
  for (int i = 0; i < tally.filled_slots; ++i) {
    out << (i > 0 ? ", " : "") << shortest_text(summary.test_score[static_cast<std::size_t>(i)]);
  }
  out << "],\n";
  out << "  \"symmetry_operators\": " << summary.laue.operators_read << ",\n";
  out << "  \"laue_group_order\": " << summary.laue.ops.size() << ",\n";
  const Conclusion& conclusion = summary.conclusion;
  out << "  \"verdict\": " << json_string(conclusion.verdict) << ",\n";
  out << "  \"verdict_reason\": " << json_string(conclusion.reason) << ",\n";
  out << "  \"strong_outliers\": " << (conclusion.strong_outliers ? "true" : "false") << ",\n";
  out << "  \"twin_model\": " << json_twin_model(summary) << ",\n";
  out << "  \"candidates\": [";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const ReportedCandidate& c = candidates[i];
    // Angle and sense are settings of the run, repeated in each candidate so that an entry can be
    // read on its own. The comma goes before an entry, not after, so none trails the last.
    out << (i > 0 ? "," : "") << "\n    {\"axis\": " << json_axis(c.axis) << ", \"kind\": \""
        << kind_name(c.axis_kind) << "\", \"angle\": " << shortest_text(options.angle_deg)
        << ", \"sense\": " << options.sense << ", \"matrix\": " << json_matrix(c.twin_matrix)
        << ", \"fom\": " << shortest_text(c.fom)
        << ", \"fom_no_omissions\": " << shortest_text(c.fom_no_omissions)
        << ", \"n_omitted\": " << c.n_omitted << ", \"law\": " << law_of[i] << "}";
  }
  // An empty list closes on the line where it opened; otherwise the bracket gets a line of its
  // own.
  out << (candidates.empty() ? "],\n" : "\n  ],\n");
  out << "  \"laws\": [";
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    const DistinctLaw& law = summary.laws[n];
    const ReportedCandidate& best = candidates[law.best];
    const LawFit& fit = summary.fits[n];
    const LawJudgement& judgement = summary.judgements[n];
    // "twin" is given only for an integral ideal matrix of a law that is neither crystal symmetry
    // nor symmetry of the model; otherwise it is null. "fitted" has three values: "ideal" or
    // "listed" for the matrix the fit used, and null without a fit.
    out << (n > 0 ? "," : "") << "\n    {\"law\": " << n + 1
        << ", \"verdict\": " << json_string(std::string(verdict_text(judgement.verdict)))
        << ", \"matrix\": " << json_matrix(best.twin_matrix)
        << ", \"fom\": " << shortest_text(best.fom) << ", \"n_omitted\": " << best.n_omitted
        << ", \"axis\": " << json_axis(best.axis) << ", \"kind\": \"" << kind_name(best.axis_kind)
        << "\", \"candidates\": " << law.members.size()
        << ", \"crystal_symmetry\": " << (law.crystal_symmetry ? "true" : "false") << ", \"twin\": "
        << (law.ideal && law.ideal->integral() && !law.crystal_symmetry && !fit.model_symmetry
                ? json_string(integral_twin_instruction(*law.ideal))
                : "null")
        << ", \"ideal_matrix\": " << (law.ideal ? json_ideal_matrix(*law.ideal) : "null")
        << ", \"twin_index\": " << (law.ideal ? std::to_string(law.ideal->twin_index) : "null")
        << ", \"misfit\": " << (law.ideal ? misfit_text(law.ideal->misfit_deg) : "null")
        << ", \"fitted\": " << (fit.fitted ? (fit.ideal ? "\"ideal\"" : "\"listed\"") : "null");
    if (fit.fitted) {
      // The fraction and R1 given the model's other laws, where the law could be judged.
      const bool judged = judgement.fitted;
      out << ", \"twin_fraction\": "
          << shortest_text(judged ? judgement.twin_fraction : fit.twin_fraction)
          << ", \"twin_fraction_su\": "
          << shortest_text(judged ? judgement.twin_fraction_su : fit.twin_fraction_su)
          << ", \"overlap_radius\": " << shortest_text(fit.overlap_radius)
          << ", \"model_symmetry\": " << (fit.model_symmetry ? "true" : "false")
          << ", \"n_overlap\": " << fit.n_overlap
          << ", \"r1_without\": " << shortest_text(judged ? judgement.r1_without : fit.r1_without)
          << ", \"r1_with\": " << shortest_text(judged ? judgement.r1_with : fit.r1_with);
    } else {
      // The same keys as in the fitted case, set to null, so a reader of the JSON finds an
      // identical set of keys in each law.
      out << ", \"twin_fraction\": null, \"twin_fraction_su\": null, \"overlap_radius\": null, "
             "\"model_symmetry\": null, \"n_overlap\": null, \"r1_without\": null, "
             "\"r1_with\": null";
    }
    out << "}";
  }
  out << (summary.laws.empty() ? "]\n" : "\n  ]\n");
  out << "}\n";
}

}  // namespace velsa
