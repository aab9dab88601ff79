#include "stats/intensity_statistics.hpp"

namespace velsa {

std::vector<IndexOp> point_group_on_indices(const std::vector<std::string>&) { return {}; }

IntensityStatistics intensity_statistics(const StatisticsInput&, const StatisticsSettings&) {
  return {};
}

std::optional<std::size_t> matching_law(const std::vector<CandidateLaw>&, const RealMatrix&,
                                        const std::vector<IndexOp>&, double) {
  return std::nullopt;
}

std::vector<IndexOp> laue_of(const std::vector<IndexOp>& point_group) { return point_group; }

}  // namespace velsa
