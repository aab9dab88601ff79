// The command line: velsa [options] FILE runs on a reflection file without a control file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/run_settings.hpp"

namespace velsa {

struct Options {
  std::string file;        // the reflection file as given
  std::string fcf_name;    // for the listing header: the file without ".gz" and ".fcf"
  RunSettings settings;    // angle, sense, limit, overlap and listing
  std::string json;        // empty: no JSON
  std::string hklf5;       // empty: no HKLF 5 file
  std::string plot;        // empty: no picture
  std::string cif;         // empty: no CIF of the twin
  std::string ins;         // empty: no instructions with the twin
  int law = 0;             // 0: the twin model's laws for the HKLF 5 file
  std::string hkl;         // the measured data for a model; empty: beside it or in it
  bool calculate = false;  // Fc2 from the model even when the file carries a list
  std::string block;       // the data block of a CIF of several structures
  std::string column;      // an MTZ file's intensity column; empty: the usual one
  bool force = false;      // replace existing files that VELSA did not write
  bool help = false;
  bool version = false;
  std::vector<std::string_view> given;  // the options given, as the table names them
};

// One row of the option table: the option's name, the name of its value (empty for a switch),
// its help line, the function that checks the value and stores it (a bad value stops with
// status 2), and the value the option has when it is not given (none, or one the help line
// describes). Each default lives in RunSettings alone: the usage text states it from there,
// and the Python module and the page read it from this table.
struct OptionRow {
  std::string_view name;
  std::string_view argument;
  std::string_view help;
  void (*apply)(Options& options, std::string_view value);
  // The default as the usage text and the front ends state it, from RunSettings, or none.
  std::string (*default_text)() = nullptr;
};

// The option table, in the order of the usage text.
std::span<const OptionRow> option_table();

// The usage text, built from the option table.
std::string usage_text();

// Reads the arguments after the program's name. A bad option or value stops with a
// RunStop of status 2, before anything is read, written or deleted.
Options parse_options(int argc, const char* const* argv);

}  // namespace velsa
