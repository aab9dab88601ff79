// Line sources over memory and over files.
#include "text/lines.hpp"

#include <cstring>
#include <filesystem>

namespace velsa {
namespace {

constexpr std::size_t kBlockSize = 1 << 16;

std::string_view without_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool TextLines::next_line(std::string_view& line) {
  if (position_ >= text_.size()) return false;
  const std::string_view text(text_);
  const std::size_t newline = text.find('\n', position_);
  const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
  line = without_carriage_return(text.substr(position_, stop - position_));
  position_ = newline == std::string_view::npos ? text.size() : newline + 1;
  ++line_number_;
  return true;
}

bool FileLines::open(const std::string& path) {
  close();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  restart();
  return true;
}

void FileLines::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

long FileLines::read_block(char* into, std::size_t size) {
  const std::size_t got = std::fread(into, 1, size, file_);
  if (got == 0 && std::ferror(file_) != 0) return -1;
  return static_cast<long>(got);
}

void BlockLines::restart() {
  buffer_.resize(kBlockSize);
  begin_ = end_ = 0;
  at_eof_ = failed_ = false;
  line_number_ = 0;
}

bool BlockLines::refill() {
  if (at_eof_ || !has_stream()) return false;
  // Keep the unread tail, make room behind it, read one more block.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() - end_ < kBlockSize / 2) buffer_.resize(buffer_.size() * 2);
  const long got = read_block(buffer_.data() + end_, buffer_.size() - end_);
  if (got <= 0) {
    at_eof_ = true;
    failed_ = got < 0;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

bool BlockLines::next_line(std::string_view& line) {
  if (!has_stream()) return false;
  std::size_t scanned = begin_;
  for (;;) {
    const void* hit = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    if (hit != nullptr) {
      const std::size_t newline = static_cast<const char*>(hit) - buffer_.data();
      line = without_carriage_return(std::string_view(buffer_.data() + begin_, newline - begin_));
      begin_ = newline + 1;
      ++line_number_;
      return true;
    }
    scanned = end_ - begin_;  // offset after refill moves the tail to the front
    if (!refill()) break;
  }
  if (begin_ == end_ || failed_) return false;
  // A last line without a line end.
  line = without_carriage_return(std::string_view(buffer_.data() + begin_, end_ - begin_));
  begin_ = end_;
  ++line_number_;
  return true;
}

}  // namespace velsa
