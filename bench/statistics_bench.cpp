// The intensity statistics against the reading of the same data: read_hklf of an HKLF 4 text
// of 100 000 reflections, and of 1 000 000 measured rows (eight of each reflection), against
// merging them in the Laue group and the whole model-free analysis.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include <benchmark/benchmark.h>

#include "input/observations.hpp"
#include "input/shelx_instructions.hpp"
#include "stats/candidate_laws.hpp"
#include "stats/index_ops.hpp"
#include "stats/intensity_statistics.hpp"
#include "stats/joint_fractions.hpp"

namespace {

struct Data {
  std::string hkl;
  velsa::StructureModel crystal;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The generator's files for `reflections` unique reflections measured `redundancy` times, in
// P4 or (`group` "P3") in P3 with a hexagonal cell: four domains.
const Data& data(long reflections, int redundancy, const std::string& group = "P4") {
  static std::map<std::tuple<long, int, std::string>, Data> made;
  Data& d = made[{reflections, redundancy, group}];
  if (d.hkl.empty()) {
    const std::string stem = "/tmp/velsa_bench_data_" + std::to_string(reflections) + "_" +
                             std::to_string(redundancy) + "_" + group;
    const std::string command = std::string(VELSA_MAKE_LARGE_DATA) + " " + stem + " " +
                                std::to_string(reflections) + " 0.3 " + std::to_string(redundancy) +
                                " " + group + " > /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    d.hkl = slurp(stem + ".hkl");
    d.crystal = velsa::read_shelx_instructions(slurp(stem + ".ins"), stem + ".ins");
    for (const char* ending : {".ins", ".hkl", ".mtz"}) std::remove((stem + ending).c_str());
  }
  return d;
}

void BM_ReadHkl(benchmark::State& state) {
  const Data& d = data(state.range(0), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(velsa::read_hklf(d.hkl, d.crystal, "bench.hkl"));
  }
}

void BM_MergeAndStatistics(benchmark::State& state) {
  const Data& d = data(state.range(0), static_cast<int>(state.range(1)));
  const velsa::ObservedData observed = velsa::read_hklf(d.hkl, d.crystal, "bench.hkl");
  for (auto _ : state) {
    // As the run does it: absences left out, the merging left to the statistics.
    const velsa::MergedData merged = velsa::merge_observations(observed, d.crystal, nullptr, false);
    velsa::StatisticsInput input;
    input.cell = d.crystal.cell;
    input.point_group = velsa::point_group_on_indices(d.crystal.symmetry);
    for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
      input.reflections.push_back({merged.hkl[i], merged.f2[i], merged.sigma[i]});
    }
    benchmark::DoNotOptimize(velsa::intensity_statistics(input));
  }
}

// The joint estimate alone, on the merged data normalised in 20 shells of equal counts (as the
// statistics normalise them, epsilon 1: the generator's reflections are general). The third
// argument 1: in P3 (three laws, four domains, orbits of four), else in P4 (pairs).
void BM_JointFractions(benchmark::State& state) {
  const Data& d =
      data(state.range(0), static_cast<int>(state.range(1)), state.range(2) ? "P3" : "P4");
  const velsa::ObservedData observed = velsa::read_hklf(d.hkl, d.crystal, "bench.hkl");
  const velsa::MergedData merged = velsa::merge_observations(observed, d.crystal, nullptr, true);
  const std::vector<velsa::IndexOp> laue =
      velsa::laue_of(velsa::point_group_on_indices(d.crystal.symmetry));
  const velsa::stats_detail::Metrics metrics = velsa::stats_detail::cell_metrics(d.crystal.cell);
  std::vector<std::pair<double, std::size_t>> by_s2;
  for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
    const std::array<double, 3> h = {double(merged.hkl[i][0]), double(merged.hkl[i][1]),
                                     double(merged.hkl[i][2])};
    by_s2.push_back({velsa::form(metrics.reciprocal, h, h), i});
  }
  std::sort(by_s2.begin(), by_s2.end());
  std::vector<velsa::NormalisedIntensity> normalised(merged.hkl.size());
  const std::size_t shells = 20;
  for (std::size_t s = 0; s < shells; ++s) {
    const std::size_t first = by_s2.size() * s / shells, last = by_s2.size() * (s + 1) / shells;
    double mean = 0.0;
    for (std::size_t r = first; r < last; ++r) mean += merged.f2[by_s2[r].second];
    mean /= static_cast<double>(std::max<std::size_t>(1, last - first));
    for (std::size_t r = first; r < last; ++r) {
      const std::size_t i = by_s2[r].second;
      normalised[i] = {velsa::stats_detail::canonical(laue, merged.hkl[i]), merged.f2[i] / mean,
                       merged.sigma[i] / mean, false, 1};
    }
  }
  const std::vector<velsa::CandidateLaw> laws = velsa::candidate_laws(d.crystal.cell, laue);
  double fraction = 0.0;
  for (auto _ : state) {
    const velsa::JointFractions j = velsa::joint_fractions(normalised, laue, laws);
    fraction = j.law_fraction.empty() ? -1.0 : *std::max_element(j.law_fraction.begin(),
                                                                  j.law_fraction.end());
    benchmark::DoNotOptimize(fraction);
  }
  state.counters["fraction"] = fraction;  // the greatest law's
}

}  // namespace

BENCHMARK(BM_JointFractions)
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHkl)->Args({100000, 1})->Args({125000, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeAndStatistics)
    ->Args({100000, 1})
    ->Args({125000, 8})
    ->Unit(benchmark::kMillisecond);
