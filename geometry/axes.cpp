// Enumerating the candidate axes.
#include "geometry/axes.hpp"

#include "text/textfields.hpp"

namespace velsa {
namespace {

const Layout kAxisIndices = {Rep(3, I(4))};
// The two reserved fields are the same on every record.
const Layout kAxisReserved = {Rep(2, R(8, 2))};

// Every common factor of indices up to 12 has one of these primes.
constexpr int kPrimes[] = {2, 3, 5, 7, 11};
static_assert(kLargestIndex < 13, "a larger index needs the primes up to it");

bool divisible(int x, int p) { return (x / p) * p == x; }

bool has_common_factor(int u, int v, int w) {
  for (int p : kPrimes) {
    if (divisible(u, p) && divisible(v, p) && divisible(w, p)) return true;
  }
  return false;
}

}  // namespace

void PLANES(std::string& axis_store) {
  const std::string reserved = format(kAxisReserved, {10.0f, 1.0f});
  // Room for every record at once (at most one for each u, v, w of the half space): the
  // store grown step by step would touch twice the memory, and fresh memory is not free.
  constexpr std::size_t kRecords =
      (2 * kLargestIndex + 1) * (2 * kLargestIndex + 1) * (kLargestIndex + 1);
  axis_store.reserve(axis_store.size() + kRecords * (12 + reserved.size() + 1));
  for (int w = 0; w <= kLargestIndex; ++w) {
    for (int v = -kLargestIndex; v <= kLargestIndex; ++v) {
      if (w == 0 && v < 0) continue;
      for (int u = -kLargestIndex; u <= kLargestIndex; ++u) {
        if (has_common_factor(u, v, w)) continue;
        if (w == 0 && v == 0 && u < 1) continue;  // keep +(1, 0, 0), not its negative
        axis_store += format(kAxisIndices, {u, v, w});
        axis_store += reserved;
        axis_store += '\n';
      }
    }
  }
}

}  // namespace velsa
