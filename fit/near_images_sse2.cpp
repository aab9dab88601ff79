// The near-image search in SSE2 pairs, which every x86-64 processor has.
#include <emmintrin.h>

#include "fit/near_images_kernel.hpp"

namespace velsa {
namespace {

// Runs the shared kernel two images at a time with nothing beyond SSE2. That set has no rounding
// instruction, and its integer vectors are wider than two results, so truncation goes through
// int32 and nodes are stored element by element. Masks are as wide as the doubles they select.
struct Pairs {
  using Doubles = __m128d;
  using Mask = Doubles;  // all ones where true
  using Ints = __m128i;  // the two whole numbers in the low half
  static constexpr std::size_t kWidth = 2;
  static Doubles splat(double x) { return _mm_set1_pd(x); }
  static Doubles zero() { return _mm_setzero_pd(); }
  static Mask all() { return _mm_castsi128_pd(_mm_set1_epi32(-1)); }
  static Doubles load(const double* x) { return _mm_loadu_pd(x); }
  static Doubles add(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
  static Doubles sub(Doubles a, Doubles b) { return _mm_sub_pd(a, b); }
  static Doubles mul(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
  static Mask both(Mask a, Mask b) { return _mm_and_pd(a, b); }
  static Doubles where(Mask m, Doubles x) { return _mm_and_pd(m, x); }
  // -0.0 has only the sign bit set, so the and-not clears the sign and keeps the rest.
  static Doubles magnitude(Doubles x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
  static Mask less(Doubles a, Doubles b) { return _mm_cmplt_pd(a, b); }
  static Mask at_most(Doubles a, Doubles b) { return _mm_cmple_pd(a, b); }
  static Mask at_least(Doubles a, Doubles b) { return _mm_cmpge_pd(a, b); }
  // Right only while the truncated value fits an int32; the kernel zeroes lanes that fail its
  // image limit before calling this.
  static Doubles truncated(Doubles x) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)); }
  static Ints whole(Doubles x) { return _mm_cvttpd_epi32(x); }
  static unsigned bits(Mask mask) { return static_cast<unsigned>(_mm_movemask_pd(mask)); }
  // The kernel's row for one index holds two int32, 8 bytes, so a full 16-byte store would overrun
  // it.
  static void store(std::int32_t* out, Ints x) {
    out[0] = _mm_cvtsi128_si32(x);
    out[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(x, 1));
  }
  static void store(double* out, Doubles x) { _mm_storeu_pd(out, x); }
};

}  // namespace

std::size_t near_images_sse2(const double* h, const double* k, const double* l, std::size_t count,
                             const PartnerGeometry& geometry, double radius, NearImage* near) {
  return near_images_in_lanes<Pairs>(h, k, l, count, geometry, radius, near);
}

}  // namespace velsa
