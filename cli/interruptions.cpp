// Removing temporary files on an interruption. A signal handler can reach only what is there
// before it runs and may call only a few functions (unlink, signal, raise): so the registered
// paths live in a fixed table, the one piece of state of the program outside the run's own.
#include "cli/interruptions.hpp"

#include <atomic>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <io.h>  // for _unlink
#define velsa_unlink ::_unlink
#else
#include <unistd.h>  // for unlink
#define velsa_unlink ::unlink
#endif

namespace velsa {
namespace {

constexpr int kSlots = 16;
constexpr std::size_t kLongestPath = 4096;

struct Slot {
  std::atomic<bool> used{false};
  char path[kLongestPath];
};
Slot slots[kSlots];

extern "C" void on_interruption(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.used.load()) velsa_unlink(slot.path);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void remove_temporary_files_on_interruption() {
  std::signal(SIGINT, on_interruption);
  std::signal(SIGTERM, on_interruption);
#if defined(SIGHUP)
  std::signal(SIGHUP, on_interruption);
#endif
}

RemovedOnInterruption::RemovedOnInterruption(const std::string& path) {
  if (path.size() >= kLongestPath) return;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.used.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true);
    slot_ = i;
    return;
  }
}

RemovedOnInterruption::~RemovedOnInterruption() {
  if (slot_ >= 0) slots[slot_].used.store(false);
}

}  // namespace velsa
