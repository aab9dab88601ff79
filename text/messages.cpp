// The message sink.
#include "text/messages.hpp"

#include <algorithm>

namespace velsa {

std::string in_file(const std::string& file, long line, const std::string& what) {
  std::string message = file;
  if (line > 0) message += ", line " + std::to_string(line);
  message += ": ";
  // A NUL byte of the file would end the message where it stands: it is written as \0.
  for (const char c : what) {
    if (c == '\0') {
      message += "\\0";
    } else {
      message += c;
    }
  }
  return message;
}

void refuse_utf16(std::string_view text, const std::string& file) {
  const bool mark = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
  // Without the mark: ASCII text in UTF-16 has a NUL beside every letter.
  const std::string_view head = text.substr(0, 64);
  const std::size_t nuls = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\0'));
  if (mark || (head.size() >= 4 && 4 * nuls >= head.size())) {
    stop_in_file(file, 0, "UTF-16: save it as plain text (ASCII or UTF-8)");
  }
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
