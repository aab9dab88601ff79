// Whether a model's symmetry operations form a space group.
#include "input/space_group.hpp"

#include <algorithm>
#include <cctype>     // for isdigit, isspace
#include <cmath>
#include <stdexcept>  // for invalid_argument
#include <gemmi/symmetry.hpp>  // for parse_triplet, Op, find_spacegroup_by_ops

namespace velsa {

// Parses each triplet once, so that order can be called for many sites at the cost of arithmetic
// alone. The triplets are taken as given: whether they form a group is not checked here.
SiteSymmetry::SiteSymmetry(const std::vector<std::string>& triplets) {
  for (const std::string& triplet : triplets) {
    const gemmi::Op op = gemmi::parse_triplet(triplet);
    Operation operation{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // gemmi keeps rotations and translations as integers in units of 1/DEN, with DEN = 24: a
        // stored 24 becomes 1.0, and a translation of 12 becomes 0.5.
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
      // Only the distance to the nearest whole number counts, so an image in another cell is still
      // the same site. Under -x,-y,-z, x = 0.5 goes to -0.5: the difference -1 rounds to itself
      // and the site is kept. x = 0.25 gives -0.5, which lies half a cell from a whole number, and
      // is not.
      const double difference = image - x[i];
      same = std::fabs(difference - std::round(difference)) < 1e-3;
    }
    order += same;
  }
  // Without any operation that matches, as for an empty list, the answer is 1, so that a caller
  // may divide by it.
  return std::max(order, 1);
}

std::string missing_product(const std::vector<std::string>& triplets) {
  std::vector<gemmi::Op> ops;
  // Wrapping brings translations into one cell, here and for the product below; otherwise x+1,y,z
  // and x,y,z would compare as different operations.
  for (const std::string& triplet : triplets) ops.push_back(gemmi::parse_triplet(triplet).wrap());
  for (const gemmi::Op& a : ops) {
    // Both orders of a pair are tried, and each operation with itself. Closure is enough: a
    // finite, non-empty set of invertible operations that holds its products also holds the
    // identity and the inverses.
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
  // The test for an empty text comes first because all_of is true of an empty range, which would
  // then be read as a number.
  if (!given.empty() && std::all_of(given.begin(), given.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
      })) {
    // A number of International Tables; gemmi's own reading of numbers takes the CCP4 ones,
    // whose 0 and 1000s are no space group's number.
    const int number = given.size() <= 3 ? std::stoi(given) : 0;
    // More than three digits were turned into 0 above, so stoi cannot overflow and "1003" is
    // refused here like "0" or "231".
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

namespace {

// The group a statement names and its number in International Tables (0: not in gemmi's
// table, a setting of its own).
std::pair<std::string, int> group_named(const SymmetryStatement& statement) {
  // Operations take precedence: the number is looked at only when none are listed.
  if (statement.triplets.empty()) {
    const gemmi::SpaceGroup* found = gemmi::find_spacegroup_by_number(statement.number);
    return {found != nullptr ? found->xhm() : "no space group", statement.number};
  }
  std::vector<gemmi::Op> operations;
  for (const std::string& triplet : statement.triplets)
    operations.push_back(gemmi::parse_triplet(triplet));
  const gemmi::SpaceGroup* found =
      gemmi::find_spacegroup_by_ops(gemmi::split_centering_vectors(operations));
  // The 0 keeps an unlisted setting from matching by number; the caller then has only the
  // operations to compare.
  if (found == nullptr) {
    return {"a group of " + std::to_string(statement.triplets.size()) + " operations", 0};
  }
  return {found->xhm(), found->number};
}

gemmi::GroupOps group_of(const std::vector<std::string>& triplets) {
  std::vector<gemmi::Op> operations;
  for (const std::string& triplet : triplets) operations.push_back(gemmi::parse_triplet(triplet));
  return gemmi::split_centering_vectors(operations);
}

}  // namespace

std::string symmetry_disagreement(const std::vector<SymmetryStatement>& statements,
                                  bool& setting) {
  setting = false;
  std::vector<const SymmetryStatement*> given;
  for (const SymmetryStatement& statement : statements) {
    // With fewer than two statements left there is no pair to compare, and the result is empty.
    if (!statement.triplets.empty() || statement.number > 0) given.push_back(&statement);
  }
  std::vector<std::pair<std::string, int>> named;
  for (const SymmetryStatement* statement : given) named.push_back(group_named(*statement));
  bool other_group = false, other_setting = false;
  for (std::size_t a = 0; a < given.size(); ++a) {
    for (std::size_t b = a + 1; b < given.size(); ++b) {
      const bool both_listed = !given[a]->triplets.empty() && !given[b]->triplets.empty();
      const bool same_operations =
          both_listed && group_of(given[a]->triplets).is_same_as(group_of(given[b]->triplets));
      // Two zeros are not a match, hence the test for a positive number.
      const bool same_number = named[a].second > 0 && named[a].second == named[b].second;
      // A number names its group in every setting; operations name one setting.
      if (!same_number && !same_operations) other_group = true;
      // Operators of P 21/c against those of P 21/n share number 14 but differ, so the setting is
      // at odds; the bare number 14 against either is no disagreement.
      if (same_number && both_listed && !same_operations) other_setting = true;
    }
  }
  if (!other_group && !other_setting) return "";
  // One pair of different groups outweighs pairs that differ only in setting.
  setting = !other_group;
  std::string text;
  for (std::size_t n = 0; n < given.size(); ++n) {
    if (n > 0) text += n + 1 == given.size() ? " and " : ", ";
    text += given[n]->said + " (" + named[n].first +
            (named[n].second > 0 ? ", number " + std::to_string(named[n].second) : "") + ")";
  }
  return text + (setting ? " name one space group in different settings"
                         : " name different space groups");
}

}  // namespace velsa
