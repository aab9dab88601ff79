// The command-line summary on the standard output: what was read, the verdict, the distinct
// laws, the twin model and what to refine.
#pragma once

#include <ostream>

#include "analysis/summary.hpp"

namespace velsa {

// "direct" or "reciprocal", as the summary and the JSON name an axis's kind.
inline const char* kind_name(AxisKind kind) {
  return kind == AxisKind::Direct ? "direct" : "reciprocal";
}

void print_summary(std::ostream& out, const Summary& summary);

}  // namespace velsa
