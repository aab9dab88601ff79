// make_large_data: writes measured data without a model for the benchmark of the intensity
// statistics: STEM.ins (the cell and the symmetry of P4, no atoms), STEM.hkl (HKLF 4) and
// STEM.mtz (merged: H K L IMEAN SIGIMEAN) of a crystal twinned by the twofold about [1 1 0] at
// FRACTION, with random acentric (Wilson) intensities. REFLECTIONS unique reflections; with
// REDUNDANCY above 1 the .hkl holds each reflection that many times, at its equivalents (the
// measured rows of a data set before merging), the .mtz stays merged. With P3 or P-3 last, the
// crystal is in that group with a hexagonal cell (three laws of the lattice, four domains); with
// P6, in P6 (one law, two domains); each twinned by -k, -h, -l.
//   make_large_data STEM REFLECTIONS FRACTION REDUNDANCY [P3 | P-3 | P6]
#define USE_STD_SNPRINTF            // gemmi's MTZ writer through std::snprintf
#define GEMMI_WRITE_IMPLEMENTATION  // the writer is compiled here, in this one unit
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gemmi/mtz.hpp>  // for Mtz
#include <map>
#include <string>
#include <vector>

#include "uniform_numbers.hpp"

namespace {

UniformNumbers numbers(31337);

// A standard normal number (Box & Muller 1958, Ann. Math. Stat. 29, 610-611).
double normal() {
  const double u = 1.0 - numbers.next(), v = numbers.next();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * v);
}

using Hkl = std::array<int, 3>;

bool trigonal = false;  // a hexagonal cell (P3, P-3 or P6) instead of P4
bool sixfold = false;   // P6 (Laue group 6/m) among them

// The images of h under 4/m: the four rotations about c and their inverses; under -3 (P3,
// P-3): the three rotations about c and their inverses; under 6/m (P6): the six rotations
// about c and their inverses.
std::vector<Hkl> images(const Hkl& h) {
  if (trigonal) {
    const Hkl a = {h[0], h[1], h[2]}, b = {h[1], -h[0] - h[1], h[2]},
              c = {-h[0] - h[1], h[0], h[2]};
    std::vector<Hkl> out = {a, b, c};
    if (sixfold) {
      for (const Hkl& x : {a, b, c}) out.push_back({-x[0], -x[1], x[2]});
    }
    for (std::size_t i = 0, n = out.size(); i < n; ++i)
      out.push_back({-out[i][0], -out[i][1], -out[i][2]});
    return out;
  }
  return {{h[0], h[1], h[2]},
           {-h[0], -h[1], h[2]},
           {-h[1], h[0], h[2]},
           {h[1], -h[0], h[2]},
           {-h[0], -h[1], -h[2]},
           {h[0], h[1], -h[2]},
           {h[1], -h[0], -h[2]},
           {-h[1], h[0], -h[2]}};
}

