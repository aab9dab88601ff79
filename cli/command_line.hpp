// velsa [options] FILE: the search on a reflection file without a control file, then a
// summary of the distinct laws it found, and on request their JSON and an HKLF 5 file.
#pragma once

#include "cli/options.hpp"
#include "driver/run.hpp"
#include "text/messages.hpp"

namespace velsa {

// The search's state for these settings, before anything is read.
RunState search_state(const Options& options);

// Runs the command line; stops early by throwing RunStop (status 2 for a bad command line).
void run_command_line(int argc, const char* const* argv, Messages& messages);

}  // namespace velsa
