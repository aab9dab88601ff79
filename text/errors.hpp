// The one way a run stops early: an exception that carries the message and the exit status
// up to main, which hands it to the message sink. Nothing deep inside a reader ends the
// process itself.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velsa {

inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

class RunStop : public std::runtime_error {
 public:
  enum class Console { Error, Output };

  // `message` without the program's prefix; the sink adds it.
  explicit RunStop(const std::string& message, int status = kExitError,
                   Console console = Console::Error)
      : std::runtime_error(message), status_(status), console_(console) {}

  int status() const { return status_; }
  // The standard output carries only the fixed message for a reflection file that cannot be
  // opened, exactly as it stands; every other stop goes to the standard error.
  Console console() const { return console_; }

 private:
  int status_;
  Console console_;
};

// "FILE, line N: WHAT", the line number left out when it is 0.
std::string in_file(const std::string& file, long line, const std::string& what);

// Stops the run when `text` is UTF-16 (a byte-order mark FF FE or FE FF, or ASCII with NUL
// bytes between its letters): VELSA reads ASCII and UTF-8.
void refuse_utf16(std::string_view text, const std::string& file);

// Stops the run on a fault in an input file, with the message in_file() forms.
[[noreturn]] inline void stop_in_file(const std::string& file, long line, const std::string& what) {
  throw RunStop(in_file(file, line, what));
}

}  // namespace velsa
