// Writing the JSON report.
#include "report/summary_json.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/model_free.hpp"
#include "report/escapes.hpp"
#include "report/summary_text.hpp"
#include "scoring/candidate_block.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

// The "overlap" of a run whose radius is chosen from the data, as the schema has always had it.
constexpr double kDefaultOverlapShown = 0.01;

// Three rows of three numbers, element (i, j) written by `text`.
template <class ElementText>
std::string json_rows(ElementText text) {
  // Counts rows and columns from 1, as Mat3's m(i, j) does, and calls `text` row by row. Commas go
  // in front of the second and third items, so the result reads [[a, b, c], [d, e, f], [g, h, i]].
  // The text of an element goes in as it stands, so `text` has to return a valid JSON value.
  std::string out = "[";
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
  // Each element is formatted in a field of 40 characters and the leading blanks are then cut, so
  // a large number has room and the result still has three decimals. The cut relies on a non-blank
  // character being there: for a wholly blank text find_first_not_of gives npos, and substr would
  // throw.
  return json_rows([&](int i, int j) {
    const std::string element = format_real(m(i, j), 40, 3);
    return element.substr(element.find_first_not_of(' '));
  });
}

std::string json_axis(const Vec3& axis) {
  // The casts cut towards zero, so the components are expected to be whole numbers held as reals:
  // 2.0 gives 2, but 1.9 would give 1. Three 32-bit integers of at most 11 characters, with the
  // brackets, commas and blanks, need 39 characters and the ending zero, which fits.
  char text[48];
  std::snprintf(text, sizeof text, "[%d, %d, %d]", static_cast<int>(axis(1)),
                static_cast<int>(axis(2)), static_cast<int>(axis(3)));
  return text;
}

// The misfit to a millionth of a degree: its trigonometry comes from the C library, whose last
// bit differs from one platform to another, and the JSON should not.
std::string misfit_text(double degrees) { return json_number(std::round(degrees * 1e6) / 1e6); }

std::string json_ideal_matrix(const IdealLaw& law) {
  // Goes through json_number and not the three decimals of json_matrix, so the digits kept of a
  // fraction such as 1/3 are up to json_number.
  return json_rows([&](int i, int j) { return json_number(law.element(i, j)); });
}

// Every axis of a law's candidates: the same operation seen along each.
std::string json_axes(const Summary& summary, const DistinctLaw& law) {
  std::string out = "[";
  // The members are positions in summary.candidates, so they hold only while that list keeps its
  // order. kind_name goes between the quotes without json_string, so its names must need no
  // escaping.
  for (std::size_t i = 0; i < law.members.size(); ++i) {
    const ReportedCandidate& c = summary.candidates[law.members[i]];
    out += i > 0 ? ", " : "";
    out += "{\"axis\": " + json_axis(c.axis) + ", \"kind\": \"" + kind_name(c.axis_kind) + "\"}";
  }
  return out + "]";
}

std::string json_numbers(const std::vector<double>& values,
                         std::string (*number)(double) = json_number) {
  // `number` turns one value into text; it is json_number unless the caller passes another, as
  // statistic_numbers does. Order and length are kept, so lists written side by side, such as
  // fractions and fraction_sus, can be read position by position. An empty vector gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += (i > 0 ? ", " : "") + number(values[i]);
  }
  return out + "]";
}

