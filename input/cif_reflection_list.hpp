// A reflection list that a CIF carries in a text field, as structure depositions and some
// refinement programs write it (_iucr_refine_fcf_details, _shelx_fcf_file).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velsa {

inline constexpr std::array<std::string_view, 2> kEmbeddedListItems = {"_iucr_refine_fcf_details",
                                                                       "_shelx_fcf_file"};

struct EmbeddedList {
  std::string block;  // name of the data block that holds it
  std::string item;   // the item whose text field it is
  std::string text;   // the field's text, from the rest of its opening ';' line on
  long lines_before;  // lines of the file before the field's first line
};

// The list of the data block named `block_name`, or else of the one data block that holds one
// of the items, parsed from the CIF text `content`; nothing when no block does. A text that is
// not CIF, several blocks with a list and none named, or a named block that is not there or
// holds no list stops the run with a message naming `label`.
std::optional<EmbeddedList> find_embedded_list(const std::string& content, const std::string& label,
                                               const std::string& block_name = "");

}  // namespace velsa
