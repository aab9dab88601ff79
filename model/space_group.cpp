// Whether a model's symmetry operations form a space group.
#include "model/space_group.hpp"

#include <algorithm>
#include <cmath>
#include <gemmi/symmetry.hpp>  // for parse_triplet, Op

namespace velsa {

// Turns gemmi's whole-number entries, counted in units of 1/DEN, into real numbers once, so that
// order() can apply them to fractional coordinates directly.
SiteSymmetry::SiteSymmetry(const std::vector<std::string>& triplets) {
  for (const std::string& triplet : triplets) {
    const gemmi::Op op = gemmi::parse_triplet(triplet);
    Operation operation{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        operation.rotation[static_cast<std::size_t>(3 * i + j)] =
            static_cast<double>(op.rot[i][j]) / gemmi::Op::DEN;
      }
      operation.translation[static_cast<std::size_t>(i)] =
          static_cast<double>(op.tran[i]) / gemmi::Op::DEN;
    }
    operations_.push_back(operation);
  }
}

int SiteSymmetry::order(const std::array<double, 3>& x) const {
  int order = 0;
  for (const Operation& op : operations_) {
    bool same = true;
    for (std::size_t i = 0; i < 3 && same; ++i) {
      double image = op.translation[i];
      for (std::size_t j = 0; j < 3; ++j) image += op.rotation[3 * i + j] * x[j];
      const double difference = image - x[i];
      // Rounding takes off whole lattice steps: 0.5 under -x gives -0.5, a difference of -1, which
      // counts as unmoved.
      same = std::fabs(difference - std::round(difference)) < 1e-3;
    }
    order += same;
  }
  // Keeps a caller that divides by the order from dividing by zero when no operation matches.
  return std::max(order, 1);
}

std::string missing_product(const std::vector<std::string>& triplets) {
  std::vector<gemmi::Op> ops;
  // Wrapped translations lie in [0, 1), so the comparison with a wrapped product ignores lattice
  // steps.
  for (const std::string& triplet : triplets) ops.push_back(gemmi::parse_triplet(triplet).wrap());
  for (const gemmi::Op& a : ops) {
    for (const gemmi::Op& b : ops) {
      // b acts first, then a; both orders of a pair and each operation with itself are tried.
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
