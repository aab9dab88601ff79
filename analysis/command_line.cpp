// The command-line run.
#include "analysis/command_line.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "analysis/laws.hpp"
#include "analysis/options.hpp"
#include "analysis/output_file.hpp"
#include "analysis/summary.hpp"
#include "analysis/symmetry.hpp"
#include "driver/run.hpp"

namespace velsa {
namespace {

// The crystal's Laue group from the file's operators; an operator that cannot be read leaves
// the summary with P1 and a warning, the listing being written already.
LaueGroup crystal_laue_group(const std::string& path) {
  // Only std::invalid_argument turns into the P1 fallback; an exception of another type leaves
  // this function and goes on to the caller of run_command_line.
  try {
    return laue_group_of(read_symmetry_operators(path));
  } catch (const std::invalid_argument& error) {
    std::cerr << "velsa: warning: " << path << ": " << error.what()
              << "; the summary takes the crystal as P1\n";
    return triclinic_laue_group();
  }
}

}  // namespace

void run_command_line(int argc, const char* const* argv) {
  const Options options = parse_options(argc, argv);
  if (options.help) {
    std::cout << kUsage;
    return;
  }
  if (options.version) {
    std::cout << "velsa " << VELSA_VERSION << "\n";
    return;
  }

  // The name field has a fixed width, so it is filled with blanks first and the option's
  // characters are copied over its start; what follows the name stays blank.
  RunState state;
  state.fcf_name.fill(' ');
  std::copy(options.fcf_name.begin(), options.fcf_name.end(), state.fcf_name.begin());
  state.angle_deg = options.angle_deg;
  state.sense = options.sense;
  state.fom_limit = options.fom_limit;

  Summary summary;
  summary.options = options;
  std::error_code ignored;
  std::filesystem::remove(options.listing, ignored);
  // The search must come before the lines below: they read the file name and the candidates from
  // the record it fills, and the test score from the state.
  run_search(state, options.listing, &summary.record);

  summary.fcf_path = summary.record.tally.file;
  summary.test_score = state.test_score;
  summary.laue = crystal_laue_group(summary.fcf_path);
  summary.laws = group_laws(summary.record.candidates, summary.laue);
  // One unfitted entry per law, so that fits and laws share their indices.
  summary.fits.assign(summary.laws.size(), LawFit{});
  order_laws(summary);

  print_summary(std::cout, summary);
  if (!options.json.empty()) {
    // The JSON is composed in memory first, so an exception while it is being written out leaves
    // the output file untouched.
    std::ostringstream json;
    write_json(json, summary);
    write_whole_file(options.json, json.str());
  }
}

}  // namespace velsa
