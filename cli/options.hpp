// The command line: velsa [options] FILE runs on a reflection file without a control file.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velsa {

struct Options {
  std::string file;      // the reflection file as given
  std::string fcf_name;  // for the listing header: the file without ".gz" and ".fcf"
  float angle_deg = 180.0f;
  int sense = 1;  // -1 with --inversion
  float fom_limit = 5.0f;
  std::string listing = "velsa.lst";
  std::string json;            // empty: no JSON
  float overlap = 0.01f;       // reciprocal Angstrom, when given
  bool overlap_given = false;  // false: each law's radius is chosen from the data
  std::string hklf5;           // empty: no HKLF 5 file
  std::string plot;            // empty: no picture
  int law = 0;                 // 0: the best-ranked twin-law candidate
  bool force = false;          // replace existing files that VELSA did not write
  bool help = false;
  bool version = false;
};

// One option: its name, the name of its value (empty for a switch), its help line, and the
// function that checks the value and stores it (a bad value stops with status 2).
struct OptionSpec {
  std::string_view name;
  std::string_view argument;
  std::string_view help;
  void (*apply)(Options& options, std::string_view value);
};

// Every option, in the order the usage text lists them.
std::span<const OptionSpec> option_table();

// The usage text, built from the option table.
std::string usage_text();

// Reads the arguments after the program's name. A bad option or value stops with a
// RunStop of status 2, before anything is read, written or deleted.
Options parse_options(int argc, const char* const* argv);

}  // namespace velsa
