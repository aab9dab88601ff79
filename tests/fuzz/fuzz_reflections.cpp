// libFuzzer target: a whole reflection file on arbitrary bytes: header, rows, test set and
// its table, and the cell's metric when the cell is sound; the rows read in two parts give
// what one pass gives, and that is what offering every row gives. No crash, no hang, no NaN
// or infinity in the test-set scores.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "driver/run_state.hpp"
#include "geometry/metric.hpp"
#include "reflections/fcf_header.hpp"
#include "reflections/fcf_rows.hpp"
#include "reflections/rows_in_parts.hpp"
#include "reflections/test_set.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  velsa::ViewLines lines(input);
  velsa::RunState state;
  std::ostringstream listing;
  try {
    const velsa::FcfHeader header = velsa::read_list_code_and_cell(lines, "x.fcf");
    const velsa::LoopItems items = velsa::skip_loop_header(lines, "x.fcf");
    state.cell = header.cell;
    if (!velsa::has_row_layout(header.list_code)) return 0;
    const velsa::RowLayout layout =
        velsa::row_layout(header.list_code, items.names, "x.fcf", items.last_line);
    velsa::RowsRead one_pass;
    if (velsa::one_row_a_line(layout)) {
      // The rows read in two parts must give the test set and counts of one pass, bit for bit.
      velsa::ViewLines whole = lines, first = lines;
      one_pass = velsa::read_rows_in_parts(whole, nullptr, layout, "x.fcf");
      const auto second = first.split_off_second_half(0);
      const velsa::RowsRead parts =
          velsa::read_rows_in_parts(first, second.get(), layout, "x.fcf");
      if (std::memcmp(&parts.test_hkl, &one_pass.test_hkl, sizeof parts.test_hkl) != 0 ||
          std::memcmp(&parts.test_score, &one_pass.test_score, sizeof parts.test_score) != 0 ||
          parts.filled != one_pass.filled || parts.count.read != one_pass.count.read ||
          parts.count.scored != one_pass.count.scored ||
          parts.count.data_ended != one_pass.count.data_ended) {
        __builtin_trap();
      }
    }
    velsa::for_each_scored_row(
        lines, layout, "x.fcf", [&](const velsa::ReflectionRow& row) {
          const float score = velsa::row_score(row);
          if (std::isnan(score)) __builtin_trap();
          velsa::offer_to_test_set(score, row.h, row.k, row.l, state.test_hkl, state.test_score);
        });
    // Offering every row gives what the reading gives, which skips rows that cannot enter.
    if (velsa::one_row_a_line(layout) &&
        (std::memcmp(&state.test_hkl, &one_pass.test_hkl, sizeof state.test_hkl) != 0 ||
         std::memcmp(&state.test_score, &one_pass.test_score, sizeof state.test_score) != 0)) {
      __builtin_trap();
    }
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
