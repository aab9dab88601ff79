// The command-line run: parse the options, check the outputs, search, analyse, write.
#include "cli/command_line.hpp"

#include <iostream>
#include <optional>
#include <sstream>

#include "analysis/analyse.hpp"
#include "analysis/model_free.hpp"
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

// The search's state for these settings, before anything is read.
RunState search_state(const Options& options) {
  RunState state;
  // The name is a fixed-width field padded with blanks. The fill has to come first: the copy then
  // replaces just the leading characters, and the rest of the field stays blank.
  state.fcf_name.fill(' ');
  std::copy(options.fcf_name.begin(), options.fcf_name.end(), state.fcf_name.begin());
  state.angle_deg = options.settings.angle_deg;
  state.sense = options.settings.sense;
  state.fom_limit = options.settings.fom_limit;
  return state;
}

// Options of the search and the hand-over, which need a model's Fc2: measured data alone refuse
// them.
constexpr std::string_view kModelOptions[] = {"--angle", "--inversion", "--limit",
                                              "--listing", "--overlap", "--hklf5",
                                              "--law",   "--cif",       "--ins"};

// Throws at the first given option that is also a model option, so a command line with two of them
// names one. For --listing the message says that the option belongs to the search; for --hklf5,
// --law, --cif or --ins it says that the option hands over a twin model. Without a match it
// returns, and the caller goes on to the statistics.
void refuse_model_options(const Options& options, const std::string& file) {
  for (std::string_view given : options.given) {
    for (std::string_view option : model_options()) {
      if (given != option) continue;
      throw RunStop(std::string(option) + ": " + file +
                        " holds measured data without a model, and " + std::string(option) +
                        (option == "--hklf5" || option == "--law" || option == "--cif" ||
                                 option == "--ins"
                             ? " hands over a twin model, which needs Fc2 from a model"
                             : " belongs to the search for twin laws, which needs Fc2 from a "
                               "model") +
                        "; the data alone get the intensity statistics (give the model, a .res "
                        "or a CIF with atoms, for the rest)",
                    kExitUsage);
    }
  }
}

// The JSON and the picture asked for, each written whole.
void write_json_and_plot(const Summary& summary, std::optional<PendingOutput>& json_file,
                         std::optional<PendingOutput>& plot_file) {
  // The text is complete in memory before commit is called, so an exception from write_json leaves
  // the file uncommitted.
  if (json_file) {
    std::ostringstream json;
    write_json(json, summary);
    json_file->commit(json.str());
  }
  if (plot_file) plot_file->commit(plot_svg(summary));
}

}  // namespace

std::span<const std::string_view> model_options() { return kModelOptions; }

Summary search_and_analyse(const Options& options, const ReflectionInput& input,
                           ListingOutput& listing, Messages& messages) {
  // Passed on before the branch, so the input's warnings are reported even when the options are
  // then refused.
  for (const std::string& warning : input.warnings) messages.warning(warning);
  if (input.measured) {
    // Data without a model: the intensity statistics alone, no search.
    refuse_model_options(options, input.name);
    // The listing is neither written nor committed on this path, because run_search is the one
    // call here that receives it.
    return analyse_measured_data(*input.measured, input.name, options.settings, messages);
  }
  SearchResult search;
  search.file = input.name;
  search.embedded_in = input.embedded_in;
  search.state = search_state(options);
  search.model = input.model;
  // Has to be set before run_search, which gets the record by pointer. run_command_line turns the
  // picture setting on when a plot is asked for.
  search.record.keep_merits = options.settings.picture;
  run_search(search.state, listing, messages, &search.record, &input.source);
  // The result is moved into the analysis, so search must not be read after this call.
  return analyse(std::move(search), options.settings, messages);
}

