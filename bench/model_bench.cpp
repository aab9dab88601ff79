// Benchmark of Fc2 from a model: the structure factors of 100 000 reflections of a model of
// 200 atoms in P2(1)/c (make_large_model's), the way a run computes them (on two cores), and
// the whole step a run takes: the data read, merged and scaled, the list written.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "model/computed_list.hpp"
#include "model/shelx_instructions.hpp"
#include "model/structure_factors.hpp"
#include "text/lines.hpp"

namespace {

using namespace velsa;

std::string read_text(const std::string& path) {
  FileLines file;
  if (!file.open(path)) throw std::runtime_error("cannot read " + path);
  std::string text;
  std::string_view line;
  while (file.next_line(line)) {
    text.append(line);
    text += '\n';
  }
  return text;
}

struct LargeModel {
  StructureModel model;
  ObservedData data;
  LargeModel() {
    const std::string stem =
        (std::filesystem::temp_directory_path() / "velsa-model-bench").string();
    const std::string command = std::string(VELSA_MAKE_LARGE_MODEL) + " " + stem + " 200 100000";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot generate " + stem);
    model = read_shelx_instructions(read_text(stem + ".res"), stem + ".res");
    data = read_hklf(read_text(stem + ".hkl"), model, stem + ".hkl");
  }
};

const LargeModel& large_model() {
  static const LargeModel model;
  return model;
}

void BM_StructureFactors(benchmark::State& bench) {
  const LargeModel& large = large_model();
  std::vector<std::array<int, 3>> hkl;
  for (const Observation& o : large.data.observations) hkl.push_back(o.hkl);
  for (auto _ : bench) benchmark::DoNotOptimize(structure_factors_squared(large.model, hkl));
  bench.SetItemsProcessed(bench.iterations() * static_cast<long>(hkl.size()));
  bench.SetLabel("items = reflections, 200 atoms, 2 cores");
}
BENCHMARK(BM_StructureFactors)->Unit(benchmark::kMillisecond);

void BM_ComputedList(benchmark::State& bench) {
  const LargeModel& large = large_model();
  for (auto _ : bench) benchmark::DoNotOptimize(compute_reflection_list(large.model, large.data));
  bench.SetItemsProcessed(bench.iterations() * static_cast<long>(large.data.observations.size()));
  bench.SetLabel("items = observations: merged, Fc2, scaled, written");
}
BENCHMARK(BM_ComputedList)->Unit(benchmark::kMillisecond);

}  // namespace
