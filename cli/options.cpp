// Reading the command line.
#include "cli/options.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "reflections/fcf_header.hpp"
#include "text/errors.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

// Marked noreturn, so callers need no return after it, and the hint and kExitUsage are added to
// each message here.
[[noreturn]] void usage_error(const std::string& what) {
  throw RunStop(what + " (velsa --help lists the options)", kExitUsage);
}

// Refuses text that to_float does not take, and also infinities and NaN, so the range tests in the
// table rows only ever compare finite numbers. The range itself is each row's own business.
float real_value(std::string_view option, std::string_view text) {
  float value = 0.0f;
  if (!to_float(text, value) || !std::isfinite(value)) {
    usage_error(std::string(option) + " needs a number, not \"" + std::string(text) + "\"");
  }
  return value;
}

// Spots whose centres lie farther apart than this (reciprocal Angstrom) are never integrated
// as one; a larger radius would make every reflection of a cell of 10 Angstrom overlap.
constexpr float kLargestOverlap = 0.1f;

// An empty path has to stop here, because in Options an empty string means that the output or
// input was not asked for: `--json=` would otherwise pass silently as no JSON.
std::string path_value(std::string_view option, std::string_view text) {
  if (text.empty()) usage_error(std::string(option) + " needs a path");
  return std::string(text);
}

std::string name_value(std::string_view option, std::string_view text) {
  if (text.empty()) usage_error(std::string(option) + " needs a name");
  return std::string(text);
}

// The size must follow the number of rows: a row too many does not compile, while one too few
// leaves a blank row with a null `apply`. The order is that of the usage text, and it also settles
// ties between suggestions in unknown_option.
constexpr std::array<OptionRow, 19> kOptions = {{
    {"--angle", "DEG", "rotation angle in degrees, above 0 and below 360",
     [](Options& o, std::string_view v) {
       o.settings.angle_deg = real_value("--angle", v);
       // Both ends are excluded: 180 passes, 0 and 360 stop. The value is already stored when it
       // is tested, which does no harm since the throw abandons the whole Options object.
       if (!(o.settings.angle_deg > 0.0f && o.settings.angle_deg < 360.0f)) {
         usage_error("--angle needs an angle above 0 and below 360 degrees, not \"" +
                     std::string(v) + "\"");
       }
     },
     [] { return shortest_text(RunSettings{}.angle_deg); }},
    {"--inversion", "", "test roto-inversions instead of proper rotations",
     [](Options& o, std::string_view) { o.settings.sense = -1; }},
    {"--limit", "FOM", "report candidates with a figure of merit below FOM",
     [](Options& o, std::string_view v) {
       o.settings.fom_limit = real_value("--limit", v);
       if (!(o.settings.fom_limit > 0.0f)) usage_error("--limit needs a figure of merit above 0");
     },
     [] { return decimal_text(RunSettings{}.fom_limit, 1); }},
    {"--listing", "PATH", "the listing (default velsa.lst in this directory)",
     [](Options& o, std::string_view v) { o.settings.listing = path_value("--listing", v); }},
    {"--json", "PATH", "also write the verdict, the candidates and the laws as JSON",
     [](Options& o, std::string_view v) { o.json = path_value("--json", v); }},
    {"--overlap", "D",
     "a twin partner within D 1/Angstrom of a node overlaps (default: from the data)",
     [](Options& o, std::string_view v) {
       const float overlap = real_value("--overlap", v);
       if (!(overlap > 0.0f && overlap <= kLargestOverlap)) {
         usage_error("--overlap needs a distance above 0 and at most 0.1 1/Angstrom, not \"" +
                     std::string(v) + "\"");
       }
       o.settings.overlap = std::strtod(std::string(v).c_str(), nullptr);  // the decimal given
     }},
    {"--hklf5", "PATH", "write an HKLF 5 reflection file for the twin model",
     [](Options& o, std::string_view v) { o.hklf5 = path_value("--hklf5", v); }},
    {"--plot", "PATH", "also draw the axes, the fit and the verdict as an SVG picture",
     [](Options& o, std::string_view v) { o.plot = path_value("--plot", v); }},
    {"--cif", "PATH", "write the twin as CIF items for deposition (_twin_individual_, ...)",
     [](Options& o, std::string_view v) { o.cif = path_value("--cif", v); }},
    {"--ins", "PATH", "write the model's instructions with the twin, for the next refinement",
     [](Options& o, std::string_view v) { o.ins = path_value("--ins", v); }},
    {"--hkl", "PATH", "the measured data (HKLF 3, 4, 5 or a CIF) for a model (.res, .ins or a CIF)",
     [](Options& o, std::string_view v) { o.hkl = path_value("--hkl", v); }},
    {"--column", "NAME",
     "the intensity column of an MTZ file (default IMEAN, else I, else the first)",
     [](Options& o, std::string_view v) { o.column = name_value("--column", v); }},
    {"--obliquity", "DEG",
     "the statistics' lattice laws within DEG degrees of obliquity",
     [](Options& o, std::string_view v) {
       const float obliquity = real_value("--obliquity", v);
       // Unlike --angle, both ends are allowed, so 0 and 10 pass.
       if (!(obliquity >= 0.0f && obliquity <= 10.0f)) {
         usage_error("--obliquity needs an angle from 0 to 10 degrees, not \"" + std::string(v) +
                     "\"");
       }
       // The text is read a second time because the checked float would bring its rounding along:
       // 0.1 held as a float widens to about 0.1000000015. The std::string copy supplies the
       // terminating null that strtod needs and a string_view does not promise.
       o.settings.max_obliquity_deg = std::strtod(std::string(v).c_str(), nullptr);
     },
     [] { return shortest_text(RunSettings{}.max_obliquity_deg); }},
    {"--calculate", "", "compute Fc2 from the model in FILE even when FILE carries a list",
     [](Options& o, std::string_view) { o.calculate = true; }},
    {"--block", "NAME", "the data block to read from a CIF of several structures",
     [](Options& o, std::string_view v) { o.block = name_value("--block", v); }},
    {"--force", "", "replace an existing output file that VELSA did not write",
     [](Options& o, std::string_view) { o.force = true; }},
    {"--law", "N", "one law of the summary for --hklf5 instead of the twin model",
     [](Options& o, std::string_view v) {
       // 0 must be refused, since Options::law uses it for "not given" and parse_options tests for
       // it.
       if (!to_int(v, o.law) || o.law < 1) {
         usage_error("--law needs a law number from the summary (1, 2, ...), not \"" +
                     std::string(v) + "\"");
       }
     }},
    {"--help", "", "this text (also -h)", [](Options& o, std::string_view) { o.help = true; }},
    {"--version", "", "the version", [](Options& o, std::string_view) { o.version = true; }},
}};

