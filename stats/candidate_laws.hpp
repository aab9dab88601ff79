// Twin laws that the lattice allows before any model exists: the rotations of the lattice's
// metric symmetry that are not in the Laue group, within an obliquity limit, one for each
// coset of the Laue group (laws that differ by an element of the group are one law).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "laws/matrix33.hpp"

namespace velsa {

// The obliquity limit of twinning by (pseudo-)merohedry: the angle between a twofold's direct
// lattice axis and the normal of the lattice plane perpendicular to it (Le Page 1982, J. Appl.
// Cryst. 15, 255-259), 3 degrees by default.
inline constexpr double kDefaultObliquityDeg = 3.0;

struct CandidateLaw {
  // h' = T h on reflection indices, T = matrix / denominator, det +1. The denominator is 1 but
  // for a law of a centred lattice whose conventional matrix has fractions (2 or 3, say): it
  // then maps the indices the centring allows, and only those, onto whole indices.
  IndexOp matrix{};
  int denominator = 1;
  int order = 2;                    // of the rotation: 2, 3, 4 or 6
  std::array<int, 3> axis{};        // the simplest lattice row along its axis, first non-zero > 0
  bool axis_reciprocal = false;     // the axis is a reciprocal lattice row (named with a star)
  double obliquity_deg = 0.0;       // Le Page's obliquity of the operation (0: exact merohedry)
  bool twofold_modulo_laue = true;  // T^2 is in the Laue group: two domains, pairs (h, T h)
  std::string name;                 // as the summary names laws: "twofold about [1 0 0]",
                                    // "fourfold about [0 0 1]*"
};

// The candidate laws of a cell (a b c in Angstrom, alpha beta gamma in degrees) and a Laue
// group (its operations on indices, the identity first, closed, with the inversion): one
// proper rotation from each class L g L of the lattice's metric symmetry other than L itself,
// a twofold where the class holds one (else the lowest order), the one of least obliquity,
// ordered by obliquity and then by order. `present` are indices of measured reflections: a
// centred lattice is read from them (every one obeying h + k even, say; at least 20 of them);
// empty, the lattice is taken as primitive. A primitive lattice's metric symmetry is sought in
// the cell given; a centred one's in a primitive reduced cell, so that laws whose rows have
// large indices on the conventional cell are found, and each law is written back on the
// conventional indices (with a denominator where it has fractions there). Throws
// std::invalid_argument for a degenerate cell.
std::vector<CandidateLaw> candidate_laws(const std::array<double, 6>& cell,
                                         const std::vector<IndexOp>& laue,
                                         double max_obliquity_deg = kDefaultObliquityDeg,
                                         const std::vector<std::array<int, 3>>& present = {});

// The same for a lattice named by its centring: 'P', 'A', 'B', 'C', 'I', 'F' or 'R' (obverse,
// on hexagonal axes); throws std::invalid_argument for another letter.
std::vector<CandidateLaw> candidate_laws(const std::array<double, 6>& cell,
                                         const std::vector<IndexOp>& laue, char centring,
                                         double max_obliquity_deg = kDefaultObliquityDeg);

// T h, or nothing when it has fractions (h is not an index the law's lattice allows).
std::optional<std::array<int, 3>> apply_law(const CandidateLaw& law, const std::array<int, 3>& h);

// T in double.
RealMatrix law_matrix(const CandidateLaw& law);

// "twofold about [1 0 0]", "threefold about [0 0 1]*": the element and the simpler of the
// rotation's direct and reciprocal axes, as the summary names laws.
std::string candidate_law_name(int order, const std::array<int, 3>& axis, bool reciprocal);

}  // namespace velsa
