// Inflating gzip streams through zlib.
#include "input/gzip_lines.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#if !defined(VELSA_NO_ZLIB)
#include <zlib.h>
#endif

#include "text/errors.hpp"

namespace velsa {
namespace {

constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

}  // namespace

// With the constants as declared this reads "more than 100 times its own size (past 16 MB)": the
// shift by 20 turns the floor's 16777216 bytes into 16.
std::string inflation_refused() {
  return "the compressed stream inflates to more than " + std::to_string(kInflateRatio) +
         " times its own size (past " + std::to_string(kInflateFloor >> 20) +
         " MB), which no reflection file does: refused as a decompression bomb";
}

// The casts matter where char is signed: the byte 0x8b would read as -117 there and never equal
// 139. Fewer than two bytes are no gzip start.
bool is_gzip_start(std::string_view head) {
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == kGzipMagic[0] &&
         static_cast<unsigned char>(head[1]) == kGzipMagic[1];
}

#if defined(VELSA_NO_ZLIB)

// A build without zlib (the browser's, which decompresses before the program reads).
bool reads_gzip() { return false; }
// stream_ stays null in this build, so has_stream() is false; an owned file is still closed by the
// destructor.
GzipLines::GzipLines(std::FILE* file, std::string head, std::string label, bool owned)
    : file_(file), owned_(owned), head_(std::move(head)) {
  set_label(std::move(label));
}
GzipLines::~GzipLines() {
  if (owned_) std::fclose(file_);
}
bool GzipLines::take_input() { return false; }
long GzipLines::read_block(char*, std::size_t) { return -1; }
long GzipLines::inflate_block(char*, std::size_t) { return -1; }
Inflated inflate_bytes(std::string_view, std::size_t, std::string&) { return Inflated::Damaged; }

#else

namespace {

constexpr std::size_t kInputBlock = std::size_t{1} << 16;

// The header keeps the stream as void*, so that files including it need no zlib.h; the cast back
// stands here alone.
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
    return;
  }
  // Set only once zlib has accepted the stream: a null stream_ is how has_stream() and the
  // destructor know that the setup failed.
  stream_ = stream;
  restart();
}

GzipLines::~GzipLines() {
  // Closed before the test of stream_, so that an owned file is closed even when zlib could not be
  // set up.
  if (owned_) std::fclose(file_);
  if (stream_ == nullptr) return;
  inflateEnd(&zlib(stream_));
  delete &zlib(stream_);
}

// Called with some input perhaps still unused, as when a member's two magic bytes straddle two
// reads; the new bytes are joined on behind it. The head goes in first, as a block of its own,
// since it precedes what the file still holds.
bool GzipLines::take_input() {
  z_stream& z = zlib(stream_);
  // What inflate has not used yet goes to the front.
  input_.erase(0, input_.size() - z.avail_in);
  if (!head_.empty()) {
    input_ += head_;
    compressed_ += head_.size();
    head_.clear();
  } else {
    const std::size_t size = input_.size();
    input_.resize(size + kInputBlock);
    const std::size_t got = std::fread(input_.data() + size, 1, kInputBlock, file_);
    input_.resize(size + got);
    compressed_ += got;
    if (got == 0) return false;
  }
  // Erasing and resizing move the bytes and may reallocate the string, so zlib's pointer has to be
  // set anew after each.
  z.next_in = reinterpret_cast<Bytef*>(input_.data());
  z.avail_in = static_cast<uInt>(input_.size());
  return true;
}

long GzipLines::read_block(char* into, std::size_t size) {
  const long got = inflate_block(into, size);
  if (got > 0) inflated_ += static_cast<std::uint64_t>(got);
  // Both bounds must be passed. 100000 compressed bytes may give 16 MB although that is over 100
  // times their size; beyond the floor, 200000 bytes read allow 20000000 inflated. The compressed
  // count includes input read but not yet inflated.
  if (inflated_ > kInflateFloor && inflated_ > kInflateRatio * compressed_) {
    throw RunStop(label() + ": " + inflation_refused());
  }
  return got;
}

