// Opening the reflection file of the command line.
#include "input/reflection_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "input/cif_reflection_list.hpp"
#include "input/gzip_lines.hpp"
#include "input/platform_files.hpp"
#include "input/cif_model.hpp"
#include "input/cif_reflections.hpp"
#include "input/mtz_data.hpp"
#include "input/shelx_instructions.hpp"
#include "reflections/fcf_header.hpp"
#include "text/bytes.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

namespace fs = std::filesystem;

// Items of measured data, and of calculated structure factors.
constexpr std::string_view kMeasuredItems[] = {
    "_shelx_hkl_file",    "_refln_F_squared_meas", "_refln_F_meas",    "_refln_intensity_meas",
    "_diffrn_refln_",     "_refln.intensity_meas", "_refln.F_meas_au", "_refln.pdbx_I_plus",
    "_refln.pdbx_F_plus", "_refln.F_squared_meas", "_diffrn_refln."};
constexpr std::string_view kCalculatedItems[] = {"_refln_F_squared_calc", "_refln_F_calc",
                                                 "_refln_A_calc"};
// Items of a structure model: the refinement's instructions, or atom sites.
constexpr std::string_view kModelItems[] = {"_shelx_res_file", "_iucr_refine_instructions_details",
                                            "_atom_site_fract_x"};

// The UTF-8 byte-order mark that some editors put before the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

template <std::size_t N>
bool holds_any(std::string_view text, const std::string_view (&names)[N]) {
  for (std::string_view name : names) {
    if (text.find(name) != std::string_view::npos) return true;
  }
  return false;
}

[[noreturn]] void refuse_input(const std::string& path, const std::string& reason) {
  throw RunStop((path == kStandardInput ? std::string("the standard input") : path) + ": " +
                reason);
}

[[noreturn]] void cannot_read(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
      refuse_input(path, "no such file");
    case EISDIR:
      refuse_input(path, "a directory, not a reflection file");
    case EACCES:
      refuse_input(path, "permission denied");
    default:
      refuse_input(path, std::strerror(error));
  }
}

// The file, opened once, and the first bytes read from it (which tell gzip from text).
struct OpenedFile {
  std::FILE* file = nullptr;
  bool owned = true;                // false for the standard input, which stays open
  std::uint64_t size = UINT64_MAX;  // a regular file's size; a stream's is not known
  std::string head;
};

// Bytes held in memory, as a file that can be read once.
std::FILE* open_memory(const std::string& bytes) {
#if defined(_WIN32)
  std::FILE* file = std::tmpfile();  // removed when closed
  if (file != nullptr && (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
                          std::fseek(file, 0, SEEK_SET) != 0)) {
    std::fclose(file);
    file = nullptr;
  }
  return file;
#else
  return ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
#endif
}

OpenedFile open_file(const std::string& path, const std::string* in_memory) {
  OpenedFile opened;
  if (in_memory != nullptr) {
    opened.file = open_memory(*in_memory);
    if (opened.file == nullptr) cannot_read(path, errno);  // read as a stream: in one part
  } else if (path == kStandardInput) {
    opened.file = stdin;
    opened.owned = false;
  } else {
    opened.file = std::fopen(path.c_str(), "rb");  // a named pipe waits here for its writer
    if (opened.file == nullptr) cannot_read(path, errno);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) opened.size = fs::file_size(path, ec);
    if (ec) opened.size = UINT64_MAX;
  }
  opened.head.resize(2);
  opened.head.resize(std::fread(opened.head.data(), 1, opened.head.size(), opened.file));
  if (std::ferror(opened.file) != 0) {
    if (opened.owned) std::fclose(opened.file);
    refuse_input(path, "the file cannot be read");
  }
  return opened;
}

// True when `line` reads as a row of measured data: h, k, l, then two numbers.
bool is_data_row(std::string_view line) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < line.size() && tokens.size() < 6;) {
    const std::size_t start = line.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    tokens.push_back(line.substr(start, end - start));
    i = end;
  }
  int index = 0;
  float value = 0.0f;
  return tokens.size() >= 5 && to_int(tokens[0], index) && to_int(tokens[1], index) &&
         to_int(tokens[2], index) && to_float(tokens[3], value) && to_float(tokens[4], value);
}

// What the file's lines show before any reflection row.
enum class Content { ReflectionList, EmbeddedList, MeasuredDataOnly, DataRows, Unknown };

