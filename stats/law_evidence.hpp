// What the pair statistics of a law can say about a model's twin laws: which candidate law of
// the lattice a model's (real) matrix is, a law's pair statistics over the pairs a fit
// overlaps, and what the H-test and the Britton plot of each law read when the crystal is made
// of several domains (derived in docs/method.md, "The pair statistics of a crystal of several
// domains").
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "laws/matrix33.hpp"
#include "stats/candidate_laws.hpp"
#include "stats/intensity_statistics.hpp"

namespace velsa {

// A model's law found among the candidate laws: t = left T' right, T' the candidate's matrix T
// or its inverse, up to the angle by which t and that member differ as rotations.
struct LawMatch {
  std::size_t law = 0;      // index into the candidate laws
  IndexOp left{}, right{};  // members of the Laue group
  bool inverse = false;     // t lies in the class of T^-1 (a threefold, fourfold or sixfold)
  IndexOp member{};         // left T' right: the integral operation nearest to t
  // The angle between t and `member` as operations of Cartesian reciprocal space: 0 for the
  // integral matrix itself, about twice the obliquity for a pseudo-merohedral law's exact
  // rotation.
  double angle_deg = 0.0;
  // t brought onto the candidate: left^-1 t right^-1, inverted when `inverse`. It maps a
  // reflection h near T h, by as much as the law's obliquity makes it miss the node.
  RealMatrix aligned{};
};

// Beyond twice the obliquity limit and this margin, a matrix is no candidate law.
inline constexpr double kMatchMarginDeg = 1.0;

// The candidate law nearest to `t` (an operation on indices, h' = t h, det +-1), comparing t
// with every member left T^+-1 right of each law's classes by the angle between them as
// operations on Cartesian reciprocal vectors of `cell` (a b c, alpha beta gamma); the match
// when that angle is at most 2 max_obliquity_deg + kMatchMarginDeg. Throws
// std::invalid_argument for a degenerate cell.
std::optional<LawMatch> match_law(const std::vector<CandidateLaw>& laws, const RealMatrix& t,
                                  const std::vector<IndexOp>& laue,
                                  const std::array<double, 6>& cell,
                                  double max_obliquity_deg = kDefaultObliquityDeg);

// The index of match_law's law.
std::optional<std::size_t> matching_law(const std::vector<CandidateLaw>& laws, const RealMatrix& t,
                                        const std::vector<IndexOp>& laue,
                                        const std::array<double, 6>& cell,
                                        double max_obliquity_deg = kDefaultObliquityDeg);

// Which pairs (h, T h) of a law enter its statistics: h as the statistics hold it (the
// greatest of its equivalents), `image` = T h with T the candidate's integral matrix.
using PairFilter =
    std::function<bool(const std::array<int, 3>& h, const std::array<int, 3>& image)>;

// The pairs a fit overlaps: those whose h the fit's matrix, brought onto the law
// (LawMatch::aligned), maps within `radius` (reciprocal Angstrom, in the cell's reciprocal
// metric) of the node T h.
PairFilter overlapped_pairs(const RealMatrix& aligned, const std::array<double, 6>& cell,
                            double radius);

// The tests of one candidate law (as intensity_statistics runs them) over the pairs `keep`
// accepts; all pairs when `keep` is empty. Defined in stats/intensity_statistics.cpp beside
// the tests it runs. Throws as intensity_statistics does.
LawStatistics law_statistics(const StatisticsInput& input, const CandidateLaw& law,
                             const PairFilter& keep, const StatisticsSettings& settings = {});

// One domain of a crystal: its operation on indices relative to the reference domain (the
// reference's own is the identity) and its share of the scattering volume.
struct Domain {
  IndexOp op = kIdentityOp;
  double fraction = 0.0;
};

// What one law's pair statistics read on a crystal of given domains whose true intensities
// are independent Wilson variates (Wilson 1949, Acta Cryst. 2, 318-321), the merged data
// averaging every equivalent in the Laue group; in each class (every intensity mixed taken as
// acentric, or every one as centric).
struct PairPrediction {
  std::size_t intensities = 0;  // independent true intensities mixed in a pair: cosets of the
                                // Laue group in the group that domains, law and Laue generate
  double mean_h2_acentric = 0.0, mean_h2_centric = 0.0;  // <H^2> without noise
  double h_acentric = 0.0, h_centric = 0.0;              // the H-test's fraction read from it
  double britton_acentric = 0.0, britton_centric = 0.0;  // the Britton plot's fraction
};

// The prediction for the law whose pairs are (h, `law` h). The domains' fractions are
// normalised to sum 1. Throws std::invalid_argument when there is no domain, the fractions do
// not have a positive sum, or the operations generate no crystallographic group with the Laue
// group.
PairPrediction predicted_pair_statistics(const std::vector<Domain>& domains, const IndexOp& law,
                                         const std::vector<IndexOp>& laue);

// The predicted fractions combined over the classes as `measured` holds its pairs (weighted
// by the pairs of each class), for comparison with LawStatistics::h_fraction and
// britton_fraction.
double predicted_h_fraction(const PairPrediction& predicted, const LawStatistics& measured);
double predicted_britton_fraction(const PairPrediction& predicted, const LawStatistics& measured);

// The H-test's fraction from the noise-free <H^2> of one class: (1 - 2 alpha)^2 / 3 acentric
// and (1 - 2 alpha)^2 / 2 centric (docs/method.md), in [0, 1/2].
double h_fraction_from_mean_h2(double mean_h2, bool centric);

// The Britton plot's fraction from the share N(x) of the pairs with H above x (Britton 1972,
// Acta Cryst. A28, 296-297, read as docs/method.md describes); nothing when the curve says
// nothing.
std::optional<double> britton_fraction_from(const std::function<double(double)>& share_above,
                                            bool centric);

}  // namespace velsa
