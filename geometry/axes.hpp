// The candidate axes: every primitive lattice direction with indices up to 12 in magnitude,
// one of each pair +-(u, v, w).
#pragma once

#include <string>

namespace velsa {

// The largest axis index tried; the listing header states it.
inline constexpr int kLargestIndex = 12;
inline constexpr int kAxisCount = 6337;

// Appends one record per candidate axis to the axis store, w slowest and u fastest: the
// indices as 3 x I4, then 10.00 and 1.00 as 2 x R8.2 (28 columns).
void PLANES(std::string& axis_store);

}  // namespace velsa
