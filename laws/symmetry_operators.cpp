// Reading symmetry operators from a CIF header with gemmi's CIF reader and triplet parser.
// Compiled as C++17: clang refuses Debian's gemmi 0.5.7 CIF header in C++20.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <gemmi/cif.hpp>       // for cif::read_memory, cif::as_string
#include <gemmi/symmetry.hpp>  // for parse_triplet, Op::DEN
#include <optional>
#include <stdexcept>
#include <string>

#include "laws/symmetry.hpp"
#include "text/lines.hpp"

namespace velsa {
namespace {

// Extracts the symmetry operators from a reflection file's CIF header and turns an operator's text
// into a whole-number rotation matrix. read_symmetry_operators cuts the text off before the
// reflection loop, parses the rest with gemmi and returns the operator texts unconverted.
// operator_rotation takes one such text, has triplet_in_fractions rewrite its decimals, and passes
// the result to gemmi's triplet parser. Parser failures on either path are rethrown as
// std::invalid_argument.
const char* const kOperatorItems[] = {"_space_group_symop_operation_xyz",
                                      "_symmetry_equiv_pos_as_xyz"};

bool is_operator_item(const std::string& tag) {
  // CIF tags are case-insensitive; the table above must therefore stay in lower case.
  std::string lower = tag;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kOperatorItems), std::end(kOperatorItems), lower) !=
         std::end(kOperatorItems);
}

// A whole number of more digits is not an operator's, and would overflow the triplet parser's
// arithmetic; a decimal is turned into 24ths before the parser sees it, and may carry the digits
// a refinement program writes (".16666667", "0.333333333333"), up to kLongestDecimal characters.
constexpr std::size_t kLongestWhole = 8;
constexpr std::size_t kLongestDecimal = 20;
// The most 24ths a translation may hold once written as a fraction.
constexpr double kMostTwentyFourths = 1000.0;

}  // namespace

std::optional<std::string> triplet_in_fractions(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
      ++end;
    }
    const std::string number = text.substr(i, end - i);
    const auto points = std::count(number.begin(), number.end(), '.');
    if (points == 0) {
      if (number.size() > kLongestWhole) return std::nullopt;
      out += number;
    } else {
      if (points > 1 || number.size() == 1 || number.size() > kLongestDecimal) return std::nullopt;
      const double twenty_fourths = std::strtod(number.c_str(), nullptr) * 24.0;
      const double whole = std::round(twenty_fourths);
      if (!(std::fabs(twenty_fourths - whole) <= 0.03) || whole > kMostTwentyFourths) {
        return std::nullopt;
      }
      out += std::to_string(static_cast<long>(whole)) + "/24";
    }
    i = end;
  }
  return out;
}

namespace {

// Whether `line` opens the reflection loop's items, where the header ends.
bool starts_reflection_items(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  // The seventh character matters: tags beginning "_reflns_" belong to the header and must not end
  // it.
  return first != std::string::npos &&
         (line.compare(first, 7, "_refln_") == 0 || line.compare(first, 7, "_refln.") == 0);
}

}  // namespace

IndexOp operator_rotation(const std::string& text) {
  const std::optional<std::string> prepared = triplet_in_fractions(text);
  gemmi::Op op;
  try {
    // Thrown inside the try so that the handler below replaces it with the message quoting the
    // operator.
    if (!prepared) throw std::invalid_argument("a number too long");
    op = gemmi::parse_triplet(*prepared);
  } catch (const std::exception&) {
    throw std::invalid_argument("cannot read the symmetry operator \"" + text + "\"");
  }
  IndexOp rotation{};
  for (std::size_t e = 0; e < 9; ++e) {
    const int element = op.rot[e / 3][e % 3];
    // gemmi holds rotation elements in units of 1/DEN, so a coefficient of 1 is stored as DEN; x/2
    // leaves a remainder and is refused.
    if (element % gemmi::Op::DEN != 0) {
      throw std::invalid_argument("the symmetry operator \"" + text + "\" is not a rotation");
    }
    rotation[e] = element / gemmi::Op::DEN;
  }
  const int det = determinant(rotation);
  // Whole elements alone are not enough: "x,x,z" has two equal rows and determinant 0.
  if (det != 1 && det != -1) {
    throw std::invalid_argument("the symmetry operator \"" + text + "\" is not a rotation");
  }
  return rotation;
}

std::vector<std::string> read_symmetry_operators(std::string_view header_lines) {
  // The header: every line before the reflection loop's items, less the loop_ that opens them.
  std::string header;
  std::size_t loop_start = std::string::npos;  // where a last, still empty loop_ begins
  std::size_t position = header_lines.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a byte-order mark
  std::string_view view;
  while (next_line_of(header_lines, position, view)) {
    const std::string line(view);
    if (starts_reflection_items(line)) break;
    // Blank lines and comments leave loop_start alone, so a loop_ separated from its reflection
    // items by them is still recognised. Any other content shows that the loop has items of its
    // own, or has ended, and clears the mark.
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 5, "loop_") == 0) {
      loop_start = header.size();
    } else if (first != std::string::npos && line[first] != '#') {
      loop_start = std::string::npos;
    }
    header += line;
    header += '\n';
  }
  // Drops the loop_ whose items were cut off; a loop without tags would make the whole header
  // unreadable as CIF.
  if (loop_start != std::string::npos) header.resize(loop_start);

  gemmi::cif::Document document;
  try {
    document = gemmi::cif::read_memory(header.data(), header.size(), "header");
  } catch (const std::exception& error) {
    throw std::invalid_argument(std::string("the header is not readable CIF (") + error.what() +
                                ")");
  }
  std::vector<std::string> operators;
  for (const gemmi::cif::Block& block : document.blocks) {
    for (const gemmi::cif::Item& item : block.items) {
      if (item.type == gemmi::cif::ItemType::Pair && is_operator_item(item.pair[0])) {
        // as_string removes the CIF quoting, which the triplet parser does not expect.
        operators.push_back(gemmi::cif::as_string(item.pair[1]));
      } else if (item.type == gemmi::cif::ItemType::Loop) {
        const gemmi::cif::Loop& loop = item.loop;
        for (std::size_t column = 0; column < loop.tags.size(); ++column) {
          if (!is_operator_item(loop.tags[column])) continue;
          for (std::size_t row = 0; row < loop.length(); ++row) {
            operators.push_back(gemmi::cif::as_string(loop.val(row, column)));
          }
          // One column per loop is enough: a loop carrying both names would otherwise list its
          // operators twice.
          break;
        }
      }
    }
  }
  // Empty when the header lists no operators; laue_group_of then returns just the identity and the
  // inversion.
  return operators;
}

}  // namespace velsa
