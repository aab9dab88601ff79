// The test set: the thirty reflections whose observed intensity exceeds the calculated one by
// the most standard uncertainties, kept in order of decreasing score.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

#include "geometry/matrix.hpp"

namespace velsa {

inline constexpr std::string_view kTestSetHeading =
    "The following thirty data are used to test possible twin laws.";
inline constexpr std::string_view kTestSetSubheading =
    "These have the largest values of [F2obs-F2calc]/sigma.";

// Offers one scored reflection to the thirty slots. A score below that of slot 30 is dropped;
// an equal one takes slot 30; among equal scores the later reflection stands first. Returns
// true when the reflection entered.
bool offer_to_test_set(float score, float h, float k, float l, Mat3x30& test_hkl,
                       std::array<float, kTestSize>& test_score);

// The ten lines of the test set, three slots to a line.
void write_test_set(std::ostream& listing, const Mat3x30& test_hkl,
                    const std::array<float, kTestSize>& test_score);

}  // namespace velsa
