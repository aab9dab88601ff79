// The control file velsa.ins: line 1 the reflection file's name, line 2 an answer, and after
// an answer beginning with N or n, line 3: angle, sense and figure-of-merit limit.
#pragma once

#include <string>

#include "driver/run_state.hpp"
#include "text/lines.hpp"
#include "text/messages.hpp"

namespace velsa {

inline constexpr const char* kControlFile = "velsa.ins";

// Reads the control file's lines into `fcf_name` and, when line 2 asks for them, `angle_deg`,
// `sense` and `fom_limit`. A failed read stops the run (RunStop naming the file and line).
void read_control(LineSource& lines, const std::string& file_name, RunState& state);

// Opens and reads the control file. A file that cannot be read, or settings that cannot run
// (a sense of 0, an angle not above 0 and below 360 degrees, a limit not above 0), stop the
// run with a message naming the file and the line; the file stays.
void read_control_file(const std::string& path, RunState& state);

// Deletes the control file once it has been read and the run can start.
void delete_control_file(const std::string& path, Messages& messages);

}  // namespace velsa
