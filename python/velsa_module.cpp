// velsa._velsa: the command-line run in memory (cli/in_memory_run.hpp) and the lattice's
// candidate twin laws (stats/candidate_laws.hpp) for the Python package velsa, which turns their
// outcome into dicts, records, warnings and exceptions.
#include <array>
#include <exception>
#include <optional>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // for the options list and the returned tuple
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/in_memory_run.hpp"
#include "cli/options.hpp"
#include "cli/output_files.hpp"
#include "input/observations.hpp"
#include "input/reflection_input.hpp"
#include "input/space_group.hpp"
#include "stats/candidate_laws.hpp"
#include "stats/intensity_statistics.hpp"
#include "text/errors.hpp"
#include "text/messages.hpp"

namespace py = pybind11;

namespace {

// What one run gives back: the exit status the command line would have, the JSON text (status
// 0) or the stop's message without the program's prefix, and the warnings in the order given.
// Each is bytes: a message holds a file's name as the file system gives it, in whatever
// encoding, and the package decodes it.
using Outcome = std::tuple<int, py::bytes, std::vector<py::bytes>>;

// Each "velsa: warning: WHAT" line of the sink as WHAT.
std::vector<py::bytes> warning_lines(const std::string& text) {
  const std::string prefix = std::string(velsa::kMessagePrefix) + "warning: ";
  std::vector<py::bytes> warnings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    warnings.emplace_back(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
  }
  return warnings;
}

// The options and the file's name reach the engine as C strings: a NUL would cut one short
// and name another file. The text before the first NUL, when one holds one.
std::optional<std::string> before_nul(const std::vector<std::string>& options,
                                      const std::string& file) {
  std::vector<const std::string*> texts = {&file};
  for (const std::string& option : options) texts.push_back(&option);
  for (const std::string* text : texts) {
    if (const std::size_t nul = text->find('\0'); nul != std::string::npos) {
      return text->substr(0, nul);
    }
  }
  return std::nullopt;
}

// Runs `work`; a stop becomes its status and message as the command line reports them, any
// other fault an internal error.
template <class Work>
void guarded(Work work, int& status, std::string& result) {
  try {
    work();
  } catch (const velsa::RunStop& stop) {
    status = stop.status();
    result = stop.what();
  } catch (const std::exception& error) {
    status = velsa::kExitError;
    result = std::string("internal error: ") + error.what();
  }
}

// The run itself, without the interpreter: (status, JSON or message, the sink's warnings).
std::tuple<int, std::string, std::string> run_released(const std::vector<std::string>& options,
                                                       const std::string& file,
                                                       const std::optional<std::string>& bytes) {
  std::ostringstream out, err;
  velsa::Messages messages(out, err);
  int status = 0;
  std::string result;
  guarded([&] { result = velsa::run_in_memory(options, file, bytes ? &*bytes : nullptr, messages); },
          status, result);
  return {status, std::move(result), err.str()};
}

Outcome run(const std::vector<std::string>& options, const std::string& file,
            const std::optional<py::bytes>& text) {
  if (const std::optional<std::string> cut = before_nul(options, file)) {
    return {velsa::kExitUsage,
            py::bytes("\"" + *cut + "\" is followed by a NUL character, which no file name " +
                      "or setting can hold"),
            {}};
  }
  std::optional<std::string> bytes;
  if (text) bytes = std::string(*text);  // copied while the interpreter is held
  std::tuple<int, std::string, std::string> outcome;
  {
    py::gil_scoped_release released;
    outcome = run_released(options, file, bytes);
  }
  auto& [status, result, warnings] = outcome;
  return {status, py::bytes(result), warning_lines(warnings)};
}

// A hand-over text as (text or None, reason), each bytes: an instruction file's text keeps the
// bytes it was read with.
using HandOverRow = std::tuple<std::optional<py::bytes>, py::bytes>;

HandOverRow hand_over_row(const velsa::HandOverText& text) {
  std::optional<py::bytes> bytes;
  if (text.text) bytes = py::bytes(*text.text);
  return {bytes, py::bytes(text.reason)};
}

// run(), with the texts of the hand-over in the order cif, ins, hklf5 (none when it stopped).
std::tuple<int, py::bytes, std::vector<py::bytes>, std::vector<HandOverRow>> hand_over(
    const std::vector<std::string>& options, const std::string& file,
    const std::optional<py::bytes>& text, const std::string& hklf5_path) {
  if (const std::optional<std::string> cut = before_nul(options, file)) {
    return {velsa::kExitUsage,
            py::bytes("\"" + *cut + "\" is followed by a NUL character, which no file name " +
                      "or setting can hold"),
            {},
            {}};
  }
  std::optional<std::string> bytes;
  if (text) bytes = std::string(*text);
  int status = 0;
  std::string result;
  std::ostringstream out, err;
  velsa::InMemoryHandOver handed;
  {
    py::gil_scoped_release released;
    velsa::Messages messages(out, err);
    guarded(
        [&] {
          handed = velsa::hand_over_in_memory(options, file, bytes ? &*bytes : nullptr,
                                              hklf5_path, messages);
          result = handed.json;
        },
        status, result);
  }
  std::vector<HandOverRow> texts;
  if (status == 0) {
    for (const velsa::HandOverText* each : {&handed.cif, &handed.ins, &handed.hklf5}) {
      texts.push_back(hand_over_row(*each));
    }
  }
  return {status, py::bytes(result), warning_lines(err.str()), std::move(texts)};
}

// Writes a hand-over text to `path` as the command line writes its outputs: refused, with the
// command line's message, when the path is one of the files the run of `input` reads, cannot
// be created, or names an existing file that VELSA did not write (any existing file, for
// instructions and HKLF 5 data); else written whole through a temporary file beside it.
// (0, "") when written, or (status, message). `kind` is "cif", "ins" or "hklf5".
std::tuple<int, py::bytes> write_output(const std::string& option, const std::string& path,
                                        const std::string& kind, const py::bytes& text,
                                        const std::string& input) {
  using Kind = velsa::OutputRequest::Kind;
  const Kind output_kind = kind == "cif" ? Kind::TwinCif : kind == "ins" ? Kind::Instructions
                                                                         : Kind::Hklf5;
  const std::string content(text);
  int status = 0;
  std::string message;
  {
    py::gil_scoped_release released;
    try {
      const std::vector<velsa::InputFile> inputs =
          velsa::input_files(velsa::resolve_reflection_path(input), {});
      velsa::check_outputs(inputs, {{option, path, output_kind}}, false);
      velsa::PendingOutput output(path, velsa::kExitError);
      output.commit(content);
    } catch (const velsa::RunStop& stop) {
      status = stop.status();
      message = stop.what();
    } catch (const std::exception& error) {
      status = velsa::kExitError;
      message = path + ": " + error.what();
    }
  }
  return {status, py::bytes(message)};
}

// The option table as (name, value's name, help line, default): the defaults as the command
// line states them, "" where the option has none.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> option_rows() {
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> rows;
  for (const velsa::OptionRow& row : velsa::option_table()) {
    rows.emplace_back(row.name, row.argument, row.help,
                      row.default_text != nullptr ? row.default_text() : std::string());
  }
  return rows;
}

