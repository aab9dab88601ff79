// Writing the twin as a CIF fragment.
#include "report/twin_cif.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// Below this (degrees) a law's ideal form is an exact isometry of the cell: its obliquity comes
// from the rounding of the cell's values alone.
constexpr double kExactMetricDeg = 0.01;

// A matrix element as the fragment writes it: whole numbers and simple fractions exactly (the
// float of 1/2 is exact, of 1/3 within 1e-7), anything else to four decimals.
std::string element_text(float value) {
  const double v = static_cast<double>(value);
  for (long denominator : {1L, 2L, 3L, 4L, 6L}) {
    const double numerator = v * static_cast<double>(denominator);
    if (std::fabs(numerator - std::round(numerator)) < 1e-5) {
      return fraction_as_decimal(std::lround(numerator), denominator);
    }
  }
  return decimal_text(v, 4);
}

// A CIF text field: each line as it is, none beginning with the field's ';'.
std::string text_field(const std::string& text) {
  std::string out = ";\n";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(";")) out += ' ';
    out += line;
    out += '\n';
  }
  return out + ";\n";
}

// Breaks `text` into lines of at most `width` characters at blanks.
std::string wrapped(const std::string& text, std::size_t width = 80) {
  std::string out, line;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  return out + line;
}

// How the twin was found and fitted, in words.
std::string special_details(const Summary& summary) {
  const TwinModel& model = summary.model;
  const Handover& handover = summary.handover;
  std::string text = "The twin law" + std::string(model.laws.size() == 1 ? " was" : "s were") +
                     " found by VELSA from the " + std::to_string(summary.tally.filled_slots) +
                     " reflections of largest (Fo2 - Fc2)/sigma(Fo2) of the refinement as a "
                     "single crystal: of 6337 lattice directions, each as a direct and as a "
                     "reciprocal axis, the " +
                     element_tested(summary.settings.angle_deg, summary.settings.sense) +
                     " that map them onto lattice nodes (figure of merit below " +
                     setting_text(summary.settings.fom_limit) + ").";
  for (std::size_t k = 0; k < model.laws.size(); ++k) {
    const std::size_t n = model.laws[k];
    const LawRecord& law = summary.laws[n];
    text += " Law " + std::to_string(n + 1) + ", " + law_name(summary, n) + " (" +
            twin_lattice_type(summary, n) + "): fraction " +
            with_su(model.fractions[k], model.fraction_sus[k]) + ", " +
            std::to_string(law.judgement.overlapped) + " reflections overlapped within " +
            decimal_text(law.fit.overlap_radius, 3) + " 1/Angstrom.";
  }
  text += " Fitted to the " + std::to_string(summary.tally.rows_scored) +
          " reflections with one scale and one fraction for each twin component: R1 " +
          decimal_text(model.r1_without, 4) + " as a single crystal, " +
          decimal_text(handover.fit.ok ? handover.fit.r1 : model.r1_with, 4) +
          " with the twin model (Fo2 > 2 sigma(Fo2)). " +
          (handover.instruction
               ? "Refined with the twin instruction " + twin_line(*handover.instruction) +
                     " on the reflections as merged."
               : std::string("Refined with HKLF 5 data, the twin reflections below, each "
                             "partner within the overlap radius of a node."));
  return wrapped(text);
}

}  // namespace

std::string twin_lattice_type(const Summary& summary, std::size_t n) {
  const DistinctLaw& law = summary.laws[n].law;
  if (!law.ideal) return "nmt";
  const bool exact = law.ideal->misfit_deg < kExactMetricDeg;
  if (law.ideal->integral()) return exact ? "mt_II" : "pmt";
  return exact ? "rmt" : "rpmt";
}

