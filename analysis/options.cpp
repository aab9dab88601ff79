// Reading the command line.
#include "analysis/options.hpp"

#include <cmath>
#include <string_view>

#include "driver/errors.hpp"
#include "driver/numbers.hpp"
#include "driver/run_state.hpp"

namespace velsa {

// Turns the command line into an Options value, or stops the run with a usage error. One pass over
// the arguments sorts them into options and a single file name, checking each value as it is read.
// Rules that span several options wait until the pass is over, because options may come in any
// order. The file name is then cut to the form a control file uses and checked last.
const char* const kUsage =
    "usage: velsa                      run the control file velsa.ins in this directory\n"
    "       velsa [options] FILE       search the reflection file FILE (.fcf appended if absent)\n"
    "options:\n"
    "  --angle DEG      rotation angle in degrees (default 180)\n"
    "  --inversion      test roto-inversions instead of proper rotations\n"
    "  --limit FOM      report candidates with a figure of merit below FOM (default 5.0)\n"
    "  --listing PATH   the listing (default velsa.lst in this directory)\n"
    "  --json PATH      also write the candidates and the distinct laws as JSON\n"
    "  --overlap D      a twin partner within D 1/Angstrom of a node overlaps (default 0.01)\n"
    "  --hklf5 PATH     write an HKLF 5 reflection file for a two-component twin\n"
    "  --law N          the law of the summary for --hklf5 (default the best-ranked one)\n"
    "  --help           this text\n"
    "  --version        the version\n";

namespace {

// Throws RunStop with the usage exit code and never returns, so callers can go on as if their
// check had passed.
[[noreturn]] void usage_error(const std::string& what) {
  throw RunStop("velsa: " + what + " (velsa --help lists the options)", kExitUsage);
}

float real_value(std::string_view option, std::string_view text) {
  float value = 0.0f;
  // The finite test also turns away an infinity or NaN, so later range checks compare real
  // numbers.
  if (!to_float(text, value) || !std::isfinite(value)) {
    usage_error(std::string(option) + " needs a number, not \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

// A repeated option overwrites the earlier value, while a second file name is an error.
Options parse_options(int argc, const char* const* argv) {
  Options options;
  std::string file;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // A lone "-" counts as a file name, and so does whatever follows "--", which lets a name begin
    // with a dash.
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
    // Only the first "=" splits, so "--json=a=b.json" gives the path "a=b.json".
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_value = true;
    }
    // Without "=", this consumes the next argument by advancing the loop's own index, so call it
    // once per option. That argument may begin with a dash: "--angle -90" reads -90.
    auto take_value = [&]() -> std::string_view {
      if (has_value) return value;
      if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    auto no_value = [&] {
      if (has_value) usage_error(std::string(name) + " takes no value");
    };
    if (name == "--angle") {
      options.angle_deg = real_value(name, take_value());
    } else if (name == "--limit") {
      options.fom_limit = real_value(name, take_value());
    } else if (name == "--overlap") {
      options.overlap = real_value(name, take_value());
      if (!(options.overlap > 0.0f)) usage_error("--overlap needs a distance above 0");
    } else if (name == "--inversion") {
      no_value();
      options.sense = -1;
    } else if (name == "--listing" || name == "--json" || name == "--hklf5") {
      const std::string_view path = take_value();
      if (path.empty()) usage_error(std::string(name) + " needs a path");
      (name == "--listing" ? options.listing : name == "--json" ? options.json : options.hklf5) =
          path;
    } else if (name == "--law") {
      const std::string_view text = take_value();
      // Numbers start at 1 because 0 means that no law was chosen, which the check after the loop
      // relies on.
      if (!to_int(text, options.law) || options.law < 1) {
        usage_error("--law needs a law number from the summary (1, 2, ...), not \"" +
                    std::string(text) + "\"");
      }
    } else if (name == "--help") {
      no_value();
      options.help = true;
    } else if (name == "--version") {
      no_value();
      options.version = true;
    } else {
      usage_error("unknown option " + std::string(argument));
    }
  }
  // Help and version need no file, but a bad argument anywhere on the line has already stopped the
  // run.
  if (options.help || options.version) return options;
  if (file.empty()) usage_error("no reflection file given");
  if (options.law != 0 && options.hklf5.empty()) usage_error("--law chooses the law for --hklf5");

  // The name as line 1 of a control file would hold it: ".fcf" is appended when reading.
  constexpr std::string_view kExtension = ".fcf";
  std::string name = file;
  if (name.size() >= kExtension.size() &&
      name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
    name.resize(name.size() - kExtension.size());
  }
  // Measured after the extension is cut, so ".fcf" does not count towards the limit.
  if (name.size() > static_cast<std::size_t>(kNameLength)) {
    usage_error("the reflection file's name is longer than " + std::to_string(kNameLength) +
                " characters");
  }
  // Cutting the extension can expose a blank: "data .fcf" becomes "data " and is refused here.
  if (!name.empty() && name.back() == ' ') {
    usage_error("a reflection file's name cannot end in a blank");
  }
  options.fcf_name = name;
  return options;
}

}  // namespace velsa
