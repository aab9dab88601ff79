// The run driver VELSA: control file, listing header, axis store, reflection file, notes,
// cell metrics and the candidate loop, in that order.
#pragma once

#include <string>
#include <vector>

#include "driver/run_state.hpp"
#include "reflections/readfcf.hpp"
#include "scoring/evaluate.hpp"
#include "text/messages.hpp"

namespace velsa {

// What a search saw beyond its listing, for the command-line summary.
struct SearchRecord {
  bool keep_merits = false;  // asked for: every candidate's figure of merit in `merits`
  FcfTally tally;
  CandidateLog candidates;
  std::vector<ReflectionRow> rows;  // every scored row, in file order
  std::vector<AxisMerit> merits;    // every candidate tried, in the order tried
  std::string header;               // the reflection file's lines before its first row
};

// The whole run of the control file velsa.ins in the working directory. Stops early by
// throwing RunStop.
void VELSA(RunState& state, Messages& messages);

// Everything after the control file: the settings and the reflection file's name are in
// `state`; the listing goes to `listing_path`. The rows come from `source` when it is given,
// otherwise from the file that the name in `state` names. `record`, when given, receives the
// reading's tally, every reported candidate and, when the rows come from `source`, the
// header and the scored rows.
void run_search(RunState& state, const std::string& listing_path, Messages& messages,
                SearchRecord* record = nullptr, const ReflectionSource* source = nullptr);

}  // namespace velsa
