// Forming the Laue group.
#include "laws/symmetry.hpp"

#include <algorithm>
#include <cmath>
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

namespace {

// Whether m lies within 0.05 per element of an element of the group.
bool near_element(const RealMatrix& m, const LaueGroup& laue) {
  return std::any_of(laue.ops.begin(), laue.ops.end(), [&](const IndexOp& op) {
    for (std::size_t e = 0; e < 9; ++e) {
      if (!(std::fabs(m[e] - op[e]) < 0.05)) return false;
    }
    return true;
  });
}

}  // namespace

std::size_t elements_kept(const RealMatrix& t, const LaueGroup& laue) {
  const RealMatrix t_inverse = inverse(t);
  auto in_group = [&](const RealMatrix& m) { return near_element(m, laue); };
  return static_cast<std::size_t>(
      std::count_if(laue.ops.begin(), laue.ops.end(), [&](const IndexOp& g) {
        return in_group(product<double>(product<double>(t_inverse, g), t));
      }));
}

std::vector<IndexOp> partner_classes(const RealMatrix& t, const LaueGroup& laue) {
  // T g1 h and T g2 h are equivalent when T g1 = x T g2 for x in G: T (g1 g2^-1) T^-1 in G.
  const RealMatrix t_inverse = inverse(t);
  std::vector<IndexOp> classes;
  for (const IndexOp& g : laue.ops) {
    if (determinant(g) < 0) continue;  // -g h has the partner of g h, negated (Friedel)
    const bool new_class = std::none_of(classes.begin(), classes.end(), [&](const IndexOp& kept) {
      RealMatrix kept_real{};
      for (std::size_t e = 0; e < 9; ++e) kept_real[e] = kept[e];
      const RealMatrix quotient = product<double>(g, inverse(kept_real));
      return near_element(product<double>(product<double>(t, quotient), t_inverse), laue);
    });
    if (new_class) classes.push_back(g);
  }
  return classes;
}

}  // namespace velsa
