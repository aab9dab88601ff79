// The command-line run for a caller in the same process (the Python module): `velsa OPTIONS
// FILE --json`, on a file or on bytes held in memory, with the JSON handed back as text instead
// of written, and no file written at all (the listing stays in memory).
#pragma once

#include <string>
#include <vector>

#include "text/messages.hpp"

namespace velsa {

// Runs the command line `velsa OPTIONS FILE` and returns the JSON that its `--json` writes.
// `options` are the command line's own, read and checked by its option table, so a bad value
// stops with the command line's message and status 2; the options that write or print
// (--listing, --json, --hklf5, --plot, --force, --law, --help, --version) are refused. With
// `in_memory`, its bytes are read in place of the file, named `file`. Warnings go to
// `messages`; a fault stops with the RunStop the command line reports. The run keeps all its
// state to itself: runs on different threads go on at once.
std::string run_in_memory(const std::vector<std::string>& options, const std::string& file,
                          const std::string* in_memory, Messages& messages);

}  // namespace velsa
