// The command-line run in memory.
#include "cli/in_memory_run.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/options.hpp"
#include "cli/output_files.hpp"
#include "input/reflection_input.hpp"
#include "driver/run.hpp"
#include "report/hklf5.hpp"
#include "report/plot.hpp"
#include "report/summary_json.hpp"
#include "report/summary_text.hpp"
#include "report/twin_cif.hpp"
#include "report/twin_instructions.hpp"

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

// The listing, kept in memory until the run commits it.
class KeptListing final : public ListingOutput {
 public:
  std::ostream& stream() override { return text_; }
  void commit() override { committed_ = true; }
  bool committed() const { return committed_; }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  bool committed_ = false;
};

// The options that write or print, which a run in memory refuses (--law, which chooses the
// HKLF 5 file's law, is refused only where no HKLF 5 file is made).
constexpr std::string_view kWriting[] = {"--listing", "--json", "--hklf5", "--plot",
                                         "--cif",     "--ins",  "--force", "--law",
                                         "--help",    "--version"};

// The options parsed as the command line parses them (the defaults are the option table's);
// those that write or print refused, but for those in `allowed`.
Options in_memory_options(const std::vector<std::string>& given, const std::string* file,
                          std::string_view allowed = {}) {
  std::vector<const char*> argv = {"velsa"};
  for (const std::string& option : given) argv.push_back(option.c_str());
  if (file != nullptr) argv.push_back(file->c_str());
  Options options = parse_options(static_cast<int>(argv.size()), argv.data());
  const auto writes = [allowed](std::string_view option) {
    return option != allowed &&
           std::find(std::begin(kWriting), std::end(kWriting), option) != std::end(kWriting);
  };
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

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

namespace {

// The run of `velsa OPTIONS FILE` in memory, the listing dropped: its summary, and whether the
// input was measured data without a model.
Summary analysed_in_memory(const std::vector<std::string>& given, const std::string& file,
                           const std::string* in_memory, Messages& messages, bool* measured) {
  const Options options = in_memory_options(given, &file);
  const std::string input_path =
      in_memory != nullptr ? options.file : resolve_reflection_path(options.file);
  const ReflectionInput input = open_reflection_input(
      input_path, {options.hkl, options.calculate, options.block, &messages, options.column},
      in_memory);
  if (measured != nullptr) *measured = input.measured.has_value();
  DroppedListing listing;
  return search_and_analyse(options, input, listing, messages);
}

}  // namespace

std::string run_in_memory(const std::vector<std::string>& given, const std::string& file,
                          const std::string* in_memory, Messages& messages) {
  const Summary summary = analysed_in_memory(given, file, in_memory, messages, nullptr);
  std::ostringstream json;
  write_json(json, summary);
  return json.str();
}

void run_with_outputs(const std::vector<std::string>& given, const std::string& hklf5_path,
                      Messages& messages, RunOutputs& outputs) {
  Options options = in_memory_options(given, nullptr, "--law");
  options.settings.picture = true;
  const std::string input_path = resolve_reflection_path(options.file);
  const std::vector<std::string> blocks = cif_block_names(file_text(input_path));
  if (blocks.size() > 1) outputs.blocks = blocks;
  const ModelChoices choices = {options.hkl, options.calculate, options.block, &messages,
                                options.column};
  // The HKLF 5 file is never one of the inputs, as on the command line.
  check_outputs(input_files(input_path, choices),
                {{"--hklf5", hklf5_path, OutputRequest::Kind::Hklf5}}, false);
  const ReflectionInput input = open_reflection_input(input_path, choices);
  outputs.opened = true;
  outputs.measured = input.measured.has_value();
  KeptListing listing;
  Summary summary = search_and_analyse(options, input, listing, messages);
  if (listing.committed()) outputs.listing = listing.text();

  // The hand-over's file where the command line's --hklf5 would write one.
  std::vector<std::size_t> laws;
  bool written = false;
  if (!outputs.measured) {
    try {
      laws = hklf5_laws(summary, options.law, messages);
      written = true;
    } catch (const RunStop& stop) {
      // Without --law, no hand-over means no file, as without --hklf5.
      if (options.law != 0) outputs.hklf5_stop = stop.what();
    }
  }
  std::optional<Hklf5> hklf5;
  if (written) {
    try {
      hklf5 = make_hklf5(summary, laws);
    } catch (const RunStop& stop) {
      outputs.hklf5_stop = stop.what();
    }
  }
  if (hklf5 && options.law == 0) summary.settings.model_hklf5 = hklf5_path;
  // The twin's CIF items and the instructions with the twin, as --cif and --ins beside --hklf5
  // write them; a refusal kept as the reason, the rest still written.
  if (!outputs.measured) {
    const bool model_file = hklf5 && options.law == 0;
    try {
      outputs.twin_cif = twin_cif(
          summary, summary.conclusion.hklf5_required && summary.conclusion.withheld.empty()
                       ? (model_file ? hklf5
                                     : std::optional<Hklf5>(make_hklf5(summary, summary.model.laws)))
                       : std::nullopt);
    } catch (const RunStop& stop) {
      outputs.twin_cif_stop = stop.what();
    }
    try {
      outputs.instructions = twin_instructions(summary, model_file ? hklf5_path : "");
    } catch (const RunStop& stop) {
      outputs.instructions_stop = stop.what();
    }
  }
  std::ostringstream json, text;
  write_json(json, summary);
  outputs.json = json.str();
  outputs.plot = plot_svg(summary);
  print_summary(text, summary);
  if (hklf5) {
    print_hklf5_note(text, hklf5_path, laws, *hklf5);
    outputs.hklf5 = hklf5->text;
  }
  outputs.summary = text.str();
}

std::vector<std::string> cif_block_names(std::string_view content) {
  std::vector<std::string> names;
  bool in_text_field = false;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = std::min(content.find('\n', start), content.size());
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    // A text field opens and closes with a semicolon at the start of a line.
    if (line.starts_with(';')) {
      in_text_field = !in_text_field;
      continue;
    }
    if (in_text_field) continue;
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.size() <= 5) continue;
    std::string head(line.substr(0, 5));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head != "data_") continue;
    const std::size_t name_end = std::min(line.find_first_of(" \t\r", 5), line.size());
    if (name_end > 5) names.emplace_back(line.substr(5, name_end - 5));
  }
  return names;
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
  bool measured = false;
  const Summary summary = analysed_in_memory(given, file, in_memory, messages, &measured);
  InMemoryHandOver result;
  std::ostringstream json;
  write_json(json, summary);
  result.json = json.str();
  if (measured) {
    const std::string reason = summary.file +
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
