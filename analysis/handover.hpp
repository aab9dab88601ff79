// What the run hands over for the refinement (one TWIN line with its BASF line on the file's
// own reflections, or an HKLF 5 file) and what a refinement of exactly that gives. The laws
// are chosen with partner terms that, on merged data, average the partners of every
// equivalent that merging averaged; a refinement sees the images that the hand-over names,
// and the numbers the run states are the fit of those.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fit/written_partners.hpp"
#include "laws/twin_instruction.hpp"

namespace velsa {

struct Summary;

// The least-squares fit of the scale and one twin fraction per component, with the rows'
// weights of the laws' fits, over the partners a hand-over names.
struct HandoverFit {
  bool ok = false;
  std::vector<double> fractions, sus;           // per component
  std::vector<std::vector<double>> covariance;  // of the fractions
  double r1 = 0.0;
  double test_score = 0.0;        // the test reflections' mean (F2obs - model) / sigma
  std::vector<float> with_model;  // each row's model
};

struct Handover {
  std::optional<TwinInstruction> instruction;  // the TWIN line; none: an HKLF 5 file
  std::vector<TwinComponent> components;       // components 2 to N
  std::vector<int> component_law;  // the place in the model's laws each stands for, or -1
  std::string note;  // for an HKLF 5 file, laws with several components (components_note)
  HandoverFit fit;
};

// The components of an HKLF 5 file of laws (indices into the summary's laws), each law's
// fitted matrix at its fit's radius; a law that does not normalise the Laue group gives one
// component for each class of partners that merging averaged (T g for the g of
// partner_classes): the file then holds the model the fit made, one partner per line.
struct Hklf5Components {
  std::vector<TwinComponent> components;
  std::vector<int> law;  // the place in the laws given that each component stands for
};
Hklf5Components hklf5_components(const Summary& summary, const std::vector<std::size_t>& laws);

// For the laws of an HKLF 5 file with more than one component each: which components they
// are and why, in one line; empty when every law has one.
std::string components_note(const Summary& summary, const std::vector<std::size_t>& laws,
                            const Hklf5Components& components);

// The fit of an HKLF 5 file's components over the summary's reflections.
HandoverFit fit_handover(const Summary& summary, const Hklf5Components& components);

// Why law `n`, whose ideal form failed check_ideal, is handed over with its own matrix ("its
// ideal form (...) moves reflections at 0.84 A by 0.19 1/A, beyond ...: the refined matrix is
// kept, an HKLF 5 file is needed"); empty when its ideal form was not refused.
std::string refused_ideal_reason(const Summary& summary, std::size_t n);

// Plans the hand-over of the summary's twin model and states its fit: the model's fractions,
// their uncertainties, R1 with the model and each row's model, and the model laws' own
// fractions and R1 become the hand-over's.
void hand_over(Summary& summary);

}  // namespace velsa
