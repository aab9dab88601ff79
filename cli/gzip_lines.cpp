// Inflating gzip streams through zlib.
#include "cli/gzip_lines.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#if !defined(VELSA_NO_ZLIB)
#include <zlib.h>
#endif

namespace velsa {
namespace {

constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};
constexpr std::size_t kInputBlock = std::size_t{1} << 16;

}  // namespace

bool is_gzip_start(std::string_view head) {
  // The casts matter where char is signed: there the byte 0x8b reads as -117 and would not equal
  // 139. The size test comes first, so an empty or one-byte head gives false.
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == kGzipMagic[0] &&
         static_cast<unsigned char>(head[1]) == kGzipMagic[1];
}

#if defined(VELSA_NO_ZLIB)

// A build without zlib (the browser's, which decompresses before the program reads).
bool reads_gzip() { return false; }
GzipLines::GzipLines(std::FILE* file, std::string head, std::string label, bool owned)
    : file_(file), owned_(owned), head_(std::move(head)) {
  set_label(std::move(label));
}
GzipLines::~GzipLines() {
  if (owned_) std::fclose(file_);
}
bool GzipLines::take_input() { return false; }
long GzipLines::read_block(char*, std::size_t) { return -1; }
Inflated inflate_bytes(std::string_view, std::size_t, std::string&) { return Inflated::Damaged; }

#else

namespace {

z_stream& zlib(void* stream) { return *static_cast<z_stream*>(stream); }

}  // namespace

bool reads_gzip() { return true; }

GzipLines::GzipLines(std::FILE* file, std::string head, std::string label, bool owned)
    : file_(file), owned_(owned), head_(std::move(head)) {
  set_label(std::move(label));
  auto* stream = new z_stream{};
  // 16 + MAX_WBITS: the gzip wrapper, its header and its checksum.
  if (inflateInit2(stream, 16 + MAX_WBITS) != Z_OK) {
    delete stream;
    // stream_ is still null, which has_stream() reports and the destructor tests before ending the
    // stream. The constructor completes normally, so the destructor still closes an owned file.
    return;
  }
  stream_ = stream;
  restart();
}

GzipLines::~GzipLines() {
  if (owned_) std::fclose(file_);
  if (stream_ == nullptr) return;
  inflateEnd(&zlib(stream_));
  delete &zlib(stream_);
}

// Keeps the unused bytes, then appends head_ the first time and a block of the file after that.
// With 65536 bytes held and 100 unused, the first 65436 are erased. Changing input_ can invalidate
// next_in, so it is set again on success; after false it is not, and the callers stop inflating.
bool GzipLines::take_input() {
  z_stream& z = zlib(stream_);
  // What inflate has not used yet goes to the front.
  input_.erase(0, input_.size() - z.avail_in);
  if (!head_.empty()) {
    input_ += head_;
    head_.clear();
  } else {
    const std::size_t size = input_.size();
    input_.resize(size + kInputBlock);
    const std::size_t got = std::fread(input_.data() + size, 1, kInputBlock, file_);
    input_.resize(size + got);
    if (got == 0) return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(input_.data());
  z.avail_in = static_cast<uInt>(input_.size());
  return true;
}

long GzipLines::read_block(char* into, std::size_t size) {
  if (finished_) return 0;
  z_stream& z = zlib(stream_);
  z.next_out = reinterpret_cast<Bytef*>(into);
  z.avail_out = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
  const uInt wanted = z.avail_out;
  // Goes on until inflate has produced at least one byte, since a return of 0 means the end of the
  // data. A header or an empty member produces nothing and goes round again; a partly filled block
  // is a normal result.
  while (z.avail_out == wanted) {
    if (!in_member_) {
      // Another member follows only where its magic does; anything else ends the data.
      while (z.avail_in < 2 && take_input()) {
      }
      // A failed read also leaves fewer than two bytes, and without this test it would pass for
      // the end of the data.
      if (std::ferror(file_) != 0) return -1;
      if (z.avail_in < 2 ||
          !is_gzip_start(std::string_view(reinterpret_cast<const char*>(z.next_in), 2))) {
        finished_ = true;
        return static_cast<long>(wanted - z.avail_out);
      }
      in_member_ = true;
    }
    // Within a member the file must go on: its end there is a stream cut off.
    if (z.avail_in == 0 && !take_input()) return -1;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      in_member_ = false;
      // The reset keeps the unread input, where the next member may begin.
      if (inflateReset(&z) != Z_OK) return -1;
    } else if (status == Z_BUF_ERROR) {
      // Output space is free at this point, so a lack of progress means that inflate needs more
      // input.
      if (!take_input()) return -1;
    } else if (status != Z_OK) {
      return -1;
    }
  }
  return static_cast<long>(wanted - z.avail_out);
}

Inflated inflate_bytes(std::string_view compressed, std::size_t limit, std::string& out) {
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Inflated::Damaged;
  std::size_t used = 0;  // compressed bytes consumed
  Inflated result = Inflated::Whole;
  char buffer[1 << 16];
  while (result == Inflated::Whole) {
    // Another member follows only where its magic does; anything else ends the data.
    if (compressed.size() - used < 2 || !is_gzip_start(compressed.substr(used, 2))) break;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        const std::size_t left = compressed.size() - used;
        if (left == 0) {
          result = Inflated::Damaged;  // cut off inside a member
          break;
        }
        const std::size_t take = std::min<std::size_t>(left, UINT_MAX);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + used));
        z.avail_in = static_cast<uInt>(take);
        used += take;
      }
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        result = Inflated::Damaged;
        break;
      }
      const std::size_t produced = sizeof buffer - z.avail_out;
      // Tested before the append, so out never grows past limit; a total equal to limit passes.
      if (out.size() + produced > limit) {
        result = Inflated::TooLarge;
        break;
      }
      out.append(buffer, produced);
      // The buffer is empty at each call, so no progress with input left cannot be cured by going
      // on. With no input left, the loop feeds the next piece.
      if (status == Z_BUF_ERROR && z.avail_in > 0) {
        result = Inflated::Damaged;
        break;
      }
    }
    if (result != Inflated::Whole) break;
    // Until here used counts the bytes handed to zlib. If 1000 were handed over and the member
    // ended after 600, avail_in is 400 and used goes back to 600, where the next magic is looked
    // for.
    used -= z.avail_in;  // what follows the member's end
    z.avail_in = 0;
    if (inflateReset(&z) != Z_OK) result = Inflated::Damaged;
  }
  inflateEnd(&z);
  return result;
}

#endif

}  // namespace velsa
