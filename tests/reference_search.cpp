/*
 * Scores every twin-axis candidate by brute force. For each axis with indices up to 12,
 * reference_search builds the twin matrix, carries each test reflection through it and asks
 * nearest_distance how far the image lies from a lattice node. The mean of those distances, with
 * the largest left out step by step, becomes the figure of merit. reciprocal_metric supplies the
 * metric for the distances once per search. cell_of_file stands apart and reads the cell that a
 * caller can pass in. Nothing is kept between calls.
 */
#include "reference_search.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "twin_generator.hpp"

namespace velsa::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// G* from the cell, by the textbook formulas for the reciprocal cell.
std::array<double, 9> reciprocal_metric(const std::array<double, 6>& cell) {
  // The cell is a, b, c, then alpha, beta, gamma in degrees.
  const double ca = std::cos(cell[3] * kPi / 180), cb = std::cos(cell[4] * kPi / 180),
               cg = std::cos(cell[5] * kPi / 180);
  const double a = cell[0], b = cell[1], c = cell[2];
  const std::array<double, 9> g = {a * a,      a * b * cg, a * c * cb, a * b * cg, b * b,
                                   b * c * ca, a * c * cb, b * c * ca, c * c};
  const double det = g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) +
                     g[2] * (g[3] * g[7] - g[4] * g[6]);
  // The inverse of G as cofactors over the determinant, which is the squared cell volume, so a
  // flat cell must not come here. Edges 5, 6, 7 at right angles give the diagonal 1/25, 1/36,
  // 1/49.
  return {(g[4] * g[8] - g[5] * g[7]) / det, (g[2] * g[7] - g[1] * g[8]) / det,
          (g[1] * g[5] - g[2] * g[4]) / det, (g[5] * g[6] - g[3] * g[8]) / det,
          (g[0] * g[8] - g[2] * g[6]) / det, (g[2] * g[3] - g[0] * g[5]) / det,
          (g[3] * g[7] - g[4] * g[6]) / det, (g[1] * g[6] - g[0] * g[7]) / det,
          (g[0] * g[4] - g[1] * g[3]) / det};
}

// In an oblique lattice, rounding each index by itself can miss the nearest node, so the 27 nodes
// around the rounded point are all measured. For x = (0.25, 0, 0) and a right-angled cell with a =
// 5, the result is 0.25 / 5 = 0.05.
double nearest_distance(const std::array<double, 3>& x, const std::array<double, 9>& gs) {
  double best = 1e300;
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      for (int c = -1; c <= 1; ++c) {
        const int offset[3] = {a, b, c};
        std::array<double, 3> d;
        for (int i = 0; i < 3; ++i) {
          d[i] = std::floor(x[i] + 0.5) + offset[i] - x[i];
        }
        double q = 0;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) q += d[i] * gs[3 * i + j] * d[j];
        }
        // Rounding can leave q a hair below zero, and its square root would not be a number.
        best = std::min(best, std::sqrt(std::max(q, 0.0)));
      }
    }
  }
  return best;
}

}  // namespace

// The test set needs more than 15 reflections, because up to 15 are left out and the mean divides
// by the rest.
std::vector<ReferenceCandidate> reference_search(const std::array<double, 6>& cell,
                                                 const std::vector<std::array<int, 3>>& test_set,
                                                 double angle_deg, int sense) {
  const auto gs = reciprocal_metric(cell);
  std::vector<ReferenceCandidate> out;
  for (int w = 0; w <= 12; ++w) {
    for (int v = -12; v <= 12; ++v) {
      for (int u = -12; u <= 12; ++u) {
        // Skips multiples such as 2 0 0, the same direction as 1 0 0, and also 0 0 0, whose
        // divisor is 0.
        if (std::gcd(std::gcd(std::abs(u), std::abs(v)), std::abs(w)) != 1) continue;
        // One of each pair: the last non-zero index positive.
        const int last = w != 0 ? w : (v != 0 ? v : u);
        if (last <= 0) continue;
        for (char kind : {'d', 'r'}) {
          ReferenceCandidate r{{u, v, w}, kind, 0, 0, false, {}};
          r.matrix = synth::twin_matrix(cell, {double(u), double(v), double(w)}, kind, angle_deg);
          if (sense < 0) {
            // Changing all nine signs adds the inversion to the rotation.
            for (double& e : r.matrix) e = -e;
          }
          std::vector<double> d1;
          for (const auto& h : test_set) {
            std::array<double, 3> x{};
            for (int i = 0; i < 3; ++i) {
              for (int j = 0; j < 3; ++j) x[i] += r.matrix[3 * i + j] * h[j];
            }
            d1.push_back(nearest_distance(x, gs));
          }
          // Leave out the largest, one at a time, while the mean is 0.002 or more.
          std::sort(d1.begin(), d1.end());
          double sum = std::accumulate(d1.begin(), d1.end(), 0.0);
          std::size_t kept = d1.size();
          double mean = sum / kept;
          // Taken before the loop. With 29 distances of 0 and one of 0.09 the mean is 0.003, so
          // this is 3, and one omission brings fom to 0.
          r.fom_first = 1000 * mean;
          for (int step = 1; step <= 15; ++step) {
            mean = sum / kept;
            if (std::fabs(mean - 0.002) < 1e-6) r.near_boundary = true;
            if (mean < 0.002) break;
            // The distances are in ascending order, so the last one kept is the largest.
            sum -= d1[--kept];
            mean = sum / kept;
          }
          r.fom = 1000 * mean;
          out.push_back(r);
        }
      }
    }
  }
  return out;
}

// The six items must stand in the order of names, as each line is compared only with the next one
// awaited. An item out of turn is passed over, and the search then ends in the exception.
std::array<double, 6> cell_of_file(const std::string& path) {
  const char* names[] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                         "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  std::array<double, 6> cell{};
  std::ifstream in(path);
  std::string line;
  int found = 0;
  while (std::getline(in, line) && found < 6) {
    std::istringstream words(line);
    std::string name, value;
    words >> name >> value;
    if (name != names[found]) continue;
    // "10.234(5)" is cut to "10.234"; a value without a bracket is used whole.
    cell[found++] = std::stod(value.substr(0, value.find('(')));
  }
  if (found != 6) throw std::runtime_error("no cell in " + path);
  return cell;
}

}  // namespace velsa::test
