// The near-image search in AVX-512 eights, chosen at run time where the processor has it.
#include <immintrin.h>

#include "fit/near_images_kernel.hpp"

namespace velsa {
namespace {

// Runs the shared kernel on eight reflection images at a time. A comparison yields one bit per
// lane in an 8-bit mask rather than a vector, so masks combine with integer AND and need no
// packing before the kernel walks the set bits. The last step may be partial: for 10 reflections
// it loads entries 8 to 15 and the kernel keeps lanes 0 and 1.
struct Eights {
  using Doubles = __m512d;
  using Mask = __mmask8;
  using Ints = __m256i;
  static constexpr std::size_t kWidth = 8;
  static Doubles splat(double x) { return _mm512_set1_pd(x); }
  static Doubles zero() { return _mm512_setzero_pd(); }
  static Mask all() { return 0xff; }
  static Doubles load(const double* x) { return _mm512_loadu_pd(x); }
  static Doubles add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
  static Doubles sub(Doubles a, Doubles b) { return _mm512_sub_pd(a, b); }
  static Doubles mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
  static Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
  // Lanes with a clear bit become 0.0, so a huge or NaN image never reaches the conversion to int.
  static Doubles where(Mask m, Doubles x) { return _mm512_maskz_mov_pd(m, x); }
  static Doubles magnitude(Doubles x) { return _mm512_abs_pd(x); }
  static Mask less(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static Mask at_most(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static Mask at_least(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  // The zero-masking forms: the plain ones start from an undefined register, which GCC's
  // headers make a warning.
  static Doubles truncated(Doubles x) {
    // The upper four bits of the control say how many binary fraction bits to keep; they are zero
    // here, so the result is whole.
    return _mm512_maskz_roundscale_pd(0xff, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
  static Ints whole(Doubles x) { return _mm512_maskz_cvttpd_epi32(0xff, x); }
  static unsigned bits(Mask mask) { return mask; }
  static void store(std::int32_t* out, Ints x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), x);
  }
  static void store(double* out, Doubles x) { _mm512_storeu_pd(out, x); }
};

}  // namespace

std::size_t near_images_avx512(const double* h, const double* k, const double* l, std::size_t count,
                               const PartnerGeometry& geometry, double radius, NearImage* near) {
  return near_images_in_lanes<Eights>(h, k, l, count, geometry, radius, near);
}

}  // namespace velsa
