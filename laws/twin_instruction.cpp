// The cyclic twin group of a model.
#include "laws/twin_instruction.hpp"

#include <algorithm>
#include <set>
#include <utility>  // for move

#include "text/numbers.hpp"

namespace velsa {
namespace {

constexpr long kTwelve = 12;

bool in(const std::vector<TwelfthsOp>& group, const TwelfthsOp& op) {
  return std::find(group.begin(), group.end(), op) != group.end();
}

TwelfthsOp twelfths(const IndexOp& op) {
  TwelfthsOp out{};
  for (std::size_t e = 0; e < 9; ++e) out[e] = kTwelve * op[e];
  return out;
}

// The product, or nothing when it is no longer a matrix of twelfths.
std::optional<TwelfthsOp> times(const TwelfthsOp& a, const TwelfthsOp& b) {
  const TwelfthsOp whole = product<long>(a, b);
  TwelfthsOp out{};
  for (std::size_t e = 0; e < 9; ++e) {
    if (whole[e] % kTwelve != 0) return std::nullopt;
    out[e] = whole[e] / kTwelve;
  }
  return out;
}

// G x as one matrix: the least of its elements. Equivalent reflections of one domain have
// equal intensities, so a domain is a left coset of the Laue group.
TwelfthsOp left_coset(const std::vector<TwelfthsOp>& laue, const TwelfthsOp& x) {
  TwelfthsOp least = *times(laue.front(), x);
  for (const TwelfthsOp& g : laue) least = std::min(least, *times(g, x));
  return least;
}

long determinant_sign(const TwelfthsOp& m) { return determinant(m) > 0 ? 1 : -1; }

}  // namespace

std::optional<TwinInstruction> cyclic_twin(const LaueGroup& laue, const std::vector<IdealLaw>& laws,
                                           const std::vector<double>& fractions) {
  std::vector<TwelfthsOp> laue_ops, law_ops;
  for (const IndexOp& g : laue.ops) laue_ops.push_back(twelfths(g));
  for (const IdealLaw& law : laws) {
    if (kTwelve % law.denominator != 0) return std::nullopt;
    TwelfthsOp op{};
    for (std::size_t e = 0; e < 9; ++e) op[e] = law.numerator[e] * (kTwelve / law.denominator);
    law_ops.push_back(op);
  }
  // The closure of the Laue group and the laws.
  std::vector<TwelfthsOp> generators = laue_ops;
  for (const TwelfthsOp& law : law_ops) {
    if (!in(generators, law)) generators.push_back(law);
  }
  const std::optional<std::vector<TwelfthsOp>> closed = closed_under(std::move(generators), times);
  if (!closed) return std::nullopt;
  const std::vector<TwelfthsOp>& group = *closed;
  const std::size_t order = laue_ops.size();
  if (group.size() % order != 0) return std::nullopt;
  const int components = static_cast<int>(group.size() / order);
  if (components < 2) return std::nullopt;

  // R: of the laws first, then of the rest with proper rotations first, one whose powers
  // R, R^2, ... R^(N-1) all lie outside the Laue group, and so in N - 1 distinct cosets.
  std::vector<TwelfthsOp> tried = law_ops;
  for (long sign : {1L, -1L}) {
    for (const TwelfthsOp& x : group) {
      if (determinant_sign(x) == sign) tried.push_back(x);
    }
  }
  for (const TwelfthsOp& r : tried) {
    // R^1 to R^(N-1), the components after the first.
    std::vector<TwelfthsOp> powers = {r};
    while (static_cast<int>(powers.size()) < components - 1 && !in(laue_ops, powers.back())) {
      powers.push_back(*times(powers.back(), r));
    }
    if (static_cast<int>(powers.size()) != components - 1 || in(laue_ops, powers.back())) continue;
    TwinInstruction instruction;
    instruction.generator = r;
    instruction.components = components;
    // Which law each component belongs to: the law whose double coset G T G holds it.
    std::vector<int> law_of(powers.size(), -1);
    std::vector<int> shares(law_ops.size(), 0);
    for (std::size_t c = 0; c < powers.size(); ++c) {
      for (std::size_t k = 0; k < law_ops.size() && law_of[c] < 0; ++k) {
        for (const TwelfthsOp& g : laue_ops) {
          if (left_coset(laue_ops, *times(powers[c], g)) == left_coset(laue_ops, law_ops[k])) {
            law_of[c] = static_cast<int>(k);
            ++shares[k];
            break;
          }
        }
      }
    }
    instruction.component_law = law_of;
    for (int law : law_of) {
      instruction.fractions.push_back(law < 0 ? 0.0
                                              : fractions[static_cast<std::size_t>(law)] /
                                                    shares[static_cast<std::size_t>(law)]);
    }
    return instruction;
  }
  return std::nullopt;
}

std::array<double, 9> TwinInstruction::power(int c) const {
  TwelfthsOp r = generator;
  for (int k = 1; k < c; ++k) r = *times(r, generator);
  std::array<double, 9> out{};
  for (std::size_t e = 0; e < 9; ++e) out[e] = static_cast<double>(r[e]) / kTwelve;
  return out;
}

std::string twin_line(const TwinInstruction& instruction) {
  std::string line = "TWIN";
  for (long element : instruction.generator) {
    line += ' ';
    line += fraction_as_decimal(element, kTwelve);
  }
  if (instruction.components != 2) {
    line += ' ';
    line += std::to_string(instruction.components);
  }
  return line;
}

std::string basf_line(const std::vector<double>& fractions) {
  std::string line = "BASF";
  for (double fraction : fractions) {
    line += ' ';
    line += decimal_text(std::max(fraction, 0.0), 3);
  }
  return line;
}

}  // namespace velsa
