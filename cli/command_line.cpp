// The command-line run.
#include "cli/command_line.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "analysis/hklf5.hpp"
#include "analysis/laws.hpp"
#include "analysis/reflection_table.hpp"
#include "analysis/summary.hpp"
#include "analysis/symmetry.hpp"
#include "analysis/twin_fit.hpp"
#include "cli/options.hpp"
#include "cli/output_file.hpp"
#include "driver/run.hpp"
#include "text/errors.hpp"

namespace velsa {
namespace {

// The crystal's Laue group from the file's operators; an operator that cannot be read leaves
// the summary with P1 and a warning, the listing being written already.
LaueGroup crystal_laue_group(const std::string& path, Messages& messages) {
  try {
    return laue_group_of(read_symmetry_operators(path));
  } catch (const std::invalid_argument& error) {
    messages.warning(path + ": " + error.what() + "; the summary takes the crystal as P1");
    return triclinic_laue_group();
  }
}

// The HKLF 5 file of the law chosen with --law, or of the best-ranked twin-law candidate.
void write_hklf5_for(const Options& options, const Summary& summary,
                     const std::optional<ReflectionTable>& table, const Mat3& recip_metric) {
  std::size_t law = 0;
  if (options.law != 0) {
    if (static_cast<std::size_t>(options.law) > summary.laws.size()) {
      throw RunStop("--law " + std::to_string(options.law) + ": the summary has " +
                        std::to_string(summary.laws.size()) + " laws",
                    kExitUsage);
    }
    law = static_cast<std::size_t>(options.law) - 1;
    if (summary.laws[law].crystal_symmetry) {
      throw RunStop(
          "--law " + std::to_string(options.law) + " is the crystal's own symmetry, not a twin law",
          kExitUsage);
    }
  } else if (summary.laws.empty() || summary.laws[0].crystal_symmetry || !table) {
    throw RunStop("no twin-law candidate to write an HKLF 5 file for");
  }
  const Mat3& matrix = summary.record.candidates[summary.laws[law].best].twin_matrix;
  const Hklf5 data = make_hklf5(*table, matrix, recip_metric, options.overlap);
  write_whole_file(options.hklf5, data.text);
  char basf[32];
  std::snprintf(basf, sizeof basf, "%.3f", summary.fits[law].twin_fraction);
  std::cout << "\nHKLF 5 file " << options.hklf5 << ": law " << law + 1 << ", " << data.reflections
            << " reflections, " << data.overlapped << " of them overlapped (two lines each)";
  if (data.scale != 1.0) std::cout << ", Fo2 and sigma scaled by " << data.scale;
  std::cout << ".\nRefine it with HKLF 5 in place of HKLF 4 and without a TWIN instruction,"
            << " starting from BASF " << basf << ".\n";
}

}  // namespace

void run_command_line(int argc, const char* const* argv, Messages& messages) {
  const Options options = parse_options(argc, argv);
  if (options.help) {
    std::cout << usage_text();
    return;
  }
  if (options.version) {
    std::cout << "velsa " << VELSA_VERSION << "\n";
    return;
  }

  RunState state;
  state.fcf_name.fill(' ');
  std::copy(options.fcf_name.begin(), options.fcf_name.end(), state.fcf_name.begin());
  state.angle_deg = options.angle_deg;
  state.sense = options.sense;
  state.fom_limit = options.fom_limit;

  Summary summary;
  summary.settings = {options.angle_deg, options.sense, options.fom_limit, options.overlap,
                      options.listing};
  std::error_code ignored;
  std::filesystem::remove(options.listing, ignored);
  run_search(state, options.listing, messages, &summary.record);

  summary.fcf_path = summary.record.tally.file;
  summary.test_score = state.test_score;
  summary.laue = crystal_laue_group(summary.fcf_path, messages);
  summary.laws = group_laws(summary.record.candidates, summary.laue);
  summary.fits.assign(summary.laws.size(), LawFit{});
  const bool any_twin_law =
      std::any_of(summary.laws.begin(), summary.laws.end(),
                  [](const DistinctLaw& law) { return !law.crystal_symmetry; });
  std::optional<ReflectionTable> table;
  if (any_twin_law) {
    table.emplace(summary.fcf_path, summary.record.tally, summary.laue);
    for (std::size_t n = 0; n < summary.laws.size(); ++n) {
      if (summary.laws[n].crystal_symmetry) continue;
      summary.fits[n] = fit_law(*table, summary.record.candidates[summary.laws[n].best].twin_matrix,
                                state.recip_metric, options.overlap);
    }
  }
  order_laws(summary);

  print_summary(std::cout, summary);
  if (!options.json.empty()) {
    std::ostringstream json;
    write_json(json, summary);
    write_whole_file(options.json, json.str());
  }
  if (!options.hklf5.empty()) write_hklf5_for(options, summary, table, state.recip_metric);
}

}  // namespace velsa
