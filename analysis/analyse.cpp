// The analysis, step by step.
#include "analysis/analyse.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "analysis/model_free.hpp"
#include "fit/fit_rows.hpp"
#include "text/two_cores.hpp"
#include "scoring/chance.hpp"
#include "text/progress.hpp"

namespace velsa {
namespace {

// The crystal's Laue group from the operators of the file's header; operators that cannot be
// read leave the summary with P1 and a warning, the listing being written already.
LaueGroup crystal_laue_group(const std::string& header, const std::string& file,
                             Messages& messages) {
  try {
    return laue_group_of(read_symmetry_operators(header));
  } catch (const std::invalid_argument& error) {
    messages.warning(file + ": " + error.what() + "; the summary takes the crystal as P1");
    return triclinic_laue_group();
  }
}

// The operators of the file's header, or none when they cannot be read (the Laue group's
// warning says so).
std::vector<std::string> header_operators(const std::string& header) {
  try {
    return read_symmetry_operators(header);
  } catch (const std::invalid_argument&) {
    return {};
  }
}

// Each law alone, with each listed matrix it stands for and with the ideal one: the fit keeps
// the one that explains the data best, at its best radius (a listed matrix that wins becomes
// the law's representative); a law that is a symmetry of the model cannot enter the model.
void fit_each_law(Summary& summary, const LawFitter& fitter, std::vector<PartnerTerm>& terms,
                  std::vector<ModelLaw>& model_laws, Progress& progress) {
  const std::vector<double>& radii = summary.overlap_radii;
  for_each_on_two_cores(summary.laws.size(), [&](std::size_t n) {
    LawRecord& record = summary.laws[n];
    if (record.law.crystal_symmetry || model_laws[n].fixed == Verdict::NotFitted) return;
    LawFit& fit = record.fit;
    std::size_t representative = record.law.best;
    for (std::size_t candidate : record.law.alternatives) {
      PartnerTerm term;
      const LawFit tried = fitter.fit(summary.candidates[candidate].twin_matrix, radii, &term);
      if (!fit.fitted || tried.weighted_residual < fit.weighted_residual) {
        fit = tried;
        terms[n] = std::move(term);
        representative = candidate;
      }
    }
    record.law.best = representative;
    if (record.law.refined) {
      PartnerTerm refined_term;
      LawFit refined = fitter.fit(*record.law.refined, radii, &refined_term);
      refined.refined = true;
      if (refined.weighted_residual <= fit.weighted_residual) {
        fit = refined;
        terms[n] = std::move(refined_term);
      }
    }
    if (record.law.ideal) {
      PartnerTerm ideal_term;
      LawFit ideal = fitter.fit(record.law.ideal->matrix(), radii, &ideal_term);
      ideal.ideal = true;
      if (ideal.weighted_residual <= fit.weighted_residual) {
        fit = ideal;
        terms[n] = std::move(ideal_term);
      }
    }
    const std::size_t matrices =
        record.law.alternatives.size() + (record.law.ideal ? 1 : 0) + (record.law.refined ? 1 : 0);
    model_laws[n].tries = static_cast<int>(radii.size() * matrices);
    if (fit.model_symmetry) {
      model_laws[n].fixed = Verdict::ModelSymmetry;
    } else {
      model_laws[n].term = &terms[n];
    }
    progress.add(1.0);
  });
}

// Orders the laws for showing them: by verdict (the model's laws first, in the order they
// joined it; the crystal's own symmetry last), then by R1 with the law, then by figure of
// merit.
void order_laws(Summary& summary) {
  std::vector<std::size_t> order(summary.laws.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::vector<std::size_t>& model = summary.model.laws;
  auto place_in_model = [&](std::size_t n) {
    return std::find(model.begin(), model.end(), n) - model.begin();
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const LawJudgement& ja = summary.laws[a].judgement;
    const LawJudgement& jb = summary.laws[b].judgement;
    if (ja.verdict != jb.verdict)
      return static_cast<int>(ja.verdict) < static_cast<int>(jb.verdict);
    if (ja.verdict == Verdict::Twin) return place_in_model(a) < place_in_model(b);
    if (ja.fitted && jb.fitted && ja.r1_with != jb.r1_with) return ja.r1_with < jb.r1_with;
    return summary.best(a).fom < summary.best(b).fom;
  });
  std::vector<std::size_t> new_index(order.size());
  std::vector<LawRecord> ordered;
  ordered.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    new_index[order[i]] = i;
    ordered.push_back(std::move(summary.laws[order[i]]));
  }
  summary.laws = std::move(ordered);
  for (std::size_t& n : summary.model.laws) n = new_index[n];
  for (LawRecord& law : summary.laws) {
    long& repeats = law.judgement.repeats;
    if (repeats >= 0) repeats = static_cast<long>(new_index[static_cast<std::size_t>(repeats)]);
  }
}

// Each twin law's ideal form (idealise), checked against the outliers' nodes: an ideal form
// that would send the partners of high-angle reflections to other nodes than the found
// operation does is refused (check_ideal), and the law keeps its own matrix, refined on the
// outliers. Then the laws of one ideal form merged.
void give_ideal_forms(std::vector<DistinctLaw>& laws, const Summary& summary) {
  const RunSettings& settings = summary.settings;
  const std::vector<double> ladder = overlap_ladder(summary.recip_metric);
  for_each_on_two_cores(laws.size(), [&](std::size_t n) {
    DistinctLaw& law = laws[n];
    if (law.crystal_symmetry) return;
    const Mat3& found = summary.candidates[law.best].twin_matrix;
    law.ideal = idealise(found, summary.table->rows(), summary.recip_metric, settings.angle_deg,
                         settings.sense);
    if (!law.ideal) return;
    // An ideal form that would send the partners of high-angle reflections to other nodes
    // than the found operation does is refused (check_ideal); the law keeps its own matrix,
    // refined on the outliers. Judged on the ladder of radii whatever --overlap says, so that
    // the law and its merging do not depend on it.
    law.ideal_check = check_ideal(found, *law.ideal, summary.table->rows(), summary.test_hkl,
                                  summary.recip_metric, ladder);
    // An ideal form that is the crystal's own symmetry makes the law that symmetry, whatever
    // it maps: the candidate is the symmetry's axis seen a few degrees off.
    if (law.ideal_check.maps_as_found() || is_laue_element(*law.ideal, summary.laue)) return;
    law.refused_ideal = std::move(law.ideal);
    law.ideal.reset();
    law.refined =
        refine_on_outliers(found, summary.test_hkl, summary.recip_metric, ladder.back());
  });
  merge_ideal_laws(laws, summary.candidates, summary.laue);  // still best first
}

// The test reflections' rows in the table, in increasing order.
void find_test_rows(Summary& summary) {
  if (!summary.table) return;
  for (const std::array<float, 3>& hkl : summary.test_hkl) {
    const long row = summary.table->find({static_cast<int>(std::lround(hkl[0])),
                                          static_cast<int>(std::lround(hkl[1])),
                                          static_cast<int>(std::lround(hkl[2]))});
    if (row >= 0) summary.test_rows.push_back(static_cast<std::uint32_t>(row));
  }
  std::sort(summary.test_rows.begin(), summary.test_rows.end());
  summary.test_rows.erase(std::unique(summary.test_rows.begin(), summary.test_rows.end()),
                          summary.test_rows.end());
}

}  // namespace

