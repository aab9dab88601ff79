// Candidate evaluation.
#include "scoring/evaluate.hpp"

#include "scoring/merit.hpp"
#include "scoring/candidate_block.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

const Layout kDirectRotation = {R(5, 1), Lit(" degree rotation about "), Rep(3, R(4, 0)),
                                Lit(" direct lattice direction: ")};
const Layout kDirectInversion = {R(5, 1), Lit(" degree rotoinversion about "), Rep(3, R(4, 0)),
                                 Lit(" direct lattice direction: ")};
const Layout kReciprocalRotation = {R(5, 1), Lit(" degree rotation about "), Rep(3, R(4, 0)),
                                    Lit(" reciprocal lattice direction: ")};
const Layout kReciprocalInversion = {R(5, 1), Lit(" degree rotoinversion about "), Rep(3, R(4, 0)),
                                     Lit(" reciprocal lattice direction: ")};

// Any sense that is not positive, zero included, is headed as a rotoinversion.
const Layout& head_line(AxisKind axis_kind, int sense) {
  if (axis_kind == AxisKind::Direct) return sense > 0 ? kDirectRotation : kDirectInversion;
  return sense > 0 ? kReciprocalRotation : kReciprocalInversion;
}

}  // namespace

// The cheaper tests come first, and a candidate rejected by one of them leaves the listing and the
// log as they were. fom_limit is on the scale of fom, 1000 x the mean d1, and a figure equal to it
// is not reported.
void APPLY_M(const Mat3& twin_matrix, const Vec3& axis, const Mat3x30& test_hkl, float fom_limit,
             float angle_deg, int sense, const Mat3& recip_metric, AxisKind axis_kind,
             std::ostream& listing, CandidateLog* log, float* merit) {
  // Most candidates lie far above the limit; a lower bound settles them, unless their figure
  // of merit is wanted.
  if (merit == nullptr &&
      merit_certainly_at_least(twin_matrix, test_hkl, recip_metric, fom_limit)) {
    return;
  }

  Mat3x30 trans_hkl;
  multiply(twin_matrix, test_hkl, trans_hkl);
  if (merit != nullptr) {
    *merit = figure_of_merit_only(trans_hkl, recip_metric);
    // The caller's value is already set when this returns. The negated comparison also turns away
    // a NaN.
    if (!(*merit < fom_limit)) return;
  }

  float fom = 0.0f;
  std::array<float, kMaxOmitted> fom_steps;
  DeviationTable deviation_table;
  int n_omitted = 0;
  FIGURE_OF_MERIT(trans_hkl, recip_metric, fom, fom_steps, deviation_table, n_omitted);
  // The lower bound can let through a candidate that fails here. With a limit of 1.5, fifteen
  // smallest d1 averaging 1.2 on this scale do not settle it, but if all thirty average 1.9 the
  // omissions stop at once and the figure stays 1.9.
  if (!(fom < fom_limit)) return;

  listing << '\n';
  write(listing, head_line(axis_kind, sense), angle_deg, axis(1), axis(2), axis(3));
  WRITE_RESULTS(fom, test_hkl, deviation_table, fom_steps, n_omitted, twin_matrix, listing);
  if (log != nullptr) {
    // Entries are appended, never cleared here, in the order of the listing's blocks.
    log->push_back({axis, axis_kind, twin_matrix, fom, fom_steps[0], n_omitted});
  }
}

}  // namespace velsa
