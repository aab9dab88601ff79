// Finding the reflection list in a CIF text field.
#include "input/cif_reflection_list.hpp"

#include <algorithm>
#include <gemmi/cif.hpp>  // for cif::read_memory
#include <stdexcept>

#include "text/errors.hpp"

namespace velsa {

std::optional<EmbeddedList> find_embedded_list(const std::string& content, const std::string& label,
                                               const std::string& block_name) {
  gemmi::cif::Document document;
  try {
    document = gemmi::cif::read_memory(content.data(), content.size(), label.c_str());
  } catch (const std::exception& error) {
    throw RunStop(label + ": not a readable CIF: " + error.what());
  }
  std::optional<EmbeddedList> found;
  std::string holding;  // the names of the blocks that hold a list
  int blocks = 0;
  bool named = false;
  for (const gemmi::cif::Block& block : document.blocks) {
    if (!block_name.empty() && block.name != block_name) continue;
    named = true;
    for (std::string_view item : kEmbeddedListItems) {
      const std::string* raw = block.find_value(std::string(item));
      if (raw == nullptr) continue;
      holding += (blocks++ > 0 ? ", " : "") + block.name;
      if (found) break;
      EmbeddedList list{block.name, std::string(item), gemmi::cif::as_string(*raw), 0};
      // The raw value is the field as it stands in the file, from its opening ';' on.
      const std::size_t offset = content.find(*raw);
      if (offset != std::string::npos) {
        list.lines_before = static_cast<long>(
            std::count(content.begin(), content.begin() + static_cast<long>(offset), '\n'));
      }
      found = list;
      break;
    }
  }
  if (!block_name.empty() && !named) throw RunStop(label + ": no data block named " + block_name);
  if (!block_name.empty() && !found) {
    throw RunStop(label + ": data block " + block_name + " holds no reflection list");
  }
  if (blocks > 1) {
    throw RunStop(label + ": " + std::to_string(blocks) + " data blocks hold a reflection list (" +
                  holding + "): name the one to analyse with --block NAME");
  }
  return found;
}

}  // namespace velsa
