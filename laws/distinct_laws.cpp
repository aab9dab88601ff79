// Grouping candidates into distinct laws.
#include "laws/distinct_laws.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace velsa {
namespace {

// The tolerance holds element by element, not for a sum: 0.5 and 0.495 agree, while a single pair
// such as 0.5 and 0.48 makes the matrices differ. The negated <= also turns down a NaN element,
// which a plain > test would let through.
template <class A, class B>
bool near(const A& a, const B& b) {
  for (std::size_t e = 0; e < 9; ++e) {
    if (!(std::fabs(static_cast<double>(a[e]) - static_cast<double>(b[e])) <= kSameLawTolerance)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<DistinctLaw> group_laws(const CandidateLog& candidates, const LaueGroup& laue) {
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  // With the lowest figure of merit first, the candidate that opens a law is its best member, so
  // best needs no update as members join. The stable sort leaves ties in listing order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].fom < candidates[b].fom;
  });

  std::vector<DistinctLaw> laws;
  // For each law, its representative times every group element on the right.
  std::vector<std::vector<RealMatrix>> right_multiples;
  for (std::size_t index : order) {
    const std::array<float, 9> t = elements_by_rows(candidates[index].twin_matrix);
    // T ~ L T_law L' exactly when some L^-1 T is near some T_law L'; L^-1 runs over the group.
    std::vector<RealMatrix> left_multiples;
    left_multiples.reserve(laue.ops.size());
    for (const IndexOp& l : laue.ops) left_multiples.push_back(product<double>(l, t));
    bool placed = false;
    // A candidate joins the first law that fits and is compared with that law's representative
    // only, not its other members. Nearness within a tolerance does not carry over from one member
    // to the next, so the order of the candidates matters.
    for (std::size_t law = 0; law < laws.size() && !placed; ++law) {
      for (const RealMatrix& a : left_multiples) {
        if (std::any_of(right_multiples[law].begin(), right_multiples[law].end(),
                        [&](const RealMatrix& b) { return near(a, b); })) {
          laws[law].members.push_back(index);
          placed = true;
          break;
        }
      }
    }
    if (placed) continue;
    DistinctLaw law;
    law.best = index;
    law.members.push_back(index);
    law.alternatives.push_back(index);
    // The identity's class is the group itself, since a product of two elements is again an
    // element; comparing t with each element is enough.
    law.crystal_symmetry =
        std::any_of(laue.ops.begin(), laue.ops.end(), [&](const IndexOp& l) { return near(t, l); });
    laws.push_back(law);
    std::vector<RealMatrix> multiples;
    for (const IndexOp& l : laue.ops) multiples.push_back(product<double>(t, l));
    // Pushed in step with laws, so that one index serves both vectors.
    right_multiples.push_back(std::move(multiples));
  }
  for (DistinctLaw& law : laws) std::sort(law.members.begin(), law.members.end());
  return laws;
}

namespace {

// L1 (N / d) L2 for integer L1, L2: the numerators over the same denominator.
std::array<long, 9> sandwiched(const IndexOp& left, const std::array<long, 9>& numerator,
                               const IndexOp& right) {
  return product<long>(product<long>(left, numerator), right);
}

// The comparison is exact, in integers. The group's elements and their inverses are whole
// matrices, so multiplying by them leaves a least common denominator as it was: a law in halves
// cannot equal one in thirds.
bool same_ideal_law(const IdealLaw& a, const IdealLaw& b, const LaueGroup& laue) {
  if (a.denominator != b.denominator) return false;
  for (const IndexOp& left : laue.ops) {
    for (const IndexOp& right : laue.ops) {
      if (sandwiched(left, a.numerator, right) == b.numerator) return true;
    }
  }
  return false;
}

void absorb(DistinctLaw& into, const DistinctLaw& law, const CandidateLog& candidates) {
  into.members.insert(into.members.end(), law.members.begin(), law.members.end());
  std::sort(into.members.begin(), into.members.end());
  into.alternatives.insert(into.alternatives.end(), law.alternatives.begin(),
                           law.alternatives.end());
  if (candidates[law.best].fom < candidates[into.best].fom) {
    into.best = law.best;
    into.ideal = law.ideal;
    // The new best moves to the front and the others keep their order: {4, 7} joined by {2, 9}
    // gives {4, 7, 2, 9}, then {2, 4, 7, 9} when 2 is the better. This relies on each law listing
    // its own best among its alternatives.
    const auto best = std::find(into.alternatives.begin(), into.alternatives.end(), law.best);
    std::rotate(into.alternatives.begin(), best, best + 1);
  }
}

}  // namespace

bool is_laue_element(const IdealLaw& law, const LaueGroup& laue) {
  if (!law.whole()) return false;
  return std::any_of(laue.ops.begin(), laue.ops.end(), [&](const IndexOp& op) {
    return std::equal(op.begin(), op.end(), law.numerator.begin());
  });
}

void merge_ideal_laws(std::vector<DistinctLaw>& laws, const CandidateLog& candidates,
                      const LaueGroup& laue) {
  // Flags are settled for all laws before any merging, because the search below reads them on both
  // sides.
  for (DistinctLaw& law : laws) {
    if (law.ideal && is_laue_element(*law.ideal, laue)) law.crystal_symmetry = true;
  }
  std::vector<DistinctLaw> merged;
  for (const DistinctLaw& law : laws) {
    const auto same = std::find_if(merged.begin(), merged.end(), [&](const DistinctLaw& kept) {
      // Laws of the crystal's own symmetry gather in one entry, with or without ideal forms, and
      // never mix with a twin law. A twin law without an ideal form stays on its own.
      if (law.crystal_symmetry || kept.crystal_symmetry) {
        return law.crystal_symmetry && kept.crystal_symmetry;
      }
      return law.ideal && kept.ideal && same_ideal_law(*law.ideal, *kept.ideal, laue);
    });
    if (same == merged.end()) {
      merged.push_back(law);
    } else {
      absorb(*same, law, candidates);
    }
  }
  laws = std::move(merged);
}

}  // namespace velsa
