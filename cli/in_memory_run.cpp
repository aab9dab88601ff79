// The command-line run in memory.
#include "cli/in_memory_run.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/options.hpp"
#include "cli/reflection_input.hpp"
#include "driver/run.hpp"
#include "report/hklf5.hpp"
#include "report/summary_json.hpp"
#include "report/twin_cif.hpp"
#include "report/twin_instructions.hpp"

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
constexpr std::string_view kWriting[] = {"--listing", "--json", "--hklf5",   "--plot",
                                         "--cif",     "--ins",  "--force",   "--law",
                                         "--help",    "--version"};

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

namespace {

// A writer's refusal as a reason: the command line's closing words on what it wrote, and its
// advice of --law (a file for one law, which a hand-over of the model does not take), left out.
std::string refusal_reason(std::string message) {
  for (std::string_view tail : {"; --law N", "; only the listing was written"}) {
    if (const std::size_t at = message.find(tail); at != std::string::npos) message.resize(at);
  }
  return message;
}

// `write()`'s text, or its refusal as the reason.
template <typename Write>
HandOverText handed_over(Write write) {
  try {
    return {write(), ""};
  } catch (const RunStop& stop) {
    return {std::nullopt, refusal_reason(stop.what())};
  }
}

}  // namespace

InMemoryHandOver hand_over_in_memory(const std::vector<std::string>& given,
                                     const std::string& file, const std::string* in_memory,
                                     const std::string& hklf5_path, Messages& messages) {
  const Options options = in_memory_options(given, file);
  const std::string input_path =
      in_memory != nullptr ? options.file : resolve_reflection_path(options.file);
  const ReflectionInput input = open_reflection_input(
      input_path, {options.hkl, options.calculate, options.block, &messages, options.column},
      in_memory);
  DroppedListing listing;
  const Summary summary = search_and_analyse(options, input, listing, messages);
  InMemoryHandOver result;
  std::ostringstream json;
  write_json(json, summary);
  result.json = json.str();
  if (input.measured) {
    const std::string reason = input.name +
                               " holds measured data without a model, and a hand-over of a twin "
                               "model needs Fc2 from a model";
    result.cif = result.ins = result.hklf5 = {std::nullopt, reason};
    return result;
  }
  // As the command line writes them for --hklf5 PATH --cif PATH --ins PATH: the model's HKLF 5
  // file, the CIF with its twin reflections where the hand-over is HKLF 5 data, the instructions.
  std::optional<Hklf5> hklf5;
  result.hklf5 = handed_over([&] {
    hklf5 = make_hklf5(summary, hklf5_laws(summary, 0, messages));
    return hklf5->text;
  });
  const bool with_reflections =
      summary.conclusion.hklf5_required && summary.conclusion.withheld.empty();
  result.cif = with_reflections && !hklf5
                   ? result.hklf5  // the twin reflections the CIF holds could not be written
                   : handed_over([&] {
                       return twin_cif(summary, with_reflections ? hklf5 : std::nullopt);
                     });
  result.ins = handed_over(
      [&] { return twin_instructions(summary, hklf5 ? hklf5_path : std::string()); });
  return result;
}

}  // namespace velsa