// A reflection loop that gives measured values without their sigma cannot be scored: it is
// refused for what it lacks.
void check_sigma(const std::vector<std::string>& items, const std::string& path) {
  auto has = [&](std::string_view item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  };
  for (const auto& [value, sigma] : {std::pair{"_refln_f_squared_meas", "_refln_F_squared_sigma"},
                                     std::pair{"_refln_f_meas", "_refln_F_sigma"}}) {
    std::string lower = sigma;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (has(value) && !has(lower)) {
      refuse_input(path, std::string("its reflection loop gives no standard uncertainties (") +
                             sigma +
                             "), which VELSA needs to score each reflection; give the "
                             "refinement's list with them (LIST 4 or LIST 6)");
    }
  }
}

// Reads lines up to the end of the reflection loop's header, an item that carries an embedded
// list, or the end, keeping each line read in `read`; `model` tells whether an item of a
// structure model came by.
Content look_inside(LineSource& lines, const std::string& path, std::string& read, bool& model) {
  bool measured = false, calculated = false, content_seen = false;
  std::vector<std::string> loop_items;  // the items of the loop being read, in lower case
  std::string_view line;
  while (lines.next_line(line)) {
    read.append(line);
    read += '\n';
    if (read.size() > kLargestCif) {
      refuse_input(path, "no reflection loop in its first 256 MB: not a reflection file");
    }
    if (lines.line_number() == 1 && line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMark.size());
    }
    const std::size_t first = line.find_first_not_of(" \t");
    const std::string_view text = first == std::string_view::npos ? "" : line.substr(first);
    for (std::string_view item : kEmbeddedListItems) {
      if (text.starts_with(item) && (text.size() == item.size() || is_blank(text[item.size()]))) {
        return Content::EmbeddedList;
      }
    }
    if (text.starts_with("loop_")) loop_items.clear();
    if (text.starts_with("_refln_")) {
      std::string item(text.substr(0, text.find_first_of(" \t")));
      for (char& c : item) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      loop_items.push_back(std::move(item));
    }
    if (ends_loop_header(line)) {
      // A loop of measured intensities alone (with their observed status) is no list.
      if (measured && !calculated) return Content::MeasuredDataOnly;
      check_sigma(loop_items, path);
      return Content::ReflectionList;
    }
    // Rows of measured data from the first line on: an .hkl.
    if (!text.empty() && !content_seen && is_data_row(text)) return Content::DataRows;
    content_seen = content_seen || !text.empty();
    measured = measured || holds_any(text, kMeasuredItems);
    // A twin's _twin_refln_F_squared_calc beside its measured values makes no reflection list.
    calculated = calculated || (holds_any(text, kCalculatedItems) && !text.starts_with("_twin_"));
    model = model || holds_any(text, kModelItems);
  }
  return measured && !calculated ? Content::MeasuredDataOnly : Content::Unknown;
}

// Everything the lines still hold, after the text already read: the whole of a CIF.
std::string whole_text(LineSource& lines, const std::string& path, std::string read) {
  std::string_view line;
  while (lines.next_line(line)) {
    read.append(line);
    read += '\n';
    if (read.size() > kLargestCif) {
      refuse_input(path,
                   "a CIF of more than 256 MB, which VELSA does not read whole; give it "
                   "the reflection list (the .fcf) on its own");
    }
  }
  if (read.starts_with(kByteOrderMark)) read.erase(0, kByteOrderMark.size());
  // Lines ended by CR alone (as old Mac editors write them) read as one line: each such CR
  // ends a line, as CIF's grammar allows.
  for (std::size_t at = read.find('\r'); at != std::string::npos; at = read.find('\r', at + 1)) {
    if (at + 1 == read.size() || read[at + 1] != '\n') read[at] = '\n';
  }
  return read;
}

// The file's lines, inflated when it is compressed: the file opened once.
struct FileText {
  std::unique_ptr<BlockLines> lines;
  bool gzip = false;
};

FileText open_text(const std::string& path, const std::string& label,
                   const std::string* in_memory = nullptr) {
  OpenedFile opened = open_file(path, in_memory);
  FileText text;
  text.gzip = is_gzip_start(opened.head);
  if (text.gzip && !reads_gzip()) {
    if (opened.owned) std::fclose(opened.file);
    refuse_input(path,
                 "a compressed file, and this build of VELSA reads none: decompress it "
                 "first");
  }
  if (text.gzip) {
    text.lines = std::make_unique<GzipLines>(opened.file, opened.head, label, opened.owned);
  } else {
    auto file = std::make_unique<FileLines>();
    file->adopt(opened.file, label, opened.head, opened.size, opened.owned);
    text.lines = std::move(file);
  }
  return text;
}