void run_command_line(int argc, const char* const* argv, Messages& messages) {
  Options options = parse_options(argc, argv);
  // Help is tested before version, so giving both prints the usage text alone. Both return before
  // a path is resolved or an output created.
  if (options.help) {
    std::cout << usage_text();
    return;
  }
  if (options.version) {
    std::cout << "velsa " << VELSA_VERSION << "\n";
    return;
  }
  options.settings.picture = !options.plot.empty();
  // A law of 0 means that none was chosen: the HKLF 5 file then holds the model, and its path goes
  // into the settings. With --law 2 the file is for that law, and model_hklf5 is left as parsed.
  if (options.law == 0) options.settings.model_hklf5 = options.hklf5;
  const RunSettings& settings = options.settings;

  // Every output is checked, and the temporary files created, before anything is read.
  const std::string input_path = resolve_reflection_path(options.file);
  std::vector<OutputRequest> outputs = {
      {"--listing", settings.listing, OutputRequest::Kind::Listing}};
  if (!options.json.empty()) outputs.push_back({"--json", options.json, OutputRequest::Kind::Json});
  if (!options.hklf5.empty()) {
    outputs.push_back({"--hklf5", options.hklf5, OutputRequest::Kind::Hklf5});
  }
  if (!options.plot.empty()) outputs.push_back({"--plot", options.plot, OutputRequest::Kind::Plot});
  if (!options.cif.empty()) outputs.push_back({"--cif", options.cif, OutputRequest::Kind::TwinCif});
  if (!options.ins.empty()) {
    outputs.push_back({"--ins", options.ins, OutputRequest::Kind::Instructions});
  }
  const ModelChoices choices = {options.hkl, options.calculate, options.block, &messages,
                                options.column};
  check_outputs(input_files(input_path, choices), outputs, options.force);
  ListingFile listing(settings.listing);
  std::optional<PendingOutput> json_file, hklf5_file, plot_file, cif_file, ins_file;
  if (!options.json.empty()) json_file.emplace(options.json);
  if (!options.hklf5.empty()) hklf5_file.emplace(options.hklf5);
  if (!options.plot.empty()) plot_file.emplace(options.plot);
  if (!options.cif.empty()) cif_file.emplace(options.cif);
  if (!options.ins.empty()) ins_file.emplace(options.ins);

  // The search, which writes the listing.
  const ReflectionInput input = open_reflection_input(input_path, choices);
  const Summary summary = search_and_analyse(options, input, listing, messages);

  // The files first: the summary says what was written. Data without a model have no listing
  // and no hand-over (search_and_analyse refused --hklf5 for them).
  std::vector<std::size_t> hklf5_law_list;
  std::optional<Hklf5> hklf5;
  std::string cif_text, ins_text;
  // The hand-over texts are built before the first commit below, so a refusal of one of them
  // leaves the HKLF 5, CIF, instructions, JSON and plot files uncommitted together.
  try {
    if (hklf5_file) hklf5_law_list = hklf5_laws(summary, options.law, messages);
    if (hklf5_file) hklf5 = make_hklf5(summary, hklf5_law_list);
    if (cif_file) {
      // The twin reflections of the model's own HKLF 5 file beside the individuals.
      const bool model_file = hklf5 && options.law == 0;
      // Twin reflections go in when the conclusion requires HKLF 5 data and nothing is withheld.
      // With --hklf5 and no --law, the data made above are reused. With --law 2 those data are for
      // the chosen law, so a second set is made from summary.model.laws, as it is when --hklf5 is
      // absent.
      cif_text = twin_cif(summary, summary.conclusion.hklf5_required && summary.conclusion.withheld.empty()
                                       ? (model_file ? hklf5
                                                     : std::optional<Hklf5>(make_hklf5(
                                                           summary, summary.model.laws)))
                                       : std::nullopt);
    }
    // The path is passed when the HKLF 5 file is the model's; with --law, or without --hklf5, the
    // writer gets an empty string.
    if (ins_file) ins_text = twin_instructions(summary, options.law == 0 ? options.hklf5 : "");
  } catch (const RunStop&) {
    print_summary(std::cout, summary);  // what was found, before saying why there is no file
    throw;
  }
  // hklf5 needs no test of its own: where hklf5_file is set, make_hklf5 has either filled it or
  // thrown.
  if (hklf5_file) hklf5_file->commit(hklf5->text);
  if (cif_file) cif_file->commit(cif_text);
  if (ins_file) ins_file->commit(ins_text);
  write_json_and_plot(summary, json_file, plot_file);
  print_summary(std::cout, summary);
  if (hklf5) print_hklf5_note(std::cout, options.hklf5, hklf5_law_list, *hklf5);
  // Output is buffered, so a full disk may not show before the flush; testing fail() without it
  // could miss the error.
  std::cout.flush();
  if (std::cout.fail()) {
    throw RunStop(
        "the summary could not be written to the standard output (closed, or the disk "
        "is full); the files named were written");
  }
}

}  // namespace velsa
