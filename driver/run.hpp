// The run driver VELSA: control file, listing header, axis store, reflection file, notes,
// cell metrics and the candidate loop, in that order.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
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

// Where the listing goes: written through stream() as the run goes, and put in place by
// commit() when the run ends, also when it stops on an error (the listing then ends where the
// run stopped, which is the listing's own record of it). commit() stops the run when the
// listing cannot be written whole.
class ListingOutput {
 public:
  virtual ~ListingOutput() = default;
  virtual std::ostream& stream() = 0;
  virtual void commit() = 0;
};

// Makes the listing's output for a path; stops the run when it cannot.
using ListingOpener = std::function<std::unique_ptr<ListingOutput>(const std::string& path)>;

// The whole run of the control file velsa.ins in the working directory: once the control file
// has been read and the listing can be made, the control file and the old listing go. Stops
// early by throwing RunStop.
void VELSA(RunState& state, Messages& messages, const ListingOpener& open_listing);

// Everything after the control file: the settings and the reflection file's name are in
// `state`; the listing goes to `listing`. The rows come from `source` when it is given,
// otherwise from the file that the name in `state` names. `record`, when given, receives the
// reading's tally, every reported candidate and, when the rows come from `source`, the
// header and the scored rows.
void run_search(RunState& state, ListingOutput& listing, Messages& messages,
                SearchRecord* record = nullptr, const ReflectionSource* source = nullptr);

}  // namespace velsa
