// The run driver.
#include "driver/run.hpp"

#include <filesystem>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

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
  // An empty reason means the cell is usable. Otherwise the message repeats all six cell values
  // before the reason, so the reader can see which one is at fault.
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

// Tries every axis of `axes`, each taken as a direct and as a reciprocal lattice direction.
void try_axes(RunState& state, std::span<const Vec3> axes, std::ostream& listing, CandidateLog* log,
              std::vector<AxisMerit>* merits) {
  for (const Vec3& axis : axes) {
    state.axis = axis;
    // The axis and its kind go into the state first because both calls below read them from there.
    // The state therefore holds the last candidate tried when the loop ends.
    for (AxisKind kind : kAxisKinds) {
      state.axis_kind = kind;
      ROTATION_MATRIX(state.angle_rad, state.axis, state.axis_kind, state.direct_metric,
                      state.recip_metric, state.twin_matrix, state.perm_tensor);
      // Negating all nine elements adds an inversion to the rotation, so the determinant goes from
      // +1 to -1. With a 180 degree angle the candidate becomes a mirror.
      if (state.sense < 0) {
        for (float& element : state.twin_matrix.e) element = -element;
      }
      float fom = 0.0f;
      APPLY_M(state.twin_matrix, state.axis, state.test_hkl, state.fom_limit, state.angle_deg,
              state.sense, state.recip_metric, state.axis_kind, listing, log,
              merits != nullptr ? &fom : nullptr);
      if (merits != nullptr) merits->push_back({axis, kind, fom});
    }
  }
}

// The search, its listing written to `listing`.
void search(RunState& state, std::ostream& listing, Messages& messages, SearchRecord* record,
            const ReflectionSource* source) {
  // A stand-by record, so that the tally below always has somewhere to go when the caller passed
  // none. Its keep_merits is false, which keeps the merit list switched off too.
  SearchRecord unrecorded;
  SearchRecord& seen = record != nullptr ? *record : unrecorded;
  // Derived here and not at the caller, so it follows whatever angle_deg the settings gave: 180
  // degrees becomes about 3.14159.
  state.angle_rad = state.angle_deg / kDegreesPerRadian;

  std::string axis_store;

  write_header(listing, state);
  PLANES(axis_store);
  TextLines axes(std::move(axis_store));
  FcfTally& tally = seen.tally;
  if (source != nullptr) {
    const std::unique_ptr<LineSource> lines = source->open();
    read_reflections(*lines, source->label, state.cell, state.test_hkl, state.test_score, listing,
                     tally, messages, record != nullptr ? &seen.rows : nullptr,
                     record != nullptr ? &seen.header : nullptr);
  } else {
    READFCF(state.fcf_name, state.cell, state.test_hkl, state.test_score, listing, tally, messages);
  }
  write_notes(listing);
  listing.flush();
  // The cell arrives with the reflection file, so this check must come after the reading and
  // before GTENS, whose volume MAKE_P then needs.
  check_cell(state, tally.file);
  GTENS(state.cell, state.direct_metric, state.recip_metric, state.cell_volume);
  MAKE_P(state.perm_tensor, state.cell_volume);

  std::vector<Vec3> axis_list;
  // state.axis serves only as the reading buffer here. The list ends at the first read that does
  // not return kReadOk.
  while (read_free(axes, {state.axis(1), state.axis(2), state.axis(3)}) == kReadOk) {
    axis_list.push_back(state.axis);
  }
  CandidateLog* log = record != nullptr ? &seen.candidates : nullptr;
  std::vector<AxisMerit>* merits = seen.keep_merits ? &seen.merits : nullptr;
  if (merits != nullptr) merits->reserve(2 * axis_list.size());
  // hardware_concurrency() may return 0 when the count is unknown; that case also takes the
  // single-threaded path.
  if (std::thread::hardware_concurrency() < 2) {
    try_axes(state, axis_list, listing, log, merits);
  } else {
    // The later half of the axes on a second core, on its own copy of the state; its part of
    // the listing follows the first half's, so the candidates keep the order they were tried.
    const std::size_t half = axis_list.size() / 2;
    // Copied before either half starts, since try_axes overwrites the axis, its kind and the
    // matrix for each candidate. With 5 axes, half is 2: two are tried here and three on the
    // thread.
    RunState later_state = state;
    std::ostringstream later_listing;
    CandidateLog later_log;
    std::vector<AxisMerit> later_merits;
    std::thread later([&] {
      try_axes(later_state, std::span(axis_list).subspan(half), later_listing,
               log != nullptr ? &later_log : nullptr, merits != nullptr ? &later_merits : nullptr);
    });
    try_axes(state, std::span(axis_list).first(half), listing, log, merits);
    // The thread writes to the later_ locals by reference, so they may be read only after this
    // join.
    later.join();
    listing << later_listing.str();
    if (log != nullptr) log->insert(log->end(), later_log.begin(), later_log.end());
    if (merits != nullptr) merits->insert(merits->end(), later_merits.begin(), later_merits.end());
  }
}

}  // namespace

void VELSA(RunState& state, Messages& messages, const ListingOpener& open_listing) {
  read_control_file(kControlFile, state);
  // Opened before the control file is deleted: if reading the settings or making the listing
  // throws, velsa.ins stays in place for another try.
  const std::unique_ptr<ListingOutput> listing = open_listing(kListingFile);
  delete_control_file(kControlFile, messages);
  std::error_code ignored;
  // The error code overload keeps a missing old listing from stopping the run.
  std::filesystem::remove(kListingFile, ignored);
  run_search(state, *listing, messages);
}

void run_search(RunState& state, ListingOutput& output, Messages& messages, SearchRecord* record,
                const ReflectionSource* source) {
  try {
    search(state, output.stream(), messages, record, source);
  } catch (const RunStop&) {
    output.commit();  // the listing as far as the run went
    throw;
  }
  // Outside the try block, so a stop thrown by this commit is not caught above and does not lead
  // to a second commit.
  output.commit();
}

}  // namespace velsa
