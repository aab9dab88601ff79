// The message sink.
#include "text/messages.hpp"

namespace velsa {

std::string in_file(const std::string& file, long line, const std::string& what) {
  std::string message = file;
  if (line > 0) message += ", line " + std::to_string(line);
  return message + ": " + what;
}

void Messages::warning(std::string_view what) {
  out_.flush();  // what the run printed so far comes first on a shared terminal
  err_ << kMessagePrefix << "warning: " << what << '\n';
}

void Messages::stop(const RunStop& stop) {
  out_.flush();
  if (stop.console() == RunStop::Console::Output) {
    out_ << stop.what() << '\n';
    out_.flush();
  } else {
    err_ << kMessagePrefix << stop.what() << '\n';
  }
}

}  // namespace velsa