void check_read(const FileText& text, const std::string& path) {
  if (text.lines->failed()) {
    refuse_input(path, text.gzip ? "the compressed file is damaged" : "the file cannot be read");
  }
}

void check_data_read(const DataLines& lines, bool gzip, const std::string& path) {
  if (lines.failed()) {
    refuse_input(path, gzip ? "the compressed file is damaged" : "the file cannot be read");
  }
}

// A whole file that a model is read from (instructions, a solvent mask), up to kLargestCif. A
// plain file is read as it stands (inflated when compressed), so that its lines may end in CR
// alone.
std::string whole_file(const std::string& path, const std::string* in_memory = nullptr) {
  OpenedFile opened = open_file(path, in_memory);
  const bool gzip = is_gzip_start(opened.head);
  if (gzip && !reads_gzip()) {
    if (opened.owned) std::fclose(opened.file);
    refuse_input(path,
                 "a compressed file, and this build of VELSA reads none: decompress it first");
  }
  DataLines lines(opened.file, opened.head, path, opened.owned, gzip, opened.size,
                  kLongestDataLine);
  std::string whole;
  if (!lines.append_rest(whole, kLargestCif)) {
    refuse_input(path, "a file of more than 256 MB, larger than any refinement's instructions");
  }
  check_data_read(lines, gzip, path);
  if (whole.starts_with(kByteOrderMark)) whole.erase(0, kByteOrderMark.size());
  return whole;
}

bool ends_with_any(std::string name, std::initializer_list<std::string_view> endings) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.ends_with(".gz")) name.resize(name.size() - 3);
  for (std::string_view ending : endings) {
    if (name.ends_with(ending)) return true;
  }
  return false;
}

// An MTZ file: named so, or beginning with its magic bytes.
bool is_mtz(const std::string& path) {
  if (ends_with_any(path, {".mtz"})) return true;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;  // a pipe is read once, as text
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char head[4] = {};
  const std::size_t read = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return std::string_view(head, read) == kMtzMagic;
}

// What to do with an MTZ file too large to read whole: merged intensities of any structure
// fit in far less.
constexpr std::string_view kLargeMtzAdvice =
    "VELSA reads an MTZ file whole, up to 256 MB: merge the data first (merged intensities "
    "take a few MB) and give the merged file";

// A binary file read whole, capped as a CIF is.
std::string whole_bytes(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kLargestCif) {
    refuse_input(path, "a file of more than 256 MB; " + std::string(kLargeMtzAdvice));
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) cannot_read(path, errno);
  std::string bytes;
  char buffer[1 << 16];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, read);
    if (bytes.size() > kLargestCif) {
      std::fclose(file);
      refuse_input(path, "a file of more than 256 MB; " + std::string(kLargeMtzAdvice));
    }
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) refuse_input(path, "the file cannot be read");
  return bytes;
}

// Data merged in a group whose metric the cell does not have are merged wrongly: refused.
void check_cell_symmetry(const StructureModel& crystal) {
  const std::string mismatch = cell_symmetry_mismatch(crystal);
  if (!mismatch.empty()) refuse_input(crystal.source, mismatch);
}

// Data whose every intensity is at or below zero (differences, or a sign lost in a
// conversion) give no intensity statistics: said, naming the file, before the statistics say
// only that they found too few pairs.
void say_none_positive(const ObservedData& data, const std::string& label,
                       std::vector<std::string>& warnings) {
  if (data.observations.empty()) return;
  for (const Observation& observation : data.observations) {
    if (observation.f2 > 0.0) return;
  }
  warnings.push_back(label + ": every intensity is <= 0 (" +
                     std::to_string(data.observations.size()) +
                     " observations): these are no measured intensities (differences, or a "
                     "sign lost?), and nothing can be judged from them");
}

// A compressed MTZ file inflated, capped as a CIF is.
std::string inflated_mtz(const std::string& compressed, const std::string& path) {
  if (!reads_gzip()) {
    refuse_input(path,
                 "a compressed file, and this build of VELSA reads none: decompress it first");
  }
  // An MTZ file's rows of floats compress a few times, as text does: a stream that inflates
  // past kInflateRatio times its size (and kInflateFloor) is refused as a bomb, before it fills
  // the memory up to the largest MTZ file read.
  const std::uint64_t bound =
      std::max<std::uint64_t>(kInflateFloor, kInflateRatio * std::uint64_t{compressed.size()});
  const bool bomb = bound < kLargestCif;
  std::string bytes;
  switch (inflate_bytes(compressed, bomb ? bound : kLargestCif, bytes)) {
    case Inflated::Whole:
      break;
    case Inflated::Damaged:
      refuse_input(path, "the compressed file is damaged or cut short");
    case Inflated::TooLarge:
      if (bomb) refuse_input(path, inflation_refused());
      refuse_input(path, "inflates to more than 256 MB, more than an MTZ file VELSA reads; " +
                             std::string(kLargeMtzAdvice));
  }
  return bytes;
}