// Returns as soon as some bytes are out, not when the buffer is full: the loop goes on only while
// nothing was produced. So 0 means the end of the data and not an empty member, and -1 a read
// error or a damaged or cut-off stream.
long GzipLines::inflate_block(char* into, std::size_t size) {
  if (finished_) return 0;
  z_stream& z = zlib(stream_);
  z.next_out = reinterpret_cast<Bytef*>(into);
  z.avail_out = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
  const uInt wanted = z.avail_out;
  while (z.avail_out == wanted) {
    if (!in_member_) {
      // Another member follows only where its magic does; anything else ends the data.
      while (z.avail_in < 2 && take_input()) {
      }
      if (std::ferror(file_) != 0) return -1;
      if (z.avail_in < 2 ||
          !is_gzip_start(std::string_view(reinterpret_cast<const char*>(z.next_in), 2))) {
        // Kept for later calls, which return 0 at once and do not look at the trailing bytes
        // again.
        finished_ = true;
        return static_cast<long>(wanted - z.avail_out);
      }
      in_member_ = true;
    }
    // Within a member the file must go on: its end there is a stream cut off.
    if (z.avail_in == 0 && !take_input()) return -1;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // The reset readies zlib for a next member and leaves next_in and avail_in alone, so the
      // bytes after this member are examined next.
      in_member_ = false;
      if (inflateReset(&z) != Z_OK) return -1;
    } else if (status == Z_BUF_ERROR) {
      // No progress was possible with the input at hand; more is needed, and a file that ends here
      // was cut off.
      if (!take_input()) return -1;
    } else if (status != Z_OK) {
      return -1;
    }
  }
  return static_cast<long>(wanted - z.avail_out);
}

// Input that does not begin with the magic gives Whole with an empty `out`. After Damaged or
// TooLarge, `out` keeps what was inflated before the stop.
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
        // Counts all that is handed to zlib, used or not; the surplus is given back at the
        // member's end. With two members of 400 and 600 bytes, this reaches 1000, zlib leaves 600,
        // and the next member is looked for at 400.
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
      // Tested before appending, so `out` never grows past the limit, over all members together.
      if (out.size() + produced > limit) {
        result = Inflated::TooLarge;
        break;
      }
      out.append(buffer, produced);
      // The output buffer is emptied for each call, so a stall with input left cannot be cured by
      // more room or more bytes.
      if (status == Z_BUF_ERROR && z.avail_in > 0) {
        result = Inflated::Damaged;
        break;
      }
    }
    if (result != Inflated::Whole) break;
    used -= z.avail_in;  // what follows the member's end
    z.avail_in = 0;
    if (inflateReset(&z) != Z_OK) result = Inflated::Damaged;
  }
  inflateEnd(&z);
  return result;
}

#endif

// Just one object closes an owned file: the inflating stream when there is one, else this.
DataLines::DataLines(std::FILE* file, std::string head, std::string label, bool owned, bool gzip,
                     std::uint64_t size, std::size_t longest)
    : file_(file), owned_(owned && !gzip), size_(size), longest_(longest) {
  if (gzip) {
    gzip_ = std::make_unique<GzipLines>(file, std::move(head), std::move(label), owned);
  } else {
    head_ = std::move(head);
  }
  // next_line refills with at most `longest` bytes pending, so there is always room for more; with
  // no room a read would return 0 and pass for the end of the file.
  buffer_.resize(std::max<std::size_t>(std::size_t{1} << 16, 2 * (longest + 2)));
}

DataLines::~DataLines() {
  if (owned_) std::fclose(file_);
}

// 0 also stands for "not known". For a file of 1000 bytes with 600 read and 100 of them still in
// the buffer, it gives 500. The test against taken_ keeps the subtraction from wrapping when the
// file yields more than its stated size.
std::uint64_t DataLines::bytes_left() const {
  if (gzip_ != nullptr || size_ == UINT64_MAX || size_ < taken_) return 0;
  return size_ - taken_ + (end_ - begin_);
}

