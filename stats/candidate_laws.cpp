#include "stats/candidate_laws.hpp"

namespace velsa {

std::vector<CandidateLaw> candidate_laws(const std::array<double, 6>&, const std::vector<IndexOp>&,
                                         double) {
  return {};
}

}  // namespace velsa
