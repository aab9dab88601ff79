// Reading symmetry operators and forming the Laue group.
#include "analysis/symmetry.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "text/lines.hpp"

namespace velsa {
namespace {

// Turns the symmetry operators of a CIF into the Laue group as integer matrices acting on
// reflection indices. read_symmetry_operators collects the operator texts from the lines ahead of
// the reflection list, and laue_group_of parses each with parse_operator, transposes it, adds the
// inversion and closes the set under multiplication. Translations are dropped on the way, since a
// Laue group has none. An unreadable operator or a set that does not close ends in
// std::invalid_argument.
constexpr IndexOp kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// The largest crystallographic Laue group, m-3m, has 48 operations; growth beyond that shows that
// the operators form no such group.
constexpr std::size_t kLargestLaueGroup = 48;

// Kept in lower case, because is_operator_item lowers only the name from the file before
// comparing.
constexpr std::string_view kOperatorItems[] = {"_space_group_symop_operation_xyz",
                                               "_symmetry_equiv_pos_as_xyz"};

bool is_operator_item(std::string_view name) {
  for (std::string_view item : kOperatorItems) {
    if (name.size() == item.size() &&
        std::equal(name.begin(), name.end(), item.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return true;
    }
  }
  return false;
}

// The whitespace-separated values of a CIF line; a value in quotes may hold blanks.
std::vector<std::string> cif_values(std::string_view line) {
  std::vector<std::string> values;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) break;
    const char quote = line[i];
    if (quote == '\'' || quote == '"') {
      std::size_t close = i + 1;
      // A quote closes only when a blank or the end follows it.
      while (
          close < line.size() &&
          !(line[close] == quote && (close + 1 == line.size() ||
                                     std::isspace(static_cast<unsigned char>(line[close + 1]))))) {
        ++close;
      }
      // Without a closing quote `close` reaches the end of the line, and the rest of the line
      // becomes the value.
      values.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      values.emplace_back(line.substr(start, i - start));
    }
  }
  return values;
}

int determinant(const std::array<int, 9>& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// An operator's matrix acts on coordinates; indices written as a column transform by its
// transpose. For "-y,x-y,z" the rows 0 -1 0 / 1 -1 0 / 0 0 1 become 0 1 0 / -1 -1 0 / 0 0 1.
IndexOp transposed(const std::array<int, 9>& m) {
  return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

}  // namespace

// Fills the matrix row by row, a comma ending each row, and returns true only after exactly three
// rows. "-x+1/2,y,-z" gives -1 0 0 / 0 1 0 / 0 0 -1. On false the matrix may be partly filled and
// must not be used.
bool parse_operator(std::string_view text, std::array<int, 9>& rotation) {
  rotation = {};
  int row = 0;
  int sign = 1;
  bool term_started = false;  // a sign or a number waits for its term
  bool any_term = false;
  int coefficient = 1;
  // The loop runs one step past the text, where a comma is supplied to end the last row.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size()
                       ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])))
                       : ',';
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      // A row without a term fails, so both "x,,z" and the trailing comma of "x,y,z," are refused.
      if (!any_term || (term_started && coefficient != 1)) return false;
      if (++row > 3) return false;
      sign = 1;
      coefficient = 1;
      term_started = any_term = false;
      continue;
    }
    if (row > 2) return false;
    if (c == '+' || c == '-') {
      sign = c == '-' ? -1 : 1;
      coefficient = 1;
      term_started = true;
    } else if (c == 'x' || c == 'y' || c == 'z') {
      // Adding lets one row hold several letters: "x-y" puts 1 in the first column and -1 in the
      // second.
      rotation[static_cast<std::size_t>(3 * row + (c - 'x'))] += sign * coefficient;
      sign = coefficient = 1;
      term_started = false;
      any_term = true;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      // A translation (1/2, 0.25) or a coefficient directly before x, y or z (2x).
      std::size_t end = i;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                   text[end] == '.' || text[end] == '/')) {
        ++end;
      }
      const std::string_view number = text.substr(i, end - i);
      const char next = end < text.size()
                            ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])))
                            : ',';
      if ((next == 'x' || next == 'y' || next == 'z') &&
          number.find_first_not_of("0123456789") == std::string_view::npos) {
        coefficient = std::stoi(std::string(number));
      } else {
        // A translation is discarded but counts as a term. A row of nothing else stays zero, which
        // laue_group_of later refuses by its determinant.
        sign = 1;
        term_started = false;
        any_term = true;
      }
      // Steps back one place, because the loop's own increment then moves to the character after
      // the number.
      i = end - 1;
    } else {
      return false;
    }
  }
  return row == 3;
}

