// The files a run writes, checked before anything is read or written: none of them is an
// input (the reflection file, a model and its data) or another of them, each can be created, none
// replaces a file that holds data of the user's, and none is anything but a regular file (a device,
// a named pipe, a directory or a socket is never written over). Every output is written to a
// temporary file beside its target and renamed into place when complete.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/interruptions.hpp"
#include "input/reflection_input.hpp"  // for InputFile
#include "driver/run.hpp"

namespace velsa {

struct OutputRequest {
  enum class Kind { Listing, Json, Hklf5, Plot, TwinCif, Instructions };
  std::string_view option;  // "--json", as the user wrote it
  std::string path;
  Kind kind;
};

// Stops with status 2, nothing touched, when an output is one of the `inputs` (under any path
// or link; whatever `force` says, and the message never offers --force for it), when two
// outputs are one file, when an output cannot be created or is not a regular file (whatever
// `force` says), or when it would replace an existing file that VELSA did not write (any
// existing file, for an HKLF 5 file) and `force` is false.
void check_outputs(const std::vector<InputFile>& inputs, const std::vector<OutputRequest>& outputs,
                   bool force);

// Stops with `status` when `path` names something that is not a regular file (a directory, a
// device, a named pipe, a socket): no output is ever written over one.
void check_regular_output(const std::string& named, const std::string& path, int status);

// An output written whole or not at all. The temporary file (".NAME.velsa-PROCESS-XXXXXX"
// beside the target) is created at once, so that a path that cannot be created is refused
// before the run; it is removed again unless the output is committed, also when the run is
// interrupted. Creating one first removes what killed runs left beside the same target.
class PendingOutput {
 public:
  // Creates the temporary file beside `path`; stops with `status` when it cannot.
  explicit PendingOutput(std::string path, int status = kExitUsage);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& path() const { return path_; }
  // The temporary file, for writing as the run goes.
  std::ostream& stream();
  // Renames the temporary file, written through stream(), to the target; stops with status 1
  // when it was not written whole or cannot be renamed, leaving the target as it was.
  void commit();
  // Writes `text` and commits.
  void commit(const std::string& text);

 private:
  std::string path_;
  std::string temporary_;
  std::unique_ptr<RemovedOnInterruption> cleanup_;
  std::ofstream stream_;
  bool committed_ = false;
};

// The listing as a pending output.
class ListingFile final : public ListingOutput {
 public:
  explicit ListingFile(std::string path, int status = kExitUsage)
      : output_(std::move(path), status) {}
  std::ostream& stream() override { return output_.stream(); }
  void commit() override { output_.commit(); }

 private:
  PendingOutput output_;
};

}  // namespace velsa
