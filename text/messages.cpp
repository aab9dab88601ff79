// The message sink.
#include "text/messages.hpp"

namespace velsa {

std::string in_file(const std::string& file, long line, const std::string& what) {
  std::string message = file;
  if (line > 0) message += ", line " + std::to_string(line);
  return message + ": " + what;
}

void Messages::warning(std::string_view what) {
  end_progress();
  out_.flush();  // what the run printed so far comes first on a shared terminal
  err_ << kMessagePrefix << "warning: " << what << '\n';
}

void Messages::stop(const RunStop& stop) {
  end_progress();
  out_.flush();
  if (stop.console() == RunStop::Console::Output) {
    out_ << stop.what() << '\n';
    out_.flush();
  } else {
    err_ << kMessagePrefix << stop.what() << '\n';
  }
}

}  // namespace velsa

namespace velsa {

void Messages::progress(std::string_view what) {
  if (!err_is_terminal_) return;
  const std::size_t width = kMessagePrefix.size() + what.size();
  // The line is rewritten from its start; blanks cover what a longer one left.
  err_ << '\r' << kMessagePrefix << what;
  if (width < progress_width_) err_ << std::string(progress_width_ - width, ' ');
  err_.flush();
  progress_width_ = width;
}

void Messages::end_progress() {
  if (progress_width_ == 0) return;
  err_ << '\r' << std::string(progress_width_, ' ') << '\r';
  err_.flush();
  progress_width_ = 0;
}

}  // namespace velsa
