// Line sources over memory and over files.
#include "text/lines.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "text/errors.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>  // for pread
#define VELSA_HAS_PREAD 1
#endif

namespace velsa {
namespace {

// Buffers start at this size, 65536 bytes, and refill() keeps at least half of it free for each
// read.
constexpr std::size_t kBlockSize = 1 << 16;

// Takes off one carriage return at most, so "a\r" gives "a" and "a\r\r" keeps its first one.
std::string_view without_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

#ifdef VELSA_HAS_PREAD
// The lines of bytes [begin, end) of an open file, read with pread: it leaves the file's own
// position alone, so the file's other reader goes on undisturbed.
class FileRangeLines final : public BlockLines {
 public:
  // The descriptor is borrowed and not closed here, so the file it came from must stay open while
  // this reader is in use. Line numbers count from the start of the range, not of the file.
  FileRangeLines(int descriptor, std::uint64_t begin, std::uint64_t end)
      : descriptor_(descriptor), offset_(begin), end_(end) {
    restart();
  }
  std::uint64_t bytes_left() const override { return end_ - offset_ + buffered(); }

 protected:
  // Follows the contract refill() relies on: the number of bytes read, 0 at the end of the range,
  // -1 on a read error.
  long read_block(char* into, std::size_t size) override {
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - offset_));
    if (size == 0) return 0;
    const ssize_t got = pread(descriptor_, into, size, static_cast<off_t>(offset_));
    if (got < 0) return -1;
    offset_ += static_cast<std::uint64_t>(got);
    return static_cast<long>(got);
  }
  bool has_stream() const override { return true; }

 private:
  int descriptor_;
  std::uint64_t offset_;
  std::uint64_t end_;
};
#endif

}  // namespace

// Text that ends in a line end gives no empty line after it: "a\r\nb\n" yields "a" (position 3),
// "b" (position 5), then false.
bool next_line_of(std::string_view text, std::size_t& position, std::string_view& line) {
  if (position >= text.size()) return false;
  const void* hit = std::memchr(text.data() + position, '\n', text.size() - position);
  const std::size_t stop =
      hit == nullptr ? text.size()
                     : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  line = without_carriage_return(text.substr(position, stop - position));
  position = hit == nullptr ? text.size() : stop + 1;
  return true;
}

// Here a lone CR ends a line too: "a\rb\r\nc" yields "a", "b" and "c". After a last line without
// an end, position is one past the size, which the first test accepts.
bool next_line_any_end(std::string_view text, std::size_t& position, std::string_view& line) {
  if (position >= text.size()) return false;
  const std::size_t stop = std::min(text.find_first_of("\r\n", position), text.size());
  line = text.substr(position, stop - position);
  position = stop + 1;
  if (stop < text.size() && text[stop] == '\r' && position < text.size() &&
      text[position] == '\n') {
    ++position;  // CR LF
  }
  return true;
}

bool ViewLines::next_line(std::string_view& line) {
  if (!next_line_of(text_, position_, line)) return false;
  ++line_number_;
  return true;
}

// Both halves view the same bytes, which must outlive them. With "aa\nbb\ncc\n" unread, the search
// starts at 4 and finds the newline at 5: this reader keeps "aa\nbb\n" and the new one gets
// "cc\n". Null leaves this reader unchanged.
std::unique_ptr<LineSource> ViewLines::split_off_second_half(std::size_t at_least) {
  const std::size_t unread = text_.size() - position_;
  if (unread < at_least || unread == 0) return nullptr;
  const std::size_t newline = text_.find('\n', position_ + unread / 2);
  if (newline == std::string_view::npos || newline + 1 >= text_.size()) return nullptr;
  auto second = std::make_unique<ViewLines>(text_.substr(newline + 1));
  text_ = text_.substr(0, newline + 1);
  return second;
}

bool TextLines::next_line(std::string_view& line) {
  if (!next_line_of(text_, position_, line)) return false;
  ++line_number_;
  return true;
}

bool ReplayedLines::next_line(std::string_view& line) {
  if (next_line_of(read_, position_, line)) {
    ++line_number_;
    return true;
  }
  if (!rest_->next_line(line)) return false;
  // The number is taken from rest_ rather than counted on from the replayed lines.
  line_number_ = rest_->line_number();
  return true;
}

std::unique_ptr<LineSource> ReplayedLines::split_off_second_half(std::size_t at_least) {
  // Lines still to be replayed rule out a split; once they are used up, rest_ alone decides.
  if (position_ < read_.size()) return nullptr;
  return rest_->split_off_second_half(at_least);
}

bool FileLines::open(const std::string& path) {
  close();
  std::error_code ec;
  // On some systems fopen succeeds on a directory and only the reads fail, so it is turned away
  // first.
  if (std::filesystem::is_directory(path, ec)) return false;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  restart();
  set_label(path);
  offset_ = 0;
  // A regular file is read to its size when opened; anything else to its end.
  const auto size = std::filesystem::file_size(path, ec);
  end_offset_ = !ec && std::filesystem::is_regular_file(path, ec) ? size : UINT64_MAX;
  return true;
}