// The stop the command line gives for these options before it reads a file (a value out of
// range, an unknown option): (status, message), or (0, "") when they are good.
std::tuple<int, py::bytes> check(const std::vector<std::string>& options) {
  std::vector<const char*> argv = {"velsa"};
  for (const std::string& option : options) argv.push_back(option.c_str());
  argv.push_back("FILE");
  try {
    velsa::parse_options(static_cast<int>(argv.size()), argv.data());
  } catch (const velsa::RunStop& stop) {
    return {stop.status(), py::bytes(stop.what())};
  }
  return {0, py::bytes("")};
}

// One candidate law as (matrix row by row in reals, order, axis, axis_reciprocal, obliquity in
// degrees, name).
using LawRow =
    std::tuple<std::array<double, 9>, int, std::array<int, 3>, bool, double, std::string>;

// The candidate twin laws of a cell in a space group (a Hermann-Mauguin symbol or a number of
// International Tables): (0, the space group's name, the laws, ""), or (2, the message, [],
// what was refused: "space_group" or "cell").
std::tuple<int, std::string, std::vector<LawRow>, std::string> twin_laws(
    const std::array<double, 6>& cell, const std::string& space_group, double max_obliquity_deg) {
  velsa::NamedSpaceGroup group;
  try {
    group = velsa::space_group_of_symbol(space_group, cell[3], cell[5]);
  } catch (const std::invalid_argument& refused) {
    return {velsa::kExitUsage, refused.what(), {}, "space_group"};
  }
  // A cell without the group's symmetry is refused as the command line refuses it.
  velsa::StructureModel model;
  model.cell = cell;
  model.symmetry = group.triplets;
  if (const std::string mismatch = velsa::cell_symmetry_mismatch(model); !mismatch.empty())
    return {velsa::kExitUsage, mismatch, {}, "cell"};
  std::vector<LawRow> rows;
  try {
    const std::vector<velsa::IndexOp> laue =
        velsa::laue_of(velsa::point_group_on_indices(group.triplets));
    for (const velsa::CandidateLaw& law :
         velsa::candidate_laws(cell, laue, group.centring, max_obliquity_deg)) {
      rows.emplace_back(velsa::law_matrix(law), law.order, law.axis, law.axis_reciprocal,
                        law.obliquity_deg, law.name);
    }
  } catch (const std::invalid_argument& refused) {
    return {velsa::kExitUsage, refused.what(), {}, "cell"};
  }
  return {0, group.name, std::move(rows), ""};
}

}  // namespace

