// Forming the Laue group.
#include "laws/symmetry.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>  // for move

namespace velsa {
std::optional<std::vector<IndexOp>> closure(const std::vector<IndexOp>& generators,
                                            std::size_t largest) {
  std::vector<IndexOp> ops = {kIdentityOp};
  for (const IndexOp& g : generators) {
    if (std::find(ops.begin(), ops.end(), g) == ops.end()) ops.push_back(g);
  }
  return closed_under(
      std::move(ops),
      [](const IndexOp& a, const IndexOp& b) { return std::optional(product<int>(a, b)); },
      largest);
}

LaueGroup triclinic_laue_group() { return {{kIdentityOp, kInversionOp}, 0}; }

LaueGroup laue_group_of(const std::vector<std::string>& operators) {
  // The inversion, then each operator's rotation on indices and its product with the inversion.
  std::vector<IndexOp> generators = {kInversionOp};
  for (const std::string& text : operators) {
    const IndexOp on_indices = transposed(operator_rotation(text));
    generators.push_back(on_indices);
    generators.push_back(product<int>(on_indices, kInversionOp));
  }
  std::optional<std::vector<IndexOp>> ops = closure(generators);
  if (!ops) throw std::invalid_argument("the symmetry operators generate no crystallographic group");
  return {std::move(*ops), static_cast<int>(operators.size())};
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
