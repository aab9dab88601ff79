// make_large_fcf: writes a large reflection file for the benchmarks: list code 4 in the
// current SHELXL layout, a monoclinic cell, N rows of unique reflections with realistic
// intensities and standard uncertainties (and a few outliers, as a twin would leave).
//   make_large_fcf ROWS > file.fcf
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "uniform_numbers.hpp"

namespace {

UniformNumbers numbers(12345);
double uniform() { return numbers.next(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_large_fcf ROWS\n");
    return 2;
  }
  const long rows = std::atol(argv[1]);
  std::printf(
      "#\n# h,k,l, Fc-squared, Fo-squared, sigma(Fo-squared), status flag\n#\n"
      "data_large\n_shelx_title ' large in P2(1)/c'\n_shelx_refln_list_code          4\n"
      "_shelx_F_calc_maximum      300.00\n_exptl_crystal_F_000      2400.00\n"
      "_reflns_d_resolution_high  0.3500\n\nloop_\n _space_group_symop_operation_xyz\n"
      " 'x, y, z'\n '-x, y+1/2, -z+1/2'\n '-x, -y, -z'\n 'x, -y-1/2, z-1/2'\n\n"
      "_cell_length_a    41.2346\n_cell_length_b    37.0792\n_cell_length_c    45.2057\n"
      "_cell_angle_alpha  90.000\n_cell_angle_beta  103.737\n_cell_angle_gamma  90.000\n\n"
      "_shelx_F_squared_multiplier     1.000\n\nloop_\n _refln_index_h\n _refln_index_k\n"
      " _refln_index_l\n _refln_F_squared_calc\n _refln_F_squared_meas\n"
      " _refln_F_squared_sigma\n _refln_observed_status\n");
  // Unique reflections of 2/m, l fastest, in shells of growing h and k.
  long written = 0;
  for (int h = -120; h <= 120 && written < rows; ++h) {
    for (int k = 0; k <= 110 && written < rows; ++k) {
      for (int l = 0; l <= 130 && written < rows; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const double fc2 = 2000.0 * std::pow(uniform(), 3.0) + 0.5;
        double sigma = 0.03 * fc2 + 1.0 + 0.1 * std::sqrt(fc2);
        double fo2 = fc2 + sigma * (uniform() + uniform() + uniform() - 1.5) * 2.0;
        if (uniform() < 0.002) fo2 += 20.0 * sigma;  // overlap from a second domain
        std::printf("%4d%4d%4d%14.2f%14.2f%13.2f o\n", h, k, l, fc2, fo2, sigma);
        ++written;
      }
    }
  }
  return 0;
}
