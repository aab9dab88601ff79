// Opening the reflection file of the command line.
#include "cli/reflection_input.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "cli/cif_reflection_list.hpp"
#include "cli/gzip_lines.hpp"
#include "reflections/fcf_header.hpp"
#include "text/bytes.hpp"
#include "text/errors.hpp"

namespace velsa {
namespace {

namespace fs = std::filesystem;

// Items of measured data, and of calculated structure factors.
constexpr std::string_view kMeasuredItems[] = {"_shelx_hkl_file", "_refln_F_squared_meas",
                                               "_refln_F_meas", "_refln_intensity_meas",
                                               "_diffrn_refln_"};
// Names are sought as substrings anywhere in a line. One hit here outweighs all hits in the
// measured list, so a file with both kinds is not refused.
constexpr std::string_view kCalculatedItems[] = {"_refln_F_squared_calc", "_refln_F_calc",
                                                 "_refln_A_calc"};

// N is deduced from the array, so a list can grow without a count to update. Substring matching
// lets a stem such as "_diffrn_refln_" catch "_diffrn_refln_index_h".
template <std::size_t N>
bool holds_any(std::string_view text, const std::string_view (&names)[N]) {
  for (std::string_view name : names) {
    if (text.find(name) != std::string_view::npos) return true;
  }
  return false;
}

// `error` is an errno value, either left by a failed open or chosen by the caller, so both routes
// give the same wording.
[[noreturn]] void cannot_read(const std::string& path, int error) {
  std::string reason;
  switch (error) {
    case ENOENT:
      reason = "no such file";
      break;
    case EISDIR:
      reason = "a directory, not a reflection file";
      break;
    case EACCES:
      reason = "permission denied";
      break;
    default:
      reason = std::strerror(error);
  }
  throw RunStop(path + ": " + reason);
}

// Never returns an unopened source. errno is read directly after the failed open, before another
// call can change it.
std::unique_ptr<LineSource> open_lines(const std::string& path, bool gzip) {
  if (gzip) {
    auto lines = std::make_unique<GzipLines>(path);
    if (!lines->is_open()) cannot_read(path, errno);
    return lines;
  }
  auto lines = std::make_unique<FileLines>();
  if (!lines->open(path)) cannot_read(path, errno);
  return lines;
}

// What the file's lines show before any reflection row.
enum class Content { ReflectionList, EmbeddedList, MeasuredDataOnly, Unknown };

// Stops at the first line that decides: an embedded-list item, or the end of a loop header. Only
// when neither turns up is the file read to its end and judged by the item names gathered on the
// way.
Content look_inside(LineSource& lines) {
  bool measured = false, calculated = false;
  std::string_view line;
  while (lines.next_line(line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    // A blank line has no first character, and substr(npos) would throw, so it becomes empty text.
    const std::string_view text = first == std::string_view::npos ? "" : line.substr(first);
    for (std::string_view item : kEmbeddedListItems) {
      // The item must end the line or be followed by a blank, otherwise a longer name that merely
      // begins with it would match.
      if (text.starts_with(item) && (text.size() == item.size() || is_blank(text[item.size()]))) {
        return Content::EmbeddedList;
      }
    }
    if (ends_loop_header(line)) return Content::ReflectionList;
    measured = measured || holds_any(text, kMeasuredItems);
    calculated = calculated || holds_any(text, kCalculatedItems);
  }
  return measured && !calculated ? Content::MeasuredDataOnly : Content::Unknown;
}

std::string whole_content(const std::string& path, bool gzip) {
  std::string content;
  if (gzip) {
    if (!read_gzip_file(path, content)) throw RunStop(path + ": the compressed file is damaged");
    return content;
  }
  std::ifstream file(path, std::ios::binary);
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) throw RunStop(path + ": the file cannot be read");
  return content;
}

}  // namespace

// With no file "mo123", the name becomes "mo123.fcf", while a missing "mo123.hkl" is reported as
// given. An existing directory "mo123" also counts as found, so it stops the run and "mo123.fcf"
// is not tried.
std::string resolve_reflection_path(const std::string& given) {
  std::string path = given;
  std::error_code ec;
  if (!fs::exists(given, ec) && fs::path(given).extension().empty()) path += ".fcf";
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) cannot_read(path, ENOENT);
  if (fs::is_directory(status)) cannot_read(path, EISDIR);
  return path;
}

ReflectionInput open_reflection_input(const std::string& path) {
  ReflectionInput input;
  input.path = path;
  // Opened only to learn the system's reason for a refusal while errno still holds it.
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    cannot_read(path, errno);
  }
  input.gzip = is_gzip_file(path);
  if (input.gzip && !reads_gzip()) {
    throw RunStop(path +
                  ": a compressed file, and this build of VELSA reads none: decompress it "
                  "first");
  }

  const bool gzip = input.gzip;
  Content content;
  {
    // The inner block closes this source before the file is opened again below.
    const std::unique_ptr<LineSource> lines = open_lines(path, gzip);
    content = look_inside(*lines);
    // Running out of lines can also mean a failed read, so this comes before the verdict is used.
    // Damage beyond the deciding line does not show here.
    if (lines->failed()) {
      throw RunStop(path +
                    (gzip ? ": the compressed file is damaged" : ": the file cannot be read"));
    }
  }
  switch (content) {
    case Content::MeasuredDataOnly:
      throw RunStop(path +
                    ": the file holds measured intensities but no calculated structure factors; "
                    "VELSA needs the refinement's reflection list with calculated values "
                    "(the .fcf of LIST 4 or LIST 6)");
    case Content::EmbeddedList: {
      const std::optional<EmbeddedList> list = find_embedded_list(whole_content(path, gzip), path);
      if (list) {
        input.embedded_in = "data block " + list->block + ", " + list->item;
        input.source.label = path + " (" + list->item + ")";
        // The closure keeps its own copy of the list, since the local one ends with this block.
        // Each call gives a fresh source starting at the list's first line.
        input.source.open = [list = *list]() -> std::unique_ptr<LineSource> {
          return std::make_unique<TextLines>(list.text, list.lines_before);
        };
        return input;
      }
      break;  // the item stood outside a CIF value: read the file as it is
    }
    // Unknown covers files with calculated items, or with neither kind, where no loop header's end
    // was recognised; they are read as plain lists.
    case Content::ReflectionList:
    case Content::Unknown:
      break;
  }
  input.source.label = path;
  // Path and flag are copied because the closure outlives this call. Each call reopens the file
  // from its start, and stops the run if it can no longer be opened.
  input.source.open = [path, gzip] { return open_lines(path, gzip); };
  return input;
}

}  // namespace velsa