std::string json_twin_model(const Summary& summary) {
  const TwinModel& model = summary.model;
  const Conclusion& conclusion = summary.conclusion;
  // A model without laws is null as a whole, so a reader has to test for that before looking up a
  // key.
  if (model.laws.empty()) return "null";
  std::string laws = "[";
  for (std::size_t i = 0; i < model.laws.size(); ++i) {
    // The model holds zero-based positions in the summary's laws; one is added to reach the
    // numbers write_json gives them, so position 0 refers to "law": 1.
    laws += (i > 0 ? ", " : "") + std::to_string(model.laws[i] + 1);
  }
  laws += "]";
  // A non-empty `withheld` takes back what a refinement would use: basf and hklf5_note become null
  // and handed_over false, while the fractions, R1 values and test scores stay as the record of
  // the fit. A null hklf5_note therefore has two causes: there is no note, or nothing is handed
  // over. twin is null without an instruction, the case that print_twin_model, when nothing is
  // withheld, reports as HKLF 5 required.
  return "{\"laws\": " + laws + ", \"fractions\": " + json_numbers(model.fractions) +
         ", \"fraction_sus\": " + json_numbers(model.fraction_sus) +
         ", \"r1_without\": " + json_number(model.r1_without) +
         ", \"r1_with\": " + json_number(model.r1_with) +
         ", \"hklf5_required\": " + (conclusion.hklf5_required ? "true" : "false") +
         ", \"twin\": " +
         (conclusion.instruction ? json_string(twin_line(*conclusion.instruction)) : "null") +
         ", \"basf\": " +
         (!conclusion.withheld.empty() ? "null" : json_string(basf_line(conclusion.basf))) +
         ", \"hklf5_note\": " +
         (summary.handover.note.empty() || !conclusion.withheld.empty()
              ? "null"
              : json_string(summary.handover.note)) +
         ", \"test_score_single\": " + json_number(model.test_score_single) +
         ", \"test_score_twinned\": " + json_number(model.test_score_twinned) +
         ", \"handed_over\": " + (conclusion.withheld.empty() ? "true" : "false") + "}";
}

