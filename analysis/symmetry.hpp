// The crystal's symmetry as the reflection file lists it: the operators of its header, and
// the Laue group they generate acting on reflection indices.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "text/lines.hpp"

namespace velsa {

// A 3x3 integer matrix, row by row, acting on indices written as a column.
using IndexOp = std::array<int, 9>;

struct LaueGroup {
  std::vector<IndexOp> ops;  // the identity first; the inversion always among them
  int operators_read = 0;    // symmetry operators found in the file (0: taken as P1)
};

// Parses an operator such as "-x+1/2, y, -z" or "x-y,x,z+2/3" into its rotation part (row by
// row, acting on fractional coordinates). False when the text is not an operator.
bool parse_operator(std::string_view text, std::array<int, 9>& rotation);

// The Laue group of a list of operators: their rotation parts turned to act on indices
// (transposed), with the inversion added, closed under products. Throws std::invalid_argument
// for a text that is not an operator or rotations that form no crystallographic group.
LaueGroup laue_group_of(const std::vector<std::string>& operators);

// The operators listed under _space_group_symop_operation_xyz or _symmetry_equiv_pos_as_xyz
// (quoted or not) before the reflection loop of `file`, read from its first line.
std::vector<std::string> read_symmetry_operators(LineSource& file);

// -1 x: the group of a file without operators, P1.
LaueGroup triclinic_laue_group();

// The product a b of two 3x3 matrices held row by row, summed in the element type R.
template <typename R, typename A, typename B>
std::array<R, 9> product_by_rows(const A& a, const B& b) {
  std::array<R, 9> c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        c[3 * i + j] += static_cast<R>(a[3 * i + k]) * static_cast<R>(b[3 * k + j]);
      }
    }
  }
  return c;
}

inline IndexOp multiply_ops(const IndexOp& a, const IndexOp& b) {
  return product_by_rows<int>(a, b);
}

}  // namespace velsa
