// velsa.js, the program the page runs (compiled to WebAssembly, its files in memory):
//   velsa.js --options                 the option table, as JSON, on the standard output
//   velsa.js HKLF5_PATH CIF_PATH INS_PATH OPTIONS FILE
//                                      the run: velsa.json, velsa.svg, velsa.lst (with a model)
//                                      and HKLF5_PATH (when the run hands a model over), the
//                                      twin's CIF items at CIF_PATH and the instructions with
//                                      the twin at INS_PATH (where --cif and --ins would write
//                                      them), written as the command line writes them, and
//                                      page.json: the exit status, the stop's line, the
//                                      warnings, the summary the command line prints, why a
//                                      file was not written, and what the page needs to know of
//                                      the input (measured data, a CIF's blocks)
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/in_memory_run.hpp"
#include "cli/options.hpp"
#include "report/escapes.hpp"
#include "text/errors.hpp"
#include "text/messages.hpp"

namespace {

using velsa::json_string;

std::string json_strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? ", " : "") + json_string(texts[i]);
  return out + "]";
}

// Each option: its name, its value's name, its help line, its default (empty: none stated), and
// whether it belongs to the search and the hand-over (measured data without a model refuse it).
std::string option_table_json() {
  std::string out = "[";
  for (const velsa::OptionRow& option : velsa::option_table()) {
    bool search = false;
    for (std::string_view name : velsa::model_options()) search = search || name == option.name;
    out += std::string(out.size() > 1 ? ",\n " : "") + "{\"name\": " + json_string(option.name) +
           ", \"argument\": " + json_string(option.argument) +
           ", \"help\": " + json_string(option.help) +
           ", \"default\": " +
           json_string(option.default_text ? option.default_text() : std::string()) +
           ", \"search\": " + (search ? "true" : "false") + "}";
  }
  return out + "]\n";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The warnings' lines, without the program's prefix.
std::vector<std::string> warning_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(velsa::kMessagePrefix)) line.erase(0, velsa::kMessagePrefix.size());
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--options") {
    std::cout << option_table_json();
    return 0;
  }
  if (argc < 4) {
    std::cerr << "usage: velsa.js --options | velsa.js HKLF5_PATH CIF_PATH INS_PATH OPTIONS FILE\n";
    return velsa::kExitUsage;
  }
  const std::string hklf5_path = argv[1], cif_path = argv[2], ins_path = argv[3];
  const std::vector<std::string> options(argv + 4, argv + argc);
  std::ostringstream out, err;
  velsa::Messages messages(out, err);
  velsa::RunOutputs outputs;
  int status = 0;
  std::string stop;
  try {
    velsa::run_with_outputs(options, hklf5_path, messages, outputs);
  } catch (const velsa::RunStop& thrown) {
    status = thrown.status();
    stop = thrown.what();
  } catch (const std::exception& error) {
    status = velsa::kExitError;
    stop = std::string("internal error: ") + error.what();
  }
  if (status == 0) {
    write_file("velsa.json", outputs.json);
    write_file("velsa.svg", outputs.plot);
    if (outputs.listing) write_file("velsa.lst", *outputs.listing);
    if (outputs.hklf5) write_file(hklf5_path, *outputs.hklf5);
    if (outputs.twin_cif) write_file(cif_path, *outputs.twin_cif);
    if (outputs.instructions) write_file(ins_path, *outputs.instructions);
  }
  const auto written = [](const std::optional<std::string>& text, const std::string& path) {
    return text ? json_string(path) : std::string("null");
  };
  const auto reason = [](const std::string& stop) {
    return stop.empty() ? std::string("null") : json_string(stop);
  };
  write_file("page.json",
             "{\"status\": " + std::to_string(status) +
                 ", \"stop\": " + (status == 0 ? "null" : json_string(stop)) +
                 ", \"warnings\": " + json_strings(warning_lines(err.str())) +
                 ", \"summary\": " + json_string(out.str() + outputs.summary) +
                 ", \"opened\": " + (outputs.opened ? "true" : "false") +
                 ", \"measured\": " + (outputs.measured ? "true" : "false") +
                 ", \"blocks\": " + json_strings(outputs.blocks) +
                 ", \"listing\": " + (outputs.listing ? "true" : "false") +
                 ", \"hklf5\": " + written(outputs.hklf5, hklf5_path) +
                 ", \"hklf5_stop\": " + reason(outputs.hklf5_stop) +
                 ", \"cif\": " + written(outputs.twin_cif, cif_path) +
                 ", \"cif_stop\": " + reason(outputs.twin_cif_stop) +
                 ", \"ins\": " + written(outputs.instructions, ins_path) +
                 ", \"ins_stop\": " + reason(outputs.instructions_stop) + "}\n");
  return status;
}
