// The command-line run for a caller in the same process (the Python module): `velsa OPTIONS
// FILE --json`, on a file or on bytes held in memory, with the JSON handed back as text instead
// of written, and no file written at all (the listing stays in memory).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/messages.hpp"

namespace velsa {

// Runs the command line `velsa OPTIONS FILE` and returns the JSON that its `--json` writes.
// `options` are the command line's own, read and checked by its option table, so a bad value
// stops with the command line's message and status 2; the options that write or print
// (--listing, --json, --hklf5, --plot, --cif, --ins, --force, --law, --help, --version) are
// refused. With `in_memory`, its bytes are read in place of the file, named `file`. Warnings go
// to `messages`; a fault stops with the RunStop the command line reports. The run keeps all its
// state to itself: runs on different threads go on at once.
std::string run_in_memory(const std::vector<std::string>& options, const std::string& file,
                          const std::string* in_memory, Messages& messages);

// A hand-over file as text, or why there is none.
struct HandOverText {
  std::optional<std::string> text;  // what the command line writes to the file
  std::string reason;               // without a text: the writer's refusal, in its words
};

// The summary's JSON with the texts that the command line's --cif, --ins and --hklf5 write.
struct InMemoryHandOver {
  std::string json;
  HandOverText cif;    // the twin as CIF items (report/twin_cif.hpp)
  HandOverText ins;    // the model's instructions with the twin (report/twin_instructions.hpp)
  HandOverText hklf5;  // the twin model's HKLF 5 file (report/hklf5.hpp)
};

// run_in_memory, with the hand-over texts computed by the command line's own writers, as
// `--cif --ins --hklf5` with the twin model's laws would write them. Where the command line
// stops for one of them (no twin model, a model that does not describe its data, no
// instructions, data without a model), that text is absent and its reason says why; the run
// itself stops only as run_in_memory does. `hklf5_path`, when not empty, is where the caller
// puts the HKLF 5 file, for the note the instructions carry.
InMemoryHandOver hand_over_in_memory(const std::vector<std::string>& options,
                                     const std::string& file, const std::string* in_memory,
                                     const std::string& hklf5_path, Messages& messages);

}  // namespace velsa
