// Writing a candidate's result block.
#include "scoring/candidate_block.hpp"

#include <cmath>
#include <string>

#include "text/textfields.hpp"

namespace velsa {
namespace {

const Layout kMatrixRow = {Lit("["), R(8, 3), Lit(" "), R(8, 3), Lit(" "), R(8, 3), Lit("]")};
const Layout kFlaggedFom = {Lit("Figure of merit = "), R(6, 2), Lit(" ***********")};
const Layout kFom = {Lit("Figure of merit = "), R(6, 2)};
const Layout kOmittedCount = {I(2), Lit(" reflections omitted ")};
const Layout kFomWithoutOmissions = {Lit("Figure of merit with no omissions = "), R(6, 2)};
// The second index triple is the nearest node, in whole numbers, not the transformed indices with
// their fractions.
const Layout kTableRow = {Rep(3, R(4, 0)), B(3), Rep(3, R(4, 0)), B(3), R(8, 5), B(3), R(8, 5)};
constexpr std::string_view kNothingOmitted = "No reflections omitted ";
const std::string kSeparator(69, '+');

}  // namespace

void WRITE_RESULTS(float fom, const Mat3x30& test_hkl, const DeviationTable& deviation_table,
                   const std::array<float, kMaxOmitted>& fom_steps, int n_omitted,
                   const Mat3& twin_matrix, std::ostream& listing) {
  for (int r = 1; r <= 3; ++r) {
    write(listing, kMatrixRow, twin_matrix(r, 1), twin_matrix(r, 2), twin_matrix(r, 3));
  }

  // An unflagged candidate has used up all fifteen omissions, because they stop once the mean d1
  // falls below 0.002, a figure of 2.0. Thirty d1 summing to 0.045 average 0.0015: the figure is
  // 1.5, flagged with nothing omitted.
  if (fom < kFlagBelow) {
    write(listing, kFlaggedFom, fom);
  } else {
    write(listing, kFom, fom);
  }
  // With nothing omitted, fom_steps[0] equals fom, so printing it would only repeat the figure.
  if (fom < kFlagBelow && n_omitted == 0) {
    listing << kNothingOmitted << '\n';
  } else {
    write(listing, kOmittedCount, n_omitted);
    write(listing, kFomWithoutOmissions, fom_steps[0]);
  }

  for (std::string_view line : kLegend) listing << line << '\n';
  listing << kColumnHeader << '\n';

  for (int i = 1; i <= kTestSize; ++i) {
    // The sign alone marks an omission; the row prints the distance without it.
    const bool omitted = deviation_table(i, 1) < 0.0f;
    listing << format(
        kTableRow, {test_hkl(1, i), test_hkl(2, i), test_hkl(3, i), deviation_table(i, 2),
                    deviation_table(i, 3), deviation_table(i, 4), std::fabs(deviation_table(i, 1)),
                    deviation_table(i, 5)});
    // The row has no line end yet, so the note stays on it.
    if (omitted) listing << kOmittedNote;
    listing << '\n';
  }
  listing << kSeparator << '\n';
}

}  // namespace velsa