const ReportedCandidate& Summary::named(std::size_t n) const {
  auto simplicity = [](const ReportedCandidate& c) {
    int largest = 0, sum = 0;
    for (int i = 1; i <= 3; ++i) {
      const int index = std::abs(static_cast<int>(c.axis(i)));
      largest = std::max(largest, index);
      sum += index;
    }
    return std::make_tuple(largest, sum, c.axis_kind == AxisKind::Direct ? 0 : 1, c.fom);
  };
  const std::vector<std::size_t>& members = laws[n].law.members;
  const std::size_t simplest =
      *std::min_element(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        return simplicity(candidates[a]) < simplicity(candidates[b]);
      });
  return candidates[simplest];
}

Mat3 Summary::fitted_matrix(std::size_t n) const {
  const LawRecord& record = laws[n];
  if (record.fit.ideal && record.law.ideal) return record.law.ideal->matrix();
  if (record.fit.refined && record.law.refined) return *record.law.refined;
  return best(n).twin_matrix;
}

Summary analyse(SearchResult result, const RunSettings& settings, Messages& messages) {
  Summary summary;
  RunState& state = result.state;
  SearchRecord& record = result.record;
  summary.file = std::move(result.file);
  summary.embedded_in = std::move(result.embedded_in);
  summary.model_report = std::move(result.model);
  summary.tally = record.tally;
  summary.settings = settings;
  summary.cell = state.cell;
  summary.recip_metric = state.recip_metric;
  summary.test_score = state.test_score;
  for (int slot = 1; slot <= summary.tally.filled_slots; ++slot) {
    summary.test_hkl.push_back(
        {state.test_hkl(1, slot), state.test_hkl(2, slot), state.test_hkl(3, slot)});
  }
  summary.candidates = std::move(record.candidates);
  summary.merits = std::move(record.merits);
  if (!summary.candidates.empty()) summary.chance_fom = chance_figure_of_merit(state.recip_metric);
  summary.laue = crystal_laue_group(record.header, summary.tally.file, messages);
  StatisticsInput statistics_input;
  summary.statistics = list_statistics(record.rows, header_operators(record.header), summary.cell,
                                       settings, summary.tally.file, messages, &statistics_input);
  if (summary.statistics) summary.statistics_input = std::move(statistics_input);
  if (!enough_to_judge(summary.tally)) {
    // Too few reflections to judge any law: none is formed or fitted, and the verdict comes
    // at once (with few rows nearly every candidate scores well, and there may be thousands).
    if (settings.picture) summary.table.emplace(std::move(record.rows), summary.laue);
    summary.conclusion = decide(summary);
    return summary;
  }

  std::vector<DistinctLaw> laws = group_laws(summary.candidates, summary.laue);  // best first
  const bool any_twin_law = std::any_of(
      laws.begin(), laws.end(), [](const DistinctLaw& law) { return !law.crystal_symmetry; });
  summary.overlap_radii = settings.overlap ? std::vector<double>{*settings.overlap}
                                           : overlap_ladder(summary.recip_metric);
  if (any_twin_law || settings.picture) summary.table.emplace(std::move(record.rows), summary.laue);
  if (any_twin_law) give_ideal_forms(laws, summary);
  for (DistinctLaw& law : laws)
    summary.laws.push_back({std::move(law), LawFit{}, LawJudgement{}, std::nullopt});

  // Each law alone, then the twin model and each law's verdict given the model's other laws.
  std::vector<PartnerTerm> terms(summary.laws.size());
  std::vector<ModelLaw> model_laws(summary.laws.size());
  // The twin laws of lowest figure of merit are fitted, as many as the rows allow
  // (laws_fitted); the others keep their place in the summary, not fitted.
  const std::size_t allowed = laws_fitted(static_cast<std::size_t>(summary.tally.rows_scored));
  std::size_t to_fit = 0;
  for (std::size_t n = 0; n < model_laws.size(); ++n) {
    if (summary.laws[n].law.crystal_symmetry) continue;
    if (to_fit < allowed) {
      ++to_fit;
    } else {
      model_laws[n].fixed = Verdict::NotFitted;
    }
  }
  const std::vector<ReflectionRow> no_rows;
  const std::vector<ReflectionRow>& rows = summary.table ? summary.table->rows() : no_rows;
  const std::vector<double> weights = fit_weights(rows);
  // Large data with many laws take seconds: the terminal shows how far the fits are, each law
  // alone and then beside the model.
  Progress progress(&messages, "fitting the laws", 2.0 * static_cast<double>(to_fit));
  std::optional<LawFitter> fitter;
  if (any_twin_law) {
    fitter.emplace(*summary.table, weights, summary.recip_metric);
    fit_each_law(summary, *fitter, terms, model_laws, progress);
  }
  find_test_rows(summary);
  ModelResult judged = judge_laws(rows, weights, model_laws, summary.test_rows, {}, &progress);
  summary.model = std::move(judged.model);
  for (std::size_t n = 0; n < summary.laws.size(); ++n) {
    summary.laws[n].judgement = judged.judgements[n];
  }
  // A law without a joint fit (a symmetry of the model, or a term that repeats the model's)
  // shows its own fit's R1 and uncertainty.
  if (fitter) {
    for_each_on_two_cores(summary.laws.size(), [&](std::size_t n) {
      LawRecord& law = summary.laws[n];
      if (law.fit.fitted && !law.judgement.fitted) fitter->finish(law.fit, terms[n]);
    });
  }

  // Ordered first: the hand-over's note names laws by their rows.
  order_laws(summary);
  hand_over(summary);
  map_statistics_laws(summary);
  summary.conclusion = decide(summary);
  return summary;
}

}  // namespace velsa
