// The header of a reflection (.fcf) file: list code, unit cell, and the end of the loop
// header, after which the reflection rows begin.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include "driver/lines.hpp"

namespace velsa {

inline constexpr int kPathLength = 255;  // the name's 251 columns and ".fcf"

// Position of the last character that is not a blank (code 32), or 0 for an all-blank text.
int LENG(std::string_view text);

// The reflection file's path: the name without its trailing blanks and ".fcf", always
// appended, padded with blanks to 255 columns.
std::string fcf_path_field(std::string_view fcf_name);

// Reads the header from the file's first line to the end of the loop header, leaving the file
// at the first reflection row. Writes the cell line and the two headings of the test set to
// the listing. Any fault stops the run with a message naming `file_label` and the line.
void read_fcf_header(LineSource& file, const std::string& file_label, int& list_code,
                     std::array<float, 6>& cell, std::ostream& listing);

}  // namespace velsa
