// The message sink: every warning and every stop line leaves the program through it, each
// "velsa: ..." on one line of the standard error; only the fixed message of a reflection file
// that cannot be opened goes to the standard output, as it stands. When the standard error is
// a terminal, a slow step shows its progress there on one line that it rewrites in place
// ("velsa: computing Fc2: 40 %") and clears when done; into a file or a pipe it writes nothing.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "text/errors.hpp"

namespace velsa {

inline constexpr std::string_view kMessagePrefix = "velsa: ";

class Messages {
 public:
  // `err_is_terminal`: the standard error is a terminal, where progress may be shown.
  Messages(std::ostream& out, std::ostream& err, bool err_is_terminal = false)
      : out_(out), err_(err), err_is_terminal_(err_is_terminal) {}

  // "velsa: warning: WHAT"; the run goes on.
  void warning(std::string_view what);
  // The line of a stop, on the stream it belongs to.
  void stop(const RunStop& stop);

  // Whether progress lines are shown (only on a terminal).
  bool shows_progress() const { return err_is_terminal_; }
  // "velsa: WHAT" on the progress line, replacing what it held; nothing unless shown.
  void progress(std::string_view what);
  // Clears the progress line, if one is shown.
  void end_progress();

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool err_is_terminal_ = false;
  std::size_t progress_width_ = 0;  // characters on the progress line now; 0: none
};

}  // namespace velsa
