// make_large_model: writes a refinement's instructions and data for the benchmark of Fc2 from a
// model: STEM.res with ATOMS atoms of C, N and O at random sites in P2(1)/c (two in three
// anisotropic) in a cell of 30 x 32 x 34 A, or, for more than 450 atoms, of those proportions
// and 18 A^3 an atom (four in the cell for each listed), as organic crystals and proteins pack
// them; and STEM.hkl with REFLECTIONS rows of HKLF 4 in order of resolution, every reflection
// measured once.
//   make_large_model STEM ATOMS REFLECTIONS
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uniform_numbers.hpp"

namespace {

UniformNumbers numbers(4242);
double uniform() { return numbers.next(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_large_model STEM ATOMS REFLECTIONS\n");
    return 2;
  }
  const std::string stem = argv[1];
  const long atoms = std::atol(argv[2]), reflections = std::atol(argv[3]);
  std::FILE* res = std::fopen((stem + ".res").c_str(), "w");
  std::FILE* hkl = std::fopen((stem + ".hkl").c_str(), "w");
  if (res == nullptr || hkl == nullptr) return 1;
  // The cell: 30 x 32 x 34 A (32 640 A^3 at beta 97.5), or 18 A^3 for each of 4 x ATOMS.
  const double edge = std::cbrt(std::max(1.0, 4.0 * 18.0 * double(atoms) / 32360.8));
  std::fprintf(res,
               "TITL large in P2(1)/c\nCELL 0.71073 %.3f %.3f %.3f 90 97.5 90\nLATT 1\n"
               "SYMM -X, 1/2+Y, 1/2-Z\nSFAC C N O\nUNIT %ld %ld %ld\nFVAR 1.0\n",
               30.0 * edge, 32.0 * edge, 34.0 * edge, atoms * 2, atoms, atoms);
  for (long n = 0; n < atoms; ++n) {
    std::fprintf(res, "A%ld %ld %.5f %.5f %.5f 11.00000", n + 1, n % 3 + 1, uniform(), uniform(),
                 uniform());
    if (n % 3 == 2) {  // a third isotropic, as hydrogen atoms would be
      std::fprintf(res, " %.5f\n", 0.02 + 0.03 * uniform());
    } else {
      const double u = 0.02 + 0.03 * uniform();
      std::fprintf(res, " %.5f %.5f =\n    %.5f %.5f %.5f %.5f\n", u, 1.2 * u, 0.8 * u,
                   0.002 * uniform(), 0.004 * uniform(), -0.002 * uniform());
    }
  }
  std::fprintf(res, "HKLF 4\nEND\n");
  // Reflections in order of resolution, each measured once.
  long written = 0;
  for (int limit = 1; written < reflections; ++limit) {
    for (int h = 0; h <= limit && written < reflections; ++h) {
      for (int k = -limit; k <= limit && written < reflections; ++k) {
        for (int l = -limit; l <= limit && written < reflections; ++l) {
          if (std::max({std::abs(h), std::abs(k), std::abs(l)}) != limit) continue;
          // One of each set of equivalents in 2/m (b unique): h, k >= 0, and l >= 0 for h = 0.
          if (k < 0 || (h == 0 && l < 0) || (h == 0 && k == 0 && l == 0)) continue;
          const double f2 = 100.0 * uniform() * uniform();
          std::fprintf(hkl, "%4d%4d%4d%8.2f%8.2f\n", h, k, l, f2, 0.5 + 0.05 * f2);
          ++written;
        }
      }
    }
  }
  std::fprintf(hkl, "   0   0   0    0.00    0.00\n");
  std::fclose(res);
  std::fclose(hkl);
  return 0;
}
