// The few file operations the standard library lacks, for POSIX systems and for Windows.
#pragma once

#include <string>

namespace velsa {

// True when the existing file or directory at `path` may be written by this user.
bool may_write(const std::string& path);

// Creates a new, empty file whose name is `prefix` followed by a unique ending, with the mode
// any new file of this user gets; returns its name, or an empty string when it cannot.
std::string create_unique_file(const std::string& prefix);

// Writes the standard output and the standard error as they are: LF line ends on Windows too.
void write_standard_streams_as_bytes();

}  // namespace velsa
