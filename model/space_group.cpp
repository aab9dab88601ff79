// Whether a model's symmetry operations form a space group.
#include "model/space_group.hpp"

#include <algorithm>
#include <gemmi/symmetry.hpp>  // for parse_triplet, Op

namespace velsa {

std::string missing_product(const std::vector<std::string>& triplets) {
  std::vector<gemmi::Op> ops;
  for (const std::string& triplet : triplets) ops.push_back(gemmi::parse_triplet(triplet).wrap());
  for (const gemmi::Op& a : ops) {
    for (const gemmi::Op& b : ops) {
      const gemmi::Op product = (a * b).wrap();
      if (std::find(ops.begin(), ops.end(), product) == ops.end()) {
        return a.triplet() + " after " + b.triplet() + " gives " + product.triplet() +
               ", which is not among the operations";
      }
    }
  }
  return "";
}

}  // namespace velsa
