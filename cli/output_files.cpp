// Checking and writing the command line's outputs.
#include "cli/output_files.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/platform_files.hpp"
#include "driver/listing.hpp"
#include "report/plot.hpp"
#include "report/summary_json.hpp"
#include "text/errors.hpp"

namespace velsa {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const std::string& what) {
  throw RunStop(what + "; nothing was read or written", kExitUsage);
}

std::string first_bytes(const std::string& path, std::size_t count) {
  std::ifstream file(path, std::ios::binary);
  std::string text(count, '\0');
  file.read(text.data(), static_cast<std::streamsize>(count));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

// True when the existing file at `path` is VELSA's own output of this kind, or empty: then
// replacing it loses nothing the user made.
bool replaceable(const OutputRequest& output) {
  std::error_code ec;
  if (fs::file_size(output.path, ec) == 0 && !ec) return true;
  switch (output.kind) {
    case OutputRequest::Kind::Listing: {
      const std::string start = first_bytes(output.path, kHeaderAuthors.size() + 1);
      return start == std::string(kHeaderAuthors) + "\n";
    }
    case OutputRequest::Kind::Json:
      return first_bytes(output.path, kJsonStart.size()) == kJsonStart;
    case OutputRequest::Kind::Plot:
      return first_bytes(output.path, kPlotStart.size()) == kPlotStart;
    case OutputRequest::Kind::Hklf5:
      return false;  // data files look the same whoever wrote them
  }
  return false;
}

// The file a path names, for comparing paths that do not exist yet.
fs::path identity(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path).lexically_normal() : canonical;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec) && !ec;
  return identity(a) == identity(b);
}

void check_creatable(const OutputRequest& output) {
  const std::string& path = output.path;
  const std::string named = std::string(output.option) + " " + path;
  std::error_code ec;
  const fs::path directory = fs::absolute(path).parent_path();
  if (!fs::is_directory(directory, ec)) {
    refuse(named + ": the directory " + fs::path(path).parent_path().string() + " does not exist");
  }
  if (fs::is_directory(path, ec)) refuse(named + " is a directory");
  if (!may_write(fs::exists(path, ec) ? path : directory.string())) {
    refuse(named + " cannot be written: permission denied");
  }
}

}  // namespace

void check_outputs(const std::string& input_path, const std::vector<OutputRequest>& outputs,
                   bool force) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputRequest& output = outputs[i];
    const std::string named = std::string(output.option) + " " + output.path;
    if (same_file(output.path, input_path)) {
      refuse(named + " is the reflection file; VELSA never writes over its input");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (same_file(output.path, outputs[j].path)) {
        refuse(std::string(outputs[j].option) + " and " + std::string(output.option) +
               " name the same file " + output.path);
      }
    }
    check_creatable(output);
    std::error_code ec;
    if (!force && fs::exists(output.path, ec) && !replaceable(output)) {
      refuse(named + ": the file exists and VELSA did not write it; --force replaces it");
    }
  }
}

PendingOutput::PendingOutput(std::string path) : path_(std::move(path)) {
  const fs::path target = fs::absolute(path_);
  std::string hidden = ".";  // a hidden file beside the target
  hidden += target.filename().string();
  hidden += ".velsa-";
  temporary_ = create_unique_file((target.parent_path() / hidden).string());
  if (temporary_.empty()) refuse(path_ + " cannot be created");
}

PendingOutput::~PendingOutput() {
  if (committed_) return;
  std::error_code ec;
  fs::remove(temporary_, ec);
}

void PendingOutput::commit(const std::string& text) {
  std::FILE* file = std::fopen(temporary_.c_str(), "wb");
  bool written = file != nullptr;
  if (written) {
    written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
  }
  std::error_code ec;
  if (written) {
    fs::rename(temporary_, path_, ec);
    written = !ec;
  }
  if (!written) throw RunStop(path_ + ": the file cannot be written");
  committed_ = true;
}

}  // namespace velsa
