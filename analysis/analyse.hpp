// The analysis behind one entry point: from the search's result to the summary's laws, their
// fits and verdicts, the twin model and the conclusion.
#pragma once

#include <string>

#include "analysis/summary.hpp"
#include "driver/run_state.hpp"
#include "input/computed_list.hpp"
#include "text/messages.hpp"

namespace velsa {

// What the search hands over.
struct SearchResult {
  std::string file;                  // the reflection file as named
  std::string embedded_in;           // where in a CIF the list stood, or empty
  RunState state;                    // the cell, its metric and the test set
  SearchRecord record;               // the tally, the candidates, the scored rows, the header
  std::optional<ModelReport> model;  // when the list was computed from a model
};

// Groups the candidates into distinct laws, gives them their ideal forms, fits each alone,
// builds the twin model, judges each law beside it, orders the laws and concludes. Operators
// that cannot be read leave the crystal as P1, with a warning to `messages`.
Summary analyse(SearchResult result, const RunSettings& settings, Messages& messages);

}  // namespace velsa
