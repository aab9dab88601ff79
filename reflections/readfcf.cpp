// READFCF: header, rows, test set.
#include "reflections/readfcf.hpp"

#include <algorithm>
#include <iostream>
#include <string>

#include "driver/errors.hpp"
#include "driver/lines.hpp"
#include "reflections/fcf_header.hpp"
#include "reflections/fcf_rows.hpp"
#include "reflections/test_set.hpp"

namespace velsa {

void READFCF(const std::array<char, kNameLength>& fcf_name, std::array<float, 6>& cell,
             Mat3x30& test_hkl, std::array<float, kTestSize>& test_score, std::ostream& listing,
             FcfTally& tally) {
  const std::string_view name(fcf_name.data(), fcf_name.size());
  const std::string path_field = fcf_path_field(name);
  const std::string path = path_field.substr(0, static_cast<std::size_t>(LENG(path_field)));
  tally.file = path;

  FileLines file;
  // A NUL in the name would make the system open a shorter name than the one given.
  if (path.find('\0') != std::string::npos || !file.open(path)) {
    throw RunStop("Error opening FCF file : " + path_field, kExitError, RunStop::Console::Output);
  }

  read_fcf_header(file, path, tally.list_code, cell, listing);
  if (!has_row_layout(tally.list_code)) {
    stop_in_file(path, 0,
                 "list code " + std::to_string(tally.list_code) +
                     " has no row layout; VELSA reads list codes 3, 4 and 6");
  }

  RowReader rows(file, tally.list_code);
  ReflectionRow row;
  long entered = 0;
  while (rows.next(row)) {
    ++tally.rows_read;
    if (!scorable(row)) continue;
    ++tally.rows_scored;
    if (offer_to_test_set(row_score(row), row.h, row.k, row.l, test_hkl, test_score)) ++entered;
  }
  if (file.failed()) stop_in_file(path, file.line_number(), "the file cannot be read");
  file.close();

  write_test_set(listing, test_hkl, test_score);

  tally.filled_slots = static_cast<int>(std::min<long>(entered, kTestSize));
  if (tally.filled_slots == 0) {
    listing.flush();
    stop_in_file(path, 0,
                 "no test set: " + std::to_string(tally.rows_read) +
                     " reflection rows read, none with a non-zero sigma and a score of -1000 "
                     "or more");
  }
  if (tally.filled_slots < kTestSize) {
    std::cerr << "velsa: warning: " << path << ": only " << tally.filled_slots
              << " of the 30 test slots are filled; the empty slots (0 0 0) count as perfect "
                 "fits and lower every figure of merit\n";
  }
}

}  // namespace velsa
