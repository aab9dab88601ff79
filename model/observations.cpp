// Reading and merging measured data.
#include "model/observations.hpp"

#include <algorithm>
#include <cmath>
#include <gemmi/symmetry.hpp>  // for parse_triplet, split_centering_vectors
#include <map>
#include <numbers>

#include "model/structure_factors.hpp"
#include "text/errors.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"
#include "text/progress.hpp"

namespace velsa {
namespace {

// The field of `line` in columns [first, first + width), blanks trimmed.
std::string_view field(std::string_view line, std::size_t first, std::size_t width) {
  // A line may end before its last fields; an absent field reads as empty, and substr would throw
  // for a start beyond the end.
  if (first >= line.size()) return "";
  std::string_view text = line.substr(first, width);
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

// The count starts at lines_before, so that when the data are embedded in a larger file an error
// names the line of that file.
ObservedData read_hklf(std::string_view text, int hklf, double scale, const std::string& source,
                       long lines_before) {
  ObservedData data;
  data.source = source;
  data.layout = "HKLF " + std::to_string(hklf);
  std::size_t position = 0;
  std::string_view line;
  long number = lines_before;
  bool group_open = false;  // HKLF 5: partner lines seen, the group's own line to come
  while (next_line_of(text, position, line)) {
    ++number;
    // A blank line is passed over and does not end the data.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    int h = 0, k = 0, l = 0, component = 1;
    float f2 = 0.0f, sigma = 0.0f;
    // The fields are cut by column because neighbours may touch: "-100-101   5" holds -100, -101
    // and 5, which splitting at blanks would not find. In HKLF 5 an empty component field leaves
    // the component at 1.
    const bool read =
        to_int(field(line, 0, 4), h) && to_int(field(line, 4, 4), k) &&
        to_int(field(line, 8, 4), l) && to_float(field(line, 12, 8), f2) &&
        to_float(field(line, 20, 8), sigma) &&
        (hklf != 5 || field(line, 28, 4).empty() || to_int(field(line, 28, 4), component));
    if (!read) {
      stop_in_file(source, number,
                   "expected a reflection in the HKLF " + std::to_string(hklf) +
                       " layout (h, k, l in 3I4, Fo2 and sigma in 2F8.2" +
                       (hklf == 5 ? ", the component in I4)" : ")"));
    }
    // The reflection 0 0 0 marks the end of the data; the lines after it are not read.
    if (h == 0 && k == 0 && l == 0) break;
    if (hklf == 5) {
      // A negative component marks a partner whose overlapped intensity is given on a later line.
      // Of the lines -2 and then 1, the first is passed over and the second is kept; a line with
      // component 2 is counted in other_domains.
      if (component < 0) {
        group_open = true;
        continue;
      }
      group_open = false;
      if (component != 1) {
        ++data.other_domains;
        continue;
      }
    }
    // Intensity and sigma take the same factor, which leaves their ratio as measured.
    data.observations.push_back({{h, k, l}, f2 * scale, sigma * scale});
  }
  (void)group_open;
  return data;
}

// Each observation is tested, reduced to the representative of its equivalents and added to that
// set's sums; a second pass turns the sums into means.
MergedData merge_observations(const ObservedData& data, const StructureModel& model,
                              Messages* messages) {
  std::vector<gemmi::Op> operations;
  for (const std::string& triplet : model.symmetry)
    operations.push_back(gemmi::parse_triplet(triplet));
  const gemmi::GroupOps group = gemmi::split_centering_vectors(operations);
  // The Laue group's rotations, on indices as row vectors (h R), with the inversion.
  std::vector<std::array<int, 9>> rotations;
  for (const gemmi::Op& op : operations) {
    std::array<int, 9> r{};
    // gemmi stores rotation elements as multiples of DEN, so the division brings back the whole
    // numbers -1, 0 and 1.
    for (std::size_t i = 0; i < 9; ++i) r[i] = op.rot[i / 3][i % 3] / gemmi::Op::DEN;
    rotations.push_back(r);
  }
  // The largest triple, compared index by index, among h, its images and their opposites: the same
  // for each equivalent, so it serves as their key. With the operators x,y,z and -x,y,-z, the
  // reflection -1 2 3 has the image 1 2 -3 and the opposites 1 -2 -3 and -1 -2 3; the key is 1 2
  // -3. Friedel mates therefore merge even in a group without an inversion.
  auto representative = [&](const std::array<int, 3>& h) {
    std::array<int, 3> best = h;
    for (const std::array<int, 9>& r : rotations) {
      std::array<int, 3> image{};
      for (std::size_t j = 0; j < 3; ++j) {
        image[j] = h[0] * r[j] + h[1] * r[3 + j] + h[2] * r[6 + j];
      }
      const std::array<int, 3> opposite = {-image[0], -image[1], -image[2]};
      best = std::max({best, image, opposite});
    }
    return best;
  };
  // Reduced by the same function as the data, so omitting one reflection omits its equivalents
  // too.
  std::vector<std::array<int, 3>> omitted;
  for (const std::array<int, 3>& h : model.cuts.omitted) omitted.push_back(representative(h));
  // The limit is given in 2 theta and compared as sin theta: 50 degrees becomes sin 25 = 0.4226.
  const double sin_limit =
      std::sin(std::min(model.cuts.two_theta_limit, 180.0) / 2.0 * std::numbers::pi / 180.0);

  struct Sums {
    double weighted = 0.0, weights = 0.0;
  };
  // The map holds one entry per key in ascending order, so the merged list comes out sorted and
  // without duplicates.
  std::map<std::array<int, 3>, Sums> sets;
  MergedData merged;
  Progress progress(messages, "merging the data", double(data.observations.size()));
  std::size_t taken = 0;
  for (const Observation& observation : data.observations) {
    if (++taken % 4096 == 0) progress.add(4096.0);
    const std::array<int, 3>& h = observation.hkl;
    // The tests run in a fixed order and each ends with continue, so an observation is counted
    // under one reason at most: no sigma, then absent, then cut.
    if (!(observation.sigma > 0.0)) {
      ++merged.no_sigma;
      continue;
    }
    if (group.is_systematically_absent({h[0], h[1], h[2]})) {
      ++merged.absent;
      continue;
    }
    const std::array<int, 3> key = representative(h);
    const double stol2 = sin_theta_over_lambda_squared(model.cell, h);
    // Since sin theta / lambda = 1 / (2 d), a value of zero stands for an infinite spacing.
    const double d = stol2 > 0.0 ? 1.0 / (2.0 * std::sqrt(stol2)) : HUGE_VAL;
    const double sin_theta = model.wavelength / (2.0 * d);
    if (std::find(omitted.begin(), omitted.end(), key) != omitted.end() || d > model.cuts.d_max ||
        d < model.cuts.d_min || (model.cuts.two_theta_limit < 180.0 && sin_theta > sin_limit)) {
      ++merged.cut;
      continue;
    }
    // Weights 1 / sigma^2: 100 with sigma 10 and 130 with sigma 20 weigh 0.01 and 0.0025, so the
    // mean is 1.325 / 0.0125 = 106 and its sigma 1 / sqrt(0.0125) = 8.94.
    const double weight = 1.0 / (observation.sigma * observation.sigma);
    Sums& sums = sets[key];
    sums.weighted += weight * observation.f2;
    sums.weights += weight;
  }
  for (const auto& [key, sums] : sets) {
    merged.hkl.push_back(key);
    merged.f2.push_back(sums.weighted / sums.weights);
    // This sigma follows from the single sigmas alone; how far the equivalents scatter about their
    // mean does not enter it.
    merged.sigma.push_back(1.0 / std::sqrt(sums.weights));
  }
  return merged;
}

}  // namespace velsa
