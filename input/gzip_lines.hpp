// Lines of a gzip-compressed stream, inflated block by block as they are read: a .fcf.gz
// reads exactly as the .fcf it holds, from a file, a pipe or the standard input alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/lines.hpp"

namespace velsa {

// False for a build without zlib, which refuses compressed files.
bool reads_gzip();

// True when `head`, the first bytes of a stream, begins with the two bytes of the gzip format.
bool is_gzip_start(std::string_view head);

// Inflating a whole gzip file held in memory (an MTZ file, read whole): its members one
// after another into `out`, never more than `limit` bytes.
enum class Inflated { Whole, Damaged, TooLarge };
Inflated inflate_bytes(std::string_view compressed, std::size_t limit, std::string& out);

// A gzip stream may inflate to at most this many times the compressed bytes read, once past
// kInflateFloor: text compresses a few times, a decompression bomb a thousand.
inline constexpr std::uint64_t kInflateRatio = 100;
inline constexpr std::uint64_t kInflateFloor = std::uint64_t{16} << 20;

// The sentence that refuses a stream past that ratio.
std::string inflation_refused();

class GzipLines final : public BlockLines {
 public:
  // Inflates the stream whose first bytes, already read, are `head` and whose rest `file`
  // holds, read from where it stands (and closed with this source when `owned`). Members that
  // follow one another are read one after another; bytes after the last that are not a member
  // are left alone.
  GzipLines(std::FILE* file, std::string head, std::string label, bool owned);
  ~GzipLines() override;
  GzipLines(const GzipLines&) = delete;
  GzipLines& operator=(const GzipLines&) = delete;

  // The inflated bytes themselves, for a reader that splits its own lines; as read_block. A
  // stream that inflates past kInflateRatio stops the run naming the label.
  long read_bytes(char* into, std::size_t size) { return read_block(into, size); }

 protected:
  // A damaged or cut-off stream ends the lines as an input error.
  long read_block(char* into, std::size_t size) override;
  bool has_stream() const override { return stream_ != nullptr; }

 private:
  // More compressed bytes into the input buffer; false at the end of the file.
  bool take_input();
  // read_block without the count of what was inflated.
  long inflate_block(char* into, std::size_t size);

  std::FILE* file_;
  bool owned_;
  std::string head_;        // the bytes read before the stream was handed over, not yet inflated
  void* stream_ = nullptr;  // zlib's z_stream
  std::string input_;       // compressed bytes
  // Unused where the build has no zlib (the browser's).
  [[maybe_unused]] bool in_member_ = false;  // between a member's first byte and its end
  [[maybe_unused]] bool finished_ = false;
  [[maybe_unused]] std::uint64_t compressed_ = 0;  // bytes read from the file
  [[maybe_unused]] std::uint64_t inflated_ = 0;    // bytes inflated from them
};

// Lines of a refinement's data file (an .hkl, plain or compressed with gzip), each ended by LF,
// CR LF or CR alone, read block by block: memory does not grow with the file. A line longer
// than `longest` is handed out cut to longest + 1 bytes, for the reader to refuse; the rest of
// it is passed over only if another line is asked for.
class DataLines final : public LineSource {
 public:
  // Reads on from `file`, whose first bytes `head` were read already; `gzip` when they begin a
  // gzip stream. A regular file's `size` (UINT64_MAX for a stream) gives bytes_left().
  DataLines(std::FILE* file, std::string head, std::string label, bool owned, bool gzip,
            std::uint64_t size, std::size_t longest);
  ~DataLines() override;
  DataLines(const DataLines&) = delete;
  DataLines& operator=(const DataLines&) = delete;

  bool next_line(std::string_view& line) override;
  bool failed() const override { return failed_; }
  std::uint64_t bytes_left() const override;
  // Every byte not yet handed out as lines, as it stands, appended to `into` (for a CIF,
  // which is read whole); false, with `into` incomplete, once it would pass `limit` bytes.
  bool append_rest(std::string& into, std::size_t limit);

 private:
  // More bytes after those not yet handed out; false at the end or on an error.
  bool refill();

  std::FILE* file_;
  bool owned_;
  std::unique_ptr<GzipLines> gzip_;  // the inflating stream, when compressed
  std::string head_;                 // plain: the bytes read before, not yet handed out
  std::uint64_t size_;
  std::uint64_t taken_ = 0;  // plain: bytes of the file read into the buffer
  std::size_t longest_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool at_eof_ = false, failed_ = false;
  bool after_cr_ = false;  // the last line ended at a CR: a LF just after it belongs to it
  bool skipping_ = false;  // inside a line too long, handed out cut
};

}  // namespace velsa
