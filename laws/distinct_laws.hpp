// Distinct twin laws among the reported candidates: two matrices describe the same law when
// one is the other multiplied by elements of the Laue group, on either side (an equivalent
// reflection of either domain); the identity's class is the crystal's own symmetry.
#pragma once

#include <string>
#include <vector>

#include "laws/ideal_law.hpp"
#include "laws/symmetry.hpp"
#include "scoring/evaluate.hpp"

namespace velsa {

inline constexpr float kSameLawTolerance = 0.01f;  // per matrix element

struct DistinctLaw {
  std::size_t best = 0;              // the member that stands for it: the lowest figure of merit
  std::vector<std::size_t> members;  // indices into the candidate log, in listing order
  bool crystal_symmetry = false;
  std::optional<IdealLaw> ideal;  // the best member's ideal form, when it has one
  // An ideal form that does not map the outliers' nodes as the best member does (check_ideal
  // in `ideal_check`): neither fitted nor used to merge laws; the law keeps its own matrix,
  // refined on the outliers when they allow it (refine_on_outliers).
  std::optional<IdealLaw> refused_ideal;
  IdealCheck ideal_check;
  std::optional<Mat3> refined;
  // The best members of the laws merged into this one by their ideal form (its own first):
  // each is the law's operation seen along another axis (the twofold about a direct axis and
  // about the nearly parallel reciprocal one), and the fit of the data chooses among them.
  std::vector<std::size_t> alternatives;
};

// The distinct laws, best figure of merit first (ties: the earlier in the listing).
std::vector<DistinctLaw> group_laws(const CandidateLog& candidates, const LaueGroup& laue);

// True when the ideal form is an element of the Laue group: the law is the crystal's own
// symmetry.
bool is_laue_element(const IdealLaw& law, const LaueGroup& laue);

// Once each twin law has the ideal form of its best member (see idealise): a law whose ideal
// form is an element of the Laue group becomes the crystal's own symmetry, and laws whose
// ideal forms are one law, equal up to Laue-group elements on either side, are merged.
void merge_ideal_laws(std::vector<DistinctLaw>& laws, const CandidateLog& candidates,
                      const LaueGroup& laue);

}  // namespace velsa
