// Reading gzip-compressed files through zlib.
#include "cli/gzip_lines.hpp"

#include <climits>
#include <cstdio>
#if !defined(VELSA_NO_ZLIB)
#include <zlib.h>
#endif

namespace velsa {
namespace {

constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

}  // namespace

bool is_gzip_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char head[2] = {0, 0};
  const bool gzip =
      std::fread(head, 1, 2, file) == 2 && head[0] == kGzipMagic[0] && head[1] == kGzipMagic[1];
  std::fclose(file);
  return gzip;
}

#if defined(VELSA_NO_ZLIB)

// A build without zlib (the browser's, which decompresses before the program reads).
bool reads_gzip() { return false; }
GzipLines::GzipLines(const std::string&) {}
GzipLines::~GzipLines() = default;
long GzipLines::read_block(char*, std::size_t) { return -1; }
bool read_gzip_file(const std::string&, std::string&) { return false; }

#else

namespace {

constexpr unsigned kChunk = 1u << 16;

gzFile stream(void* file) { return static_cast<gzFile>(file); }

}  // namespace

bool reads_gzip() { return true; }

GzipLines::GzipLines(const std::string& path) {
  file_ = gzopen(path.c_str(), "rb");
  if (file_ != nullptr) restart();
}

GzipLines::~GzipLines() {
  if (file_ != nullptr) gzclose(stream(file_));
}

long GzipLines::read_block(char* into, std::size_t size) {
  const unsigned wanted = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  const int got = gzread(stream(file_), into, wanted);
  if (got > 0) return got;
  // The end of the data: a damaged or cut-off stream ends it with an error.
  int error = Z_OK;
  gzerror(stream(file_), &error);
  return got < 0 || (error != Z_OK && error != Z_STREAM_END) ? -1 : 0;
}

bool read_gzip_file(const std::string& path, std::string& content) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  content.clear();
  int got = 0;
  do {
    const std::size_t size = content.size();
    content.resize(size + kChunk);
    got = gzread(file, content.data() + size, kChunk);
    content.resize(size + static_cast<std::size_t>(got > 0 ? got : 0));
  } while (got > 0);
  return gzclose(file) == Z_OK && got == 0;
}

#endif

}  // namespace velsa
