// The command-line run.
#include "cli/command_line.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "analysis/fit_rows.hpp"
#include "analysis/hklf5.hpp"
#include "analysis/laws.hpp"
#include "analysis/plot.hpp"
#include "analysis/reflection_table.hpp"
#include "analysis/stereogram.hpp"
#include "analysis/summary.hpp"
#include "analysis/symmetry.hpp"
#include "analysis/twin_fit.hpp"
#include "analysis/twin_instruction.hpp"
#include "analysis/twin_model.hpp"
#include "analysis/two_cores.hpp"
#include "analysis/verdict.hpp"
#include "cli/options.hpp"
#include "cli/output_files.hpp"
#include "cli/reflection_input.hpp"
#include "driver/run.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// The crystal's Laue group from the file's operators; an operator that cannot be read leaves
// the summary with P1 and a warning, the listing being written already.
LaueGroup crystal_laue_group(const ReflectionSource& source, Messages& messages) {
  try {
    const std::unique_ptr<LineSource> lines = source.open();
    return laue_group_of(read_symmetry_operators(*lines));
  } catch (const std::invalid_argument& error) {
    messages.warning(source.label + ": " + error.what() + "; the summary takes the crystal as P1");
    return triclinic_laue_group();
  }
}

// The laws whose partners the HKLF 5 file holds: the one of --law, or the twin model's.
// Judged as soon as the summary shows the laws, before any file but the listing is written.
std::vector<std::size_t> laws_for_hklf5(const Options& options, const Summary& summary,
                                        Messages& messages) {
  if (options.law != 0) {
    if (static_cast<std::size_t>(options.law) > summary.laws.size()) {
      throw RunStop("--law " + std::to_string(options.law) + ": the summary has " +
                        std::to_string(summary.laws.size()) + " laws; only the listing was written",
                    kExitUsage);
    }
    const std::size_t law = static_cast<std::size_t>(options.law) - 1;
    if (summary.laws[law].crystal_symmetry) {
      throw RunStop("--law " + std::to_string(options.law) +
                        " is the crystal's own symmetry, not a twin law; only the listing was "
                        "written",
                    kExitUsage);
    }
    const Verdict verdict = summary.judgements[law].verdict;
    if (verdict != Verdict::Twin) {
      messages.warning("--law " + std::to_string(options.law) + " is judged \"" +
                       std::string(verdict_text(verdict)) +
                       "\", not \"twin\"; its HKLF 5 file is written as asked");
    }
    return {law};
  }
  if (summary.model.laws.empty()) {
    throw RunStop(
        "no HKLF 5 file: the twin model has no law (verdict: " + summary.conclusion.verdict +
        "); --law N writes the file for one law of the summary; only the listing was "
        "written");
  }
  return summary.model.laws;
}

void report_hklf5(const Options& options, const Summary& summary,
                  const std::vector<std::size_t>& laws, const Hklf5& data) {
  std::cout << "\nHKLF 5 file " << options.hklf5 << ": " << law_list(laws) << ", "
            << data.reflections << " reflections, " << data.overlapped
            << " of them overlapped (a line for each partner, then their own).\n";
  if (data.scale != 1.0) {
    std::cout << "Fo2 and sigma are multiplied by " << shortest_text(data.scale)
              << " to fit the columns; the HKLF scale " << shortest_text(1.0 / data.scale)
              << " (HKLF 5 " << shortest_text(1.0 / data.scale)
              << ") restores the file's own scale.\n";
  }
  if (data.sigmas_raised > 0) {
    std::cout << data.sigmas_raised << " lines had a sigma below 0.005 after scaling; they carry "
              << "0.01 instead of 0.00.\n";
  }
  std::vector<double> fractions;
  if (options.law != 0) {
    const LawJudgement& judgement = summary.judgements[laws.front()];
    fractions.push_back(judgement.fitted ? judgement.twin_fraction
                                         : summary.fits[laws.front()].twin_fraction);
  } else {
    fractions = summary.model.fractions;
  }
  std::cout << "Refine it with HKLF 5 in place of HKLF 4 and without a TWIN instruction,"
            << " starting from " << basf_line(fractions) << ".\n";
}

