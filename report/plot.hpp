// A picture of the answer, as one standalone SVG: the stereographic projection of the tested
// axes coloured by figure of merit, with the crystal's rotation axes and the twin model's
// laws; Fo2 against the scaled Fc2 of the single crystal and, with a twin model, of the
// twinned model; and a title with the file, the verdict and the advice. Plain text, no
// scripts, fonts or other files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/summary.hpp"

namespace velsa {

// How VELSA's plots begin: an existing file that begins so may be replaced.
inline constexpr std::string_view kPlotStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- VELSA plot";

// At most this many reflections are drawn, chosen evenly.
inline constexpr long kMostDots = 20000;

// The picture of a summary.
std::string plot_svg(const Summary& summary);

}  // namespace velsa