// The file NAME.EXTENSION beside a refinement's instructions NAME.res or NAME.ins (either
// gzipped or not), in lower or upper case: the path of the first that exists, else empty;
// `stem` is NAME.
std::string file_beside(const std::string& path, const char* lower, const char* upper,
                        std::string& stem) {
  stem = path;
  if (stem.ends_with(".gz") || stem.ends_with(".GZ")) stem.resize(stem.size() - 3);
  stem.resize(stem.size() - 4);
  for (const std::string& extension : {std::string(lower), std::string(upper),
                                       std::string(lower) + ".gz", std::string(upper) + ".gz"}) {
    std::error_code ec;
    if (fs::exists(stem + extension, ec)) return stem + extension;
  }
  return {};
}

// The data beside a refinement's instructions: NAME.hkl for NAME.res or NAME.ins.
std::string data_beside(const std::string& path) {
  std::string stem;
  const std::string found = file_beside(path, ".hkl", ".HKL", stem);
  return found.empty() ? stem + ".hkl" : found;
}

// The solvent mask beside a refinement's instructions, as ABIN reads it: NAME.fab for NAME.res
// or NAME.ins; empty when there is none.
std::string mask_beside(const std::string& path) {
  std::string stem;
  return file_beside(path, ".fab", ".FAB", stem);
}

// The solvent mask of instructions with ABIN, read from beside them; without it, a warning says
// that the refinement added a contribution VELSA does not have.
void add_mask_beside(const std::string& path, StructureModel& model) {
  if (!model.abin) return;
  const std::string fab = mask_beside(path);
  if (fab.empty()) {
    std::string stem = path;
    if (stem.ends_with(".gz") || stem.ends_with(".GZ")) stem.resize(stem.size() - 3);
    stem.resize(stem.size() - 4);
    model.warnings.push_back(model.source +
                             ": ABIN: the refinement added a solvent mask's A and B to Fc, "
                             "from " +
                             stem +
                             ".fab, which is not there; VELSA's Fc are the atoms' alone, and "
                             "R1 may lie far above the refinement's");
    return;
  }
  model.solvent_mask = read_fab(whole_file(fab), fab);
}

// The lines of a refinement's data file, plain or inflated, ended by LF, CR LF or CR alone.
struct DataText {
  std::unique_ptr<DataLines> lines;
  bool gzip = false;
};

DataText open_data_lines(const std::string& path) {
  OpenedFile opened = open_file(path, nullptr);
  DataText text;
  text.gzip = is_gzip_start(opened.head);
  if (text.gzip && !reads_gzip()) {
    if (opened.owned) std::fclose(opened.file);
    refuse_input(path,
                 "a compressed file, and this build of VELSA reads none: decompress it first");
  }
  text.lines = std::make_unique<DataLines>(opened.file, opened.head, path, opened.owned, text.gzip,
                                           opened.size, kLongestDataLine);
  return text;
}

// The data of a model from the file at `path`: HKLF 3, 4 or 5, as the model's HKLF says, read
// line by line as a stream, or a CIF's loop of measured reflections (of the data block `block`,
// when one is named), read whole up to kLargestCif; what was left out of them goes to `said`.
// The rows are merged while read as `merging` says.
ObservedData data_file(const std::string& path, const StructureModel& model,
                       const std::string& block, std::vector<std::string>& said,
                       Merging merging) {
  std::error_code ec;
  if (path != kStandardInput && !fs::exists(path, ec)) {
    refuse_input(path,
                 "no such file: the model's measured data are needed; give them with --hkl "
                 "PATH");
  }
  DataText text = open_data_lines(path);
  DataLines* lines = text.lines.get();
  // The blank lines and comments before the first other line, which tells a CIF (data_) from
  // rows of data.
  std::string read;
  std::string_view line;
  bool cif = false;
  while (lines->next_line(line)) {
    if (lines->line_number() == 1 && line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMark.size());
    }
    const std::size_t first = line.find_first_not_of(" \t");
    const bool comment = first != std::string_view::npos && line[first] == '#';
    if (first != std::string_view::npos && !comment) {
      std::string head(line.substr(first, 5));
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      cif = head == "data_";
    }
    read.append(line);
    read += '\n';
    if (first != std::string_view::npos && !comment) break;
    // A comment longer than a line of data is read as no CIF: the rows' reader refuses it.
    if (line.size() > kLongestDataLine || read.size() > kLargestCif) break;
  }
  check_data_read(*lines, text.gzip, path);
  if (cif) {
    if (!lines->append_rest(read, kLargestCif)) {
      refuse_input(path,
                   "a CIF of more than 256 MB, which VELSA does not read whole; give the "
                   "data as an .hkl file");
    }
    check_data_read(*lines, text.gzip, path);
    return read_cif_reflections(read, path, model.hkl_scale, block, said);
  }
  ReplayedLines rows(std::move(read), std::move(text.lines));
  ObservedData data = read_hklf(rows, model, path, merging);
  check_data_read(*lines, text.gzip, path);
  return data;
}

