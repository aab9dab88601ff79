// A synthetic twinned reflection file: a small random structure in a given space group,
// measured on a crystal of two or more domains related by twin laws, merged by the Laue group
// (each unique reflection the mean of its equivalents, whose twin partners may differ), then
// "refined" as a single crystal. Reflections whose twin image falls within the overlap radius
// of a lattice node carry that domain's intensity on top of their own, exactly what VELSA is
// meant to find.
//
// Written independently of VELSA's own geometry (double precision, Cartesian rotation), so
// tests can use it as a second route to the answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velsa::synth {

struct SymOp {
  std::array<int, 9> rotation;        // row by row, acting on fractional coordinates
  std::array<double, 3> translation;  // fractional
  std::string text;                   // as written in the file, e.g. "-x, y+1/2, -z+1/2"
};

// Parses "x, -y+1/2, z" into a rotation and a translation.
SymOp parse_symop(const std::string& text);

// A further twin domain: a rotation about a lattice direction, and its volume fraction.
struct ExtraDomain {
  std::array<double, 3> axis = {0, 0, 1};
  char axis_kind = 'd';
  double angle_deg = 180.0;
  double fraction = 0.1;
};

struct TwinRecipe {
  std::array<double, 6> cell = {7.9, 10.2, 9.8, 90.0, 101.627, 90.0};
  std::vector<std::string> symops = {"x, y, z", "-x, y+1/2, -z+1/2", "-x, -y, -z",
                                     "x, -y-1/2, z-1/2"};
  std::array<double, 3> axis = {1, 0, 0};  // the twin axis
  char axis_kind = 'd';                    // 'd' direct, 'r' reciprocal lattice direction
  double angle_deg = 180.0;
  double twin_fraction = 0.3;  // of the second domain
  double overlap = 0.01;       // reciprocal Angstrom: partners nearer overlap
  double d_min = 0.84;         // resolution in Angstrom
  int atoms = 12;              // in the asymmetric unit
  std::uint64_t seed = 1;
  std::string name = "twin";
  std::vector<ExtraDomain> more_domains;  // beyond the second
  // The operators the file states and its reflections are merged by; empty: `symops`. Fewer
  // than the structure has make a model that misses some of its symmetry.
  std::vector<std::string> file_symops;
  int list_code = 4;  // 4 (Fc2, Fo2, sigma), 3 (Fo, sigma(Fo), A, B) or 6 (Fo2, sigma, Fc, phase)
};

struct Reflection {
  std::array<int, 3> hkl;
  double f2calc, f2obs, sigma;
  bool overlapped;
  std::array<int, 3> partner;
};

struct TwinData {
  std::array<double, 9> twin_matrix;  // h' = T h on indices, row by row, of the second domain
  std::vector<Reflection> reflections;
};

// The twin matrix on indices for a rotation by `angle_deg` about the axis, computed in
// Cartesian coordinates: T = B^-1 R B with B the reciprocal basis.
std::array<double, 9> twin_matrix(const std::array<double, 6>& cell,
                                  const std::array<double, 3>& axis, char axis_kind,
                                  double angle_deg);

TwinData generate(const TwinRecipe& recipe);

// The reflection file in the layout of the recipe's list code.
std::string write_fcf(const TwinRecipe& recipe, const TwinData& data);

}  // namespace velsa::synth
