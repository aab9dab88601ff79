// The reflections of a two-component twin in the HKLF 5 layout: for an overlapped reflection
// first its partner (the rounded indices of T h, component -2), then the reflection itself
// (component 1); any other reflection on one line with component 1; each line 3I4, 2F8.2,
// I4, and a closing line of zeros.
#pragma once

#include <string>

#include "analysis/reflection_table.hpp"
#include "geometry/matrix.hpp"

namespace velsa {

struct Hklf5 {
  std::string text;
  long reflections = 0;
  long overlapped = 0;
  double scale = 1.0;  // Fo2 and sigma multiplied by this so that every value fits its field
};

// Stops the run when an index does not fit its four columns.
Hklf5 make_hklf5(const ReflectionTable& table, const Mat3& twin_matrix, const Mat3& recip_metric,
                 double overlap);

}  // namespace velsa
