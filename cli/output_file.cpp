// Whole-or-nothing file output.
#include "cli/output_file.hpp"

#include <cstdio>
#include <filesystem>

#include "text/errors.hpp"

namespace velsa {

void write_whole_file(const std::string& path, const std::string& text) {
  // Beside the target, so the rename stays within one directory; until then an existing target is
  // untouched.
  const std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  bool written = file != nullptr;
  if (written) {
    written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so the file is closed even after a short write; buffered text may fail
    // only here.
    written = std::fclose(file) == 0 && written;
  }
  std::error_code ec;
  if (written) {
    std::filesystem::rename(partial, path, ec);
    written = !ec;
  }
  if (!written) {
    std::filesystem::remove(partial, ec);
    throw RunStop(path + ": the file cannot be written");
  }
}

}  // namespace velsa
