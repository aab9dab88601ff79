// Whether a model's symmetry operations form a space group: a set that misses a product of
// two of its operations (a SYMM line lost, an operator mistyped) gives Fc2, merging and laws
// of no crystal, and the run stops naming the product.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace velsa {

// The operations of a space group, for the symmetry of a site.
class SiteSymmetry {
 public:
  // `triplets` as x,y,z triplets that gemmi reads, centring and inversion included.
  explicit SiteSymmetry(const std::vector<std::string>& triplets);
  // How many operations leave the fractional site in place, modulo lattice translations
  // (within 0.001 in each coordinate), at least 1: the site's share of a general position is
  // one over it.
  int order(const std::array<double, 3>& x) const;

 private:
  struct Operation {
    std::array<double, 9> rotation;  // row by row
    std::array<double, 3> translation;
  };
  std::vector<Operation> operations_;
};

// The first product of two operations that is not among them, modulo lattice translations:
// "x+1/2,-y+1/2,-z after -x,y+1/2,-z+1/2 gives x+1/2,y,z+1/2, which is not among the
// operations"; an empty text when they form a group. `triplets` as x,y,z triplets that gemmi
// reads, centring and inversion included.
std::string missing_product(const std::vector<std::string>& triplets);

}  // namespace velsa
