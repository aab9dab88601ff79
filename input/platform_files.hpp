// The few file operations the standard library lacks, for POSIX systems and for Windows.
#pragma once

#include <string>

namespace velsa {

// True when the existing file or directory at `path` may be written by this user.
bool may_write(const std::string& path);

// Creates a new, empty file whose name is `prefix` followed by this process's number, a hyphen
// and a unique ending, with the mode any new file of this user gets; returns its name, or an
// empty string when it cannot.
std::string create_unique_file(const std::string& prefix);

// True unless the process numbered `process` has certainly ended (true where that cannot be
// told).
bool process_may_run(long process);

// Reads the standard input and writes the standard output and the standard error as they
// are: LF line ends on Windows too.
void write_standard_streams_as_bytes();

// True when the standard input is a terminal rather than a file or a pipe.
bool standard_input_is_terminal();

// True when the standard error is a terminal (where progress may be shown).
bool standard_error_is_terminal();

}  // namespace velsa