// Measured data named as the file to analyse: VELSA needs the model that goes with them.
[[noreturn]] void refuse_data_alone(const std::string& path) {
  std::string model = "NAME.res";
  if (path != kStandardInput && !ends_with_any(path, {".res", ".ins"})) {
    std::string stem = path;
    if (stem.ends_with(".gz") || stem.ends_with(".GZ")) stem.resize(stem.size() - 3);
    stem = fs::path(stem).replace_extension().string();
    for (const char* extension : {".res", ".ins"}) {
      std::error_code ec;
      if (fs::exists(stem + extension, ec)) {
        model = stem + extension;
        break;
      }
    }
  }
  refuse_input(path,
               "measured data (h, k, l, Fo2, sigma) without a model: VELSA needs Fc2, from "
               "the refinement's reflection list (its .fcf of LIST 4 or 6) or from its "
               "model; run velsa " +
                   model +
                   " (the data of the same name beside it are "
                   "read) or velsa " +
                   model + " --hkl " + (path == kStandardInput ? std::string("DATA") : path));
}

// A source handed out once: the file is read once.
ReflectionSource once(std::string label, std::unique_ptr<LineSource> lines) {
  auto held = std::make_shared<std::unique_ptr<LineSource>>(std::move(lines));
  return {std::move(label), [held]() -> std::unique_ptr<LineSource> {
            if (!*held) throw std::logic_error("the reflection file is read only once");
            return std::move(*held);
          }};
}

// The metric G_ij = a_i . a_j of a cell (edges in Angstrom, angles in degrees).
std::array<double, 9> cell_metric(const std::array<double, 6>& cell) {
  constexpr double kDegree = 3.14159265358979323846 / 180.0;
  const double ca = std::cos(cell[3] * kDegree), cb = std::cos(cell[4] * kDegree),
               cg = std::cos(cell[5] * kDegree);
  const double a = cell[0], b = cell[1], c = cell[2];
  return {a * a, a * b * cg, a * c * cb, a * b * cg, b * b, b * c * ca, a * c * cb, b * c * ca, c * c};
}

// Whether the metric `g` has the cell's edges within 2 % and its angles within 2 degrees: a
// re-measurement of one crystal, or of another of the same compound, stays well inside.
bool metric_matches(const std::array<double, 9>& g, const std::array<double, 6>& cell) {
  constexpr double kEdgeShare = 0.02, kAngleDegrees = 2.0;
  constexpr double kDegree = 3.14159265358979323846 / 180.0;
  std::array<double, 3> edge{};
  for (int i = 0; i < 3; ++i) {
    edge[i] = std::sqrt(g[4 * i]);
    if (std::fabs(edge[i] - cell[i]) > kEdgeShare * cell[i]) return false;
  }
  const int pairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (int k = 0; k < 3; ++k) {
    const int i = pairs[k][0], j = pairs[k][1];
    const double angle =
        std::acos(std::clamp(g[3 * i + j] / (edge[i] * edge[j]), -1.0, 1.0)) / kDegree;
    if (std::fabs(angle - cell[3 + k]) > kAngleDegrees) return false;
  }
  return true;
}

// Whether the cell `data` is `model`'s lattice in another setting: a basis of the data's
// lattice of small whole numbers (each of -1, 0, 1; determinant +-1) with the model's edges and
// angles within the same tolerances. Axes permuted or reversed, and a monoclinic cell's other
// choice of a and c (P 21/c and P 21/n), are among them.
bool same_lattice(const std::array<double, 6>& data, const std::array<double, 6>& model) {
  const std::array<double, 9> g = cell_metric(data);
  std::array<int, 9> m{};
  for (int code = 0; code < 19683; ++code) {
    int rest = code;
    for (int& e : m) {
      e = rest % 3 - 1;
      rest /= 3;
    }
    const int det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                    m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (det != 1 && det != -1) continue;
    std::array<double, 9> t{};  // M G M^T
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
          for (int l = 0; l < 3; ++l) sum += m[3 * i + k] * g[3 * k + l] * m[3 * j + l];
        }
        t[3 * i + j] = sum;
      }
    }
    if (metric_matches(t, model)) return true;
  }
  return false;
}

