// The summary as JSON, with a stable schema ("velsa-summary/2"): the settings, the verdict, the
// twin model, every reported candidate and every distinct law.
#pragma once

#include <ostream>
#include <string_view>

#include "analysis/summary.hpp"

namespace velsa {

// How the JSON begins, whatever the version of its schema: its first line and the start of
// the second, "velsa-summary/2".
inline constexpr std::string_view kJsonStart = "{\n  \"schema\": \"velsa-summary/";
inline constexpr std::string_view kJsonSchemaVersion = "2";

void write_json(std::ostream& out, const Summary& summary);

}  // namespace velsa
