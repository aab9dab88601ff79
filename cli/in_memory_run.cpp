// The command-line run in memory.
#include "cli/in_memory_run.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/options.hpp"
#include "cli/reflection_input.hpp"
#include "driver/run.hpp"
#include "report/summary_json.hpp"

namespace velsa {
namespace {

// The listing, kept in memory and dropped: the caller asked only for the summary.
class DroppedListing final : public ListingOutput {
 public:
  std::ostream& stream() override { return text_; }
  void commit() override {}

 private:
  std::ostringstream text_;
};

// The options that write or print, which a run in memory refuses.
constexpr std::string_view kWriting[] = {"--listing", "--json", "--hklf5",  "--plot",
                                         "--force",   "--law",  "--help", "--version"};

bool writes(std::string_view option) {
  return std::find(std::begin(kWriting), std::end(kWriting), option) != std::end(kWriting);
}

// The options parsed as the command line parses them (the defaults are the option table's);
// those that write or print refused.
Options in_memory_options(const std::vector<std::string>& given, const std::string& file) {
  std::vector<const char*> argv = {"velsa"};
  for (const std::string& option : given) argv.push_back(option.c_str());
  argv.push_back(file.c_str());
  Options options = parse_options(static_cast<int>(argv.size()), argv.data());
  if (std::any_of(options.given.begin(), options.given.end(), writes)) {
    std::string settings;
    for (const OptionRow& option : option_table()) {
      if (writes(option.name)) continue;
      settings.append(settings.empty() ? "" : ", ").append(option.name);
    }
    throw RunStop("a run in memory writes no file and prints nothing: it takes the settings (" +
                      settings + ") alone",
                  kExitUsage);
  }
  return options;
}

}  // namespace

std::string run_in_memory(const std::vector<std::string>& given, const std::string& file,
                          const std::string* in_memory, Messages& messages) {
  const Options options = in_memory_options(given, file);
  const std::string input_path =
      in_memory != nullptr ? options.file : resolve_reflection_path(options.file);
  const ReflectionInput input = open_reflection_input(
      input_path, {options.hkl, options.calculate, options.block, &messages, options.column},
      in_memory);
  DroppedListing listing;
  const Summary summary = search_and_analyse(options, input, listing, messages);
  std::ostringstream json;
  write_json(json, summary);
  return json.str();
}

}  // namespace velsa
