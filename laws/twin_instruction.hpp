// The refinement's twin instruction for a model of integral laws: when the laws and the Laue
// group close into a group whose cosets are the powers of one matrix R, the domains are
// R^0, R^1, ... R^(N-1) and one TWIN line (R and N) with one BASF line describes them all.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "laws/ideal_law.hpp"
#include "laws/symmetry.hpp"

namespace velsa {

// A matrix of simple fractions held as whole numbers over 12 (halves, thirds, quarters and
// sixths are all twelfths): the laws of a centred lattice are not whole numbers.
using TwelfthsOp = Matrix33<long>;

struct TwinInstruction {
  TwelfthsOp generator{};  // R, acting on indices (h' = R h)
  int components = 2;      // N
  // The starting fractions of components 2 to N: each law's fraction shared evenly among the
  // components it stands for (on merged data the equivalent domains of one law cannot be told
  // apart); 0 for a component that no law of the model stands for.
  std::vector<double> fractions;
  // Which law of the model each of components 2 to N stands for (the law whose double coset
  // G T G holds it), or -1 for none.
  std::vector<int> component_law;

  // R^c, the operation of component c + 1 (c from 1 to N - 1), as reals.
  std::array<double, 9> power(int c) const;
};

// Nothing when the group is not finite and crystallographic (at most 48 elements) or not
// cyclic over the Laue group. `laws` and `fractions` are the model's, in its order.
std::optional<TwinInstruction> cyclic_twin(const LaueGroup& laue, const std::vector<IdealLaw>& laws,
                                           const std::vector<double>& fractions);

// "TWIN r11 r12 ... r33" and, for more than two components, N.
std::string twin_line(const TwinInstruction& instruction);

// "BASF 0.206 0.103": the fractions with three decimals.
std::string basf_line(const std::vector<double>& fractions);

}  // namespace velsa