// The statistics to nine significant digits: their curves and references come through the C
// library's asin, exp and log, whose last bit differs from one platform to another, and the
// JSON should not.
std::string statistic_number(double value) {
  // JSON has no notation for NaN or infinity, so both become null. %.9g drops trailing zeros and
  // turns to an exponent for very small or large values: 0.5 stays 0.5, a third gives 0.333333333
  // and 0.00001234 gives 1.234e-05. Sign, nine digits, point and exponent come to 16 characters at
  // most, so the buffer has room to spare.
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The model a list was computed from, or null.
std::string json_model(const Summary& summary) {
  if (!summary.model_report) return "null";
  const ModelReport& r = *summary.model_report;
  std::string elements = "[";
  for (std::size_t i = 0; i < r.elements.size(); ++i) {
    elements += (i > 0 ? ", " : "") + json_string(r.elements[i]);
  }
  elements += "]";
  // Values that may be missing keep their key: r1_reported is null when no R1 was reported, and
  // solvent_mask is null when its source text is empty, since that text doubles as the flag.
  // Otherwise the mask is an object with its source, the reflections it was added to and those
  // without a value.
  return "{\"model\": " + json_string(r.model_source) +
         ", \"data\": " + json_string(r.data_source) + ", \"atoms\": " + std::to_string(r.atoms) +
         ", \"elements\": " + elements +
         ", \"symmetry_operations\": " + std::to_string(r.operations) +
         ", \"wavelength\": " + json_number(r.wavelength) +
         ", \"observations\": " + std::to_string(r.observations) +
         ", \"reflections\": " + std::to_string(r.reflections) +
         ", \"absent\": " + std::to_string(r.absent) + ", \"cut\": " + std::to_string(r.cut) +
         ", \"other_domains\": " + std::to_string(r.other_domains) +
         // Through the structure factors' Fourier transform, whose vector lanes round the last
         // bit otherwise on other platforms: nine digits, as the statistics.
         ", \"scale\": " + statistic_number(r.scale) + ", \"r1\": " + statistic_number(r.r1) +
         ", \"r1_reported\": " + (r.r1_reported ? json_number(*r.r1_reported) : "null") +
         ", \"twin_set_aside\": " + (r.twin_set_aside ? "true" : "false") + ", \"solvent_mask\": " +
         (r.solvent_mask.empty() ? std::string("null")
                                 : "{\"source\": " + json_string(r.solvent_mask) +
                                       ", \"reflections\": " + std::to_string(r.mask_reflections) +
                                       ", \"without\": " + std::to_string(r.mask_missing) + "}") +
         ", \"electron\": " + (r.electron ? "true" : "false") +
         ", \"weighting\": " + json_string(r.weighting) + "}";
}

std::string json_bool(bool value) { return value ? "true" : "false"; }


std::string statistic_numbers(const std::vector<double>& values) {
  return json_numbers(values, statistic_number);
}

std::string json_reference(const Reference& reference) {
  // Both references go through statistic_number separately, so one that is not finite becomes null
  // and leaves the other as it is.
  return "{\"untwinned\": " + statistic_number(reference.untwinned) +
         ", \"perfect_twin\": " + statistic_number(reference.perfect_twin) + "}";
}

// One class's statistics (acentric or centric) with their references and the |L| curves.
std::string json_class(const ClassStatistics& c) {
  // Called for the acentric and the centric class alike, so both objects have the same keys in the
  // same order. A moment is followed by its references under the same name with _ref. The two
  // counts come first because the figures lean on them: where its count is 0 the text summary
  // prints a dash for a moment, while here the value is still written, as null only if it is not
  // finite.
  return "{\"reflections\": " + std::to_string(c.reflections) +
         ", \"l_pairs\": " + std::to_string(c.l_pairs) +
         ", \"mean_abs_l\": " + statistic_number(c.mean_abs_l) +
         ", \"mean_abs_l_ref\": " + json_reference(c.mean_abs_l_ref) +
         ", \"mean_l2\": " + statistic_number(c.mean_l2) +
         ", \"mean_l2_ref\": " + json_reference(c.mean_l2_ref) +
         ", \"second_moment\": " + statistic_number(c.second_moment) +
         ", \"second_moment_ref\": " + json_reference(c.second_moment_ref) +
         ", \"mean_abs_e2_minus_1\": " + statistic_number(c.mean_abs_e2_minus_1) +
         ", \"mean_abs_e2_minus_1_ref\": " + json_reference(c.mean_abs_e2_minus_1_ref) +
         ", \"l_fraction\": " + statistic_number(c.l_fraction) +
         ", \"l_abnormal\": " + json_bool(c.l_abnormal) +
         ", \"cumulative_l\": " + statistic_numbers(c.cumulative_l) +
         ", \"cumulative_l_untwinned\": " + statistic_numbers(c.cumulative_l_untwinned) +
         ", \"cumulative_l_perfect_twin\": " + statistic_numbers(c.cumulative_l_perfect_twin) + "}";
}

const char* judgement_name(TwinJudgement judgement) {
  // These strings are part of the schema, so rewording one changes what a reader of the JSON has
  // to match. The switch has no default, which lets a compiler warn when a new enumerator lacks
  // its case; the return after it covers a value outside the enumerators.
  switch (judgement) {
    case TwinJudgement::NotTwinned:
      return "not twinned";
    case TwinJudgement::Twinned:
      return "twinned";
    case TwinJudgement::PerfectTwin:
      return "perfect twin";
    case TwinJudgement::HigherSymmetry:
      return "higher symmetry";
    case TwinJudgement::NotJudged:
      return "not judged";
  }
  return "not judged";
}

// A statistics law's figures, as each summary law and the statistics' own list give them.
std::string json_law_figures(const LawStatistics& f) {
  // Returns the members without braces and without a comma at either end, because the callers
  // splice them in: json_statistics puts them between obliquity and summary_law, and write_json
  // puts them after statistics_law within the braces of model_free. A joint fraction that was not
  // estimated makes its su null as well, so an su is not given without its value.
  return "\"pairs\": " + std::to_string(f.pairs) +
         ", \"acentric_pairs\": " + std::to_string(f.acentric_pairs) +
         ", \"centric_pairs\": " + std::to_string(f.centric_pairs) +
         ", \"h_fraction\": " + statistic_number(f.h_fraction) +
         ", \"h_fraction_su\": " + statistic_number(f.h_fraction_su) +
         ", \"britton_fraction\": " + statistic_number(f.britton_fraction) +
         ", \"joint_fraction\": " +
         (f.joint_fraction ? statistic_number(*f.joint_fraction) : std::string("null")) +
         ", \"joint_fraction_su\": " +
         (f.joint_fraction ? statistic_number(f.joint_fraction_su) : std::string("null")) +
         ", \"r_pairs\": " + statistic_number(f.r_pairs) +
         ", \"correlation\": " + statistic_number(f.correlation) +
         ", \"judged\": " + json_bool(f.judged);
}

// The model-free statistics of the measured data, or null.
std::string json_statistics(const Summary& summary) {
  if (!summary.statistics) return "null";
  const IntensityStatistics& s = *summary.statistics;
  std::string laws = "[";
  // laws and law_stats run in parallel: position k in both belongs to the same operation, so the
  // two must have the same length.
  for (std::size_t k = 0; k < s.laws.size(); ++k) {
    const CandidateLaw& law = s.laws[k];
    const LawStatistics& f = s.law_stats[k];
    // Looks back from this statistics law to the summary's law of the same operation.
    // statistics_law is optional, and an empty one compares unequal to k. The result is one-based
    // so that 0 can stand for no match and become null below. The loop does not stop at a match,
    // so the last one would count if there were two.
    long summary_law = 0;
    for (std::size_t n = 0; n < summary.laws.size(); ++n) {
      if (summary.laws[n].statistics_law == k) summary_law = static_cast<long>(n + 1);
    }
    // The matrix is a flat array stored row by row, while json_rows counts from 1: element (2, 3)
    // is at 3 * 1 + 3 - 1 = 5. The number under "law" is the position in the statistics' own list
    // plus one; summary_law gives the number in the summary's list, and the two need not agree.
    laws +=
        std::string(k > 0 ? "," : "") + "\n      {\"law\": " + std::to_string(k + 1) +
        ", \"name\": " + json_string(law.name) + ", \"matrix\": " +
        json_rows([&](int i, int j) {
          // Whole numbers; a centred lattice's law with fractions on these indices as reals.
          const int e = law.matrix[3 * (i - 1) + j - 1];
          // An element 1 over a denominator of 2 is written as 0.5, and over 3 as 0.333333333. The
          // cast comes before the division so that it is done in reals.
          return law.denominator == 1 ? std::to_string(e)
                                      : statistic_number(double(e) / law.denominator);
        }) +
        ", \"order\": " + std::to_string(law.order) + ", \"axis\": [" +
        std::to_string(law.axis[0]) + ", " + std::to_string(law.axis[1]) + ", " +
        std::to_string(law.axis[2]) + "], \"kind\": \"" +
        (law.axis_reciprocal ? "reciprocal" : "direct") +
        "\", \"obliquity\": " + statistic_number(law.obliquity_deg) + ", " + json_law_figures(f) +
        ", \"summary_law\": " + (summary_law > 0 ? std::to_string(summary_law) : "null") +
        ", \"cumulative_h\": " + statistic_numbers(f.cumulative_h) +
        ", \"cumulative_h_expected\": " + statistic_numbers(f.cumulative_h_expected) +
        ", \"h_curve_centric\": " + json_bool(f.h_curve_centric) + "}";
  }
  // Without laws the bracket closes at once, giving []; otherwise it goes on a line of its own,
  // indented to the level of the key.
  laws += s.laws.empty() ? "]" : "\n    ]";
  std::string cautions = "[";
  for (std::size_t i = 0; i < s.conclusion.cautions.size(); ++i) {
    cautions += (i > 0 ? ", " : "") + json_string(s.conclusion.cautions[i]);
  }
  cautions += "]";
  const PseudoTranslation& p = s.pseudo_translation;
  const Anisotropy& a = s.anisotropy;
  // The line breaks and blanks only lay the object out below the key that write_json has already
  // written; a parser ignores them. max_obliquity comes from the run's settings and not from the
  // statistics. judged_law is raised by one, like the "law" numbers in the list, and is null when
  // the conclusion names no law.
  return "{\n    \"reflections\": " + std::to_string(s.reflections) +
         ", \"acentric\": " + std::to_string(s.acentric) +
         ", \"centric\": " + std::to_string(s.centric) +
         ", \"d_max\": " + statistic_number(s.d_max) + ", \"d_min\": " + statistic_number(s.d_min) +
         ", \"max_obliquity\": " + statistic_number(summary.settings.max_obliquity_deg) +
         ",\n    \"judgement\": " + json_string(judgement_name(s.conclusion.judgement)) +
         ", \"judgement_text\": " + json_string(s.conclusion.text) +
         ", \"judgement_reason\": " + json_string(s.conclusion.reason) + ", \"judged_law\": " +
         (s.conclusion.law ? std::to_string(*s.conclusion.law + 1) : "null") +
         ", \"cautions\": " + cautions +
         ",\n    \"pseudo_translation\": {\"suspected\": " + json_bool(p.suspected) +
         ", \"weak_class\": " + json_string(p.weak_class) +
         ", \"class_ratio\": " + statistic_number(p.class_ratio) + ", \"vector\": [" +
         statistic_number(p.vector[0]) + ", " + statistic_number(p.vector[1]) + ", " +
         statistic_number(p.vector[2]) + "], \"peak\": " + statistic_number(p.peak) +
         "}, \"anisotropy\": {\"b_principal\": [" + statistic_number(a.b_principal[0]) + ", " +
         statistic_number(a.b_principal[1]) + ", " + statistic_number(a.b_principal[2]) +
         "], \"b_spread\": " + statistic_number(a.b_spread) +
         ", \"strong\": " + json_bool(a.strong) +
         "},\n    \"acentric_stats\": " + json_class(s.acentric_stats) +
         ",\n    \"centric_stats\": " + json_class(s.centric_stats) +
         ",\n    \"l_grid\": " + statistic_numbers(s.l_grid) +
         ", \"h_grid\": " + statistic_numbers(s.h_grid) + ",\n    \"laws\": " + laws + "\n  }";
}

// Measured data read without a model, or null.
std::string json_measured(const Summary& summary) {
  // Null unless the run has a report of data read without a model. The source names and the notes
  // are free text, so each passes through json_string and not straight into the quotes.
  if (!summary.measured) return "null";
  const MeasuredReport& r = *summary.measured;
  std::string notes = "[";
  for (std::size_t i = 0; i < r.notes.size(); ++i) {
    notes += (i > 0 ? ", " : "") + json_string(r.notes[i]);
  }
  notes += "]";
  return "{\"crystal\": " + json_string(r.crystal_source) +
         ", \"data\": " + json_string(r.data_source) +
         ", \"symmetry_operations\": " + std::to_string(r.operations) +
         ", \"wavelength\": " + json_number(r.wavelength) +
         ", \"observations\": " + std::to_string(r.observations) +
         ", \"reflections\": " + std::to_string(r.reflections) +
         ", \"absent\": " + std::to_string(r.absent) + ", \"cut\": " + std::to_string(r.cut) +
         ", \"no_sigma\": " + std::to_string(r.no_sigma) +
         ", \"other_domains\": " + std::to_string(r.other_domains) + ", \"notes\": " + notes + "}";
}
}  // namespace