std::string twin_cif(const Summary& summary, const std::optional<Hklf5>& hklf5) {
  const Conclusion& conclusion = summary.conclusion;
  if (!conclusion.withheld.empty()) {
    throw RunStop("no twin CIF: " + conclusion.withheld +
                  ", so VELSA hands nothing over for deposition");
  }
  if (summary.model.laws.empty()) {
    throw RunStop("no twin CIF: the twin model has no law (verdict: " +
                  std::string(outcome_text(conclusion.outcome)) + ")");
  }
  const Handover& handover = summary.handover;
  const std::vector<double>& fractions =
      handover.fit.ok ? handover.fit.fractions : conclusion.basf;
  // The reference individual's fraction is 1 less the others'; its variance the sum of their
  // covariances.
  double variance = 0.0;
  for (std::size_t c = 0; c < fractions.size(); ++c) {
    for (std::size_t d = 0; d < fractions.size(); ++d) {
      if (handover.fit.ok && c < handover.fit.covariance.size() &&
          d < handover.fit.covariance[c].size()) {
        variance += handover.fit.covariance[c][d];
      }
    }
  }
  // A block of its own, so that the fragment reads as a CIF; its items go into the deposit's
  // block as they are.
  std::string block;
  for (char c : std::filesystem::path(summary.file).stem().string()) {
    block += std::isgraph(static_cast<unsigned char>(c)) ? c : '_';
  }
  std::string out = std::string(kTwinCifStart) + " (" + summary.file +
                    "): the items below the data_ line belong in the deposit's block\n" +
                    "data_" + (block.empty() ? std::string("twin") : block) + "\n\n";
  out += "_twin_special_details\n" + text_field(special_details(summary)) + "\n";
  out +=
      "loop_\n_twin_individual_id\n_twin_individual_mass_fraction_refined\n"
      "_twin_individual_twin_lattice_type\n";
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      out += "_twin_individual_twin_matrix_" + std::to_string(i) + std::to_string(j) + "\n";
    }
  }
  // The fractions are written to three decimals: the reference's is 1 less the others as
  // written, so that the column sums to 1 exactly (0.730, 0.072, 0.088 and 0.109 did not).
  double written = 0.0;
  for (double f : fractions) written += std::round(f * 1000.0) / 1000.0;
  out += "1 " + with_su(1.0 - written, std::sqrt(std::max(variance, 0.0))) +
         " ref 1 0 0 0 1 0 0 0 1\n";
  for (std::size_t c = 0; c < handover.components.size(); ++c) {
    const double su = handover.fit.ok && c < handover.fit.sus.size() ? handover.fit.sus[c] : 0.0;
    const int law = handover.component_law[c];
    const std::string type =
        law >= 0 ? twin_lattice_type(summary, summary.model.laws[static_cast<std::size_t>(law)])
                 : "?";
    out += std::to_string(c + 2) + " " + with_su(c < fractions.size() ? fractions[c] : 0.0, su) +
           " " + type;
    const Mat3& t = handover.components[c].matrix;
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) {
        out += ' ';
        out += element_text(t(i, j));
      }
    }
    out += "\n";
  }
  if (hklf5) {
    // The HKLF 5 file as the CIF gives it: a datum for each reflection, one row for each
    // individual whose spot it holds, the observation repeated on each.
    out +=
        "\nloop_\n_twin_refln_datum_id\n_twin_refln_individual_id\n_twin_refln_index_h\n"
        "_twin_refln_index_k\n_twin_refln_index_l\n_twin_refln_F_squared_meas\n"
        "_twin_refln_F_squared_sigma\n";
    std::istringstream lines(hklf5->text);
    std::string line;
    long datum = 1;
    while (std::getline(lines, line)) {
      // The file's fixed columns, 3I4, 2F8.2, I4: a field may fill its columns (Fo2 from
      // 10000.00 on, an index from -100 on), so each is cut out before it is read.
      if (line.size() < 32) break;
      const auto field = [&line](std::size_t at, std::size_t width) {
        return line.substr(at, width);
      };
      const int h = std::atoi(field(0, 4).c_str()), k = std::atoi(field(4, 4).c_str()),
                l = std::atoi(field(8, 4).c_str()), component = std::atoi(field(28, 4).c_str());
      const double f2 = std::strtod(field(12, 8).c_str(), nullptr),
                   sigma = std::strtod(field(20, 8).c_str(), nullptr);
      if (component == 0) break;  // the closing line of zeros
      char row[96];
      std::snprintf(row, sizeof row, "%ld %d %d %d %d %.2f %.2f\n", datum, std::abs(component), h,
                    k, l, f2, sigma);
      out += row;
      if (component > 0) ++datum;
    }
  }
  return out;
}

}  // namespace velsa
