// cos and sin of a 32-bit real: evaluated in double precision and rounded once. The C
// libraries' cosf and sinf differ from one another in the last bit for about one argument in
// ninety; this gives the same float on every platform, and so the same listing.
#pragma once

#include <cmath>

namespace velsa {

inline float cos_of(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
inline float sin_of(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }

}  // namespace velsa
