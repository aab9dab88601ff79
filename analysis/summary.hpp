// The command-line summary on the standard output, and its JSON twin: the reflection file,
// the test set, and the distinct laws among the reported candidates.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/laws.hpp"
#include "analysis/options.hpp"
#include "analysis/symmetry.hpp"
#include "driver/run.hpp"

namespace velsa {

// How well one law explains the data (left empty for the crystal's own symmetry).
struct LawFit {
  bool fitted = false;
  double twin_fraction = 0.0;  // alpha = b / (a + b)
  long n_overlap = 0;
  double r1_without = 0.0;
  double r1_with = 0.0;
  double scale = 0.0;          // a, the first domain's scale
};

struct Summary {
  std::string fcf_path;
  Options options;
  SearchRecord record;
  std::array<float, kTestSize> test_score{};
  LaueGroup laue;
  std::vector<DistinctLaw> laws;  // in the order shown, numbered from 1
  std::vector<LawFit> fits;       // one per law
};

// Orders the laws for showing them: twin-law candidates first, by R1 with the law when the
// fits are there and otherwise by figure of merit; the crystal's own symmetry after them.
void order_laws(Summary& summary);

void print_summary(std::ostream& out, const Summary& summary);

void write_json(std::ostream& out, const Summary& summary);

}  // namespace velsa
