// Choosing the thirty test reflections: order, ties and the empty-slot score.
#include "reflections/test_set.hpp"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "driver/run_state.hpp"

namespace velsa {
namespace {

// Starts from the scores a new RunState holds, so the tests begin with the same empty slots as the
// program, with all indices zero.
struct Slots {
  Mat3x30 hkl{};
  std::array<float, kTestSize> score = RunState{}.test_score;

  // Offers rows with the given scores; row n (from 1) has indices (n, 0, 0).
  void offer_all(const std::vector<float>& scores) {
    for (std::size_t n = 0; n < scores.size(); ++n) {
      offer_to_test_set(scores[n], static_cast<float>(n + 1), 0.0f, 0.0f, hkl, score);
    }
  }
  float row_in(int slot) const { return hkl(1, slot); }
};

// Rows 2 and 4 both score 9. Row 4 is offered later and goes in front of row 2, which gives the
// order 4, 2, 5, 1, 3.
TEST(TestSet, OrderedByScoreWithTheLaterOfEqualRowsFirst) {
  Slots slots;
  slots.offer_all({3, 9, 1, 9, 5});
  const float rows[] = {4, 2, 5, 1, 3};
  const float scores[] = {9, 9, 5, 3, 1};
  for (int slot = 1; slot <= 5; ++slot) {
    EXPECT_EQ(slots.row_in(slot), rows[slot - 1]) << slot;
    EXPECT_EQ(slots.score[slot - 1], scores[slot - 1]) << slot;
  }
  for (int slot = 6; slot <= kTestSize; ++slot) {
    EXPECT_EQ(slots.score[slot - 1], kEmptyScore);
    EXPECT_EQ(slots.row_in(slot), 0.0f);
  }
}

// Each equal score enters at the front and pushes the others down, so the 31st offer drops row 1
// off the end. Slot s then holds row 32 - s.
TEST(TestSet, ThirtyOneEqualScoresKeepRowsTwoToThirtyOne) {
  Slots slots;
  slots.offer_all(std::vector<float>(31, 2.5f));
  EXPECT_EQ(slots.row_in(1), 31.0f);
  EXPECT_EQ(slots.row_in(30), 2.0f);
  for (int slot = 1; slot <= kTestSize; ++slot) EXPECT_EQ(slots.row_in(slot), 32.0f - slot);
}

// An empty slot scores -1000, and an equal score goes in front of it, so -1000 enters while
// -1000.5 is refused.
TEST(TestSet, BelowTheEmptySlotScoreNeverEnters) {
  Slots slots;
  EXPECT_FALSE(offer_to_test_set(-1000.5f, 7, 7, 7, slots.hkl, slots.score));
  EXPECT_TRUE(offer_to_test_set(-1000.0f, 1, 2, 3, slots.hkl, slots.score));
  EXPECT_EQ(slots.hkl(3, 1), 3.0f);
  EXPECT_EQ(slots.score[1], kEmptyScore);
}

TEST(TestSet, ListedThreeSlotsToALineOf72Columns) {
  Slots slots;
  offer_to_test_set(9.5f, -2, 1, 3, slots.hkl, slots.score);
  offer_to_test_set(100000.0f, 2.5f, -2.5f, 0, slots.hkl, slots.score);
  std::ostringstream out;
  write_test_set(out, slots.hkl, slots.score);
  std::istringstream lines(out.str());
  std::string first, line;
  std::getline(lines, first);
  // Each slot takes 24 columns: three indices of 4, a score of 8 and 4 blanks. 100000.00 needs
  // nine characters, so its field is filled with asterisks; 2.5 and -2.5 round away from zero to 3
  // and -3.
  EXPECT_EQ(first, "   3  -3   0********      -2   1   3    9.50       0   0   0-1000.00    ");
  // Starts at 1 because the first line has already been read; thirty slots at three to a line make
  // ten.
  int count = 1;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.size(), 72u);
    ++count;
  }
  EXPECT_EQ(count, 10);
}

}  // namespace
}  // namespace velsa
