// The reflection file named on the command line, opened by what it holds rather than by its
// name: a plain reflection list, the same compressed with gzip, or a CIF that carries the list
// in a text field.
#pragma once

#include <string>

#include "reflections/readfcf.hpp"

namespace velsa {

struct ReflectionInput {
  std::string path;         // the file as found
  std::string embedded_in;  // "data block I, _iucr_refine_fcf_details" or empty
  bool gzip = false;
  ReflectionSource source;  // the list's lines, as often as they are wanted
};

// The path as given when such a file exists; otherwise, when it has no extension, with .fcf
// appended. A file that is missing or a directory stops the run with one line naming the path
// and the reason.
std::string resolve_reflection_path(const std::string& given);

// Opens the file at `path` (as resolve_reflection_path gives it) by what it holds. A file that
// cannot be read, or that holds no calculated structure factors, stops the run with one line
// naming the path and the reason.
ReflectionInput open_reflection_input(const std::string& path);

}  // namespace velsa
