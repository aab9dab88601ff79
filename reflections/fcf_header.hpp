// The header of a reflection (.fcf) file: list code, unit cell, and the end of the loop
// header, after which the reflection rows begin.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "text/lines.hpp"

namespace velsa {

// The unit cell's items, a, b, c, alpha, beta, gamma, in the order a refinement writes them.
inline constexpr std::array<std::string_view, 6> kCellItems = {
    "_cell_length_a",    "_cell_length_b",   "_cell_length_c",
    "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};

// The reflection file's name as the control file gives it (line 1), without ".fcf".
inline constexpr int kNameLength = 251;
inline constexpr int kPathLength = kNameLength + 4;  // the name and ".fcf"

// Position of the last character that is not a blank (code 32), or 0 for an all-blank text.
int LENG(std::string_view text);

// The reflection loop's last items, one of which ends its header.
inline constexpr std::array<std::string_view, 3> kLoopEndItems = {
    "_refln_observed_status", "_refln_B_calc", "_refln_phase_calc"};

// True when the first 80 columns of a header line name one of the reflection loop's last
// items (_refln_observed_status, _refln_B_calc, _refln_phase_calc): the rows follow.
bool ends_loop_header(std::string_view line);

// The reflection file's path: the name without its trailing blanks and ".fcf", always
// appended, padded with blanks to 255 columns.
std::string fcf_path_field(std::string_view fcf_name);

// What the header says: the list code (4 unless a line before the cell says otherwise) and
// a, b, c, alpha, beta, gamma as the file gives them.
struct FcfHeader {
  int list_code = 4;
  std::array<float, 6> cell{};
};

// Reads from the file's first line through the last of the six cell items, which are found by
// name (ignoring case) in any order, with other lines between them, before the reflection loop.
// The list code is read from the lines before the first cell item. A missing or repeated item,
// a value that is not a number, or any other fault stops the run with a message naming
// `file_label` and the line.
FcfHeader read_list_code_and_cell(LineSource& file, const std::string& file_label);

// The reflection loop's item names as the file writes them, in their order, and the line that
// ends the loop header.
struct LoopItems {
  std::vector<std::string> names;
  long last_line = 0;
};

// Reads on to the end of the loop header, leaving the file at the first reflection row, and
// returns the names the loop gives (those after its loop_, or, without one, the _refln_ items
// standing one to a line before the end).
LoopItems skip_loop_header(LineSource& file, const std::string& file_label);

// After the end of the loop header, for a loop whose closing item is not its last: reads on
// over lines that name more items, adding them to `items`; the first other line (a row, a
// blank line) is kept in `ahead`. False when the data end first.
bool read_names_after_loop_end(LineSource& file, LoopItems& items, std::string& ahead);

}  // namespace velsa
