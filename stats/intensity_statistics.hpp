// The intensity statistics of merged data, before there is a model: the statistics that do not
// depend on a law (the L-test, the second moment, <|E^2 - 1|>), for acentric and centric
// reflections apart and each beside its untwinned and perfect-twin reference; for each
// candidate law of the lattice the tests on its pairs (h, T h) (the H-test, the Britton plot,
// R between the pair's intensities); and the judgement drawn from them. Plain data in, plain
// data out: the reader, the merging and the writers live elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "laws/matrix33.hpp"
#include "stats/candidate_laws.hpp"

namespace velsa {

// One unique reflection of merged data.
struct MergedIntensity {
  std::array<int, 3> hkl{};  // any one of its equivalents in the Laue group
  double intensity = 0.0;    // merged I (may be negative)
  double sigma = 0.0;        // its standard uncertainty, > 0 (rows with sigma <= 0 are skipped)
};

struct StatisticsInput {
  std::array<double, 6> cell{};  // a b c in Angstrom, alpha beta gamma in degrees
  // The rotation parts of the space group's operators acting on indices (h' = R^T h), the
  // identity first, closed under products, the inversion among them exactly when the space
  // group is centrosymmetric (see point_group_on_indices). They decide which reflections are
  // centric (g h = -h for some g) and each one's epsilon (the number of g with g h = h); the
  // Laue group is this group with the inversion added.
  std::vector<IndexOp> point_group;
  // The merged data, one row per unique reflection, systematic absences already left out.
  // Several rows of one set of equivalents are merged here as a sigma-weighted mean.
  std::vector<MergedIntensity> reflections;
  // The reflections were merged before, one row a set, each I and sigma the weighted mean of
  // its rows: taken as they are (a set given twice is merged all the same).
  bool merged = false;
};

// The rotations of a list of operators ("x, -y+1/2, z", as laws/symmetry.hpp reads them) on
// indices, closed under products: the point group the input wants. Throws
// std::invalid_argument as operator_rotation does.
std::vector<IndexOp> point_group_on_indices(const std::vector<std::string>& operators);

struct StatisticsSettings {
  double max_obliquity_deg = kDefaultObliquityDeg;  // for the candidate laws (Le Page 1982)
  // L-test: local pairs h' = h + dh with each |dh_i| <= l_step and every dh_i a multiple of
  // l_step, so that a pseudo-translation of half a cell edge leaves both in the same parity
  // class (Padilla & Yeates 2003, Acta Cryst. D59, 1124-1130).
  int l_step = 2;
  // Weak pairs, whose ratios are noise, are left out by their sum: a pair is used when
  // I1 + I2 >= t sqrt(sigma1^2 + sigma2^2). The ratio of two independent gamma variates does
  // not depend on their sum, so the cut leaves the distributions of L and H as they are, where
  // a cut on each intensity would bias both towards a twin. t for the L-test's pairs:
  double l_min_i_over_sigma = 3.0;
  // and for each law's pairs (H-test, Britton, R; Yeates 1997, Methods Enzymol. 276, 344-358,
  // uses only pairs well above the noise):
  double pair_min_i_over_sigma = 3.0;
  int reflections_per_shell = 500;  // resolution shells of about this many reflections
  int min_shells = 1, max_shells = 20;
  std::size_t min_pairs_to_judge = 200;       // fewer pairs: the law is described, not judged
  std::size_t min_acentric_or_centric = 500;  // fewer in the class the L-test reads: not judged
};

// A statistic's expected value for untwinned data and for a perfect twin (fraction 1/2) of
// the same class (acentric or centric), derived in docs/method.md.
struct Reference {
  double untwinned = 0.0;
  double perfect_twin = 0.0;
};

// The statistics of one class of reflections (acentric or centric) over the whole data.
struct ClassStatistics {
  std::size_t reflections = 0;  // in this class, used by the moments
  std::size_t l_pairs = 0;      // local pairs of the L-test with both members in this class
  // <|L|>, L = (I1 - I2) / (I1 + I2) over the local pairs, each |L| shrunk for the pair's
  // noise as sqrt(max(0, L^2 - (sigma1^2 + sigma2^2) / (I1 + I2)^2)) (docs/method.md)
  double mean_abs_l = 0.0;
  Reference mean_abs_l_ref;  // acentric 1/2 and 3/8; centric 2/pi and 1/2
  // <L^2> less the noise's share (sigma1^2 + sigma2^2) / (I1 + I2)^2: that of the true
  // intensities, unbiased by the noise; what the L-test judges by
  double mean_l2 = 0.0;
  Reference mean_l2_ref;              // acentric 1/3 and 1/5; centric 1/2 and 1/3
  double second_moment = 0.0;         // <E^4> = <I^2>/<I>^2 after normalising in shells
  Reference second_moment_ref;        // acentric 2 and 1.5; centric 3 and 2
  double mean_abs_e2_minus_1 = 0.0;   // <|E^2 - 1|>
  Reference mean_abs_e2_minus_1_ref;  // acentric 0.736 and 0.541; centric 0.968 and 0.736
  // The twin fraction the L-test would give on its own (<L^2> placed linearly between the
  // references, 0 untwinned to 1/2 perfect; 0 when the class has no pairs). Only an
  // indication: the L-test does not know the law.
  double l_fraction = 0.0;
  // Whether <L^2> lies below the untwinned reference (towards the twin) by more than three of
  // its standard uncertainties and by more than 15 % of the way to the perfect twin's.
  bool l_abnormal = false;
  // Whether <L^2> lies below the perfect twin's reference by the same margin: narrower than
  // any twin of intensities can be (amplitudes given as intensities, say).
  bool l_below_perfect_twin = false;
  // The margin of both flags: three standard uncertainties of <L^2>, or 15 % of the way from
  // the untwinned reference to the perfect twin's, whichever is larger.
  double mean_l2_margin = 0.0;
  // The cumulative distribution N(|L|) at |L| = l_grid[k] (IntensityStatistics::l_grid), and
  // the references' curves at the same points, for the picture.
  std::vector<double> cumulative_l, cumulative_l_untwinned, cumulative_l_perfect_twin;
};

// One resolution shell of the normalisation.
struct ShellStatistics {
  double d_max = 0.0, d_min = 0.0;            // Angstrom, low-resolution end first
  std::size_t acentric = 0, centric = 0;      // reflections in the shell
  double mean_i_over_epsilon = 0.0;           // <I / epsilon>, the normaliser of the shell
  double second_moment_acentric = 0.0;        // <E^4> of the shell's acentric reflections (0: none)
  double second_moment_centric = 0.0;         // of its centric ones
  double mean_abs_e2_minus_1_acentric = 0.0;  // <|E^2 - 1|> of the acentric reflections
  double mean_abs_e2_minus_1_centric = 0.0;   // of the centric ones
};

// The tests of one candidate law on its pairs (h, T h), both measured, each pair once.
struct LawStatistics {
  std::size_t pairs = 0;           // pairs with both reflections measured (before the I/sigma cut)
  std::size_t acentric_pairs = 0;  // pairs used by the tests whose reflections are acentric
  std::size_t centric_pairs = 0;   // those whose reflections are centric
  std::size_t self_images = 0;     // reflections the law maps onto an equivalent of themselves
  double mean_h_acentric = 0.0;    // <H>, H = |I1 - I2| / (I1 + I2), over the acentric pairs used
  double mean_h_centric = 0.0;     // over the centric ones (both as measured, noise included)
  // The H-test's fraction. Without noise <H> = 1/2 - alpha for acentric pairs and (1 - 2 alpha)
  // 2/pi for centric ones (Yeates 1997; the centric relation in docs/method.md); noise makes
  // <H> larger, so the fraction is read from <H^2> less the noise's share (sigma1^2 +
  // sigma2^2) / (I1 + I2)^2: (1 - 2 alpha)^2 / 3 acentric, (1 - 2 alpha)^2 / 2 centric. The
  // classes weighted by the inverse variances of their estimates; clamped to [0, 1/2].
  double h_fraction = 0.0;
  double h_fraction_su = 0.0;  // its standard uncertainty from the scatter of H
  // The Britton plot's fraction (Britton 1972, Acta Cryst. A28, 296-297): the a at which the
  // detwinned intensities (I1 (1 - a) - I2 a) / (1 - 2 a) start to go negative. Noise makes
  // the first ones early, so the plot's steady rise (each pair's H shrunk for its noise) is
  // extrapolated back to its foot instead (docs/method.md); in [0, 1/2].
  double britton_fraction = 0.0;
  // The joint maximum-likelihood fraction of the law (stats/joint_fractions.hpp): every law of
  // the lattice estimated at once from the orbits of the group they generate, so that a law
  // that does not twin the crystal does not pick up the one that does; nothing when the joint
  // estimate could not be made (too many domains, too few complete orbits).
  std::optional<double> joint_fraction;
  double joint_fraction_su = 0.0;  // from the inverse of the log-likelihood's curvature
  double r_pairs = 0.0;            // sum |I1 - I2| / sum (I1 + I2) over the pairs used
  double correlation = 0.0;        // Pearson correlation of I1 and I2 over the pairs used
  bool judged = true;              // enough pairs to judge (StatisticsSettings::min_pairs_to_judge)
  // The picture: the cumulative N(H) at H = h_grid[k] (IntensityStatistics::h_grid) over the
  // class with more pairs (h_curve_centric says which), and the curve its H fraction predicts.
  bool h_curve_centric = false;
  std::vector<double> cumulative_h, cumulative_h_expected;
  // The Britton plot itself: the share of negative detwinned intensities at each alpha of
  // IntensityStatistics::britton_grid.
  std::vector<double> britton_negative;
};

// Pseudo-translation, which makes a class of reflections weak and L and the moments lie.
struct PseudoTranslation {
  bool suspected = false;
  // The parity class (h, k, l each modulo 2, and h+k+l modulo 2 and 3 for centred and
  // rhombohedral-like translations) whose mean intensity differs most from the rest, as
  // "h+k odd", and the ratio of its <I> to the rest's <I> (1: none).
  std::string weak_class;
  double class_ratio = 1.0;
  // The highest off-origin peak of the Patterson-like sum over the strongest reflections, at
  // a fractional vector, as a share of the origin peak.
  std::array<double, 3> vector{};
  double peak = 0.0;
};

// Anisotropy of the falloff, which widens the intensity distribution and hides a twin.
struct Anisotropy {
  // The principal values of the anisotropic B (Angstrom^2) fitted to ln(I / epsilon) over
  // the shells' directions, smallest first; their spread max - min.
  std::array<double, 3> b_principal{};
  double b_spread = 0.0;
  bool strong = false;  // the spread is large enough to mimic or hide twinning
};

enum class TwinJudgement {
  NotTwinned,      // no law's pairs differ from independent reflections; L-test normal
  Twinned,         // a law with a fraction clearly above 0 and below 1/2
  PerfectTwin,     // a law's pairs equal (fraction near 1/2) and the L-test abnormal
  HigherSymmetry,  // a law's pairs equal and the L-test normal: the law is symmetry
  NotJudged,       // too few data, or pseudo-translation or anisotropy that decides nothing
};

// The caution of data distributed more narrowly than any twin's (not_intensities below).
inline constexpr const char* kNarrowerThanAnyTwin =
    "the intensities are distributed more narrowly than any twin's: these look like amplitudes "
    "(F) given as intensities, or values transformed otherwise; give the measured intensities";

struct StatisticsConclusion {
  TwinJudgement judgement = TwinJudgement::NotJudged;
  std::optional<std::size_t> law;  // the law judged (index into laws), when one is named
  // Further laws whose pairs are alike as well (a fraction of at least 0.05 and three
  // standard uncertainties), greatest fraction first: several laws of one twin, or of a
  // crystal twinned more than once; their figures stand in the reason. The fraction judged by
  // is the joint one where it was estimated, else the H-test's.
  std::vector<std::size_t> other_laws;
  double h_fraction = 0.0;  // its fractions, when one is named
  double britton_fraction = 0.0;
  std::optional<double> joint_fraction;  // its joint fraction, when the estimate was made
  // "twinned by law 1, fraction 0.30 (ML) / 0.31 (H) / 0.30 (Britton)", "not twinned", "a
  // perfect twin by law 2, fraction 0.50 (ML) / 0.49 (H) / 0.50 (Britton)", "higher symmetry:
  // law 1 is symmetry of the data, fraction 0.50 (ML) / 0.50 (H)", "not judged": laws numbered
  // from 1 in the order of laws; "(ML)", the joint fraction, only where it was estimated.
  std::string text;
  std::string reason;  // the figures that decided: "<|L|> 0.375 (acentric; untwinned 0.500) ..."
  std::vector<std::string> cautions;  // said plainly: small data, pseudo-translation, anisotropy
  // Distributed more narrowly than any twin of intensities (amplitudes given as intensities):
  // not judged, and no fit of a model to these data judges a twin either.
  bool not_intensities = false;
};

struct IntensityStatistics {
  std::size_t reflections = 0;  // rows used (sigma > 0, not 0 0 0), after merging equivalents
  std::size_t skipped = 0;      // rows left out: sigma <= 0 or 0 0 0
  std::size_t positive = 0;     // reflections whose intensity is above 0
  std::size_t acentric = 0, centric = 0;
  double d_max = 0.0, d_min = 0.0;  // Angstrom
  ClassStatistics acentric_stats, centric_stats;
  std::vector<ShellStatistics> shells;
  std::vector<CandidateLaw> laws;        // the candidates of the lattice
  std::vector<LawStatistics> law_stats;  // one per law, in the same order
  // The joint estimate's domains and the complete orbits it used (0 when it was not made), or
  // why it was not made.
  std::size_t joint_domains = 0, joint_orbits = 0;
  std::string joint_not_estimated;
  PseudoTranslation pseudo_translation;
  Anisotropy anisotropy;
  StatisticsConclusion conclusion;
  // The abscissae of the curves: |L| from 0 to 1 and H from 0 to 1/2 in 20 steps each; alpha
  // from 0 to 1/2 in steps of 0.005.
  std::vector<double> l_grid, h_grid, britton_grid;
};

// The whole analysis. Throws std::invalid_argument for a degenerate cell or an empty point
// group; data with no usable reflection give a "not judged" conclusion.
IntensityStatistics intensity_statistics(const StatisticsInput& input,
                                         const StatisticsSettings& settings = {});

// The Laue group of a point group on indices: the group with the inversion added, closed.
std::vector<IndexOp> laue_of(const std::vector<IndexOp>& point_group);

}  // namespace velsa
