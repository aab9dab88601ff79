// The node search with AVX: eight lanes. Built with -mavx and called only when the processor
// has AVX (node_search_kernel).
#include <immintrin.h>

#include "scoring/node_search_kernel.hpp"

namespace velsa {
namespace {

struct Avx {
  using reg = __m256;
  static constexpr int width = 8;
  static reg set(float v) { return _mm256_set1_ps(v); }
  static reg load(const float* p) { return _mm256_load_ps(p); }
  static void store(float* p, reg v) { _mm256_store_ps(p, v); }
  static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
  static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
  static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
  static reg sqrt(reg a) { return _mm256_sqrt_ps(a); }
  // a < b ? a : b, and a > b ? a : b: the second operand on equality or NaN.
  static reg min(reg a, reg b) { return _mm256_min_ps(a, b); }
  static reg max(reg a, reg b) { return _mm256_max_ps(a, b); }
  static reg lt(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static reg le(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static reg ge(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  // Bitwise rather than blendv: GCC 12 turns a blendv of a comparison into scalar code.
  static reg select(reg mask, reg a, reg b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
  }
  // Truncation toward zero, keeping the sign of zero as the C library does; NaN stays NaN.
  static reg trunc(reg x) { return _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
};

}  // namespace

void node_search_avx(const float* matrix, const float* recip_metric, const NodeSearchInput& in,
                     NodeSearchOutput& out) {
  search_nodes<Avx>(matrix, recip_metric, in, out);
}

}  // namespace velsa
