// libFuzzer target: a structure model and its measured data on arbitrary bytes: the bytes up to
// the first NUL as a refinement's instructions, the rest as its HKLF 3, 4 or 5 data; the
// instructions read, the data read and merged, Fc2 computed and the list written. No crash, no
// hang, no leak; every fault is a RunStop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/computed_list.hpp"
#include "input/observations.hpp"
#include "input/shelx_instructions.hpp"
#include "text/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(bytes.find('\0'), bytes.size());
  const std::string_view instructions = bytes.substr(0, split);
  const std::string_view hkl = split < bytes.size() ? bytes.substr(split + 1) : std::string_view();
  try {
    const velsa::StructureModel model = velsa::read_shelx_instructions(instructions, "x.res");
    const velsa::ObservedData observed = velsa::read_hklf(hkl, model, "x.hkl");
    (void)velsa::compute_reflection_list(model, observed);
  } catch (const velsa::RunStop&) {
  }
  return 0;
}