// The stream must already stand just behind `head`, since read_block() goes on from its current
// position; `size` counts from the start of the file, head included. restart() has to come before
// preload(), because it empties the buffer.
void FileLines::adopt(std::FILE* file, std::string label, std::string_view head, std::uint64_t size,
                      bool owned) {
  close();
  file_ = file;
  owned_ = owned;
  restart();
  set_label(std::move(label));
  preload(head);
  offset_ = head.size();
  end_offset_ = size;
}

void FileLines::close() {
  if (file_ != nullptr && owned_) std::fclose(file_);
  file_ = nullptr;
  // Back to the default, so that a file opened after an unowned one is closed again.
  owned_ = true;
}

// Divides only what has not yet been read from the file; buffered bytes stay with this reader.
// With bytes 0 to 1000 unread and the first newline from 500 on at 520, this reader ends at 521
// and the second starts there. The second uses this file's descriptor, so this one must not be
// closed before it is done.
std::unique_ptr<LineSource> FileLines::split_off_second_half(std::size_t at_least) {
#ifdef VELSA_HAS_PREAD
  if (file_ == nullptr || end_offset_ == UINT64_MAX || end_offset_ - offset_ < at_least) {
    return nullptr;
  }
  const int descriptor = fileno(file_);
  // The first line start at or after the middle of what the file still holds.
  std::uint64_t split = offset_ + (end_offset_ - offset_) / 2;
  char window[4096];
  for (;;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, end_offset_ - split));
    const ssize_t got =
        wanted == 0 ? 0 : pread(descriptor, window, wanted, static_cast<off_t>(split));
    if (got <= 0) return nullptr;
    const void* newline = std::memchr(window, '\n', static_cast<std::size_t>(got));
    if (newline != nullptr) {
      split += static_cast<std::uint64_t>(static_cast<const char*>(newline) - window) + 1;
      break;
    }
    // No line end in this window: go on behind it, so a line longer than 4096 bytes is still not
    // cut.
    split += static_cast<std::uint64_t>(got);
  }
  // The newline found was the last byte, which leaves nothing for a second reader.
  if (split >= end_offset_) return nullptr;
  auto second = std::make_unique<FileRangeLines>(descriptor, split, end_offset_);
  second->set_label(label());
  end_offset_ = split;
  return second;
#else
  (void)at_least;
  return nullptr;
#endif
}

long FileLines::read_block(char* into, std::size_t size) {
  // The cap at end_offset_ is what stops this reader at the split, though the stream itself could
  // go on.
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_offset_ - offset_));
  if (size == 0) return 0;
  const std::size_t got = std::fread(into, 1, size, file_);
  if (got == 0 && std::ferror(file_) != 0) return -1;
  offset_ += got;
  return static_cast<long>(got);
}

void BlockLines::preload(std::string_view bytes) {
  // The extra block leaves room to read on: a head of 70000 bytes in a new buffer grows it to
  // 135536.
  if (buffer_.size() - end_ < bytes.size()) buffer_.resize(end_ + bytes.size() + kBlockSize);
  std::memcpy(buffer_.data() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

void BlockLines::restart() {
  buffer_.resize(kBlockSize);
  begin_ = end_ = 0;
  at_eof_ = failed_ = false;
  line_number_ = 0;
}

// Moves the tail and may reallocate the buffer, so line views handed out earlier are no longer
// valid. False means that no bytes were added, at the end or on an error; failed_ tells which.
bool BlockLines::refill() {
  if (at_eof_ || !has_stream()) return false;
  // Keep the unread tail, make room behind it, read one more block.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ > kLongestLine) {
    // The overlong line has not been counted yet, hence the + 1.
    stop_in_file(label_, line_number_ + 1,
                 "the line runs on for more than 1 MB without a line end: no reflection or "
                 "control file has such a line");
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

// Returns the unread bytes as they are, carriage returns included, and leaves the reader at its
// end. After a read error it returns what came before, with failed_ set.
std::string BlockLines::rest_of_stream() {
  std::string rest;
  if (!has_stream()) return rest;
  rest.assign(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_ = 0;
  while (!at_eof_) {
    const long got = read_block(buffer_.data(), buffer_.size());
    if (got <= 0) {
      at_eof_ = true;
      failed_ = got < 0;
      break;
    }
    rest.append(buffer_.data(), static_cast<std::size_t>(got));
  }
  return rest;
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
    // Bytes already searched are not searched again: with begin_ 100 and end_ 130, the 30 bytes
    // move to the front and the search resumes at 30.
    scanned = end_ - begin_;  // offset after refill moves the tail to the front
    if (!refill()) break;
  }
  // After a read error the tail may be a cut-off line, so it is not handed out.
  if (begin_ == end_ || failed_) return false;
  // A last line without a line end.
  line = without_carriage_return(std::string_view(buffer_.data() + begin_, end_ - begin_));
  begin_ = end_;
  ++line_number_;
  return true;
}

}  // namespace velsa
