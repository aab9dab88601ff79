// libFuzzer target: the gzip line reader. The input, compressed with zlib, must read back as
// exactly the lines of the input itself; and the input taken as a (mostly damaged) gzip
// stream must end in lines or a failure, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/mman.h>  // for memfd_create
#include <unistd.h>
#include <zlib.h>

#include "cli/gzip_lines.hpp"
#include "text/lines.hpp"

namespace {

std::string stored(const void* data, std::size_t size, int& descriptor) {
  descriptor = ::memfd_create("gzip", 0);
  if (descriptor >= 0 && ::write(descriptor, data, size) != static_cast<ssize_t>(size)) {
    ::close(descriptor);
    descriptor = -1;
  }
  return "/proc/self/fd/" + std::to_string(descriptor);
}

void read_all(velsa::LineSource& lines) {
  std::string_view line;
  while (lines.next_line(line)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int descriptor = -1;
  {  // the bytes as a gzip stream
    const std::string path = stored(data, size, descriptor);
    if (descriptor < 0) return 0;
    velsa::GzipLines lines(path);
    if (lines.is_open()) read_all(lines);
    std::string content;
    velsa::read_gzip_file(path, content);
    ::close(descriptor);
  }
  // The bytes compressed: the same lines as the bytes themselves.
  const std::string text(reinterpret_cast<const char*>(data), size);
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

  const std::string path = stored(packed.data(), packed.size(), descriptor);
  if (descriptor < 0) return 0;
  {
    velsa::GzipLines unpacked(path);
    velsa::TextLines plain(text);
    std::string_view a, b;
    for (;;) {
      const bool more_a = unpacked.next_line(a);
      const bool more_b = plain.next_line(b);
      if (more_a != more_b || (more_a && a != b)) __builtin_trap();
      if (!more_a) break;
    }
    if (unpacked.failed()) __builtin_trap();
  }
  ::close(descriptor);
  return 0;
}
