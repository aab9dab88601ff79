// libFuzzer target: a reflection file of the command line on arbitrary bytes, through the
// content check, the gzip reader and the CIF text-field extraction, then the header, rows and
// test set. No crash, no hang, no leak; every fault is a RunStop.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <sys/mman.h>  // for memfd_create
#include <unistd.h>

#include "input/reflection_input.hpp"
#include "driver/run_state.hpp"
#include "text/errors.hpp"
#include "text/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int descriptor = ::memfd_create("input", 0);
  if (descriptor < 0) return 0;
  if (::write(descriptor, data, size) != static_cast<ssize_t>(size)) {
    ::close(descriptor);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  try {
    const velsa::ReflectionInput input = velsa::open_reflection_input(path);
    const auto lines = input.source.open();
    velsa::RunState state;
    velsa::FcfTally tally;
    std::ostringstream listing, console;
    velsa::Messages messages(console, console);
    velsa::read_reflections(*lines, input.source.label, state.cell, state.test_hkl,
                            state.test_score, listing, tally, messages);
  } catch (const velsa::RunStop&) {
  }
  ::close(descriptor);
  return 0;
}
