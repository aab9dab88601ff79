// Benchmark of the intensity statistics without a model: 100 000 unique reflections, and
// 1 000 000 measured rows (four equivalents of each of 250 000 reflections, merged by the
// statistics themselves), Wilson-distributed, in P2(1)/c with beta 90.2 degrees (one candidate
// law, every reflection paired), and in P1 with a pseudo-cubic cell (23 laws, each law's tests
// in one pass over its pairs).
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "stats/intensity_statistics.hpp"

namespace {

using namespace velsa;

// Wilson-distributed intensities of about `unique` reflections of the cell's half sphere
// (h > 0, or h = 0 and k > 0, ...), each written `copies` times: once as itself, then as its
// equivalents under the operators' rotations, each with its own noise.
StatisticsInput wilson_data(const std::array<double, 6>& cell, const std::vector<std::string>& ops,
                            long unique, int copies) {
  StatisticsInput input;
  input.cell = cell;
  input.point_group = point_group_on_indices(ops);
  std::mt19937_64 random(5);
  std::exponential_distribution<double> wilson;
  std::normal_distribution<double> normal;
  // Indices to a resolution that holds `unique` reflections in the asymmetric unit.
  const double volume = cell[0] * cell[1] * cell[2];
  const double s_max = std::cbrt(unique * static_cast<double>(input.point_group.size()) * 2.0 /
                                 (4.0 / 3.0 * 3.14159265 * volume));
  const int hm = static_cast<int>(s_max * cell[0]) + 1, km = static_cast<int>(s_max * cell[1]) + 1,
            lm = static_cast<int>(s_max * cell[2]) + 1;
  for (int h = 0; h <= hm && static_cast<long>(input.reflections.size()) < unique * copies; ++h) {
    for (int k = 0; k <= km; ++k) {
      for (int l = -lm; l <= lm; ++l) {
        const double s2 = double(h) * h / (cell[0] * cell[0]) +
                          double(k) * k / (cell[1] * cell[1]) + double(l) * l / (cell[2] * cell[2]);
        if (s2 > s_max * s_max || (h == 0 && k == 0 && l <= 0)) continue;
        const double counts = 1000.0 * wilson(random);
        const double sigma = std::sqrt(counts + 100.0);
        for (int c = 0; c < copies; ++c) {
          const IndexOp& g =
              input.point_group[static_cast<std::size_t>(c) % input.point_group.size()];
          const std::array<int, 3> e = {g[0] * h + g[1] * k + g[2] * l,
                                        g[3] * h + g[4] * k + g[5] * l,
                                        g[6] * h + g[7] * k + g[8] * l};
          input.reflections.push_back({e, counts + sigma * normal(random), sigma});
        }
      }
    }
  }
  return input;
}

const std::vector<std::string> kP21c = {"x,y,z", "-x,y+1/2,-z+1/2", "-x,-y,-z", "x,-y-1/2,z-1/2"};

void run(benchmark::State& bench, const StatisticsInput& input) {
  std::size_t laws = 0;
  for (auto _ : bench) {
    const IntensityStatistics s = intensity_statistics(input);
    laws = s.laws.size();
    benchmark::DoNotOptimize(s.conclusion.judgement);
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<long>(input.reflections.size()));
  bench.SetLabel("items = rows, " + std::to_string(laws) + " laws");
}

void BM_Statistics100kReflections(benchmark::State& bench) {
  static const StatisticsInput input =
      wilson_data({9.1, 12.3, 15.2, 90, 90.2, 90}, kP21c, 100000, 1);
  run(bench, input);
}
BENCHMARK(BM_Statistics100kReflections)->Unit(benchmark::kMillisecond);

void BM_Statistics1MRows(benchmark::State& bench) {
  static const StatisticsInput input =
      wilson_data({9.1, 12.3, 15.2, 90, 90.2, 90}, kP21c, 250000, 4);
  run(bench, input);
}
BENCHMARK(BM_Statistics1MRows)->Unit(benchmark::kMillisecond);

void BM_Statistics100kPseudoCubicP1(benchmark::State& bench) {
  static const StatisticsInput input =
      wilson_data({12.0, 12.02, 11.99, 90, 90, 90.1}, {"x,y,z"}, 100000, 1);
  run(bench, input);
}
BENCHMARK(BM_Statistics100kPseudoCubicP1)->Unit(benchmark::kMillisecond);

}  // namespace
