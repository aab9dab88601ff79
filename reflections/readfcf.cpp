// READFCF: header, rows, test set.
#include "reflections/readfcf.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "reflections/fcf_rows.hpp"
#include "reflections/rows_in_parts.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

const Layout kCellLine = {Lit("Cell dimensions: "), Rep(6, R(10, 4))};

// Rows of a file this large (in bytes) are read in two parts at once; below it a second
// thread costs more than it saves.
constexpr std::size_t kTwoPartsFrom = std::size_t{1} << 21;

// The lines of another source, each kept in `text` as it is read.
class KeptLines final : public LineSource {
 public:
  KeptLines(LineSource& lines, std::string& text) : lines_(lines), text_(text) {}
  bool next_line(std::string_view& line) override {
    if (!lines_.next_line(line)) return false;
    line_number_ = lines_.line_number();
    text_.append(line);
    text_ += '\n';
    return true;
  }
  bool failed() const override { return lines_.failed(); }

 private:
  LineSource& lines_;
  std::string& text_;
};

// One line read ahead, then the lines another source still holds.
class LineAhead final : public LineSource {
 public:
  LineAhead(LineSource& rest, std::string line, long number)
      : rest_(rest), line_(std::move(line)), number_(number) {}
  bool next_line(std::string_view& line) override {
    if (!given_) {
      given_ = true;
      line = line_;
      line_number_ = number_;
      return true;
    }
    if (!rest_.next_line(line)) return false;
    line_number_ = rest_.line_number();
    return true;
  }
  bool failed() const override { return rest_.failed(); }
  // The line ahead stands before every line of the rest: the second half is the rest's.
  std::unique_ptr<LineSource> split_off_second_half(std::size_t at_least) override {
    return rest_.split_off_second_half(at_least);
  }
  std::uint64_t bytes_left() const override {
    return (given_ ? 0 : line_.size() + 1) + rest_.bytes_left();
  }

 private:
  LineSource& rest_;
  std::string line_;
  long number_;
  bool given_ = false;
};

}  // namespace

void READFCF(const std::array<char, kNameLength>& fcf_name, std::array<float, 6>& cell,
             Mat3x30& test_hkl, TestScores& test_score, std::ostream& listing, FcfTally& tally,
             Messages& messages) {
  const std::string_view name(fcf_name.data(), fcf_name.size());
  const std::string path_field = fcf_path_field(name);
  const std::string path = path_field.substr(0, static_cast<std::size_t>(LENG(path_field)));

  FileLines file;
  // A NUL in the name would make the system open a shorter name than the one given.
  if (path.find('\0') != std::string::npos || !file.open(path)) {
    if (path.ends_with(".fcf.fcf")) {
      messages.warning("the reflection file is named without .fcf, which VELSA appends: " +
                       path.substr(0, path.size() - 4) + " is given as " +
                       path.substr(0, path.size() - 8));
    }
    // The message names the file without the blanks that pad the name to its field.
    throw RunStop("Error opening FCF file : " + path, kExitError, RunStop::Console::Output);
  }
  read_reflections(file, path, cell, test_hkl, test_score, listing, tally, messages);
}

void read_reflections(LineSource& file, const std::string& path, std::array<float, 6>& cell,
                      Mat3x30& test_hkl, TestScores& test_score, std::ostream& listing,
                      FcfTally& tally, Messages& messages, std::vector<ReflectionRow>* kept,
                      std::string* header_text) {
  tally.file = path;
  std::string unkept;
  KeptLines header_lines(file, header_text != nullptr ? *header_text : unkept);
  LineSource& header_source = header_text != nullptr ? header_lines : file;
  const FcfHeader header = read_list_code_and_cell(header_source, path);
  tally.list_code = header.list_code;
  cell = header.cell;
  write(listing, kCellLine, cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
  listing << kTestSetHeading << '\n' << kTestSetSubheading << '\n';
  LoopItems items = skip_loop_header(header_source, path);
  if (!has_row_layout(tally.list_code)) {
    stop_in_file(path, 0,
                 "list code " + std::to_string(tally.list_code) +
                     " has no row layout; VELSA reads list codes 3, 4 and 6");
  }
  // A loop that has not named all the list code's items by the one that ends its header may
  // name them after it: the first line that is no name is then the first row.
  std::unique_ptr<LineAhead> ahead;
  if (!names_every_item(tally.list_code, items.names)) {
    std::string first_row;
    if (read_names_after_loop_end(file, items, first_row)) {
      ahead = std::make_unique<LineAhead>(file, std::move(first_row), file.line_number());
    }
  }
  LineSource& rows_source = ahead != nullptr ? static_cast<LineSource&>(*ahead) : file;
  // The loop's names say which value each column holds; in the list code's order they are
  // read by its layout, in another order by name.
  const RowLayout layout = row_layout(tally.list_code, items.names, path, items.last_line);

  // A large file with one row a line is read in two parts at once, one on each core.
  std::unique_ptr<LineSource> second_half;
  if (one_row_a_line(layout) && std::thread::hardware_concurrency() > 1) {
    second_half = rows_source.split_off_second_half(kTwoPartsFrom);
  }
  const RowsRead rows = read_rows_in_parts(rows_source, second_half.get(), layout, path, kept);
  test_hkl = rows.test_hkl;
  test_score = rows.test_score;
  const RowCount& count = rows.count;
  tally.rows_read = count.read;
  tally.rows_scored = count.scored;
  if (count.rows_after > 0) {
    messages.warning(in_file(path, count.stop_line,
                             "the reflection rows stop here (a line that does not read as a "
                             "row, or the indices 0 0 0), but " +
                                 std::to_string(count.rows_after) +
                                 " more lines after it read as rows; they were not read"));
  }

  write_test_set(listing, test_hkl, test_score);

  tally.filled_slots = rows.filled;
  if (tally.filled_slots == 0) {
    listing.flush();
    stop_in_file(path, 0,
                 "no test set: " + std::to_string(tally.rows_read) +
                     " reflection rows read, none with a non-zero sigma and a score of -1000 "
                     "or more");
  }
  if (tally.filled_slots < kTestSize) {
    messages.warning(path + ": only " + std::to_string(tally.filled_slots) +
                     " of the 30 test slots are filled; the empty slots (0 0 0) count as "
                     "perfect fits and lower every figure of merit");
  }
}

}  // namespace velsa
