// Forming the Laue group.
#include "laws/symmetry.hpp"

#include <algorithm>
#include <stdexcept>

namespace velsa {
namespace {

constexpr std::size_t kLargestLaueGroup = 48;

}  // namespace

LaueGroup triclinic_laue_group() { return {{kIdentityOp, kInversionOp}, 0}; }

LaueGroup laue_group_of(const std::vector<std::string>& operators) {
  LaueGroup group = triclinic_laue_group();
  group.operators_read = static_cast<int>(operators.size());
  auto add = [&](const IndexOp& op) {
    if (std::find(group.ops.begin(), group.ops.end(), op) == group.ops.end())
      group.ops.push_back(op);
  };
  for (const std::string& text : operators) {
    const IndexOp on_indices = transposed(operator_rotation(text));
    add(on_indices);
    add(product<int>(on_indices, kInversionOp));
  }
  // Close the set under products.
  for (std::size_t i = 0; i < group.ops.size(); ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      add(product<int>(group.ops[i], group.ops[j]));
      add(product<int>(group.ops[j], group.ops[i]));
      if (group.ops.size() > kLargestLaueGroup) {
        throw std::invalid_argument("the symmetry operators generate no crystallographic group");
      }
    }
  }
  return group;
}

}  // namespace velsa
