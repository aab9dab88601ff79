// The search of near_images written once for any width of vector lanes: `Lanes` supplies the
// vector and mask types and their operations (AVX fours; a narrower or wider set would supply
// its own). Each lane
// does the operations of nearest_node in the same order, every test a mask, so every lane's numbers
// are the scalar ones. Included by the file of each instruction set alone, with its `Lanes` in an
// unnamed namespace.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "fit/partner_search.hpp"

namespace velsa {

template <class Lanes>
std::size_t near_images_in_lanes(const double* h, const double* k, const double* l,
                                 std::size_t count, const PartnerGeometry& geometry, double radius,
                                 NearImage* near) {
  using Doubles = typename Lanes::Doubles;
  constexpr std::size_t kWidth = Lanes::kWidth;
  const Doubles limit = Lanes::splat(squared_limit(radius));
  const Doubles one = Lanes::splat(1.0), half = Lanes::splat(0.5), minus_half = Lanes::splat(-0.5);
  const Doubles farthest_image = Lanes::splat(kFarthestImage);
  const Doubles farthest_node = Lanes::splat(kFarthestNode);
  Doubles t[3][3], g[3][3], reach[3];
  for (int i = 0; i < 3; ++i) {
    reach[i] = Lanes::splat(geometry.reach[i]);
    for (int j = 0; j < 3; ++j) {
      t[i][j] = Lanes::splat(geometry.t[i][j]);
      g[i][j] = Lanes::splat(geometry.g[i][j]);
    }
  }
  std::size_t found = 0;
  for (std::size_t base = 0; base < count; base += kWidth) {
    // The arrays hold whole vectors; lanes beyond `count` are computed and left out.
    const Doubles hkl[3] = {Lanes::load(h + base), Lanes::load(k + base), Lanes::load(l + base)};
    typename Lanes::Mask ok = Lanes::all();
    Doubles delta[3];
    typename Lanes::Ints node[3];
    for (int i = 0; i < 3; ++i) {
      Doubles image = Lanes::zero();
      for (int j = 0; j < 3; ++j) image = Lanes::add(image, Lanes::mul(t[i][j], hkl[j]));
      ok = Lanes::both(ok, Lanes::less(Lanes::magnitude(image), farthest_image));
      image = Lanes::where(ok, image);  // the conversion below stays in range
      Doubles rounded = Lanes::truncated(image);
      const Doubles part = Lanes::sub(image, rounded);
      rounded = Lanes::add(rounded, Lanes::where(Lanes::at_least(part, half), one));
      rounded = Lanes::sub(rounded, Lanes::where(Lanes::at_most(part, minus_half), one));
      ok = Lanes::both(ok, Lanes::less(Lanes::magnitude(rounded), farthest_node));
      node[i] = Lanes::whole(Lanes::where(ok, rounded));
      delta[i] = Lanes::sub(rounded, image);
      ok = Lanes::both(ok, Lanes::at_most(Lanes::magnitude(delta[i]), reach[i]));
    }
    unsigned lanes = Lanes::bits(ok);
    if (lanes == 0) continue;  // most images
    Doubles squared = Lanes::zero();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        squared = Lanes::add(squared, Lanes::mul(Lanes::mul(delta[i], g[i][j]), delta[j]));
      }
    }
    lanes &= Lanes::bits(Lanes::at_most(squared, limit));
    if (count - base < kWidth) lanes &= (1u << (count - base)) - 1u;
    if (lanes == 0) continue;
    std::int32_t nodes[3][kWidth];
    double squares[kWidth];
    for (int i = 0; i < 3; ++i) Lanes::store(nodes[i], node[i]);
    Lanes::store(squares, squared);
    for (; lanes != 0; lanes &= lanes - 1) {  // each lane set, lowest first
      const auto lane = static_cast<std::size_t>(std::countr_zero(lanes));
      near[found++] = {static_cast<std::uint32_t>(base + lane),
                       {nodes[0][lane], nodes[1][lane], nodes[2][lane]},
                       squares[lane]};
    }
  }
  return found;
}

}  // namespace velsa
