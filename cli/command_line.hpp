// velsa [options] FILE: the search on a reflection file without a control file, then a
// summary of the distinct laws it found, and on request their JSON and an HKLF 5 file.
#pragma once

#include <span>
#include <string_view>

#include "analysis/summary.hpp"
#include "cli/options.hpp"
#include "input/reflection_input.hpp"
#include "driver/run.hpp"
#include "text/messages.hpp"

namespace velsa {

// The options of the search and the hand-over, which need a model's Fc2: measured data without
// a model refuse them.
std::span<const std::string_view> model_options();

// The run's core, on an input opened as `options` ask: its warnings, the search (which writes
// `listing`) and the analysis of what it found. The run in memory shares it.
Summary search_and_analyse(const Options& options, const ReflectionInput& input,
                           ListingOutput& listing, Messages& messages);

// Runs the command line; stops early by throwing RunStop (status 2 for a bad command line).
void run_command_line(int argc, const char* const* argv, Messages& messages);

}  // namespace velsa
