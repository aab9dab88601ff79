// Finding the nodes near the images of reflections under a twin law.
#include "analysis/partner_search.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velsa {
namespace {

// std::round without the library call (x86-64 has no rounding instruction before SSE4.1):
// exact for |x| below 2^52.
double round_half_away(double x) {
  double whole = static_cast<double>(static_cast<long long>(x));
  const double part = x - whole;
  if (part >= 0.5) whole += 1.0;
  if (part <= -0.5) whole -= 1.0;
  return whole;
}

// Images beyond this are far from any reflection a file can hold; nodes beyond 1e6 are not
// looked up.
constexpr double kFarthestImage = 2e6;
constexpr double kFarthestNode = 1e6;

}  // namespace

PartnerGeometry::PartnerGeometry(const Mat3& twin_matrix, const Mat3& recip_metric) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      t[i][j] = static_cast<double>(twin_matrix(i + 1, j + 1));
      g[i][j] = static_cast<double>(recip_metric(i + 1, j + 1));
    }
  }
}

void PartnerGeometry::reach_for(double radius) {
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                     g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  const double cofactors[3] = {g[1][1] * g[2][2] - g[1][2] * g[2][1],
                               g[0][0] * g[2][2] - g[0][2] * g[2][0],
                               g[0][0] * g[1][1] - g[0][1] * g[1][0]};
  for (int i = 0; i < 3; ++i) {
    const double inverse_diagonal = cofactors[i] / det;
    reach[i] = det > 0.0 && inverse_diagonal > 0.0
                   ? radius * std::sqrt(inverse_diagonal) * (1.0 + 1e-6)
                   : HUGE_VAL;
  }
}

namespace {

// The squared distance from T h to its nearest node, or infinity when it certainly lies
// beyond the reach (or the node is absurdly far out).
double squared_to_node(const double (&h)[3], const PartnerGeometry& geometry,
                       std::array<int, 3>& node) {
  double image[3], delta[3];
  for (int i = 0; i < 3; ++i) {
    image[i] = 0.0;
    for (int j = 0; j < 3; ++j) image[i] += geometry.t[i][j] * h[j];
    if (!(std::fabs(image[i]) < kFarthestImage)) return HUGE_VAL;
    const double rounded = round_half_away(image[i]);
    if (!(std::fabs(rounded) < kFarthestNode)) return HUGE_VAL;
    node[static_cast<std::size_t>(i)] = static_cast<int>(rounded);
    delta[i] = rounded - image[i];
    if (!(std::fabs(delta[i]) <= geometry.reach[i])) return HUGE_VAL;  // certainly too far
  }
  double squared = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) squared += delta[i] * geometry.g[i][j] * delta[j];
  }
  return squared;
}

}  // namespace

NodeDistance nearest_node(const double (&h)[3], const PartnerGeometry& geometry) {
  NodeDistance found;
  const double squared = squared_to_node(h, geometry, found.node);
  if (squared != HUGE_VAL) found.distance = std::sqrt(std::max(squared, 0.0));
  return found;
}

namespace {

#if defined(__SSE2__)

// Two images at a time in the lanes of SSE2 registers (every x86-64 processor has them): the
// operations of nearest_node lane by lane, every test a mask.
__m128d magnitude(__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }

}  // namespace

std::size_t near_images(const double* h, const double* k, const double* l, std::size_t count,
                        const PartnerGeometry& geometry, double radius, NearImage* near) {
  // A little above radius^2: the square root decides, for the few lanes near the limit.
  const __m128d limit = _mm_set1_pd(radius * radius * (1.0 + 1e-9));
  const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5), minus_half = _mm_set1_pd(-0.5);
  const __m128d farthest_image = _mm_set1_pd(kFarthestImage);
  const __m128d farthest_node = _mm_set1_pd(kFarthestNode);
  std::size_t found = 0;
  for (std::size_t base = 0; base < count; base += 2) {
    // The arrays hold whole pairs; a lane beyond `count` is computed and left out.
    const __m128d hkl[3] = {_mm_loadu_pd(h + base), _mm_loadu_pd(k + base),
                            _mm_loadu_pd(l + base)};
    __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
    __m128d delta[3];
    __m128i node[3];
    for (int i = 0; i < 3; ++i) {
      __m128d image = _mm_setzero_pd();
      for (int j = 0; j < 3; ++j) {
        image = _mm_add_pd(image, _mm_mul_pd(_mm_set1_pd(geometry.t[i][j]), hkl[j]));
      }
      ok = _mm_and_pd(ok, _mm_cmplt_pd(magnitude(image), farthest_image));
      image = _mm_and_pd(image, ok);  // the conversion below stays in range
      __m128d rounded = _mm_cvtepi32_pd(_mm_cvttpd_epi32(image));
      const __m128d part = _mm_sub_pd(image, rounded);
      rounded = _mm_add_pd(rounded, _mm_and_pd(_mm_cmpge_pd(part, half), one));
      rounded = _mm_sub_pd(rounded, _mm_and_pd(_mm_cmple_pd(part, minus_half), one));
      ok = _mm_and_pd(ok, _mm_cmplt_pd(magnitude(rounded), farthest_node));
      node[i] = _mm_cvttpd_epi32(_mm_and_pd(rounded, ok));
      delta[i] = _mm_sub_pd(rounded, image);
      ok = _mm_and_pd(ok, _mm_cmple_pd(magnitude(delta[i]), _mm_set1_pd(geometry.reach[i])));
    }
    int lanes = _mm_movemask_pd(ok);
    if (lanes == 0) continue;  // nearly always
    __m128d squared = _mm_setzero_pd();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        squared = _mm_add_pd(
            squared, _mm_mul_pd(_mm_mul_pd(delta[i], _mm_set1_pd(geometry.g[i][j])), delta[j]));
      }
    }
    lanes &= _mm_movemask_pd(_mm_cmple_pd(squared, limit));
    if (base + 1 >= count) lanes &= 1;
    for (int lane = 0; lane < 2; ++lane) {
      if (!(lanes & (1 << lane))) continue;
      alignas(16) std::int32_t nodes[3][4];
      alignas(16) double squares[2];
      for (int i = 0; i < 3; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(nodes[i]), node[i]);
      _mm_store_pd(squares, squared);
      near[found++] = {static_cast<std::uint32_t>(base + static_cast<std::size_t>(lane)),
                       {nodes[0][lane], nodes[1][lane], nodes[2][lane]},
                       squares[lane]};
    }
  }
  return found;
}

#else

// One image at a time.
std::size_t near_images(const double* h, const double* k, const double* l, std::size_t count,
                        const PartnerGeometry& geometry, double radius, NearImage* near) {
  std::size_t found = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double hkl[3] = {h[n], k[n], l[n]};
    std::array<int, 3> node{};
    const double squared = squared_to_node(hkl, geometry, node);
    if (squared <= radius * radius * (1.0 + 1e-9)) {
      near[found++] = {static_cast<std::uint32_t>(n), node, squared};
    }
  }
  return found;
}

#endif

}  // namespace velsa
