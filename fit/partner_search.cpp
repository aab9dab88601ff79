// Finding the nodes near the images of reflections under a twin law.
#include "fit/partner_search.hpp"

#include <algorithm>

#include "laws/matrix33.hpp"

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
  RealMatrix metric{};
  for (std::size_t e = 0; e < 9; ++e) metric[e] = g[e / 3][e % 3];
  const double det = determinant(metric);
  const RealMatrix inverse_metric = inverse(metric);
  for (int i = 0; i < 3; ++i) {
    const double inverse_diagonal = inverse_metric[static_cast<std::size_t>(4 * i)];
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

// One image at a time: the search where no vector kernel serves, and the kernels' reference.
std::size_t near_images_one_by_one(const double* h, const double* k, const double* l,
                                   std::size_t count, const PartnerGeometry& geometry,
                                   double radius, NearImage* near) {
  std::size_t found = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double hkl[3] = {h[n], k[n], l[n]};
    std::array<int, 3> node{};
    const double squared = squared_to_node(hkl, geometry, node);
    if (squared <= squared_limit(radius)) {
      near[found++] = {static_cast<std::uint32_t>(n), node, squared};
    }
  }
  return found;
}

std::size_t near_images(const double* h, const double* k, const double* l, std::size_t count,
                        const PartnerGeometry& geometry, double radius, NearImage* near) {
#if defined(VELSA_X86_KERNELS)
  static const auto kernel =
      __builtin_cpu_supports("avx") ? near_images_avx : near_images_one_by_one;
  return kernel(h, k, l, count, geometry, radius, near);
#else
  return near_images_one_by_one(h, k, l, count, geometry, radius, near);
#endif
}

}  // namespace velsa
