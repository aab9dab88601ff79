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

#include "analysis/stereogram.hpp"
#include "reflections/fcf_rows.hpp"

namespace velsa {

// How VELSA's plots begin: an existing file that begins so may be replaced.
inline constexpr std::string_view kPlotStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- VELSA plot";

// At most this many reflections are drawn, chosen evenly.
inline constexpr long kMostDots = 20000;

struct PlotLaw {
  Vec3 axis;
  char kind;
  std::size_t number;  // the law's number in the summary
};

struct PlotInput {
  std::string file;  // as the summary names it
  std::string verdict, reason;
  std::vector<std::string> advice;  // the TWIN and BASF lines, or what else to do
  std::array<float, 6> cell{};
  float fom_limit = 5.0f;
  std::vector<AxisMerit> merits;
  std::vector<RotationAxis> symmetry_axes;
  std::vector<PlotLaw> twin_laws;  // the twin model's
  const std::vector<ReflectionRow>* rows = nullptr;
  std::vector<std::array<float, 3>> test_hkl;  // the filled test slots
  double single_scale = 1.0;                   // scales Fc2 of the single crystal
  double r1_single = 0.0;
  const std::vector<float>* with_model = nullptr;  // the twin model's Fo2 of each row, or none
  std::string model_laws;                          // "law 1", "laws 1 and 3"
  double r1_model = 0.0;
};

std::string plot_svg(const PlotInput& input);

}  // namespace velsa
