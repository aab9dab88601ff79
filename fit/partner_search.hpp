// Where a twin law sends a reflection: the node nearest T h and how far T h lies from it, in
// reciprocal Angstrom. In double precision, one reflection at a time or a block of them at once
// (the same operations in the same order, so the same numbers).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "geometry/matrix.hpp"

namespace velsa {

// A twin matrix and the reciprocal metric in double precision, converted once per law.
struct PartnerGeometry {
  double t[3][3], g[3][3];
  // How far T h may lie from its node along each index and still be within the radius
  // searched: r times the square root of the diagonal of G*^-1 (a little more, for rounding).
  // Most reflections are rejected on their first index or two; infinite: no early rejection.
  double reach[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};

  PartnerGeometry(const Mat3& twin_matrix, const Mat3& recip_metric);
  void reach_for(double radius);
};

// The node nearest T h, and the distance to it when T h lies within the reach (1e9 when it
// certainly lies farther than the radius of the reach, or the node is absurdly far out).
struct NodeDistance {
  std::array<int, 3> node{};
  double distance = 1e9;
};
NodeDistance nearest_node(const double (&h)[3], const PartnerGeometry& geometry);

// Images farther out than this are far from any reflection a file can hold; nodes farther out
// than kFarthestNode are not looked up.
inline constexpr double kFarthestImage = 2e6;
inline constexpr double kFarthestNode = 1e6;

// A little above radius^2: an image with a squared distance up to this may lie within the
// radius, and the square root decides for the few near the limit.
inline double squared_limit(double radius) { return radius * radius * (1.0 + 1e-9); }

// The images of a block of reflections that may lie within `radius` of their node: each with
// its place in the block, its node and its squared distance. Every other image certainly
// lies farther off; of these, those with sqrt(max(squared, 0)) < radius lie within, and
// nearest_node gives them the same node and distance. Returns how many it wrote to `near`
// (room for `count`). The arrays h, k and l hold count rounded up to a multiple of eight.
struct NearImage {
  std::uint32_t index;
  std::array<int, 3> node;
  double squared;
};
std::size_t near_images(const double* h, const double* k, const double* l, std::size_t count,
                        const PartnerGeometry& geometry, double radius, NearImage* near);

// The same one image at a time, and in AVX lanes; near_images takes the lanes where the
// processor runs them.
std::size_t near_images_one_by_one(const double* h, const double* k, const double* l,
                                   std::size_t count, const PartnerGeometry& geometry,
                                   double radius, NearImage* near);
#if defined(VELSA_X86_KERNELS)  // the build decided that the compiler targets x86-64
std::size_t near_images_avx(const double* h, const double* k, const double* l, std::size_t count,
                            const PartnerGeometry& geometry, double radius, NearImage* near);
#endif

}  // namespace velsa