// Width of the option column of the usage text, after its two-blank indent.
constexpr std::size_t kOptionColumn = 17;

// Matches whole names only; -h is the one short form. The pointer leads into the static table, so
// it stays valid, and null sends parse_options to unknown_option.
const OptionRow* find_option(std::string_view name) {
  if (name == "-h") name = "--help";
  for (const OptionRow& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The number of single-character edits (insertions, deletions, substitutions, swaps of two
// neighbours) that turn `a` into `b` (Damerau 1964, Commun. ACM 7, 171-176).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. Row 0
  // and column 0 are pure insertions and deletions, and each later cell needs only cells above it
  // or to its left.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // A swap of neighbours counts as one edit: "--jsno" against "--json" would cost two
      // substitutions, but here takes d[4][4] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// "unknown option --limt; did you mean --limit?": the option nearest the one given, when
// it is near enough to be a slip (two edits, or one in a short name), or one of which the
// given one is the start ("--inv").
[[noreturn]] void unknown_option(std::string_view given) {
  const OptionRow* nearest = nullptr;
  // Starting at 3 lets only distances of 0 to 2 win, and the strict comparison below keeps the
  // earlier table row on a tie.
  std::size_t best = 3;
  // A single dash is completed first, so "-json" is compared as "--json" and comes out at distance
  // 0.
  const std::string dashed = given.starts_with("--")  ? std::string(given)
                             : given.starts_with("-") ? "-" + std::string(given)
                                                      : std::string(given);
  for (const OptionRow& option : kOptions) {
    std::size_t distance = edit_distance(dashed, option.name);
    // The start of a name counts as one edit, however much is left out: "--inv" is six insertions
    // from "--inversion". At least two characters after the dashes are required, as "--c" would
    // fit several options.
    if (dashed.size() > 3 && option.name.starts_with(dashed)) distance = 1;
    if (distance < best) {
      best = distance;
      nearest = &option;
    }
  }
  // Two edits in a name of at most three letters change most of it: "--cat" is two from "--cif",
  // yet gets no suggestion.
  if (nearest == nullptr || (best == 2 && dashed.size() < 6)) {
    usage_error("unknown option " + std::string(given));
  }
  usage_error("unknown option " + std::string(given) + "; did you mean " +
              std::string(nearest->name) + "?");
}

}  // namespace

std::span<const OptionRow> option_table() { return kOptions; }

std::string usage_text() {
  std::string text =
      "usage: velsa                      run the control file velsa.ins in this directory\n"
      "       velsa [options] FILE       search the reflection file FILE (plain, .gz, or a CIF "
      "holding the list),\n"
      "                                  or a model: NAME.res with NAME.hkl, a CIF with model and "
      "data,\n"
      "                                  or data alone: NAME.ins with NAME.hkl, a CIF, an MTZ "
      "file\n"
      "options:\n";
  for (const OptionRow& option : kOptions) {
    std::string name(option.name);
    if (!option.argument.empty()) name.append(" ").append(option.argument);
    // Pads to the column but leaves at least one blank before the help: "--obliquity DEG" has 15
    // characters and grows to 17, while a name of 17 or more would push its own help to the right.
    name.resize(std::max(kOptionColumn, name.size() + 1), ' ');
    text.append("  ").append(name).append(option.help);
    if (option.default_text != nullptr) {
      text.append(" (default ").append(option.default_text()).append(")");
    }
    text.append("\n");
  }
  return text;
}

// Works from left to right, so options may stand before or after the file and a repeated option
// keeps its last value. The checks that concern several arguments together wait until the loop is
// over.
Options parse_options(int argc, const char* const* argv) {
  Options options;  // the defaults are RunSettings'
  std::string file;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // The empty test must precede argument[0]. A lone "-" counts as a file name, not as an option.
    if (only_files || argument.empty() || argument[0] != '-' || argument == "-") {
      if (!file.empty()) usage_error("more than one reflection file given");
      file = argument;
      continue;
    }
    if (argument == "--") {
      only_files = true;
      continue;
    }
    // --name=value or --name value
    std::string_view name = argument;
    std::string_view value;
    bool has_value = false;
    // Only the first equals sign splits, so `--listing=a=b.lst` gives the path "a=b.lst".
    // has_value keeps `--listing=` apart from `--listing`: the former has an empty value, which
    // its row refuses, and does not consume the next argument.
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_value = true;
    }
    const OptionRow* option = find_option(name);
    if (option == nullptr) unknown_option(name);
    if (option->argument.empty()) {
      if (has_value) usage_error(std::string(name) + " takes no value");
    } else if (!has_value) {
      if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
      // The next argument is taken as it stands, even with a leading dash, so `--limit -1` reaches
      // the row's own range check. Advancing i keeps it from being read again as a file or an
      // option.
      value = argv[++i];
    }
    option->apply(options, value);
    // Stores the table's name, not the argument's text: -h is recorded as "--help", and the view
    // refers to static storage. An option given twice appears twice.
    options.given.push_back(option->name);
  }
  // Returns before the file is required, so `velsa --help` works alone; `file` and `fcf_name` are
  // then still empty. A bad value elsewhere on the line has already stopped the run.
  if (options.help || options.version) return options;
  if (file.empty()) usage_error("no reflection file given");
  if (options.law != 0 && options.hklf5.empty()) usage_error("--law chooses the law for --hklf5");

  options.file = file;
  // The name as line 1 of a control file would hold it, for the listing header.
  std::string name = file;
  // The order matters: "run.fcf.gz" loses ".gz" and then ".fcf", leaving "run"; the other way
  // round ".fcf" would remain.
  for (std::string_view extension : {".gz", ".fcf"}) {
    if (name.ends_with(extension)) name.resize(name.size() - extension.size());
  }
  // Measured after the extensions are gone, but with any directories in the path still counted.
  if (name.size() > static_cast<std::size_t>(kNameLength)) {
    usage_error("the reflection file's name is longer than " + std::to_string(kNameLength) +
                " characters");
  }
  // The name can be empty here, for a file called just ".fcf", and back() must not be called on an
  // empty string.
  if (!name.empty() && name.back() == ' ') {
    usage_error("a reflection file's name cannot end in a blank");
  }
  options.fcf_name = name;
  return options;
}

}  // namespace velsa
