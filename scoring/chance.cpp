// The figure of merit that chance gives in a cell.
#include "scoring/chance.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "scoring/merit.hpp"

namespace velsa {
namespace {

// SplitMix64 (Steele, Lea & Flood 2014, OOPSLA, doi:10.1145/2660193.2660195): a fixed seed
// gives the same sequence everywhere.
class RandomNumbers {
 public:
  // A 32-bit real in [0, 1) with 24 random bits: exact in a float.
  float next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<float>(z >> 40) / 16777216.0f;
  }

 private:
  std::uint64_t state_ = 20270104;
};

}  // namespace

float chance_figure_of_merit(const Mat3& recip_metric) {
  RandomNumbers random;
  std::array<float, kChanceSets> foms{};
  for (float& fom : foms) {
    // Indices from -4 to 4: the node search looks at the nodes around each one, so where
    // between them an index falls is all that counts, not how large it is.
    Mat3x30 transformed;
    for (float& index : transformed.e) index = 8.0f * random.next() - 4.0f;
    fom = figure_of_merit_only(transformed, recip_metric);
  }
  std::nth_element(foms.begin(), foms.begin() + kChanceSets / 2, foms.end());
  return foms[kChanceSets / 2];
}

}  // namespace velsa
