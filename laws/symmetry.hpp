// The crystal's symmetry as the reflection file lists it: the operators of its header, and
// the Laue group they generate acting on reflection indices.
#pragma once

#include <algorithm>  // for find
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "laws/matrix33.hpp"

namespace velsa {

// The crystallographic point groups have at most 48 elements.
inline constexpr std::size_t kLargestPointGroup = 48;

// The set `ops` (each element once) closed under `times`: the products ops[i] ops[j] and
// ops[j] ops[i] for j <= i, in turn, each new one appended, so that the order found is the same
// on every run. Nothing when a product fails (`times` gives nothing) or the set would grow
// beyond `largest` elements. The one closure of a group for the analysis: `closure` below for
// whole-number operations, the twin group of twelfths in laws/twin_instruction.cpp.
template <typename Op, typename Times>
std::optional<std::vector<Op>> closed_under(std::vector<Op> ops, Times times,
                                            std::size_t largest = kLargestPointGroup) {
  if (ops.size() > largest) return std::nullopt;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      for (const std::optional<Op>& p : {times(ops[i], ops[j]), times(ops[j], ops[i])}) {
        if (!p) return std::nullopt;
        if (std::find(ops.begin(), ops.end(), *p) != ops.end()) continue;
        if (ops.size() == largest) return std::nullopt;
        ops.push_back(*p);
      }
    }
  }
  return ops;
}

// The group the generators generate: the identity first, then the generators in their order
// (each once), then the products as closed_under finds them. Nothing when it grows beyond
// `largest` elements.
std::optional<std::vector<IndexOp>> closure(const std::vector<IndexOp>& generators,
                                            std::size_t largest = kLargestPointGroup);

struct LaueGroup {
  std::vector<IndexOp> ops;  // the identity first; the inversion always among them
  int operators_read = 0;    // symmetry operators found in the file (0: taken as P1)
};

// The operator with every number as the triplet parser reads it: a translation written as a
// decimal, with whatever digits ("0.5+X", ".16666667+Z"), becomes the fraction of 24ths it
// stands for ("12/24+X", "4/24+Z"). The one such rewriting for every reader of operators (the
// reflection file's header, CIF models, SYMM instructions). Nothing when a whole number has
// more than 8 digits, a decimal more than 20 characters or more than one point, or a decimal
// is no multiple of 1/24.
std::optional<std::string> triplet_in_fractions(const std::string& text);

// The rotation part of an operator such as "-x+1/2, y, -z" or "x-y,x,z+2/3", row by row,
// acting on fractional coordinates. Throws std::invalid_argument for a text that is not an
// operator or whose rotation is not a whole-number matrix of determinant +-1.
IndexOp operator_rotation(const std::string& text);

// The Laue group of a list of operators: their rotation parts turned to act on indices
// (transposed), with the inversion added, closed under products. Throws std::invalid_argument
// for a text that is not an operator or rotations that form no crystallographic group.
LaueGroup laue_group_of(const std::vector<std::string>& operators);

// The operators listed under _space_group_symop_operation_xyz or _symmetry_equiv_pos_as_xyz,
// in a loop or as single items, in a reflection file's CIF header (its lines up to the
// reflection loop). Throws std::invalid_argument when the header is not readable CIF.
std::vector<std::string> read_symmetry_operators(std::string_view header);

// How many elements g of the group a law T keeps, T^-1 g T again in the group: the order of
// G ∩ T G T^-1, all of G when T normalises the group (then the equivalents of a reflection
// have equivalent partners). `t` row by row, acting on indices; a conjugate within 0.05 per
// element of an element counts as that element.
std::size_t elements_kept(const RealMatrix& t, const LaueGroup& laue);

// The proper rotations g of the group whose images T g h are, for a general reflection h, not
// equivalent to one another (the identity first): one g for each class of T G modulo the
// group on the left. One alone when T normalises the group; otherwise merging averaged
// reflections whose partners under T belong to that many different classes.
std::vector<IndexOp> partner_classes(const RealMatrix& t, const LaueGroup& laue);

// -1 x: the group of a file without operators, P1.
LaueGroup triclinic_laue_group();

}  // namespace velsa
