// Whether a model's symmetry operations form a space group.
#include "input/space_group.hpp"

#include <algorithm>
#include <cctype>     // for isdigit, isspace
#include <cmath>
#include <stdexcept>  // for invalid_argument
#include <gemmi/symmetry.hpp>  // for parse_triplet, Op

namespace velsa {

SiteSymmetry::SiteSymmetry(const std::vector<std::string>& triplets) {
  for (const std::string& triplet : triplets) {
    const gemmi::Op op = gemmi::parse_triplet(triplet);
    Operation operation{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        operation.rotation[static_cast<std::size_t>(3 * i + j)] =
            static_cast<double>(op.rot[i][j]) / gemmi::Op::DEN;
      }
      operation.translation[static_cast<std::size_t>(i)] =
          static_cast<double>(op.tran[i]) / gemmi::Op::DEN;
    }
    operations_.push_back(operation);
  }
}

int SiteSymmetry::order(const std::array<double, 3>& x) const {
  int order = 0;
  for (const Operation& op : operations_) {
    bool same = true;
    for (std::size_t i = 0; i < 3 && same; ++i) {
      double image = op.translation[i];
      for (std::size_t j = 0; j < 3; ++j) image += op.rotation[3 * i + j] * x[j];
      const double difference = image - x[i];
      same = std::fabs(difference - std::round(difference)) < 1e-3;
    }
    order += same;
  }
  return std::max(order, 1);
}

std::string missing_product(const std::vector<std::string>& triplets) {
  std::vector<gemmi::Op> ops;
  for (const std::string& triplet : triplets) ops.push_back(gemmi::parse_triplet(triplet).wrap());
  for (const gemmi::Op& a : ops) {
    for (const gemmi::Op& b : ops) {
      const gemmi::Op product = (a * b).wrap();
      if (std::find(ops.begin(), ops.end(), product) == ops.end()) {
        return a.triplet() + " after " + b.triplet() + " gives " + product.triplet() +
               ", which is not among the operations";
      }
    }
  }
  return "";
}

NamedSpaceGroup space_group_of_symbol(const std::string& symbol, double alpha, double gamma) {
  const std::size_t first = symbol.find_first_not_of(" \t");
  const std::size_t last = symbol.find_last_not_of(" \t");
  const std::string given =
      first == std::string::npos ? std::string() : symbol.substr(first, last - first + 1);
  const gemmi::SpaceGroup* found = nullptr;
  if (!given.empty() && std::all_of(given.begin(), given.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
      })) {
    // A number of International Tables; gemmi's own reading of numbers takes the CCP4 ones,
    // whose 0 and 1000s are no space group's number.
    const int number = given.size() <= 3 ? std::stoi(given) : 0;
    if (number < 1 || number > 230) {
      throw std::invalid_argument("space group " + given +
                                  ": International Tables number space groups from 1 to 230");
    }
    found = &gemmi::get_spacegroup_reference_setting(number);
  } else {
    found = gemmi::find_spacegroup_by_name(given, alpha, gamma);
  }
  if (found == nullptr) {
    throw std::invalid_argument(
        "space group \"" + symbol +
        "\": not a Hermann-Mauguin symbol of the space-group table (\"P 21/c\", \"C 2/c\", "
        "\"R -3 :H\") nor a number from 1 to 230");
  }
  NamedSpaceGroup group;
  group.name = found->xhm();
  group.number = found->number;
  group.centring = found->centring_type();
  for (const gemmi::Op& op : found->operations().all_ops_sorted()) {
    group.triplets.push_back(op.triplet());
  }
  return group;
}

}  // namespace velsa
