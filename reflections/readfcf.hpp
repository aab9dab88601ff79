// READFCF: reads the reflection file named in the control file, writes its cell and keeps and
// lists the test set.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "reflections/fcf_header.hpp"
#include "reflections/fcf_rows.hpp"
#include "reflections/test_set.hpp"
#include "text/messages.hpp"

namespace velsa {

// What the reading saw, beyond the test set.
struct FcfTally {
  std::string file;  // the path as opened
  int list_code = 4;
  long rows_read = 0;    // rows read before the rows ended
  long rows_scored = 0;  // of those, rows with a non-zero sigma
  int filled_slots = 0;  // test-set slots holding a reflection
};

// A reflection list to read, perhaps more than once: the name that messages give it, and a
// way to open its lines from the first (stopping the run when it cannot).
struct ReflectionSource {
  std::string label;
  std::function<std::unique_ptr<LineSource>()> open;
};

// Reads the header and the rows from `file`, writes the cell line and lists the test set.
// When no slot could be filled the run stops after the table; when only some could, a
// warning goes to `messages`. `kept`, when given, receives every scored row in file order;
// `header`, when given, the lines before the first row.
void read_reflections(LineSource& file, const std::string& label, std::array<float, 6>& cell,
                      Mat3x30& test_hkl, TestScores& test_score, std::ostream& listing,
                      FcfTally& tally, Messages& messages,
                      std::vector<ReflectionRow>* kept = nullptr, std::string* header = nullptr);

// Opens `fcf_name` + ".fcf", reads the header and the rows, closes the file and lists the
// test set as read_reflections does. When the file cannot be opened, the stop carries the
// fixed console message.
void READFCF(const std::array<char, kNameLength>& fcf_name, std::array<float, 6>& cell,
             Mat3x30& test_hkl, TestScores& test_score, std::ostream& listing, FcfTally& tally,
             Messages& messages);

}  // namespace velsa
