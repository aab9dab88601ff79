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

// A space group named by the user, read through gemmi's table of settings.
struct NamedSpaceGroup {
  std::string name;                   // as the table writes it: "P 3 2 1", "R 3 :H"
  int number = 0;                     // in International Tables, 1 to 230
  char centring = 'P';                // 'P', 'A', 'B', 'C', 'I', 'F', or 'R' for the obverse
                                      // lattice on hexagonal axes (rhombohedral axes: 'P')
  std::vector<std::string> triplets;  // every operation as an x,y,z triplet, centring included
};

// The space group of a Hermann-Mauguin symbol ("P 3 2 1", "C2/c", "R-3:H", "P 1 21/n 1") or of
// its number in International Tables ("152": the standard setting). An R symbol without ":H" or
// ":R" names the hexagonal setting unless the cell's angles (`alpha`, `gamma` in degrees, 0 when
// not known) are those of rhombohedral axes. Throws std::invalid_argument naming the symbol
// when the table holds no such group.
NamedSpaceGroup space_group_of_symbol(const std::string& symbol, double alpha = 0.0,
                                      double gamma = 0.0);

// One of the ways a file names its space group: a symbol, a number, or the operators listed.
struct SymmetryStatement {
  std::string said;  // "SYMINF 'P 6 2 2'", "_symmetry.Int_Tables_number 143", "the SYMM operators"
  std::vector<std::string> triplets;  // the operations it names (a symbol, the operators)
  int number = 0;  // a number in International Tables, where the statement is one (no triplets)
};

// The statements of one file's space group compared. Empty when they name one group in one
// setting; otherwise a sentence naming each statement and the group it names, and `setting`
// tells whether they name one group (one number in International Tables) in different
// settings, or different groups. Statements of no operations and no number are passed over.
std::string symmetry_disagreement(const std::vector<SymmetryStatement>& statements,
                                  bool& setting);

}  // namespace velsa
