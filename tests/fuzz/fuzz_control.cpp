// libFuzzer target: the control file's reader on arbitrary bytes. It must either fill the
// settings or stop with its error, never crash, hang or leave a NaN in them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/control.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velsa::TextLines lines(std::string(reinterpret_cast<const char*>(data), size));
  velsa::RunState state;
  try {
    velsa::read_control(lines, "velsa.ins", state);
  } catch (const velsa::RunStop&) {
    return 0;
  }
  if (!std::isfinite(state.angle_deg) || !std::isfinite(state.fom_limit) || state.sense == 0) {
    __builtin_trap();
  }
  return 0;
}