// A data file that states its cell must state the model's, within what a re-measurement
// gives (metric_matches): data of another crystal stop the run, naming both cells and files.
void check_data_cell(const StructureModel& model, const ObservedData& data) {
  if (!data.cell || !is_cell(*data.cell) || metric_matches(cell_metric(*data.cell), model.cell)) {
    return;
  }
  // HKLF's matrix takes the data's indices to the model's setting: their cell is not the
  // model's then, and the refinement said how they relate.
  constexpr std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (model.hkl_transform != kIdentity) return;
  auto text = [](const std::array<double, 6>& cell) {
    std::string values;
    for (double value : cell) {
      if (!values.empty()) values += ' ';
      values += shortest_text(value);
    }
    return values;
  };
  const std::string cells = "the data's cell " + text(*data.cell) + " is not the cell " +
                            text(model.cell) + " of the model " + model.source;
  if (same_lattice(*data.cell, model.cell)) {
    refuse_input(data.source,
                 cells + ", but the same lattice in another setting: the data's indices are "
                         "not the model's; transform them to the model's setting");
  }
  refuse_input(data.source, cells + " (a re-measurement stays within 2 % in each edge and 2 "
                                    "degrees in each angle): the data are another crystal's");
}

// The list computed from a model and its data, into `input`, after what the readers left out
// (`said`) and the model's and the data's warnings.
void computed_list(ReflectionInput& input, const StructureModel& model, ObservedData data,
                   const std::vector<std::string>& said,
                   const std::vector<std::string>& sites_left_out, const ModelChoices& choices) {
  if (!is_cell(model.cell)) {
    const std::array<double, 6>& c = model.cell;
    std::string values;
    for (double value : c) {
      values += ' ';
      values += shortest_text(value);
    }
    refuse_input(model.source, "the cell" + values +
                                   " is no cell (edges above 0, angles between 0 and 180 "
                                   "degrees that span a volume); correct it in the model");
  }
  if (model.atoms.empty()) {
    refuse_input(model.source,
                 "no atoms in the instructions: VELSA computes Fc2 from them; give "
                 "the refinement's instructions with its atoms (the .res)");
  }
  check_cell_symmetry(model);
  check_data_cell(model, data);
  drop_repeated_observations(data);
  input.warnings.insert(input.warnings.end(), said.begin(), said.end());
  input.warnings.insert(input.warnings.end(), model.warnings.begin(), model.warnings.end());
  input.warnings.insert(input.warnings.end(), data.warnings.begin(), data.warnings.end());
  say_none_positive(data, data.source, input.warnings);
  ComputedList list = compute_reflection_list(model, data, {FcRoute::automatic, choices.messages});
  input.warnings.insert(input.warnings.end(), list.report.warnings.begin(),
                        list.report.warnings.end());
  list.report.sites_left_out = sites_left_out;
  input.model = list.report;
  input.source = once(input.name, std::make_unique<TextLines>(std::move(list.text)));
}

// An MTZ file: measured data, whose intensity statistics are given without a model.
void mtz_input(ReflectionInput& input, const ModelChoices& choices, const std::string* in_memory) {
  const std::string& path = input.path;
  if (choices.calculate || !choices.hkl.empty()) {
    refuse_input(path, std::string(choices.calculate ? "--calculate" : "--hkl") +
                           ": an MTZ file holds measured data, with no model to compute Fc2 "
                           "from");
  }
  std::string bytes = in_memory != nullptr ? *in_memory : whole_bytes(path);
  if (is_gzip_start(bytes)) bytes = inflated_mtz(bytes, path);
  input.measured = read_mtz(bytes, input.name, choices.column);
  check_cell_symmetry(input.measured->crystal);
  drop_repeated_observations(input.measured->data);
  const std::vector<std::string>& read_so = input.measured->data.warnings;
  input.warnings.insert(input.warnings.end(), read_so.begin(), read_so.end());
  say_none_positive(input.measured->data, input.name, input.warnings);
}

