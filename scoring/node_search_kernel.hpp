// The lane-parallel node search, written once over a vector type V, instantiated in one
// translation unit per instruction set. Everything here has internal linkage, so code built
// for a wider instruction set can never stand in for the baseline build.
#pragma once

#include "scoring/node_search.hpp"

namespace velsa {
namespace {

template <class V>
inline __attribute__((always_inline)) void search_nodes(const float* matrix, const float* gs,
                                                        const NodeSearchInput& in,
                                                        NodeSearchOutput& out) {
  using R = typename V::reg;
  const R zero = V::set(0.0f);
  const R half = V::set(0.5f);
  const R minus_half = V::set(-0.5f);
  const R one = V::set(1.0f);
  const R infinity = V::set(__builtin_inff());
  const R offsets[3] = {V::set(-1.0f), zero, one};
  R g[9];
  for (int e = 0; e < 9; ++e) g[e] = V::set(gs[e]);

  R t[9];
  for (int e = 0; e < 9; ++e) t[e] = V::set(matrix != nullptr ? matrix[e] : 0.0f);

  for (int base = 0; base < kLanes; base += V::width) {
    R x[3] = {V::load(in.h.v + base), V::load(in.k.v + base), V::load(in.l.v + base)};
    if (matrix != nullptr) {
      R y[3];
      for (int i = 0; i < 3; ++i) {
        y[i] = V::add(V::add(V::mul(t[3 * i], x[0]), V::mul(t[3 * i + 1], x[1])),
                      V::mul(t[3 * i + 2], x[2]));
      }
      for (int i = 0; i < 3; ++i) x[i] = y[i];
    }
    R rounded[3];
    for (int i = 0; i < 3; ++i) {
      // Nearest whole number, halves away from zero: trunc(x) +- 1 by the exact fraction.
      const R whole = V::trunc(x[i]);
      const R part = V::sub(x[i], whole);
      const R up = V::select(V::ge(part, half), V::add(whole, one), whole);
      const R down = V::select(V::le(part, minus_half), V::sub(whole, one), whole);
      rounded[i] = V::select(V::ge(x[i], zero), up, down);
    }
    // Delta components for the three offsets of each index.
    R delta[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int o = 0; o < 3; ++o) delta[i][o] = V::sub(V::add(rounded[i], offsets[o]), x[i]);
    }
    // G* Delta, row r: ((0 + G*r1 D1) + G*r2 D2) + G*r3 D3; the first two terms are shared
    // by the three nodes that differ only in c.
    R first[3][3], third[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int o = 0; o < 3; ++o) {
        first[r][o] = V::add(zero, V::mul(g[3 * r], delta[0][o]));
        third[r][o] = V::mul(g[3 * r + 2], delta[2][o]);
      }
    }
    R best = infinity;
    R best_index = V::set(13.0f);  // the rounded node
    R d0 = zero;
    int index = 0;
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        R partial[3];
        for (int r = 0; r < 3; ++r) {
          partial[r] = V::add(first[r][a], V::mul(g[3 * r + 1], delta[1][b]));
        }
        for (int c = 0; c < 3; ++c, ++index) {
          const R y1 = V::add(partial[0], third[0][c]);
          const R y2 = V::add(partial[1], third[1][c]);
          const R y3 = V::add(partial[2], third[2][c]);
          const R dot = V::add(V::add(V::mul(delta[0][a], y1), V::mul(delta[1][b], y2)),
                               V::mul(delta[2][c], y3));
          // A rounding below zero counts as zero; NaN stays NaN.
          const R distance = V::sqrt(V::max(zero, dot));
          const auto nearer = V::lt(distance, best);
          best = V::min(distance, best);  // distance < best ? distance : best
          best_index = V::select(nearer, V::set(static_cast<float>(index)), best_index);
          if (index == 13) d0 = distance;
        }
      }
    }
    V::store(out.d1.v + base, best);
    V::store(out.d2.v + base, V::sub(d0, best));
    V::store(out.rounded_h.v + base, rounded[0]);
    V::store(out.rounded_k.v + base, rounded[1]);
    V::store(out.rounded_l.v + base, rounded[2]);
    V::store(out.best_offset.v + base, best_index);
  }
}

}  // namespace
}  // namespace velsa
