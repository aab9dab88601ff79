// The test set: the thirty reflections whose observed intensity exceeds the calculated one by
// the most standard uncertainties, kept in order of decreasing score.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

#include "geometry/matrix.hpp"

namespace velsa {

inline constexpr int kTestSize = 30;
// The score of a slot that no reflection has filled; a reflection scoring below it never
// enters.
inline constexpr float kEmptyScore = -1000.0f;

// The indices of the test set, one reflection per column; and its transform under a matrix.
using Mat3x30 = Mat3xN<kTestSize>;
using TestScores = std::array<float, kTestSize>;

// Scores of an empty test set.
constexpr TestScores empty_test_scores() {
  TestScores s{};
  for (float& v : s) v = kEmptyScore;
  return s;
}

inline constexpr std::string_view kTestSetHeading =
    "The following thirty data are used to test possible twin laws.";
inline constexpr std::string_view kTestSetSubheading =
    "These have the largest values of [F2obs-F2calc]/sigma.";

// Offers one scored reflection to the thirty slots. A score below that of slot 30 is dropped;
// an equal one takes slot 30; among equal scores the later reflection stands first. Returns
// true when the reflection entered.
bool offer_to_test_set(float score, float h, float k, float l, Mat3x30& test_hkl,
                       TestScores& test_score);

// The ten lines of the test set, three slots to a line.
void write_test_set(std::ostream& listing, const Mat3x30& test_hkl, const TestScores& test_score);

}  // namespace velsa
