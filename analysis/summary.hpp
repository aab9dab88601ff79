// The command-line summary on the standard output, and its JSON twin: the reflection file,
// the test set, and the distinct laws among the reported candidates.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/laws.hpp"
#include "analysis/symmetry.hpp"
#include "analysis/twin_fit.hpp"
#include "analysis/twin_model.hpp"
#include "analysis/verdict.hpp"
#include "driver/run.hpp"

namespace velsa {

// How the JSON begins, whatever the version of its schema: its first line and the start of
// the second, "velsa-summary/2".
inline constexpr std::string_view kJsonStart = "{\n  \"schema\": \"velsa-summary/";
inline constexpr std::string_view kJsonSchemaVersion = "2";

// The settings of the search and of the fit, as the summary states them.
struct SummarySettings {
  float angle_deg = 180.0f;
  int sense = 1;  // -1: roto-inversions
  float fom_limit = 5.0f;
  float overlap = 0.01f;              // reciprocal Angstrom, as --overlap gives it
  std::string listing;                // where the listing went
  std::vector<double> overlap_radii;  // the radii each law's fit chose from
};

struct Summary {
  std::string fcf_path;
  std::string embedded_in;  // where in a CIF the list stood ("data block I, _item"), or empty
  SummarySettings settings;
  SearchRecord record;
  TestScores test_score{};
  LaueGroup laue;
  std::vector<DistinctLaw> laws;         // in the order shown, numbered from 1
  std::vector<LawFit> fits;              // one per law: alone, at its best radius and matrix
  std::vector<LawJudgement> judgements;  // one per law: given the model's other laws
  TwinModel model;                       // its laws by their index in `laws`
  Conclusion conclusion;
};

// Orders the laws for showing them: by verdict (the model's laws first, in the order they
// joined it; the crystal's own symmetry last), then by R1 with the law, then by figure of
// merit; then draws the conclusion.
void order_laws(Summary& summary);

void print_summary(std::ostream& out, const Summary& summary);

// The matrix of law `n` that its fit kept: the ideal one or the listed one.
Mat3 fitted_matrix(const Summary& summary, std::size_t n);

void write_json(std::ostream& out, const Summary& summary);

}  // namespace velsa
