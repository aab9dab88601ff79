// Distinct twin laws among the reported candidates: two matrices describe the same law when
// one is the other multiplied by elements of the Laue group, on either side (an equivalent
// reflection of either domain); the identity's class is the crystal's own symmetry.
#pragma once

#include <string>
#include <vector>

#include "analysis/ideal_law.hpp"
#include "analysis/symmetry.hpp"
#include "scoring/evaluate.hpp"

namespace velsa {

inline constexpr float kSameLawTolerance = 0.01f;  // per matrix element

struct DistinctLaw {
  std::size_t best = 0;              // the member with the lowest figure of merit
  std::vector<std::size_t> members;  // indices into the candidate log, in listing order
  bool crystal_symmetry = false;
  std::optional<IdealLaw> ideal;  // the best member's ideal form, when it has one
};

// The distinct laws, best figure of merit first (ties: the earlier in the listing).
std::vector<DistinctLaw> group_laws(const CandidateLog& candidates, const LaueGroup& laue);

// Gives each twin law the ideal form of its best member (see idealise) and merges laws whose
// ideal forms are one law, equal up to Laue-group elements on either side. A law whose ideal
// form is an element of the Laue group is the crystal's own symmetry.
void idealise_laws(std::vector<DistinctLaw>& laws, const CandidateLog& candidates,
                   const LaueGroup& laue, const std::vector<ReflectionRow>& rows,
                   const Mat3& recip_metric, double max_shift, float angle_deg, int sense);

}  // namespace velsa
