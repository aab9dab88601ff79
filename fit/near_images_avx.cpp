// The near-image search in AVX fours, chosen at run time where the processor has AVX.
#include <immintrin.h>

#include "fit/near_images_kernel.hpp"

namespace velsa {
namespace {

// Tests four reflection images per step by plugging these wrappers into the shared kernel, which
// keeps nothing between calls. Comparisons give lane-wide masks that are ANDed, used to zero lanes
// and at last packed into bits that pick the hits. Input is loaded in whole fours, so 6
// reflections read 8 entries of h, k and l.
struct Fours {
  using Doubles = __m256d;
  using Mask = Doubles;  // all ones where true
  using Ints = __m128i;
  static constexpr std::size_t kWidth = 4;
  static Doubles splat(double x) { return _mm256_set1_pd(x); }
  static Doubles zero() { return _mm256_setzero_pd(); }
  static Mask all() { return _mm256_castsi256_pd(_mm256_set1_epi32(-1)); }
  static Doubles load(const double* x) { return _mm256_loadu_pd(x); }
  static Doubles add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
  static Doubles sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
  static Doubles mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
  static Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
  static Doubles where(Mask m, Doubles x) { return _mm256_and_pd(m, x); }
  static Doubles magnitude(Doubles x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
  // Ordered comparison: a NaN lane is false and drops out, as in the scalar search's negated
  // tests.
  static Mask less(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static Mask at_most(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static Mask at_least(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  // Must cut towards zero, since the kernel corrects by the remainder: 3.5 gives 3, then 0.5 adds
  // one for 4. Rounding to nearest would give 4 with remainder -0.5, which the kernel would take
  // back to 3.
  static Doubles truncated(Doubles x) {
    return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
  static Ints whole(Doubles x) { return _mm256_cvttpd_epi32(x); }
  static unsigned bits(Mask mask) { return static_cast<unsigned>(_mm256_movemask_pd(mask)); }
  static void store(std::int32_t* out, Ints x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
  }
  static void store(double* out, Doubles x) { _mm256_storeu_pd(out, x); }
};

}  // namespace

std::size_t near_images_avx(const double* h, const double* k, const double* l, std::size_t count,
                            const PartnerGeometry& geometry, double radius, NearImage* near) {
  return near_images_in_lanes<Fours>(h, k, l, count, geometry, radius, near);
}

}  // namespace velsa