// What the picture shows, from the summary and the search.
PlotInput plot_input(const Summary& summary, const RunState& state, const ReflectionTable& table) {
  PlotInput plot;
  plot.file = summary.fcf_path;
  plot.verdict = summary.conclusion.verdict;
  plot.reason = summary.conclusion.reason;
  const Conclusion& conclusion = summary.conclusion;
  if (conclusion.instruction) {
    plot.advice = {"Refine with HKLF 4 and the lines " + twin_line(*conclusion.instruction) +
                   " and " + basf_line(conclusion.basf)};
  } else if (conclusion.hklf5_required) {
    plot.advice = {"Refine with an HKLF 5 file (velsa --hklf5 PATH writes it) and the line " +
                   basf_line(conclusion.basf)};
  }
  plot.cell = state.cell;
  plot.fom_limit = state.fom_limit;
  plot.merits = every_axis_merit(state);
  plot.symmetry_axes = rotation_axes(summary.laue);
  for (std::size_t n : summary.model.laws) {
    const ReportedCandidate& best = summary.record.candidates[summary.laws[n].best];
    plot.twin_laws.push_back({best.axis, best.axis_kind, n + 1});
  }
  plot.rows = &table.rows();
  for (int slot = 0; slot < summary.record.tally.filled_slots; ++slot) {
    plot.test_hkl.push_back(
        {state.test_hkl(1, slot + 1), state.test_hkl(2, slot + 1), state.test_hkl(3, slot + 1)});
  }
  plot.single_scale = summary.model.single_scale;
  plot.r1_single = summary.model.r1_without;
  if (!summary.model.laws.empty()) {
    plot.with_model = &summary.model.with_model;
    plot.model_laws = law_list(summary.model.laws);
    plot.r1_model = summary.model.r1_with;
  }
  return plot;
}

}  // namespace

