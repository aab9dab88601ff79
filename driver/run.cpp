// The run driver.
#include "driver/run.hpp"

#include <filesystem>
#include <fstream>

#include "driver/control.hpp"
#include "driver/listing.hpp"
#include "geometry/axes.hpp"
#include "geometry/metric.hpp"
#include "geometry/rotation.hpp"
#include "reflections/readfcf.hpp"
#include "scoring/evaluate.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

// A degenerate cell stops the run before any candidate is tried.
void check_cell(const RunState& state, const std::string& file) {
  const std::string reason = degenerate_cell_reason(state.cell);
  if (reason.empty()) return;
  std::string what = "degenerate cell";
  for (float value : state.cell) {
    what += ' ';
    what += shortest_text(value);
  }
  what += ": ";
  what += reason;
  stop_in_file(file, 0, what);
}

}  // namespace

void VELSA(RunState& state, Messages& messages) {
  std::error_code ignored;
  std::filesystem::remove(kListingFile, ignored);
  read_control_file(kControlFile, state, messages);
  run_search(state, kListingFile, messages);
}

void run_search(RunState& state, const std::string& listing_path, Messages& messages,
                SearchRecord* record, const ReflectionSource* source) {
  SearchRecord unrecorded;
  SearchRecord& seen = record != nullptr ? *record : unrecorded;
  state.angle_rad = state.angle_deg / kDegreesPerRadian;

  std::string axis_store;
  std::ofstream listing(listing_path, std::ios::out | std::ios::trunc);
  if (!listing) throw RunStop("cannot create the listing " + listing_path);

  write_header(listing, state);
  PLANES(axis_store);
  TextLines axes(std::move(axis_store));
  FcfTally& tally = seen.tally;
  if (source != nullptr) {
    const std::unique_ptr<LineSource> lines = source->open();
    read_reflections(*lines, source->label, state.cell, state.test_hkl, state.test_score, listing,
                     tally, messages);
  } else {
    READFCF(state.fcf_name, state.cell, state.test_hkl, state.test_score, listing, tally, messages);
  }
  write_notes(listing);
  listing.flush();
  check_cell(state, tally.file);
  GTENS(state.cell, state.direct_metric, state.recip_metric, state.cell_volume);
  MAKE_P(state.perm_tensor, state.cell_volume);

  for (;;) {
    state.axis_status = read_free(axes, {state.axis(1), state.axis(2), state.axis(3)});
    if (state.axis_status != kReadOk) break;
    for (char kind : {'d', 'r'}) {
      state.axis_kind = kind;
      ROTATION_MATRIX(state.angle_rad, state.axis, state.axis_kind, state.direct_metric,
                      state.recip_metric, state.twin_matrix, state.perm_tensor);
      if (state.sense < 0) {
        for (float& element : state.twin_matrix.e) element = -element;
      }
      APPLY_M(state.twin_matrix, state.axis, state.test_hkl, state.fom_limit, state.angle_deg,
              state.sense, state.recip_metric, state.axis_kind, listing,
              record != nullptr ? &seen.candidates : nullptr);
    }
  }

  listing.close();
  if (listing.fail()) throw RunStop("the listing " + listing_path + " could not be written");
}

}  // namespace velsa
