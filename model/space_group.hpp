// Whether a model's symmetry operations form a space group: a set that misses a product of
// two of its operations (a SYMM line lost, an operator mistyped) gives Fc2, merging and laws
// of no crystal, and the run stops naming the product.
#pragma once

#include <string>
#include <vector>

namespace velsa {

// The first product of two operations that is not among them, modulo lattice translations:
// "x+1/2,-y+1/2,-z after -x,y+1/2,-z+1/2 gives x+1/2,y,z+1/2, which is not among the
// operations"; an empty text when they form a group. `triplets` as x,y,z triplets that gemmi
// reads, centring and inversion included.
std::string missing_product(const std::vector<std::string>& triplets);

}  // namespace velsa
