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
#include "text/errors.hpp"
#include "text/messages.hpp"

namespace py = pybind11;

namespace {

// What one run gives back: the exit status the command line would have, the JSON text (status
// 0) or the stop's message without the program's prefix, and the warnings in the order given.
using Outcome = std::tuple<int, std::string, std::vector<std::string>>;

// Each "velsa: warning: WHAT" line of the sink as WHAT.
std::vector<std::string> warning_lines(const std::string& text) {
  const std::string prefix = std::string(velsa::kMessagePrefix) + "warning: ";
  std::vector<std::string> warnings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    warnings.push_back(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
  }
  return warnings;
}

Outcome run(const std::vector<std::string>& options, const std::string& file,
            const std::optional<py::bytes>& text) {
  std::optional<std::string> bytes;
  if (text) bytes = std::string(*text);  // copied while the interpreter is held
  py::gil_scoped_release released;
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
  return {status, std::move(result), warning_lines(err.str())};
}

}  // namespace

PYBIND11_MODULE(_velsa, module) {
  module.doc() = "The VELSA run in memory; use the package velsa, which wraps it.";
  module.def("run", &run, py::arg("options"), py::arg("file"), py::arg("text") = py::none(),
             "run(options, file, text=None) -> (status, json_or_message, warnings)\n\n"
             "Runs `velsa OPTIONS FILE` as the command line does, writing nothing, with the\n"
             "interpreter released. `text`, when given, holds the file's bytes.");
  module.attr("version") = VELSA_VERSION;
}
