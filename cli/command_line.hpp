// velsa [options] FILE: the search on a reflection file without a control file, then a
// summary of the distinct laws it found, and on request their JSON and an HKLF 5 file.
#pragma once

#include "text/messages.hpp"

namespace velsa {

// Runs the command line; stops early by throwing RunStop (status 2 for a bad command line).
void run_command_line(int argc, const char* const* argv, Messages& messages);

}  // namespace velsa