// A refinement's instructions (.res or .ins) with their data, beside them or of --hkl.
void instructions_input(ReflectionInput& input, const ModelChoices& choices,
                        const std::string* in_memory) {
  const std::string& path = input.path;
  std::vector<std::string> said;  // what the data's reader left out
  StructureModel model =
      read_shelx_instructions(whole_file(path, in_memory), input.name, 0, choices.messages);
  // Instructions (.ins) without atoms, as data reduction writes them: the data alone. A
  // refinement's result (.res) holds its model: without atoms it is refused.
  const bool data_alone = model.atoms.empty() && !ends_with_any(path, {".res"});
  ObservedData data =
      data_file(choices.hkl.empty() ? data_beside(path) : choices.hkl, model, choices.block, said,
                data_alone ? Merging::for_statistics : Merging::for_model);
  if (data_alone) {
    if (choices.calculate) refuse_input(path, "--calculate: the instructions hold no atoms");
    check_cell_symmetry(model);
    drop_repeated_observations(data);
    input.warnings.insert(input.warnings.end(), model.warnings.begin(), model.warnings.end());
    input.warnings.insert(input.warnings.end(), data.warnings.begin(), data.warnings.end());
    input.warnings.insert(input.warnings.end(), said.begin(), said.end());
    say_none_positive(data, data.source, input.warnings);
    input.measured = MeasuredData{std::move(model), std::move(data), {}};
    return;
  }
  add_mask_beside(path, model);
  computed_list(input, model, std::move(data), said, {}, choices);
}

// A CIF read for its model (or for its measured data alone): `read` holds its lines read so
// far, `content` what they showed.
void cif_model_input(ReflectionInput& input, const ModelChoices& choices, FileText& text,
                     std::string read, Content content) {
  const std::string& path = input.path;
  const std::string& label = input.name;
  std::string cif = whole_text(*text.lines, path, std::move(read));
  check_read(text, path);
  CifModel found = read_cif_model(cif, label, choices.block, !choices.hkl.empty(), true);
  std::vector<std::string> said = found.warnings;  // what the readers left out
  if (!found.model && found.crystal && found.data && !choices.calculate && choices.hkl.empty()) {
    // Measured data with their cell and symmetry, without a model: the data alone.
    check_cell_symmetry(*found.crystal);
    drop_repeated_observations(*found.data);
    input.warnings.insert(input.warnings.end(), said.begin(), said.end());
    input.warnings.insert(input.warnings.end(), found.data->warnings.begin(),
                          found.data->warnings.end());
    say_none_positive(*found.data, label, input.warnings);
    input.measured = MeasuredData{std::move(*found.crystal), std::move(*found.data), {}};
    return;
  }
  if (!found.model) {
    if (found.data && found.crystal) {
      refuse_input(path, std::string(choices.calculate ? "--calculate" : "--hkl") +
                             ": the file holds measured intensities but no structure model "
                             "to compute Fc2 from (without the option VELSA gives the data's "
                             "intensity statistics)");
    }
    refuse_input(path, content == Content::MeasuredDataOnly
                           ? "the file holds measured data but neither calculated structure "
                             "factors, nor a model, nor intensities VELSA reads (_refln_ "
                             "F_squared_meas or intensity_meas with their sigma, "
                             "_diffrn_refln_intensity_net, _shelx_hkl_file)"
                           : "no structure model in the file (_shelx_res_file, "
                             "_iucr_refine_instructions_details or _atom_site_ items) to "
                             "compute Fc2 from");
  }
  if (!choices.hkl.empty()) {
    ObservedData data = data_file(choices.hkl, *found.model, "", said, Merging::for_model);
    // Data from a CIF's block of another name than the model's: said, naming both.
    const std::string prefix = "data block ";
    if (data.layout.starts_with(prefix)) {
      const std::string data_block =
          data.layout.substr(prefix.size(), data.layout.find(',') - prefix.size());
      if (data_block != found.block) {
        said.push_back(choices.hkl + ": the data are those of data block " + data_block +
                       ", the model that of data block " + found.block + " of " + label +
                       ": another block's, taken as the model's data because --hkl names "
                       "them");
      }
    }
    computed_list(input, *found.model, std::move(data), said, found.sites_left_out, choices);
    return;
  }
  if (!found.data) {
    refuse_input(path,
                 "the model's measured data are not in the file (_shelx_hkl_file, or a "
                 "_refln_ or _diffrn_refln_ loop of intensities); give them with --hkl "
                 "PATH");
  }
  computed_list(input, *found.model, std::move(*found.data), said, found.sites_left_out, choices);
}

