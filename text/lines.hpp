// Sources of text lines: a file read in large blocks, or a text held in memory. A line ends at
// '\n'; a '\r' just before it belongs to the line end, so files from Windows read the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velsa {

class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line, without its line end; false at the end of the data. The view stays valid
  // until the next call.
  virtual bool next_line(std::string_view& line) = 0;
  // Number of the line returned last, counting from 1 (0 before the first).
  long line_number() const { return line_number_; }
  // True when the data stopped on an input error rather than at their end.
  virtual bool failed() const { return false; }
  // When at least `at_least` bytes are still unread: the lines of the later half of them, from
  // a line start on, as a source of their own that another thread may read while this one
  // ends where that one begins. Null when the data cannot be split so (a stream, too short).
  virtual std::unique_ptr<LineSource> split_off_second_half(std::size_t at_least) {
    (void)at_least;
    return nullptr;
  }
  // The bytes not yet returned as lines, or 0 when that is not known (a stream).
  virtual std::uint64_t bytes_left() const { return 0; }

 protected:
  long line_number_ = 0;
};

// The next line of `text` from `position` on, moving `position` past its line end; false at
// the end of the text.
bool next_line_of(std::string_view text, std::size_t& position, std::string_view& line);

// As next_line_of, but a '\r' alone ends a line too, as old Macintosh editors wrote them: for
// a refinement's instructions and data, which are read whole. (A reflection list keeps the
// rule above: its listing is the same bytes whatever the file.)
bool next_line_any_end(std::string_view text, std::size_t& position, std::string_view& line);

// Lines of a text that lives elsewhere, as long as this source.
class ViewLines final : public LineSource {
 public:
  explicit ViewLines(std::string_view text) : text_(text) {}
  bool next_line(std::string_view& line) override;
  std::unique_ptr<LineSource> split_off_second_half(std::size_t at_least) override;
  std::uint64_t bytes_left() const override { return text_.size() - position_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// Lines of a text in memory (the axis store, tests); it keeps its own copy of the text.
// A text cut from a larger file counts its lines from `lines_before` + 1, so that messages
// name the line of the file.
class TextLines final : public LineSource {
 public:
  explicit TextLines(std::string text, long lines_before = 0) : text_(std::move(text)) {
    line_number_ = lines_before;
  }
  bool next_line(std::string_view& line) override;

 private:
  std::string text_;
  std::size_t position_ = 0;
};

// No line of a reflection or control file comes near this: a longer one stops the run.
inline constexpr std::size_t kLongestLine = std::size_t{1} << 20;

// The lines already taken from a source (`read`, each ended by '\n'), then the lines that
// source still holds: a file read once can be looked into and then read from its first line.
class ReplayedLines final : public LineSource {
 public:
  ReplayedLines(std::string read, std::unique_ptr<LineSource> rest)
      : read_(std::move(read)), rest_(std::move(rest)) {}
  bool next_line(std::string_view& line) override;
  bool failed() const override { return rest_->failed(); }
  // Once the lines already read are given again; before that, none.
  std::unique_ptr<LineSource> split_off_second_half(std::size_t at_least) override;
  std::uint64_t bytes_left() const override {
    return read_.size() - position_ + rest_->bytes_left();
  }

 private:
  std::string read_;
  std::size_t position_ = 0;
  std::unique_ptr<LineSource> rest_;
};

// Lines of a stream of bytes read block by block: memory does not grow with the stream, only
// with its longest line, which is at most kLongestLine (a longer one stops the run with a
// message naming the label and the line). A subclass says where the blocks come from.
class BlockLines : public LineSource {
 public:
  bool next_line(std::string_view& line) override;
  bool failed() const override { return failed_; }
  // How messages name the stream.
  void set_label(std::string label) { label_ = std::move(label); }
  // Every byte not yet returned as lines, as it stands (line ends and all), to the end of the
  // stream: for a file that is read whole. Lines are not counted.
  std::string rest_of_stream();

 protected:
  // Up to `size` bytes into `into`: the number read, 0 at the end of the stream, -1 on an
  // error.
  virtual long read_block(char* into, std::size_t size) = 0;
  // Forgets what was read: the next line is the first of a new stream.
  void restart();
  // True while a stream is there to read.
  virtual bool has_stream() const = 0;
  // Bytes in the buffer not yet returned as lines.
  std::size_t buffered() const { return end_ - begin_; }
  // Puts bytes read elsewhere in front of what read_block will give.
  void preload(std::string_view bytes);
  const std::string& label() const { return label_; }

 private:
  bool refill();

  std::string label_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte in the buffer
  bool at_eof_ = false;
  bool failed_ = false;
};

// Lines of a file, read block by block; a regular file can be split in two.
class FileLines final : public BlockLines {
 public:
  FileLines() = default;
  ~FileLines() override { close(); }
  FileLines(const FileLines&) = delete;
  FileLines& operator=(const FileLines&) = delete;

  // Opens an existing regular file for reading; false when it does not exist, is a directory
  // or cannot be read.
  bool open(const std::string& path);
  // Reads on from `file`, opened elsewhere: `head` holds the bytes already read from it, which
  // come first. A regular file of `size` bytes can be split; a stream (UINT64_MAX: its size is
  // not known) cannot. With `owned` the file is closed with this source.
  void adopt(std::FILE* file, std::string label, std::string_view head, std::uint64_t size,
             bool owned);
  void close();
  bool is_open() const { return file_ != nullptr; }

  std::unique_ptr<LineSource> split_off_second_half(std::size_t at_least) override;
  std::uint64_t bytes_left() const override {
    return end_offset_ == UINT64_MAX ? 0 : end_offset_ - offset_ + buffered();
  }

 protected:
  long read_block(char* into, std::size_t size) override;
  bool has_stream() const override { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = true;             // closed with this source
  std::uint64_t offset_ = 0;      // bytes of the file handed to the buffer so far
  std::uint64_t end_offset_ = 0;  // the file ends here for this source
};

}  // namespace velsa
