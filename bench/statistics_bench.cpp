// The intensity statistics against the reading of the same data: read_hklf of an HKLF 4 text
// of 100 000 reflections, and of 1 000 000 measured rows (eight of each reflection), against
// merging them in the Laue group and the whole model-free analysis.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "model/observations.hpp"
#include "model/shelx_instructions.hpp"
#include "stats/intensity_statistics.hpp"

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

// The generator's files for `reflections` unique reflections measured `redundancy` times.
const Data& data(long reflections, int redundancy) {
  static std::map<std::pair<long, int>, Data> made;
  Data& d = made[{reflections, redundancy}];
  if (d.hkl.empty()) {
    const std::string stem =
        "/tmp/velsa_bench_data_" + std::to_string(reflections) + "_" + std::to_string(redundancy);
    const std::string command = std::string(VELSA_MAKE_LARGE_DATA) + " " + stem + " " +
                                std::to_string(reflections) + " 0.3 " + std::to_string(redundancy) +
                                " > /dev/null";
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

}  // namespace

BENCHMARK(BM_ReadHkl)->Args({100000, 1})->Args({125000, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeAndStatistics)
    ->Args({100000, 1})
    ->Args({125000, 8})
    ->Unit(benchmark::kMillisecond);
