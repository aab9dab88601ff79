// The 27-node search of the figure of merit, run across the thirty test reflections in SIMD
// lanes. Each lane does exactly the operations of the one-reflection search, in the same
// order and with the same 32-bit rounding and tie rules, so the results are identical.
#pragma once

namespace velsa {

inline constexpr int kLanes = 32;  // the thirty test reflections, padded to whole vectors

struct alignas(32) Lanes {
  float v[kLanes];
};

// Transformed indices in, one lane per test reflection.
struct NodeSearchInput {
  Lanes h, k, l;
};

// Per lane: d1, d2, the rounded node and which of the 27 offsets was nearest (0 to 26, a
// outermost: offset (a, b, c) = (index / 9 - 1, index / 3 % 3 - 1, index % 3 - 1)).
struct NodeSearchOutput {
  Lanes d1, d2, rounded_h, rounded_k, rounded_l, best_offset;
};

// `recip_metric` is G* row by row. With a `matrix` (row by row), the lanes are first
// transformed, h' = (T11 h + T12 k) + T13 l and so on, as the matrix product does it; with
// nullptr they are searched as they are.
using NodeSearchKernel = void (*)(const float* matrix, const float* recip_metric,
                                  const NodeSearchInput& in, NodeSearchOutput& out);

// Four lanes in GCC/Clang vector extensions: NEON on ARM64, SIMD128 in WebAssembly.
void node_search_portable(const float* matrix, const float* recip_metric, const NodeSearchInput& in,
                          NodeSearchOutput& out);

// VELSA_X86_KERNELS: the build decided that the compiler targets x86-64.
#if defined(VELSA_X86_KERNELS)
// SSE2 (the x86-64 baseline, four lanes) and AVX (eight lanes, chosen at run time).
void node_search_sse2(const float* matrix, const float* recip_metric, const NodeSearchInput& in,
                      NodeSearchOutput& out);
void node_search_avx(const float* matrix, const float* recip_metric, const NodeSearchInput& in,
                     NodeSearchOutput& out);
#endif

// The widest kernel this processor runs.
NodeSearchKernel node_search_kernel();

}  // namespace velsa
