// Lines of a gzip-compressed file, decompressed block by block as they are read: a .fcf.gz
// reads exactly as the .fcf it holds.
#pragma once

#include <string>

#include "text/lines.hpp"

namespace velsa {

// False for a build without zlib, which refuses compressed files.
bool reads_gzip();

// True when the file at `path` begins with the two bytes of the gzip format.
bool is_gzip_file(const std::string& path);

class GzipLines final : public BlockLines {
 public:
  // Opens the file; is_open() tells whether that worked.
  explicit GzipLines(const std::string& path);
  ~GzipLines() override;
  GzipLines(const GzipLines&) = delete;
  GzipLines& operator=(const GzipLines&) = delete;

  bool is_open() const { return file_ != nullptr; }

 protected:
  long read_block(char* into, std::size_t size) override;
  bool has_stream() const override { return file_ != nullptr; }

 private:
  void* file_ = nullptr;  // the zlib stream (gzFile)
};

// The whole decompressed content; false when the file cannot be read or is damaged.
bool read_gzip_file(const std::string& path, std::string& content);

}  // namespace velsa
