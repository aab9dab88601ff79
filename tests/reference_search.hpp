// A second, independent route to the candidate search, for the end-to-end tests: double
// precision throughout, the twin matrix from a Cartesian rotation (the synthetic-twin
// generator's), the axes enumerated by greatest common divisor. It shares no code with VELSA.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace velsa::test {

struct ReferenceCandidate {
  std::array<int, 3> axis;
  char kind;
  double fom;          // after omissions, x 1000
  double fom_first;    // with no omissions, x 1000
  bool near_boundary;  // a mean within rounding of the 0.002 stop: float and double may part
  std::array<double, 9> matrix;  // row by row, sign changed for a roto-inversion
};

// Every candidate, in the order the search tries them (axis by axis, direct first).
std::vector<ReferenceCandidate> reference_search(const std::array<double, 6>& cell,
                                                 const std::vector<std::array<int, 3>>& test_set,
                                                 double angle_deg, int sense);

// The cell of a reflection file: the values after the six _cell_ items, uncertainties dropped.
std::array<double, 6> cell_of_file(const std::string& path);

}  // namespace velsa::test