// The order matters: laue_group_of takes the second operation as the inversion.
LaueGroup triclinic_laue_group() { return {{kIdentity, {-1, 0, 0, 0, -1, 0, 0, 0, -1}}, 0}; }

LaueGroup laue_group_of(const std::vector<std::string>& operators) {
  LaueGroup group = triclinic_laue_group();
  group.operators_read = static_cast<int>(operators.size());
  auto add = [&](const IndexOp& op) {
    if (std::find(group.ops.begin(), group.ops.end(), op) == group.ops.end())
      group.ops.push_back(op);
  };
  for (const std::string& text : operators) {
    std::array<int, 9> rotation;
    if (!parse_operator(text, rotation)) {
      throw std::invalid_argument("cannot read the symmetry operator \"" + text + "\"");
    }
    const int det = determinant(rotation);
    // Operations that map the lattice onto itself have determinant 1 or -1; this also refuses
    // matrices with a zero row.
    if (det != 1 && det != -1) {
      throw std::invalid_argument("the symmetry operator \"" + text + "\" is not a rotation");
    }
    const IndexOp on_indices = transposed(rotation);
    add(on_indices);
    add(multiply_ops(on_indices, group.ops[1]));  // with the inversion
  }
  // Close the set under products.
  for (std::size_t i = 0; i < group.ops.size(); ++i) {
    // The list may grow while it is walked. Each new operation is reached by `i` in its turn and
    // multiplied in both orders with those before it and with itself, so the loops end only when
    // no product is new.
    for (std::size_t j = 0; j <= i; ++j) {
      add(multiply_ops(group.ops[i], group.ops[j]));
      add(multiply_ops(group.ops[j], group.ops[i]));
      // Tested inside the loop because some sets never close: "x+y,y,z" has determinant 1, yet its
      // powers are all different.
      if (group.ops.size() > kLargestLaueGroup) {
        throw std::invalid_argument("the symmetry operators generate no crystallographic group");
      }
    }
  }
  return group;
}

std::vector<std::string> read_symmetry_operators(LineSource& file) {
  std::vector<std::string> operators;
  std::vector<std::string> items;  // the item names of the current loop
  bool naming = false, listing_values = false;
  std::size_t column = 0;
  std::vector<std::string> pending;  // values of the current loop row
  std::string_view line;
  while (file.next_line(line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::string_view text = first == std::string_view::npos ? "" : line.substr(first);
    // The trailing "_" or "." matters: names such as "_reflns_number_total" do not stop the
    // reading.
    if (text.starts_with("_refln_") || text.starts_with("_refln.")) break;
    if (text.starts_with("loop_")) {
      items.clear();
      pending.clear();
      naming = true;
      listing_values = false;
      continue;
    }
    if (naming && text.starts_with("_")) {
      items.push_back(cif_values(text).front());
      continue;
    }
    if (naming) {
      naming = false;
      listing_values = true;
      // Without an operator item in the loop, `column` equals the number of items, and the loop's
      // values are passed over.
      column = static_cast<std::size_t>(std::find_if(items.begin(), items.end(), is_operator_item) -
                                        items.begin());
    }
    if (listing_values) {
      if (text.empty() || text[0] == '#') continue;
      if (text[0] == '_' || text.starts_with("data_")) {
        // The line that ends the loop goes on to the single-item test below, as it may itself hold
        // an operator.
        listing_values = false;
      } else {
        if (column < items.size()) {
          for (std::string& value : cif_values(text)) {
            pending.push_back(std::move(value));
            // A row may spread over several lines, so values gather until there is one for each
            // item. With an id and an operator item, 1 'x,y,z' yields pending[1].
            if (pending.size() == items.size()) {
              operators.push_back(pending[column]);
              pending.clear();
            }
          }
        }
        continue;
      }
    }
    // An operator given as a single item outside a loop.
    const std::vector<std::string> values = cif_values(text);
    if (values.size() >= 2 && is_operator_item(values[0])) operators.push_back(values[1]);
  }
  return operators;
}

}  // namespace velsa
