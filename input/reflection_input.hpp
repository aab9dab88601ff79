// The reflection file named on the command line, opened once and read once from its first line
// to its last, whatever it is: a regular file, a named pipe or the standard input ("-" or
// /dev/stdin). What it holds decides how it is read: a plain reflection list, the same
// compressed with gzip, or a CIF that carries the list in a text field; or a model without a
// list (a refinement's .res or .ins with its .hkl, a CIF with the model and the data), whose
// Fc2 are computed; or measured data without a model (instructions without atoms with their
// .hkl, a CIF with data but no model, an MTZ file), for the model-free statistics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/computed_list.hpp"
#include "input/measured_data.hpp"
#include "reflections/readfcf.hpp"

namespace velsa {

// A file the run reads, and what it is to the user ("the reflection file", "the model's
// measured data").
struct InputFile {
  std::string path;
  std::string what;
};


// The name that means the standard input.
inline constexpr const char* kStandardInput = "-";

// A CIF is read whole, to find the list in it; beyond this size it is refused.
inline constexpr std::size_t kLargestCif = std::size_t{256} << 20;

struct ReflectionInput {
  std::string path;         // the file as found ("-": the standard input)
  std::string name;         // as the summary and messages name it
  std::string embedded_in;  // "data block I, _iucr_refine_fcf_details" or empty
  bool gzip = false;
  ReflectionSource source;            // the list's lines; they can be opened once
  std::optional<ModelReport> model;   // when the list was computed from a model
  std::vector<std::string> warnings;  // what reading the model and its data left out
  // Data without a model: no list to search, the statistics alone.
  std::optional<MeasuredData> measured;
};

// How a model's Fc2 are asked for.
struct ModelChoices {
  std::string hkl;               // the measured data; empty: beside the instructions, or in the CIF
  bool calculate = false;        // from the model even when the file carries a reflection list
  std::string block;             // the data block of a CIF of several; empty: the one that serves
  Messages* messages = nullptr;  // where computing from the model shows its progress
  std::string column;            // an MTZ file's intensity column; empty: the usual one
};

// The path as given when such a file exists (or "-"); otherwise, when it has no extension,
// with .fcf appended. A file that is missing, a directory, a device, a socket or a terminal
// stops the run with one line naming the path and the reason.
std::string resolve_reflection_path(const std::string& given);

// The files a run reads for `path` (as resolve_reflection_path gives it) with `choices`: the
// file itself, the data beside a refinement's instructions, the data of --hkl.
std::vector<InputFile> input_files(const std::string& path, const ModelChoices& choices);

// Opens the file at `path` (as resolve_reflection_path gives it) and looks into it. A file that
// cannot be read, or that holds neither calculated structure factors nor measured data, stops
// the run with one line naming the path and the reason. With `in_memory`, those bytes are read
// in place of the file, under the name `path` (a model's data beside it are still looked for
// on disk).
ReflectionInput open_reflection_input(const std::string& path, const ModelChoices& choices = {},
                                      const std::string* in_memory = nullptr);

}  // namespace velsa
