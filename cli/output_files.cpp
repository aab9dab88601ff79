// Checking and writing the command line's outputs.
#include "cli/output_files.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "input/platform_files.hpp"
#include "input/reflection_input.hpp"
#include "driver/listing.hpp"
#include "report/plot.hpp"
#include "report/summary_json.hpp"
#include "report/twin_cif.hpp"
#include "text/errors.hpp"

namespace velsa {
namespace {

namespace fs = std::filesystem;

// The standard input as a path, for telling whether an output is the file it reads.
constexpr const char* kStandardInputFile = "/dev/stdin";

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
    case OutputRequest::Kind::TwinCif:
      return first_bytes(output.path, kTwinCifStart.size()) == kTwinCifStart;
    case OutputRequest::Kind::Hklf5:
    case OutputRequest::Kind::Instructions:
      return false;  // data and instruction files look the same whoever wrote them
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

// What a path names when it is not a regular file: "a directory", "a device", ...; empty for
// a regular file or nothing at all.
std::string not_a_regular_file(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status) || fs::is_regular_file(status)) return "";
  if (fs::is_directory(status)) return "a directory";
  if (fs::is_fifo(status)) return "a named pipe";
  if (fs::is_socket(status)) return "a socket";
  if (fs::is_character_file(status) || fs::is_block_file(status)) return "a device";
  return "not a regular file";
}

void check_creatable(const OutputRequest& output) {
  const std::string& path = output.path;
  const std::string named = std::string(output.option) + " " + path;
  std::error_code ec;
  const fs::path directory = fs::absolute(path).parent_path();
  if (!fs::is_directory(directory, ec)) {
    refuse(named + ": the directory " + fs::path(path).parent_path().string() + " does not exist");
  }
  check_regular_output(named, path, kExitUsage);
  if (!may_write(fs::exists(path, ec) ? path : directory.string())) {
    refuse(named + " cannot be written: permission denied");
  }
}

// Removes the temporary files that runs killed outright left beside `target`: those named
// ".NAME.velsa-PROCESS-XXXXXX" whose process has ended.
void remove_leftovers(const fs::path& target) {
  std::string start = ".";
  start += target.filename().string();
  start += ".velsa-";
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(start)) continue;
    const std::string rest = name.substr(start.size());
    const std::size_t hyphen = rest.find('-');
    if (hyphen == 0 || hyphen == std::string::npos || hyphen > 9 ||
        rest.find_first_not_of("0123456789") != hyphen || !it->is_regular_file(ec)) {
      continue;
    }
    if (!process_may_run(std::stol(rest.substr(0, hyphen)))) fs::remove(it->path(), ec);
  }
}

}  // namespace

void check_regular_output(const std::string& named, const std::string& path, int status) {
  if (const std::string what = not_a_regular_file(path); !what.empty()) {
    throw RunStop(named + " is " + what +
                      ", not a file; VELSA writes its outputs to regular files " +
                      (status == kExitUsage ? "only; nothing was read or written" : "only"),
                  status);
  }
}

void check_outputs(const std::vector<InputFile>& inputs, const std::vector<OutputRequest>& outputs,
                   bool force) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputRequest& output = outputs[i];
    const std::string named = std::string(output.option) + " " + output.path;
    for (const InputFile& input : inputs) {
      if (same_file(output.path, input.path == "-" ? kStandardInputFile : input.path)) {
        refuse(named + " is " + input.what +
               ", an input, which VELSA never writes over; name another file for " +
               std::string(output.option));
      }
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

PendingOutput::PendingOutput(std::string path, int status) : path_(std::move(path)) {
  const fs::path target = fs::absolute(path_);
  remove_leftovers(target);
  std::string hidden = ".";  // a hidden file beside the target
  hidden += target.filename().string();
  hidden += ".velsa-";
  temporary_ = create_unique_file((target.parent_path() / hidden).string());
  if (temporary_.empty()) {
    throw RunStop(path_ + " cannot be created; nothing was read or written", status);
  }
  cleanup_ = std::make_unique<RemovedOnInterruption>(temporary_);
}

PendingOutput::~PendingOutput() {
  if (stream_.is_open()) stream_.close();
  if (committed_) return;
  std::error_code ec;
  fs::remove(temporary_, ec);
}

std::ostream& PendingOutput::stream() {
  // Binary: LF line ends on every platform.
  if (!stream_.is_open())
    stream_.open(temporary_, std::ios::out | std::ios::trunc | std::ios::binary);
  return stream_;
}

void PendingOutput::commit() {
  stream();  // an output with nothing written is an empty file
  stream_.close();
  bool written = !stream_.fail();
  std::error_code ec;
  if (written) {
    fs::rename(temporary_, path_, ec);
    written = !ec;
  }
  if (!written) throw RunStop(path_ + ": the file cannot be written (is the disk full?)");
  committed_ = true;
}

void PendingOutput::commit(const std::string& text) {
  stream().write(text.data(), static_cast<std::streamsize>(text.size()));
  commit();
}

}  // namespace velsa
