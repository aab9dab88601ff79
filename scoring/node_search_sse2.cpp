// The node search on the x86-64 baseline: SSE2, four lanes.
#include <emmintrin.h>

#include "scoring/node_search_kernel.hpp"

namespace velsa {
namespace {

struct Sse2 {
  using reg = __m128;
  static constexpr int width = 4;
  static reg set(float v) { return _mm_set1_ps(v); }
  static reg load(const float* p) { return _mm_load_ps(p); }
  static void store(float* p, reg v) { _mm_store_ps(p, v); }
  static reg add(reg a, reg b) { return _mm_add_ps(a, b); }
  static reg sub(reg a, reg b) { return _mm_sub_ps(a, b); }
  static reg mul(reg a, reg b) { return _mm_mul_ps(a, b); }
  static reg sqrt(reg a) { return _mm_sqrt_ps(a); }
  // a < b ? a : b, and a > b ? a : b: the second operand on equality or NaN.
  static reg min(reg a, reg b) { return _mm_min_ps(a, b); }
  static reg max(reg a, reg b) { return _mm_max_ps(a, b); }
  static reg lt(reg a, reg b) { return _mm_cmplt_ps(a, b); }
  static reg le(reg a, reg b) { return _mm_cmple_ps(a, b); }
  static reg ge(reg a, reg b) { return _mm_cmpge_ps(a, b); }
  static reg select(reg mask, reg a, reg b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
  }
  // Truncation toward zero. From 2^23 on every float is whole (and NaN stays NaN), so only
  // smaller magnitudes go through the integer conversion.
  static reg trunc(reg x) {
    const reg magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    const reg whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    const reg small = _mm_cmplt_ps(magnitude, _mm_set1_ps(8388608.0f));
    return select(small, copy_sign(whole, x), x);
  }
  // trunc(-0.3) is -0.0, as the C library gives it.
  static reg copy_sign(reg magnitude, reg sign) {
    const reg sign_bit = _mm_set1_ps(-0.0f);
    return _mm_or_ps(_mm_andnot_ps(sign_bit, magnitude), _mm_and_ps(sign_bit, sign));
  }
};

}  // namespace

void node_search_sse2(const float* matrix, const float* recip_metric, const NodeSearchInput& in,
                      NodeSearchOutput& out) {
  search_nodes<Sse2>(matrix, recip_metric, in, out);
}

}  // namespace velsa
