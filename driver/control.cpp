// Reading the control file.
#include "driver/control.hpp"

#include <filesystem>

#include "text/errors.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

const Layout kNameLine = {Text()};

}  // namespace

void read_control(LineSource& lines, const std::string& file_name, RunState& state) {
  std::string_view line;
  if (!lines.next_line(line)) {
    stop_in_file(file_name, 0, "the file is empty; line 1 must name the reflection file");
  }
  read_line(line, kNameLine, {std::span<char>(state.fcf_name)});  // a text field always reads

  char answer = ' ';  // line 2: only its first character counts
  if (read_free(lines, {answer}) != kReadOk) {
    stop_in_file(file_name, 0,
                 "the file ends after line 1; line 2 must hold Y to use the default settings "
                 "or N to give them on line 3");
  }
  // Any answer but N or n ends the reading here, and the angle, sense and limit keep the values
  // the caller put in state.
  if (answer != 'N' && answer != 'n') return;

  // Kept before the next read moves the line count on, so that the message can name the line that
  // held the answer.
  const long answer_line = lines.line_number();
  const int status = read_free(lines, {state.angle_deg, state.sense, state.fom_limit});
  if (status == kReadEndOfData) {
    stop_in_file(file_name, 0,
                 "the file ends after the answer N on line " + std::to_string(answer_line) +
                     "; the next line must hold an angle in degrees, a sense (1 rotation, "
                     "-1 roto-inversion) and a figure-of-merit limit");
  }
  if (status != kReadOk) {
    stop_in_file(file_name, lines.line_number(),
                 "expected an angle in degrees, a sense written as a whole number "
                 "(1 rotation, -1 roto-inversion) and a figure-of-merit limit");
  }
  // Only 0 is refused: write_header goes by the sign, and 0 has none.
  if (state.sense == 0) {
    stop_in_file(file_name, lines.line_number(),
                 "the sense is 0; write 1 for a rotation or -1 for a roto-inversion");
  }
  // The settings the command line would refuse: no rotation at all, or no limit.
  if (!(state.angle_deg > 0.0f && state.angle_deg < 360.0f)) {
    stop_in_file(file_name, lines.line_number(),
                 "the rotation angle " + shortest_text(state.angle_deg) +
                     " is not above 0 and below 360 degrees");
  }
  if (!(state.fom_limit > 0.0f)) {
    stop_in_file(file_name, lines.line_number(),
                 "the figure-of-merit limit " + shortest_text(state.fom_limit) +
                     " is not above 0: no candidate could be reported");
  }
}

void read_control_file(const std::string& path, RunState& state) {
  FileLines file;
  if (!file.open(path)) {
    throw RunStop("cannot open the control file " + path +
                  " in the working directory; to search a reflection file without one, run "
                  "velsa FILE (velsa --help lists the options)");
  }
  read_control(file, path, state);
  if (file.failed()) throw RunStop(path + ": the file cannot be read");
}

// Failure here is a warning and the run goes on. With an error code remove does not throw; it
// returns false both on an error and when the file is already gone, so either case gives the
// warning.
void delete_control_file(const std::string& path, Messages& messages) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec)) {
    messages.warning("the control file " + path + " could not be deleted");
  }
}

}  // namespace velsa