void run_command_line(int argc, const char* const* argv, Messages& messages) {
  const Options options = parse_options(argc, argv);
  if (options.help) {
    std::cout << usage_text();
    return;
  }
  if (options.version) {
    std::cout << "velsa " << VELSA_VERSION << "\n";
    return;
  }

  // Every output is checked, and the temporary files created, before anything is read.
  const std::string input_path = resolve_reflection_path(options.file);
  std::vector<OutputRequest> outputs = {
      {"--listing", options.listing, OutputRequest::Kind::Listing}};
  if (!options.json.empty()) outputs.push_back({"--json", options.json, OutputRequest::Kind::Json});
  if (!options.hklf5.empty()) {
    outputs.push_back({"--hklf5", options.hklf5, OutputRequest::Kind::Hklf5});
  }
  if (!options.plot.empty()) outputs.push_back({"--plot", options.plot, OutputRequest::Kind::Plot});
  check_outputs(input_path, outputs, options.force);
  std::optional<PendingOutput> json_file, hklf5_file, plot_file;
  if (!options.json.empty()) json_file.emplace(options.json);
  if (!options.hklf5.empty()) hklf5_file.emplace(options.hklf5);
  if (!options.plot.empty()) plot_file.emplace(options.plot);

  const ReflectionInput input = open_reflection_input(input_path);

  RunState state;
  state.fcf_name.fill(' ');
  std::copy(options.fcf_name.begin(), options.fcf_name.end(), state.fcf_name.begin());
  state.angle_deg = options.angle_deg;
  state.sense = options.sense;
  state.fom_limit = options.fom_limit;

  Summary summary;
  summary.settings = {options.angle_deg, options.sense,   options.fom_limit,
                      options.overlap,   options.listing, {}};
  std::error_code ignored;
  std::filesystem::remove(options.listing, ignored);
  run_search(state, options.listing, messages, &summary.record, &input.source);

  summary.fcf_path = input.path;
  summary.embedded_in = input.embedded_in;
  summary.test_score = state.test_score;
  summary.laue = crystal_laue_group(input.source, messages);
  summary.laws = group_laws(summary.record.candidates, summary.laue);
  const bool any_twin_law =
      std::any_of(summary.laws.begin(), summary.laws.end(),
                  [](const DistinctLaw& law) { return !law.crystal_symmetry; });
  // The overlap radius: as given (the decimal written, not its nearest float), or for each law
  // the one of the ladder that fits best.
  const std::vector<double> radii =
      options.overlap_given ? std::vector<double>{std::stod(shortest_text(options.overlap))}
                            : overlap_ladder(state.recip_metric);
  summary.settings.overlap_radii = radii;
  std::optional<ReflectionTable> table;
  if (any_twin_law || plot_file) table.emplace(std::move(summary.record.rows), summary.laue);
  if (any_twin_law) {
    idealise_laws(summary.laws, summary.record.candidates, summary.laue, table->rows(),
                  state.recip_metric, radii.back(), options.angle_deg, options.sense);
  }
  // Each law alone, with the listed matrix and the ideal one: the fit keeps the one that
  // explains the data better, at its best radius.
  summary.fits.assign(summary.laws.size(), LawFit{});
  std::vector<PartnerTerm> terms(summary.laws.size());
  std::vector<ModelLaw> model_laws(summary.laws.size());
  const std::vector<double> weights = table ? fit_weights(table->rows()) : std::vector<double>{};
  std::optional<LawFitter> fitter;
  if (any_twin_law) fitter.emplace(*table, weights, state.recip_metric);
  auto fit_one = [&](std::size_t n) {
    const DistinctLaw& law = summary.laws[n];
    if (law.crystal_symmetry) return;
    LawFit& fit = summary.fits[n];
    fit = fitter->fit(summary.record.candidates[law.best].twin_matrix, radii, &terms[n]);
    if (law.ideal) {
      PartnerTerm ideal_term;
      LawFit ideal = fitter->fit(law.ideal->matrix(), radii, &ideal_term);
      ideal.ideal = true;
      if (ideal.weighted_residual <= fit.weighted_residual) {
        fit = ideal;
        terms[n] = std::move(ideal_term);
      }
    }
    model_laws[n].tries = static_cast<int>(radii.size()) * (law.ideal ? 2 : 1);
    if (fit.model_symmetry) {
      model_laws[n].fixed = Verdict::ModelSymmetry;
    } else {
      model_laws[n].term = &terms[n];
    }
  };
  if (table) for_each_on_two_cores(summary.laws.size(), fit_one);

  // The twin model and each law's verdict given the model's other laws.
  ModelResult judged =
      table ? judge_laws(table->rows(), weights, model_laws) : judge_laws({}, {}, model_laws);
  summary.judgements = std::move(judged.judgements);
  summary.model = std::move(judged.model);
  // A law without a joint fit (a symmetry of the model, or a term that repeats the model's)
  // shows its own fit's R1 and uncertainty.
  if (table) {
    for_each_on_two_cores(summary.laws.size(), [&](std::size_t n) {
      if (summary.fits[n].fitted && !summary.judgements[n].fitted)
        fitter->finish(summary.fits[n], terms[n]);
    });
  }
  order_laws(summary);

  print_summary(std::cout, summary);
  const std::vector<std::size_t> hklf5_laws =
      hklf5_file ? laws_for_hklf5(options, summary, messages) : std::vector<std::size_t>{};
  if (json_file) {
    std::ostringstream json;
    write_json(json, summary);
    json_file->commit(json.str());
  }
  if (plot_file) plot_file->commit(plot_svg(plot_input(summary, state, *table)));
  if (hklf5_file) {
    std::vector<Hklf5Law> laws;
    for (std::size_t n : hklf5_laws) {
      laws.push_back({fitted_matrix(summary, n), summary.fits[n].overlap_radius});
    }
    const Hklf5 data = make_hklf5(*table, laws, state.recip_metric);
    hklf5_file->commit(data.text);
    report_hklf5(options, summary, hklf5_laws, data);
  }
}

}  // namespace velsa