bool DataLines::refill() {
  // The pending bytes move, so a line handed out earlier is no longer valid after this.
  if (at_eof_) return false;
  // What is not yet handed out goes to the front.
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  long got = 0;
  const std::size_t room = buffer_.size() - end_;
  if (gzip_ != nullptr) {
    got = gzip_->read_bytes(buffer_.data() + end_, room);
  } else if (!head_.empty()) {
    got = static_cast<long>(std::min(room, head_.size()));
    std::memcpy(buffer_.data() + end_, head_.data(), static_cast<std::size_t>(got));
    head_.erase(0, static_cast<std::size_t>(got));
  } else {
    got = static_cast<long>(std::fread(buffer_.data() + end_, 1, room, file_));
    if (got == 0 && std::ferror(file_) != 0) got = -1;
  }
  if (got <= 0) {
    at_eof_ = true;
    failed_ = got < 0;
    return false;
  }
  if (gzip_ == nullptr) taken_ += static_cast<std::uint64_t>(got);
  end_ += static_cast<std::size_t>(got);
  return true;
}

// The limit counts what `into` held already. True is also returned when reading failed, which only
// failed() tells.
bool DataLines::append_rest(std::string& into, std::size_t limit) {
  if (after_cr_ && begin_ == end_) refill();
  if (after_cr_ && begin_ < end_ && buffer_[begin_] == '\n') ++begin_;
  after_cr_ = false;
  for (;;) {
    if (into.size() + (end_ - begin_) > limit) return false;
    into.append(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    if (!refill()) return true;
  }
}

bool DataLines::next_line(std::string_view& line) {
  for (;;) {
    // A LF just after the CR that ended the last line, and the rest of a line cut short.
    while (after_cr_ || skipping_) {
      // At the end, a line being passed over yields nothing more, while a CR that no LF follows
      // has simply ended its line.
      if (begin_ == end_ && !refill()) {
        if (skipping_) return false;
        after_cr_ = false;
        break;
      }
      if (begin_ == end_) continue;
      if (after_cr_) {
        after_cr_ = false;
        if (buffer_[begin_] == '\n') ++begin_;
        continue;
      }
      const char* start = buffer_.data() + begin_;
      std::size_t at = 0;
      while (at < end_ - begin_ && start[at] != '\n' && start[at] != '\r') ++at;
      if (at == end_ - begin_) {
        begin_ = end_;  // all of it inside the long line
        continue;
      }
      skipping_ = false;
      after_cr_ = start[at] == '\r';
      begin_ += at + 1;
    }
    const char* start = buffer_.data() + begin_;
    std::size_t at = 0;
    const std::size_t available = end_ - begin_;
    while (at < available && at <= longest_ && start[at] != '\n' && start[at] != '\r') ++at;
    // With longest_ 5, "abcde" and its LF stop at 5 and make a whole line; "abcdef" stops at 6 and
    // is handed out cut, which its length shows to the reader.
    if (at < available && at <= longest_) {
      line = std::string_view(start, at);
      after_cr_ = start[at] == '\r';
      begin_ += at + 1;
      ++line_number_;
      return true;
    }
    if (at > longest_) {
      // Longer than any line of such a file: handed out cut, the rest passed over later.
      line = std::string_view(start, longest_ + 1);
      begin_ += longest_ + 1;
      skipping_ = true;
      ++line_number_;
      return true;
    }
    // The scan starts again from the line's first byte after a refill, since the bytes have moved
    // to the front.
    if (!refill()) {
      if (begin_ == end_ || failed_) return false;  // a damaged stream's last bytes are no line
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);  // the last, unended
      begin_ = end_;
      ++line_number_;
      return true;
    }
  }
}

}  // namespace velsa
