// Keeping and listing the test set.
#include "reflections/test_set.hpp"

#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

const Layout kTestSetLine = {Rep(3, {I(4), I(4), I(4), R(8, 2), B(4)})};

}  // namespace

bool offer_to_test_set(float score, float h, float k, float l, Mat3x30& test_hkl,
                       TestScores& test_score) {
  // Slots are numbered 1 to 30 as in the listing; slot s lives at test_score[s - 1].
  if (score < test_score[kTestSize - 1]) return false;
  int p = 0;  // the number of slots among 1 to 29 that score strictly more
  for (int slot = kTestSize - 1; slot >= 1; --slot) {
    if (test_score[slot - 1] > score) {
      p = slot;
      break;
    }
  }
  for (int slot = kTestSize; slot >= p + 2; --slot) {
    for (int i = 1; i <= 3; ++i) test_hkl(i, slot) = test_hkl(i, slot - 1);
    test_score[slot - 1] = test_score[slot - 2];
  }
  test_hkl(1, p + 1) = h;
  test_hkl(2, p + 1) = k;
  test_hkl(3, p + 1) = l;
  test_score[p] = score;
  return true;
}

void write_test_set(std::ostream& listing, const Mat3x30& test_hkl, const TestScores& test_score) {
  for (int first = 1; first <= kTestSize; first += 3) {
    auto h = [&](int slot, int i) { return whole_for_field(test_hkl(i, slot)); };
    write(listing, kTestSetLine, h(first, 1), h(first, 2), h(first, 3), test_score[first - 1],
          h(first + 1, 1), h(first + 1, 2), h(first + 1, 3), test_score[first], h(first + 2, 1),
          h(first + 2, 2), h(first + 2, 3), test_score[first + 1]);
  }
}

}  // namespace velsa