PYBIND11_MODULE(_velsa, module) {
  module.doc() = "The VELSA run in memory; use the package velsa, which wraps it.";
  module.def("run", &run, py::arg("options"), py::arg("file"), py::arg("text") = py::none(),
             "run(options, file, text=None) -> (status, json_or_message, warnings)\n\n"
             "Runs `velsa OPTIONS FILE` as the command line does, writing nothing, with the\n"
             "interpreter released. The options and the file are bytes or str; `text`, when\n"
             "given, holds the file's bytes. The JSON, the message and the warnings are bytes.");
  module.def("hand_over", &hand_over, py::arg("options"), py::arg("file"),
             py::arg("text") = py::none(), py::arg("hklf5_path") = "",
             "hand_over(options, file, text=None, hklf5_path='') -> (status, json_or_message,\n"
             "warnings, [(cif, reason), (ins, reason), (hklf5, reason)])\n\n"
             "run(), with the texts the command line's --cif, --ins and --hklf5 write (None\n"
             "with the writer's reason where it writes none); no texts when the run stopped.");
  module.def("write_output", &write_output, py::arg("option"), py::arg("path"),
             py::arg("kind"), py::arg("text"), py::arg("input"),
             "write_output(option, path, kind, text, input) -> (status, message)\n\n"
             "Writes a hand-over text (kind \"cif\", \"ins\" or \"hklf5\") as the command line\n"
             "writes its outputs, with its checks: never over an input of `input`'s run nor\n"
             "over a file VELSA did not write. (0, b\"\") when written.");
  module.def("options", &option_rows,
             "options() -> [(name, value_name, help, default), ...]: the command line's option\n"
             "table, in the order of its usage text; default \"\" where there is none.");
  module.def("check", &check, py::arg("options"),
             "check(options) -> (status, message): the command line's stop for these options\n"
             "before any file is read, or (0, b\"\") when they are good.");
  module.def("twin_laws", &twin_laws, py::arg("cell"), py::arg("space_group"),
             py::arg("max_obliquity"),
             "twin_laws(cell, space_group, max_obliquity) -> (status, name_or_message, laws,\n"
             "refused)\n\n"
             "The lattice's candidate twin laws, each (matrix row by row, order, axis,\n"
             "axis_reciprocal, obliquity, name); status 2, the message and what was refused\n"
             "(\"space_group\" or \"cell\") for a space group the table does not hold or a\n"
             "degenerate cell.");
  module.attr("default_obliquity") = velsa::kDefaultObliquityDeg;
  module.attr("version") = VELSA_VERSION;
}