Hkl representative(const Hkl& h) {
  Hkl best = h;
  for (const Hkl& image : images(h)) best = std::max(best, image);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string group = argc == 6 ? argv[5] : "P4";
  if ((argc != 5 && argc != 6) || (group != "P4" && group != "P3" && group != "P-3" && group != "P6")) {
    std::fprintf(stderr,
                 "usage: make_large_data STEM REFLECTIONS FRACTION REDUNDANCY [P3 | P-3 | P6]\n");
    return 2;
  }
  trigonal = group != "P4";
  sixfold = group == "P6";
  const std::string stem = argv[1];
  const long wanted = std::atol(argv[2]);
  const double fraction = std::atof(argv[3]);
  const int redundancy = std::max(1, std::atoi(argv[4]));
  // The cell holds about `wanted` unique reflections within d = 1 Angstrom: 8 images each
  // (6 under -3 and 12 under 6/m, in a cell of volume a^2 c sqrt(3) / 2).
  const double images_each = sixfold ? 12.0 : trigonal ? 6.0 : 8.0, base = trigonal ? std::sqrt(3.0) / 2.0 : 1.0;
  const double volume = images_each * static_cast<double>(wanted) / (4.0 / 3.0 * 3.14159265358979);
  const double a = std::cbrt(volume / (1.25 * base)), c = 1.25 * a;
  // |s|^2 of h in the cell: a* = 2 / (a sqrt 3) in the hexagonal one, gamma* = 60 degrees.
  const auto s2_of = [&](int h, int k, int l) {
    return trigonal ? 4.0 / 3.0 * (h * h + h * k + k * k) / (a * a) + l * l / (c * c)
                    : (h * h + k * k) / (a * a) + l * l / (c * c);
  };
  // Intensities of every unique reflection, then twinned: (1 - alpha) I(h) + alpha I(T h).
  std::map<Hkl, double> intensity;
  const int hmax = static_cast<int>(trigonal ? 1.2 * a : a), lmax = static_cast<int>(c);
  for (int h = -hmax; h <= hmax; ++h) {
    for (int k = -hmax; k <= hmax; ++k) {
      for (int l = -lmax; l <= lmax; ++l) {
        const double s2 = s2_of(h, k, l);
        if (s2 > 1.0 || s2 == 0.0) continue;
        const Hkl rep = representative({h, k, l});
        if (rep != Hkl{h, k, l}) continue;
        intensity[rep] = -std::log(1.0 - numbers.next()) * 1000.0 * std::exp(-2.0 * s2);
      }
    }
  }
  std::FILE* ins = std::fopen((stem + ".ins").c_str(), "w");
  const char* symmetry =
      group == "P3"    ? "ZERR 3 0 0 0 0 0 0\nLATT -1\nSYMM -Y, X-Y, Z\nSYMM -X+Y, -X, Z\n"
      : group == "P-3" ? "ZERR 6 0 0 0 0 0 0\nLATT 1\nSYMM -Y, X-Y, Z\nSYMM -X+Y, -X, Z\n"
      : group == "P6"  ? "ZERR 6 0 0 0 0 0 0\nLATT -1\nSYMM -Y, X-Y, Z\nSYMM -X+Y, -X, Z\n"
                         "SYMM -X, -Y, Z\nSYMM Y, -X+Y, Z\nSYMM X-Y, X, Z\n"
                       : "ZERR 4 0 0 0 0 0 0\nLATT -1\nSYMM -X, -Y, Z\nSYMM -Y, X, Z\n"
                         "SYMM Y, -X, Z\n";
  std::fprintf(ins, "TITL large in %s\nCELL 0.71073 %.4f %.4f %.4f 90 90 %d\n%sSFAC C\nUNIT 100\nHKLF 4\nEND\n",
               group.c_str(), a, a, c, trigonal ? 120 : 90, symmetry);
  std::fclose(ins);
  std::FILE* hkl = std::fopen((stem + ".hkl").c_str(), "w");
  std::vector<float> mtz_rows;
  long rows = 0;
  for (const auto& [h, i] : intensity) {
    const double twinned =
        (1.0 - fraction) * i +
        fraction * intensity.at(representative(trigonal ? Hkl{-h[1], -h[0], -h[2]}
                                                        : Hkl{h[1], h[0], -h[2]}));
    const double sigma = 0.03 * twinned + 2.0;
    const std::vector<Hkl> seen = images(h);
    double sum = 0.0;
    for (int r = 0; r < redundancy; ++r) {
      const double measured = twinned + sigma * normal();
      sum += measured;
      const Hkl& at = seen[static_cast<std::size_t>(r) % seen.size()];
      std::fprintf(hkl, "%4d%4d%4d%8.2f%8.2f\n", at[0], at[1], at[2], measured,
                   sigma * std::sqrt(redundancy));
      ++rows;
    }
    const float row[] = {float(h[0]), float(h[1]), float(h[2]), float(sum / redundancy),
                         float(sigma)};
    mtz_rows.insert(mtz_rows.end(), std::begin(row), std::end(row));
  }
  std::fprintf(hkl, "   0   0   0    0.00    0.00\n");
  std::fclose(hkl);

  gemmi::Mtz mtz(true);
  mtz.spacegroup = gemmi::find_spacegroup_by_name(group == "P3"    ? "P 3"
                                                  : group == "P-3" ? "P -3"
                                                  : group == "P6"  ? "P 6"
                                                                   : "P 4");
  mtz.set_cell_for_all(gemmi::UnitCell(a, a, c, 90, 90, trigonal ? 120 : 90));
  mtz.add_dataset("large").wavelength = 0.71073;
  mtz.add_column("IMEAN", 'J', -1, -1, false);
  mtz.add_column("SIGIMEAN", 'Q', -1, -1, false);
  mtz.set_data(mtz_rows.data(), mtz_rows.size());
  mtz.write_to_file(stem + ".mtz");
  std::printf("%zu unique reflections, %ld rows in %s.hkl, cell %.2f %.2f %.2f\n", intensity.size(),
              rows, stem.c_str(), a, a, c);
  return 0;
}