// A reflection list, on its own or embedded in a CIF: its lines to search.
void list_input(ReflectionInput& input, const ModelChoices& choices, FileText& text,
                std::string read, Content content) {
  const std::string& path = input.path;
  const std::string& label = input.name;
  if (choices.calculate || !choices.hkl.empty()) {
    refuse_input(path, std::string(choices.calculate ? "--calculate" : "--hkl") +
                           ": the file is a reflection list, with no model to compute Fc2 from");
  }
  if (!choices.block.empty() && content != Content::EmbeddedList) {
    refuse_input(path, "--block: the file is one reflection list, with no data blocks to choose");
  }
  if (content == Content::EmbeddedList) {
    std::string cif = whole_text(*text.lines, path, std::move(read));
    check_read(text, path);
    const std::optional<EmbeddedList> list = find_embedded_list(cif, label, choices.block);
    if (list) {
      input.embedded_in = "data block " + list->block + ", " + list->item;
      input.source = once(label + " (" + list->item + ")",
                          std::make_unique<TextLines>(list->text, list->lines_before));
    } else {
      // The item stood outside a CIF value: the file is read as it is.
      input.source = once(label, std::make_unique<TextLines>(std::move(cif)));
    }
    return;
  }
  input.source =
      once(label, std::make_unique<ReplayedLines>(std::move(read), std::move(text.lines)));
}

}  // namespace

std::vector<InputFile> input_files(const std::string& path, const ModelChoices& choices) {
  const bool instructions = path != kStandardInput && ends_with_any(path, {".res", ".ins"});
  std::vector<InputFile> inputs = {
      {path, instructions ? "the model (the refinement's instructions)" : "the reflection file"}};
  if (!choices.hkl.empty()) {
    inputs.push_back({choices.hkl, "the model's measured data (--hkl)"});
  } else if (instructions) {
    inputs.push_back({data_beside(path), "the model's measured data"});
  }
  if (instructions && !mask_beside(path).empty()) {
    inputs.push_back({mask_beside(path), "the model's solvent mask (ABIN)"});
  }
  return inputs;
}

std::string resolve_reflection_path(const std::string& given) {
  if (given == kStandardInput) {
    if (standard_input_is_terminal()) {
      refuse_input(given, "a terminal: send the reflection file to it (velsa - < FILE)");
    }
    return given;
  }
  std::string path = given;
  std::error_code ec;
  if (!fs::exists(given, ec) && fs::path(given).extension().empty()) path += ".fcf";
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) cannot_read(path, ENOENT);
  if (fs::is_directory(status)) cannot_read(path, EISDIR);
  if (fs::is_character_file(status) || fs::is_block_file(status)) {
    refuse_input(path, "a device, not a reflection file");
  }
  if (fs::is_socket(status)) refuse_input(path, "a socket, not a reflection file");
  return path;
}

ReflectionInput open_reflection_input(const std::string& path, const ModelChoices& choices,
                                      const std::string* in_memory) {
  ReflectionInput input;
  input.path = path;
  input.name = path == kStandardInput ? "standard input" : path;
  // The kind of input, decided once: an MTZ file, a refinement's instructions, a CIF read for
  // its model, or a reflection list (plain, compressed or in a CIF).
  const bool mtz =
      path != kStandardInput &&
      (in_memory != nullptr ? ends_with_any(path, {".mtz"}) || in_memory->starts_with(kMtzMagic)
                            : is_mtz(path));
  if (!choices.column.empty() && !mtz) {
    refuse_input(path, "--column names an MTZ file's intensity column; this is no MTZ file");
  }
  if (!choices.block.empty() && mtz) {
    refuse_input(path, "--block names a CIF's data block; this is an MTZ file, which has none");
  }
  if (mtz) {
    mtz_input(input, choices, in_memory);
    return input;
  }
  if (path != kStandardInput && ends_with_any(path, {".res", ".ins"})) {
    instructions_input(input, choices, in_memory);
    return input;
  }
  FileText text = open_text(path, input.name, in_memory);
  input.gzip = text.gzip;
  std::string read;
  bool model_items = false;
  const Content content = look_inside(*text.lines, path, read, model_items);
  check_read(text, path);
  if (content == Content::DataRows) refuse_data_alone(path);
  const bool wants_model = choices.calculate || !choices.hkl.empty();
  if (content != Content::ReflectionList && (wants_model || content == Content::MeasuredDataOnly ||
                                             (model_items && content == Content::Unknown))) {
    cif_model_input(input, choices, text, std::move(read), content);
  } else {
    list_input(input, choices, text, std::move(read), content);
  }
  return input;
}

}  // namespace velsa
