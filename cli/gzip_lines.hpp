// Lines of a gzip-compressed stream, inflated block by block as they are read: a .fcf.gz
// reads exactly as the .fcf it holds, from a file, a pipe or the standard input alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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

 protected:
  // A damaged or cut-off stream ends the lines as an input error.
  long read_block(char* into, std::size_t size) override;
  bool has_stream() const override { return stream_ != nullptr; }

 private:
  // More compressed bytes into the input buffer; false at the end of the file.
  bool take_input();

  std::FILE* file_;
  bool owned_;
  std::string head_;        // the bytes read before the stream was handed over, not yet inflated
  void* stream_ = nullptr;  // zlib's z_stream
  std::string input_;       // compressed bytes
  bool in_member_ = false;  // between a member's first byte and its end
  bool finished_ = false;
};

}  // namespace velsa
