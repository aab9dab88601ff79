// The node search in GCC/Clang vector extensions: four lanes in one 128-bit register, which
// the compiler maps onto NEON on ARM64, SIMD128 in WebAssembly and SSE2 on x86-64. Only
// lane-wise IEEE operations: the same results as the one-reflection search.
#include <cmath>
#include <cstdint>

#include "scoring/node_search_kernel.hpp"

namespace velsa {
namespace {

using Floats = float __attribute__((vector_size(16)));
using Masks = std::int32_t __attribute__((vector_size(16)));

struct Portable {
  using reg = Floats;
  static constexpr int width = 4;
  static reg set(float v) { return reg{v, v, v, v}; }
  static reg load(const float* p) {
    reg v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(float* p, reg v) { __builtin_memcpy(p, &v, sizeof v); }
  static reg add(reg a, reg b) { return a + b; }
  static reg sub(reg a, reg b) { return a - b; }
  static reg mul(reg a, reg b) { return a * b; }
  static reg sqrt(reg a) {
    for (int i = 0; i < width; ++i) a[i] = std::sqrt(a[i]);
    return a;
  }
  // Comparisons give all ones or zero in each lane (false for NaN), held in a float register.
  static reg lt(reg a, reg b) { return reinterpret_cast<reg>(a < b); }
  static reg le(reg a, reg b) { return reinterpret_cast<reg>(a <= b); }
  static reg ge(reg a, reg b) { return reinterpret_cast<reg>(a >= b); }
  static reg select(reg mask, reg a, reg b) {
    const Masks m = reinterpret_cast<Masks>(mask);
    return reinterpret_cast<reg>((m & reinterpret_cast<Masks>(a)) |
                                 (~m & reinterpret_cast<Masks>(b)));
  }
  // a < b ? a : b, and a > b ? a : b: the second operand on equality or NaN.
  static reg min(reg a, reg b) { return select(lt(a, b), a, b); }
  static reg max(reg a, reg b) { return select(reinterpret_cast<reg>(a > b), a, b); }
  // Truncation toward zero, keeping the sign of zero; NaN stays NaN.
  static reg trunc(reg x) {
    for (int i = 0; i < width; ++i) x[i] = std::trunc(x[i]);
    return x;
  }
};

}  // namespace

void node_search_portable(const float* matrix, const float* recip_metric, const NodeSearchInput& in,
                          NodeSearchOutput& out) {
  search_nodes<Portable>(matrix, recip_metric, in, out);
}

}  // namespace velsa
