// libFuzzer target: a whole reflection file on arbitrary bytes: header, rows, test set and
// its table, and the cell's metric when the cell is sound. No crash, no hang, no NaN or
// infinity in the test-set scores.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/run_state.hpp"
#include "geometry/metric.hpp"
#include "reflections/fcf_header.hpp"
#include "reflections/fcf_rows.hpp"
#include "reflections/test_set.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velsa::TextLines lines(std::string(reinterpret_cast<const char*>(data), size));
  velsa::RunState state;
  std::ostringstream listing;
  try {
    const velsa::FcfHeader header = velsa::read_fcf_header(lines, "x.fcf");
    state.cell = header.cell;
    if (!velsa::has_row_layout(header.list_code)) return 0;
    velsa::for_each_scored_row(
        lines, header.list_code, "x.fcf", [&](const velsa::ReflectionRow& row) {
          const float score = velsa::row_score(row);
          if (std::isnan(score)) __builtin_trap();
          velsa::offer_to_test_set(score, row.h, row.k, row.l, state.test_hkl, state.test_score);
        });
  } catch (const velsa::RunStop&) {
    return 0;
  }
  velsa::write_test_set(listing, state.test_hkl, state.test_score);
  const std::string text = listing.str();
  if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) {
    __builtin_trap();
  }
  if (velsa::degenerate_cell_reason(state.cell).empty()) {
    velsa::GTENS(state.cell, state.direct_metric, state.recip_metric, state.cell_volume);
    for (float g : state.recip_metric.e) {
      if (!std::isfinite(g)) __builtin_trap();
    }
  }
  return 0;
}
