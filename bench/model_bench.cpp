// Benchmark of Fc2 from a model: the structure factors of 100 000 reflections of a model of
// 200 atoms in P2(1)/c (make_large_model's), the way a run computes them (on two cores), and
// the whole step a run takes: the data read, merged and scaled, the list written; and the two
// routes of the structure factors for 10 000 and 100 000 atoms with 500 000 reflections: through
// the density for all of them, directly for every 100th (the direct sum grows with the number of
// reflections and would take minutes for all: its time for all is 100 times the one shown).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "input/computed_list.hpp"
#include "input/shelx_instructions.hpp"
#include "input/structure_factors.hpp"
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
  LargeModel(long atoms, long reflections) {
    const std::string stem =
        (std::filesystem::temp_directory_path() / ("velsa-model-bench-" + std::to_string(atoms)))
            .string();
    const std::string command = std::string(VELSA_MAKE_LARGE_MODEL) + " " + stem + " " +
                                std::to_string(atoms) + " " + std::to_string(reflections);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot generate " + stem);
    model = read_shelx_instructions(read_text(stem + ".res"), stem + ".res");
    data = read_hklf(read_text(stem + ".hkl"), model, stem + ".hkl");
  }
  std::vector<std::array<int, 3>> hkl(std::size_t every = 1) const {
    std::vector<std::array<int, 3>> indices;
    for (std::size_t i = 0; i < data.observations.size(); i += every) {
      indices.push_back(data.observations[i].hkl);
    }
    return indices;
  }
};

const LargeModel& large_model() {
  static const LargeModel model(200, 100000);
  return model;
}

// The models of 10 000 and 100 000 atoms, each with 500 000 reflections, made when first asked.
const LargeModel& protein_sized_model(long atoms) {
  static std::map<long, std::unique_ptr<LargeModel>> models;
  std::unique_ptr<LargeModel>& model = models[atoms];
  if (!model) model = std::make_unique<LargeModel>(atoms, 500000);
  return *model;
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

// Fc2 of 500 000 reflections through the density, and directly for every 100th of them.
void BM_FcThroughTheDensity(benchmark::State& bench) {
  const LargeModel& large = protein_sized_model(bench.range(0));
  const std::vector<std::array<int, 3>> hkl = large.hkl();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(structure_factors_squared(large.model, hkl, {FcRoute::density}));
  }
  const FcPlan plan = plan_structure_factors(large.model, hkl, FcRoute::density);
  bench.SetLabel(std::to_string(bench.range(0)) + " atoms, 500000 reflections; estimated " +
                 std::to_string(plan.seconds) + " s");
}
BENCHMARK(BM_FcThroughTheDensity)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FcDirectEvery100th(benchmark::State& bench) {
  const LargeModel& large = protein_sized_model(bench.range(0));
  const std::vector<std::array<int, 3>> hkl = large.hkl(100);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(structure_factors_squared(large.model, hkl, {FcRoute::direct}));
  }
  const FcPlan plan = plan_structure_factors(large.model, large.hkl(), FcRoute::direct);
  bench.SetLabel(std::to_string(bench.range(0)) + " atoms, 5000 of the 500000 reflections; all " +
                 "estimated " + std::to_string(plan.seconds) + " s");
}
BENCHMARK(BM_FcDirectEvery100th)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
