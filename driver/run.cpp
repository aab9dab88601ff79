// The run driver.
#include "driver/run.hpp"

#include <filesystem>
#include <fstream>

#include "driver/control.hpp"
#include "driver/errors.hpp"
#include "driver/lines.hpp"
#include "driver/listing.hpp"
#include "driver/textfields.hpp"
#include "reflections/readfcf.hpp"

namespace velsa {
namespace {

// Seams for the later stages of the run; each is filled in by its own unit.
void fill_axis_store(std::string&) {}
void compute_metric(RunState&) {}
void build_matrix(RunState&) {}
void evaluate_candidate(RunState&, std::ostream&) {}

}  // namespace

void VELSA(RunState& state) {
  std::error_code ignored;
  std::filesystem::remove(kListingFile, ignored);
  read_control_file(kControlFile, state);
  run_search(state, kListingFile);
}

void run_search(RunState& state, const std::string& listing_path) {
  state.angle_rad = state.angle_deg / kDegreesPerRadian;

  std::string axis_store;
  std::ofstream listing(listing_path, std::ios::out | std::ios::trunc);
  if (!listing) throw RunStop("velsa: cannot create the listing " + listing_path);

  write_header(listing, state);
  fill_axis_store(axis_store);
  TextLines axes(axis_store);
  FcfTally tally;
  READFCF(state.fcf_name, state.cell, state.test_hkl, state.test_score, listing, tally);
  write_notes(listing);
  compute_metric(state);

  for (;;) {
    state.axis_status = read_free(axes, {state.axis(1), state.axis(2), state.axis(3)});
    if (state.axis_status != kReadOk) break;
    for (char kind : {'d', 'r'}) {
      state.axis_kind = kind;
      build_matrix(state);
      if (state.sense < 0) {
        for (float& element : state.twin_matrix.e) element = -element;
      }
      evaluate_candidate(state, listing);
    }
  }

  listing.close();
  if (listing.fail()) throw RunStop("velsa: the listing " + listing_path + " could not be written");
}

}  // namespace velsa
