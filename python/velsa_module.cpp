// velsa._velsa: the command-line run in memory (cli/in_memory_run.hpp) for the Python package
// velsa, which turns its outcome into a dict, warnings and exceptions.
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

// The run itself, without the interpreter: (status, JSON or message, the sink's warnings).
std::tuple<int, std::string, std::string> run_released(const std::vector<std::string>& options,
                                                       const std::string& file,
                                                       const std::optional<std::string>& bytes) {
  std::ostringstream out, err;
  velsa::Messages messages(out, err);
  int status = 0;
  std::string result;
  try {
    result = velsa::run_in_memory(options, file, bytes ? &*bytes : nullptr, messages);
  } catch (const velsa::RunStop& stop) {
    status = stop.status();
    result = stop.what();
  } catch (const std::exception& error) {
    status = velsa::kExitError;
    result = std::string("internal error: ") + error.what();
  }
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

}  // namespace

PYBIND11_MODULE(_velsa, module) {
  module.doc() = "The VELSA run in memory; use the package velsa, which wraps it.";
  module.def("run", &run, py::arg("options"), py::arg("file"), py::arg("text") = py::none(),
             "run(options, file, text=None) -> (status, json_or_message, warnings)\n\n"
             "Runs `velsa OPTIONS FILE` as the command line does, writing nothing, with the\n"
             "interpreter released. The options and the file are bytes or str; `text`, when\n"
             "given, holds the file's bytes. The JSON, the message and the warnings are bytes.");
  module.def("options", &option_rows,
             "options() -> [(name, value_name, help, default), ...]: the command line's option\n"
             "table, in the order of its usage text; default \"\" where there is none.");
  module.def("check", &check, py::arg("options"),
             "check(options) -> (status, message): the command line's stop for these options\n"
             "before any file is read, or (0, b\"\") when they are good.");
  module.attr("version") = VELSA_VERSION;
}
