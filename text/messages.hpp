// The message sink: every warning and every stop line leaves the program through it, each
// "velsa: ..." on one line of the standard error; only the fixed message of a reflection file
// that cannot be opened goes to the standard output, as it stands.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "text/errors.hpp"

namespace velsa {

inline constexpr std::string_view kMessagePrefix = "velsa: ";

class Messages {
 public:
  Messages(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // "velsa: warning: WHAT"; the run goes on.
  void warning(std::string_view what);
  // The line of a stop, on the stream it belongs to.
  void stop(const RunStop& stop);

 private:
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace velsa
