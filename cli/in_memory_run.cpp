// The command-line run in memory.
#include "cli/in_memory_run.hpp"

#include <sstream>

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
  // Nothing to finish here: the text collected by stream() goes when the run's local object is
  // destroyed.
  void commit() override {}

 private:
  std::ostringstream text_;
};

// The options parsed as the command line parses them; those that write or print refused.
Options in_memory_options(const std::vector<std::string>& given, const std::string& file) {
  // The array borrows the characters of `given` and `file`, so both must stay unchanged until
  // parse_options returns. The first entry fills the program-name place of a real argv.
  std::vector<const char*> argv = {"velsa"};
  for (const std::string& option : given) argv.push_back(option.c_str());
  argv.push_back(file.c_str());
  Options options = parse_options(static_cast<int>(argv.size()), argv.data());
  // Each option is recognised by its value differing from the default, so `--listing` with the
  // default name passes; the listing is dropped all the same.
  const bool writes = !options.json.empty() || !options.hklf5.empty() || !options.plot.empty() ||
                      options.settings.listing != RunSettings{}.listing || options.force ||
                      options.law != 0 || options.help || options.version;
  if (writes) {
    throw RunStop(
        "a run in memory writes no file and prints nothing: it takes the settings "
        "(--angle, --inversion, --limit, --overlap, --hkl, --calculate, --block) alone",
        kExitUsage);
  }
  return options;
}

}  // namespace

std::string run_in_memory(const std::vector<std::string>& given, const std::string& file,
                          const std::string* in_memory, Messages& messages) {
  const Options options = in_memory_options(given, file);
  // With bytes in memory the name is only a label, so it is not looked up on disk.
  const std::string input_path =
      in_memory != nullptr ? options.file : resolve_reflection_path(options.file);
  const ReflectionInput input = open_reflection_input(
      input_path, {options.hkl, options.calculate, options.block, &messages, options.column},
      in_memory);
  DroppedListing listing;
  // Unlike run_command_line, nothing sets settings.picture or settings.model_hklf5 first, since
  // `--plot` and `--hklf5` were refused. `input` must outlive this call, because the search reads
  // through a pointer to its source.
  const Summary summary = search_and_analyse(options, input, listing, messages);
  std::ostringstream json;
  write_json(json, summary);
  return json.str();
}

}  // namespace velsa
