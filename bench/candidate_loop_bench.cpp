// Benchmarks of the two hot parts of a run, in process:
//   - reading a reflection file (rows per second), on generated list-4 files;
//   - the candidate loop (time per candidate, 12 674 a run), the straightforward scalar
//     figure of merit against the SIMD lanes with the lower-bound screen.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <benchmark/benchmark.h>

#include "driver/run_state.hpp"
#include "geometry/axes.hpp"
#include "geometry/metric.hpp"
#include "geometry/rotation.hpp"
#include "reflections/readfcf.hpp"
#include "scoring/evaluate.hpp"
#include "scoring/merit.hpp"
#include "scoring/candidate_block.hpp"
#include "text/lines.hpp"
#include "text/textfields.hpp"

namespace {

using namespace velsa;

// A stream that drops everything: the listing is not what is measured.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string large_file(long rows) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("velsa-bench-" + std::to_string(rows))).string();
  if (!std::filesystem::exists(path + ".fcf")) {
    const std::string command =
        std::string(VELSA_MAKE_LARGE_FCF) + " " + std::to_string(rows) + " > " + path + ".fcf";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot generate " + path);
  }
  return path;
}

RunState read_state(const std::string& path) {
  RunState state;
  state.fcf_name.fill(' ');
  std::copy(path.begin(), path.end(), state.fcf_name.begin());
  NullBuffer null;
  std::ostream listing(&null);
  FcfTally tally;
  Messages messages(listing, listing);
  READFCF(state.fcf_name, state.cell, state.test_hkl, state.test_score, listing, tally, messages);
  GTENS(state.cell, state.direct_metric, state.recip_metric, state.cell_volume);
  MAKE_P(state.perm_tensor, state.cell_volume);
  state.angle_rad = 180.0f / kDegreesPerRadian;
  return state;
}

void BM_ReadReflections(benchmark::State& bench) {
  const std::string path = large_file(bench.range(0));
  for (auto _ : bench) {
    RunState state = read_state(path);
    benchmark::DoNotOptimize(state.test_score);
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
  bench.SetLabel("items = rows");
}
BENCHMARK(BM_ReadReflections)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

std::vector<Vec3> all_axes() {
  std::string store;
  PLANES(store);
  TextLines lines(store);
  std::vector<Vec3> axes;
  Vec3 axis;
  while (read_free(lines, {axis(1), axis(2), axis(3)}) == kReadOk) axes.push_back(axis);
  return axes;
}

// Every candidate of a run on a 10 000-row file: each axis, direct then reciprocal, its
// matrix built and handed to `evaluate`, whose report goes nowhere.
template <typename Evaluate>
void run_candidate_loop(benchmark::State& bench, Evaluate evaluate) {
  RunState state = read_state(large_file(10000));
  const auto axes = all_axes();
  NullBuffer null;
  std::ostream listing(&null);
  for (auto _ : bench) {
    for (const Vec3& axis : axes) {
      for (AxisKind kind : kAxisKinds) {
        ROTATION_MATRIX(state.angle_rad, axis, kind, state.direct_metric, state.recip_metric,
                        state.twin_matrix, state.perm_tensor);
        evaluate(state, axis, kind, listing);
      }
    }
  }
  bench.SetItemsProcessed(bench.iterations() * 2 * static_cast<long>(axes.size()));
  bench.SetLabel("items = candidates");
}

// The straightforward loop: every candidate through the one-reflection figure of merit.
void BM_CandidateLoopScalar(benchmark::State& bench) {
  run_candidate_loop(
      bench, [](const RunState& state, const Vec3&, AxisKind, std::ostream& listing) {
        Mat3x30 trans;
        multiply(state.twin_matrix, state.test_hkl, trans);
        float fom;
        std::array<float, kMaxOmitted> steps;
        DeviationTable table;
        int n;
        figure_of_merit_scalar(trans, state.recip_metric, fom, steps, table, n);
        if (fom < state.fom_limit) {
          WRITE_RESULTS(fom, state.test_hkl, table, steps, n, state.twin_matrix, listing);
        }
      });
}
BENCHMARK(BM_CandidateLoopScalar)->Unit(benchmark::kMillisecond);

// The loop as the run does it: lanes, screen, and the full figure of merit where needed.
void BM_CandidateLoopSimd(benchmark::State& bench) {
  run_candidate_loop(
      bench, [](const RunState& state, const Vec3& axis, AxisKind kind, std::ostream& listing) {
        APPLY_M(state.twin_matrix, axis, state.test_hkl, state.fom_limit, state.angle_deg,
                state.sense, state.recip_metric, kind, listing);
      });
}
BENCHMARK(BM_CandidateLoopSimd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
