// libFuzzer target: the gzip line reader. The input, compressed with zlib, must read back as
// exactly the lines of the input itself; and the input taken as a (mostly damaged) gzip
// stream must end in lines or a failure, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <zlib.h>

#include "input/gzip_lines.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"

namespace {

// The lines of `bytes` taken as a gzip stream, read as the program reads a file: its first two
// bytes read ahead.
struct Inflated {
  std::FILE* file;
  velsa::GzipLines lines;
  explicit Inflated(std::string& bytes)
      : file(fmemopen(bytes.data(), bytes.size(), "rb")), lines(file, head(file), "x.gz", true) {}
  static std::string head(std::FILE* file) {
    std::string first(2, '\0');
    first.resize(std::fread(first.data(), 1, 2, file));
    return first;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen wants a buffer
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {  // the bytes as a gzip stream
    Inflated damaged(bytes);
    std::string_view line;
    while (damaged.lines.next_line(line)) {
    }
  } catch (const velsa::RunStop&) {  // a line of more than 1 MB
  }

  // The bytes compressed: the same lines as the bytes themselves.
  const std::string text = bytes;
  uLongf packed_size = compressBound(static_cast<uLong>(size)) + 32;
  std::string packed(packed_size, '\0');
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return 0;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  const int result = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) __builtin_trap();

  Inflated unpacked(packed);
  velsa::TextLines plain(text);
  std::string_view a, b;
  for (;;) {
    const bool more_a = unpacked.lines.next_line(a);
    const bool more_b = plain.next_line(b);
    if (more_a != more_b || (more_a && a != b)) __builtin_trap();
    if (!more_a) break;
  }
  if (unpacked.lines.failed()) __builtin_trap();
  return 0;
}