void write_json(std::ostream& out, const Summary& summary) {
  const FcfTally& tally = summary.tally;
  const CandidateLog& candidates = summary.candidates;
  const RunSettings& settings = summary.settings;
  // Turns the laws' member lists round, so that each candidate below can name its law without a
  // search. Numbers start at 1 and a candidate in no law keeps 0: with members 0 and 2 in the
  // first law and 3 in the second, law_of holds 1, 0, 1, 2. The members must be valid positions in
  // the candidates.
  std::vector<std::size_t> law_of(candidates.size(), 0);
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    for (std::size_t member : summary.laws[n].law.members) law_of[member] = n + 1;
  }
  // kJsonStart stops inside the schema string, just after the slash, so the version and the
  // closing quote have to follow directly: the value becomes "velsa-summary/2". Each top-level
  // entry from here on ends with its own comma, except the last one, laws.
  out << kJsonStart << kJsonSchemaVersion << "\",\n";
  out << "  \"reflection_file\": " << json_string(summary.file) << ",\n";
  out << "  \"computed_from_model\": " << json_model(summary) << ",\n";
  out << "  \"measured_data\": " << json_measured(summary) << ",\n";
  out << "  \"angle\": " << shortest_text(settings.angle_deg) << ",\n";
  out << "  \"sense\": " << settings.sense << ",\n";
  out << "  \"fom_limit\": " << shortest_text(settings.fom_limit) << ",\n";
  out << "  \"chance_fom\": "
      << (summary.chance_fom ? shortest_text(*summary.chance_fom) : std::string("null")) << ",\n";
  out << "  \"overlap\": " << shortest_text(settings.overlap.value_or(kDefaultOverlapShown))
      << ",\n";
  out << "  \"rows_read\": " << tally.rows_read << ",\n";
  out << "  \"rows_scored\": " << tally.rows_scored << ",\n";
  out << "  \"test_set_filled\": " << tally.filled_slots << ",\n";
  out << "  \"test_set_scores\": [";
  // Stops at the filled slots and not at the size of test_score, so slots that hold no reflection
  // are left out. print_search tells the reader that a score that is not finite is null in the
  // JSON, so a change of formatter here has to keep to that.
  for (int i = 0; i < tally.filled_slots; ++i) {
    out << (i > 0 ? ", " : "") << json_number(summary.test_score[static_cast<std::size_t>(i)]);
  }
  out << "],\n";
  out << "  \"symmetry_operators\": " << summary.laue.operators_read << ",\n";
  out << "  \"laue_group_order\": " << summary.laue.ops.size() << ",\n";
  const Conclusion& conclusion = summary.conclusion;
  out << "  \"verdict\": " << json_string(std::string(outcome_text(conclusion.outcome))) << ",\n";
  out << "  \"verdict_reason\": " << json_string(conclusion.reason) << ",\n";
  out << "  \"strong_outliers\": " << (conclusion.strong_outliers ? "true" : "false") << ",\n";
  out << "  \"decided_by\": " << json_string(conclusion.decided_by) << ",\n";
  out << "  \"disagreements\": [";
  for (std::size_t i = 0; i < conclusion.disagreements.size(); ++i) {
    out << (i > 0 ? ", " : "") << json_string(conclusion.disagreements[i]);
  }
  out << "],\n";
  out << "  \"statistics\": " << json_statistics(summary) << ",\n";
  out << "  \"twin_model\": " << json_twin_model(summary) << ",\n";
  out << "  \"candidates\": [";
  // Angle and sense are settings of the whole run, repeated so that an entry can be read alone.
  // The number under "law" is the one worked out in law_of, with 0 for a candidate that belongs to
  // no law.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const ReportedCandidate& c = candidates[i];
    out << (i > 0 ? "," : "") << "\n    {\"axis\": " << json_axis(c.axis) << ", \"kind\": \""
        << kind_name(c.axis_kind) << "\", \"angle\": " << shortest_text(settings.angle_deg)
        << ", \"sense\": " << settings.sense << ", \"matrix\": " << json_matrix(c.twin_matrix)
        << ", \"fom\": " << json_number(c.fom)
        << ", \"fom_no_omissions\": " << json_number(c.fom_no_omissions)
        << ", \"n_omitted\": " << c.n_omitted << ", \"law\": " << law_of[i] << "}";
  }
  out << (candidates.empty() ? "],\n" : "\n  ],\n");
  out << "  \"laws\": [";
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    const DistinctLaw& law = summary.laws[n].law;
    const ReportedCandidate& best = summary.best(n);
    const LawFit& fit = summary.laws[n].fit;
    const LawJudgement& judgement = summary.laws[n].judgement;
    // Matrix, fom, axis and kind come from summary.best(n), whereas the text table shows the axis
    // of summary.named(n), so the two may differ; axes lists those of all members. "twin" needs an
    // integral ideal matrix that the fit also used, a law that is neither the crystal's nor the
    // model's symmetry, and nothing withheld; if one of these fails it is null. "fitted" names the
    // matrix behind the fit, ideal being tested before refined and refined before listed.
    out << (n > 0 ? "," : "") << "\n    {\"law\": " << n + 1
        << ", \"verdict\": " << json_string(std::string(verdict_text(judgement.verdict)))
        << ", \"reason\": " << json_string(verdict_reason(summary, n))
        << ", \"matrix\": " << json_matrix(best.twin_matrix)
        << ", \"fom\": " << json_number(best.fom) << ", \"n_omitted\": " << best.n_omitted
        << ", \"axis\": " << json_axis(best.axis) << ", \"kind\": \"" << kind_name(best.axis_kind)
        << "\", \"name\": " << json_string(law_name(summary, n))
        << ", \"axes\": " << json_axes(summary, law) << ", \"candidates\": " << law.members.size()
        << ", \"crystal_symmetry\": " << (law.crystal_symmetry ? "true" : "false") << ", \"twin\": "
        << (law.ideal && law.ideal->integral() && fit.ideal && !law.crystal_symmetry &&
                    !fit.model_symmetry && summary.conclusion.withheld.empty()
                ? json_string(integral_twin_instruction(*law.ideal))
                : "null")
        << ", \"ideal_matrix\": " << (law.ideal ? json_ideal_matrix(*law.ideal) : "null")
        << ", \"twin_index\": " << (law.ideal ? std::to_string(law.ideal->twin_index) : "null")
        << ", \"misfit\": " << (law.ideal ? misfit_text(law.ideal->misfit_deg) : "null")
        << ", \"fitted\": "
        << (fit.fitted ? (fit.ideal     ? "\"ideal\""
                          : fit.refined ? "\"refined\""
                                        : "\"listed\"")
                       : "null")
        << ", \"ideal_refused\": "
        << (law.refused_ideal ? json_string(refused_ideal_reason(summary, n)) : "null")
        << ", \"refined_matrix\": "
        << (fit.refined ? json_matrix(summary.fitted_matrix(n)) : "null");
    if (fit.fitted) {
      // The fraction and R1 given the model's other laws, where the law could be judged.
      const bool judged = judgement.fitted;
      // A law that was fitted but not judged falls back on its own fit for the fraction, its su
      // and the two R1 values. The test scores have no such fallback and become null. Radius,
      // overlap count and model symmetry come from the fit in both cases.
      out << ", \"twin_fraction\": "
          << json_number(judged ? judgement.twin_fraction : fit.twin_fraction)
          << ", \"twin_fraction_su\": "
          << json_number(judged ? judgement.twin_fraction_su : fit.twin_fraction_su)
          << ", \"overlap_radius\": " << json_number(fit.overlap_radius)
          << ", \"model_symmetry\": " << (fit.model_symmetry ? "true" : "false")
          << ", \"n_overlap\": " << fit.n_overlap
          << ", \"r1_without\": " << json_number(judged ? judgement.r1_without : fit.r1_without)
          << ", \"r1_with\": " << json_number(judged ? judgement.r1_with : fit.r1_with)
          << ", \"test_score_without\": "
          << (judged ? json_number(judgement.test_score_without) : "null")
          << ", \"test_score_with\": "
          << (judged ? json_number(judgement.test_score_with) : "null");
    } else {
      // The same nine keys as in the branch above, all null, so that a law has one set of keys
      // whether or not it was fitted. A key added to one branch has to be added to the other.
      out << ", \"twin_fraction\": null, \"twin_fraction_su\": null, \"overlap_radius\": null, "
             "\"model_symmetry\": null, \"n_overlap\": null, \"r1_without\": null, "
             "\"r1_with\": null, \"test_score_without\": null, \"test_score_with\": null";
    }
    // The same operation's model-free figures, beside the fit.
    const std::optional<std::size_t>& s = summary.laws[n].statistics_law;
    out << ", \"model_free\": ";
    // Both are needed: the law's link, and the statistics it points into. The link is a zero-based
    // position in law_stats and is written plus one, to match the "law" numbers under
    // "statistics".
    if (s && summary.statistics) {
      out << "{\"statistics_law\": " << *s + 1 << ", "
          << json_law_figures(summary.statistics->law_stats[*s]) << "}";
    } else {
      out << "null";
    }
    out << "}";
  }
  // laws is the last key of the document, so no comma follows its bracket; a key added after it
  // would need one here.
  out << (summary.laws.empty() ? "]\n" : "\n  ]\n");
  out << "}\n";
}

}  // namespace velsa
