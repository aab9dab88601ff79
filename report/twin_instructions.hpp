// The refinement's own instructions made ready for the next refinement with the twin: its
// TWIN and BASF lines where the refinement expects them (before FVAR), or BASF and HKLF 5 for a
// hand-over of HKLF 5 data; its earlier TWIN and BASF taken out, everything else as it was.
#pragma once

#include <string>

#include "analysis/summary.hpp"

namespace velsa {

// The instructions of the summary's model with its hand-over; `hklf5_path` where the HKLF 5
// file was written (empty: it was not asked for), for the note the instructions carry. Stops the
// run when there are no instructions (a model of atom sites) or nothing is handed over.
std::string twin_instructions(const Summary& summary, const std::string& hklf5_path);

}  // namespace velsa
