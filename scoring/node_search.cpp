// Choosing the node-search kernel for this processor.
#include "scoring/node_search.hpp"

namespace velsa {

NodeSearchKernel node_search_kernel() {
#if defined(VELSA_X86_KERNELS)
  // The baseline build runs on every x86-64 processor; AVX doubles the lanes where present.
  return __builtin_cpu_supports("avx") ? node_search_avx : node_search_sse2;
#else
  return node_search_portable;
#endif
}

}  // namespace velsa
