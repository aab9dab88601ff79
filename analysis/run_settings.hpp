// The settings of a run, built once from the command line (or the Python module, the survey,
// the page): the one place where each setting's default lives.
#pragma once

#include <optional>
#include <string>

#include "stats/candidate_laws.hpp"  // for kDefaultObliquityDeg

namespace velsa {

struct RunSettings {
  float angle_deg = 180.0f;
  int sense = 1;  // -1: roto-inversions
  float fom_limit = 5.0f;
  std::optional<double> overlap;      // reciprocal Angstrom; none: each law's radius from the data
  std::string listing = "velsa.lst";  // where the listing goes
  bool picture = false;               // the picture is drawn: every candidate's figure of merit
                                      // and every scored row are kept for it
  std::string model_hklf5;            // where the twin model's HKLF 5 file goes, or empty
  double max_obliquity_deg = kDefaultObliquityDeg;  // the statistics' candidate laws
};

}  // namespace velsa
