// The hand-over and its fit.
#include "analysis/handover.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/summary.hpp"
#include "fit/fit_rows.hpp"
#include "fit/joint_fit.hpp"

namespace velsa {
namespace {

// The fit of the components flagged in `kept` (all when empty), with each row's model when
// `predict`.
HandoverFit fit_written(const ReflectionTable& table, const std::vector<double>& weights,
                        const WrittenPartners& written, const std::vector<bool>& kept, bool predict,
                        const std::vector<std::uint32_t>& test) {
  // The results are numbered by the terms passed on, not by the components of `written`. With
  // `kept` = {false, true}, fractions[0] belongs to the second component. Only a fit of all the
  // components may therefore be indexed by component; hand_over reads just R1 and the test score
  // from its partial fits.
  const JointFitter fitter(table.rows(), weights);
  std::vector<const PartnerTerm*> terms;
  for (std::size_t c = 0; c < written.terms.size(); ++c) {
    if (kept.empty() || kept[c]) terms.push_back(&written.terms[c]);
  }
  const JointFit joint = fitter.fit(terms, nullptr, true);
  HandoverFit fit;
  // A failed fit returns with ok false and empty vectors, so callers must look at ok before they
  // index the fractions or the covariance.
  if (!joint.ok) return fit;
  fit.ok = true;
  fit.fractions = joint.fractions;
  fit.sus = joint.sus;
  fit.covariance = joint.fraction_covariance;
  fit.r1 = joint.r1;
  if (predict) fit.with_model = fitter.predict(terms, joint.beta);
  fit.test_score = fitter.mean_score(test, terms, joint.beta);
  return fit;
}

}  // namespace

Hklf5Components hklf5_components(const Summary& summary, const std::vector<std::size_t>& laws) {
  Hklf5Components out;
  for (std::size_t k = 0; k < laws.size(); ++k) {
    const Mat3 t = summary.fitted_matrix(laws[k]);
    const RealMatrix t_rows = real_matrix(t);
    for (const IndexOp& g : partner_classes(t_rows, summary.laue)) {
      out.components.push_back(
          {listing_matrix(product<double>(t_rows, g)), summary.laws[laws[k]].fit.overlap_radius});
      // The stored number is the place k in `laws`, not the index into the summary's laws. A law's
      // components are appended one after another, and components_note relies on that.
      out.law.push_back(static_cast<int>(k));
    }
  }
  return out;
}

std::string components_note(const Summary& summary, const std::vector<std::size_t>& laws,
                            const Hklf5Components& components) {
  std::string note;
  for (std::size_t k = 0; k < laws.size(); ++k) {
    int first = 0, count = 0;
    for (std::size_t c = 0; c < components.law.size(); ++c) {
      if (components.law[c] != static_cast<int>(k)) continue;
      // Component 1 is the reflection itself and the partners count down from -2, so place c is
      // component -2 - c. With law = {0, 1, 1, 1}, the law at place 1 has first = -3 and count =
      // 3, and the note says components -3 to -3 - 3 + 1 = -5.
      if (count++ == 0) first = -2 - static_cast<int>(c);
    }
    if (count < 2) continue;
    const std::size_t kept =
        elements_kept(real_matrix(summary.fitted_matrix(laws[k])), summary.laue);
    note += std::string(note.empty() ? "" : "; ") + "law " + std::to_string(laws[k] + 1) +
            " does not normalise the Laue group: merging averaged reflections whose partners " +
            "fall in " + std::to_string(count) + " classes, components " + std::to_string(first) +
            " to " + std::to_string(first - count + 1) + " (data merged only in the " +
            std::to_string(kept) + " operations of G ∩ T·G·T⁻¹, or unmerged, need one)";
  }
  return note;
}

HandoverFit fit_handover(const Summary& summary, const Hklf5Components& components) {
  // The summary must hold its reflection table; unlike hand_over, this function does not test for
  // it.
  const ReflectionTable& table = *summary.table;
  const WrittenPartners written =
      written_partners(table, components.components, summary.recip_metric,
                       PartnerNaming::OncePerLaw, components.law);
  return fit_written(table, fit_weights(table.rows()), written, {}, true, summary.test_rows);
}

std::string refused_ideal_reason(const Summary& summary, std::size_t n) {
  const LawRecord& record = summary.laws[n];
  if (!record.law.refused_ideal) return "";
  const char* kept = record.fit.refined ? "the refined matrix" : "the listed matrix";
  return refused_ideal_reason(*record.law.refused_ideal, record.law.ideal_check, kept);
}

void hand_over(Summary& summary) {
  TwinModel& model = summary.model;
  Handover& handover = summary.handover;
  if (model.laws.empty() || !summary.table) return;

  // One TWIN line when every law of the model is integral, its fit kept the ideal matrix, and
  // the laws close into a cyclic group over the Laue group.
  std::vector<IdealLaw> ideals;
  // The loop stops at the first law that cannot go into a TWIN line. The list is then shorter than
  // the model's, and the size test below sends the whole model to HKLF 5 rather than a part of it
  // to TWIN.
  for (std::size_t n : model.laws) {
    const LawRecord& record = summary.laws[n];
    if (!record.fit.ideal || !record.law.ideal || !record.law.ideal->integral()) break;
    ideals.push_back(*record.law.ideal);
  }
  if (ideals.size() == model.laws.size()) {
    handover.instruction = cyclic_twin(summary.laue, ideals, model.fractions);
  }
  if (handover.instruction) {
    const TwinInstruction& twin = *handover.instruction;
    // Component c is the c-th power of the twin operation. Power 0 is the crystal itself and is
    // not listed, which is why the law of component c stands at c - 1. A power that is no law of
    // the model has a negative law and is still a component with a fraction of its own.
    for (int c = 1; c < twin.components; ++c) {
      const int law = twin.component_law[static_cast<std::size_t>(c - 1)];
      // An integral operation maps nodes onto nodes: any radius takes its partners.
      const double radius =
          law >= 0 ? summary.laws[model.laws[static_cast<std::size_t>(law)]].fit.overlap_radius
                   : summary.overlap_radii.back();
      handover.components.push_back({listing_matrix(twin.power(c)), radius});
      handover.component_law.push_back(law);
    }
  } else {
    Hklf5Components hklf5 = hklf5_components(summary, model.laws);
    // The note reads the components' laws, so it has to be made before the two vectors are moved
    // out.
    handover.note = components_note(summary, model.laws, hklf5);
    handover.components = std::move(hklf5.components);
    handover.component_law = std::move(hklf5.law);
  }

  const ReflectionTable& table = *summary.table;
  const std::vector<double> weights = fit_weights(table.rows());
  const WrittenPartners written = written_partners(
      table, handover.components, summary.recip_metric,
      handover.instruction ? PartnerNaming::EveryComponent : PartnerNaming::OncePerLaw,
      handover.component_law);
  handover.fit = fit_written(table, weights, written, {}, true, summary.test_rows);
  const HandoverFit& fit = handover.fit;
  if (!fit.ok) return;  // the selection's numbers stand

  // Each law's fraction is the sum of its components', its variance the sum of their
  // covariances.
  const std::size_t components = handover.components.size();
  // Takes the fractions from the fit of all components, then refits without this law's components
  // to find what the law is worth. A component with law -1 matches no k: its fraction is added to
  // no law, and it stays in each of the refits.
  for (std::size_t k = 0; k < model.laws.size(); ++k) {
    double fraction = 0.0, variance = 0.0;
    std::vector<bool> others(components, true);
    for (std::size_t c = 0; c < components; ++c) {
      if (handover.component_law[c] != static_cast<int>(k)) continue;
      fraction += fit.fractions[c];
      others[c] = false;
      // The double sum meets each pair in both orders, as the variance of a sum needs. Two
      // components with fractions 0.10 and 0.15, variances of 0.0004 and a covariance of -0.0001
      // give the fraction 0.25 and the variance 0.0008 - 0.0002 = 0.0006, an uncertainty of about
      // 0.024.
      for (std::size_t d = 0; d < components; ++d) {
        if (handover.component_law[d] == static_cast<int>(k)) variance += fit.covariance[c][d];
      }
    }
    model.fractions[k] = fraction;
    // Rounding can bring the sum slightly below zero; the bound keeps the square root from giving
    // NaN.
    model.fraction_sus[k] = std::sqrt(std::max(variance, 0.0));
    LawJudgement& judgement = summary.laws[model.laws[k]].judgement;
    judgement.twin_fraction = fraction;
    judgement.twin_fraction_su = model.fraction_sus[k];
    judgement.r1_with = fit.r1;
    // When the law owns every component, `others` is all false but not empty, so this fits the
    // scale with no partner at all. An empty vector would mean the opposite, all components. If
    // the refit fails, the law keeps its earlier figures without it.
    const HandoverFit without =
        fit_written(table, weights, written, others, false, summary.test_rows);
    if (without.ok) {
      judgement.r1_without = without.r1;
      judgement.test_score_without = without.test_score;
    }
    judgement.test_score_with = fit.test_score;
  }
  model.r1_with = fit.r1;
  model.with_model = fit.with_model;
  model.test_score_twinned = fit.test_score;
  // The instruction takes one fraction per component, powers that are no law included, whereas
  // model.fractions holds one per law.
  if (handover.instruction) handover.instruction->fractions = fit.fractions;
}

}  // namespace velsa
