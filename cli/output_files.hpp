// The files the command line writes, checked before anything is read or written: none of them
// is the reflection file or another of them, each can be created, and none replaces a file
// that holds data of the user's. Outputs other than the listing are written to a temporary
// file beside their target and renamed into place when complete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velsa {

struct OutputRequest {
  enum class Kind { Listing, Json, Hklf5, Plot };
  std::string_view option;  // "--json", as the user wrote it
  std::string path;
  Kind kind;
};

// Stops with status 2, nothing touched, when an output is the reflection file at `input_path`
// (under any path or link), when two outputs are one file, when an output cannot be created,
// or when it would replace an existing file that VELSA did not write (any existing file, for
// an HKLF 5 file) and `force` is false.
void check_outputs(const std::string& input_path, const std::vector<OutputRequest>& outputs,
                   bool force);

// An output written whole or not at all. The temporary file is created at once, so that a
// path that cannot be created is refused before the run; it is removed again unless the
// output is committed.
class PendingOutput {
 public:
  // Creates the temporary file beside `path`; stops with status 2 when it cannot.
  explicit PendingOutput(std::string path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& path() const { return path_; }
  // Writes `text` and renames the temporary file to the target; stops with status 1 when
  // that fails, leaving the target as it was.
  void commit(const std::string& text);

 private:
  std::string path_;
  std::string temporary_;
  bool committed_ = false;
};

}  // namespace velsa
