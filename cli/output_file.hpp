// Writing a whole output file or nothing: the text goes to a temporary file beside the target,
// which replaces the target only once it is complete.
#pragma once

#include <string>

namespace velsa {

// Stops the run (status 1) when the file cannot be written; no partial file is left.
void write_whole_file(const std::string& path, const std::string& text);

}  // namespace velsa
