// The command-line run for a caller in the same process (the Python module): `velsa OPTIONS
// FILE --json`, on a file or on bytes held in memory, with the JSON handed back as text instead
// of written, and no file written at all (the listing stays in memory).
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// What the command line `velsa OPTIONS FILE --json J --plot P --hklf5 H` writes and prints, kept
// in memory, for the page: one run gives the answer and every download.
struct RunOutputs {
  bool opened = false;    // the input was opened (the fields below it are known)
  bool measured = false;  // measured data without a model: no search, no listing, no hand-over
  std::vector<std::string> blocks;  // the data blocks of a CIF of several, in the file's order
  std::string summary;    // the standard output: the summary, then the HKLF 5 file's note
  std::string json;
  std::string plot;
  std::optional<std::string> listing;  // none for measured data
  std::optional<std::string> hklf5;    // the HKLF 5 file, when one was written
  std::string hklf5_stop;              // why the file of the law --law chose was not written
  // What --cif and --ins would write (the CIF's twin reflections from the same HKLF 5 file as
  // `hklf5`'s, where that is the model's), or why the run would refuse them; neither for
  // measured data.
  std::optional<std::string> twin_cif, instructions;
  std::string twin_cif_stop, instructions_stop;
};

// Runs `velsa OPTIONS FILE` (the file the last of `options`, as on the command line) with the
// picture drawn, and fills `outputs` as it goes. The HKLF 5 file, named `hklf5_path` in the
// summary and the picture, is written when the run hands a twin model over, or for the law
// `--law N` chooses; without either the run is the command line's without `--hklf5`, and a
// --law that cannot be written says why in `hklf5_stop` (the rest is still written). The options
// that name the outputs (--listing, --json, --hklf5, --plot, --force, --help, --version) are
// refused; a fault stops with the command line's RunStop. `outputs.blocks` is filled before
// the input is read, so that a stop that asks for --block finds it.
void run_with_outputs(const std::vector<std::string>& options, const std::string& hklf5_path,
                      Messages& messages, RunOutputs& outputs);

// The names of the data blocks of a CIF's text (after "data_"), in their order; those inside
// a text field (an embedded .fcf or .res) are not the file's own and are left out.
std::vector<std::string> cif_block_names(std::string_view content);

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
