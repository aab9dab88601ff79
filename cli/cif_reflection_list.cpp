// Finding the reflection list in a CIF text field.
#include "cli/cif_reflection_list.hpp"

#include <algorithm>
#include <gemmi/cif.hpp>  // for cif::read_memory
#include <stdexcept>

#include "text/errors.hpp"

namespace velsa {

std::optional<EmbeddedList> find_embedded_list(const std::string& content,
                                               const std::string& label) {
  gemmi::cif::Document document;
  try {
    document = gemmi::cif::read_memory(content.data(), content.size(), label.c_str());
  } catch (const std::exception& error) {
    throw RunStop(label + ": not a readable CIF: " + error.what());
  }
  for (const gemmi::cif::Block& block : document.blocks) {
    for (std::string_view item : kEmbeddedListItems) {
      const std::string* raw = block.find_value(std::string(item));
      if (raw == nullptr) continue;
      EmbeddedList list{block.name, std::string(item), gemmi::cif::as_string(*raw), 0};
      // The raw value is the field as it stands in the file, from its opening ';' on.
      const std::size_t offset = content.find(*raw);
      if (offset != std::string::npos) {
        list.lines_before = static_cast<long>(
            std::count(content.begin(), content.begin() + static_cast<long>(offset), '\n'));
      }
      return list;
    }
  }
  return std::nullopt;
}

}  // namespace velsa
