// Temporary files removed when the run is interrupted (Ctrl-C, a kill, a closed terminal:
// SIGINT, SIGTERM, SIGHUP), so that an interrupted run leaves none behind. A run killed
// outright (SIGKILL) cannot clean up; the next run that writes beside the same target removes
// what such a run left (see output_files.hpp).
#pragma once

#include <string>

namespace velsa {

// Installs the handlers; main calls it once, before any temporary file is made. A handler
// removes the files registered at that moment and ends the process as the signal would have.
void remove_temporary_files_on_interruption();

// Registers `path` for removal on an interruption for as long as this object lives (at most
// a few at once: the outputs of one run).
class RemovedOnInterruption {
 public:
  explicit RemovedOnInterruption(const std::string& path);
  ~RemovedOnInterruption();
  RemovedOnInterruption(const RemovedOnInterruption&) = delete;
  RemovedOnInterruption& operator=(const RemovedOnInterruption&) = delete;

 private:
  int slot_ = -1;  // -1: no room was left, the file is not registered
};

}  // namespace velsa
