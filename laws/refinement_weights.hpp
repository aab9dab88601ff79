// The weights a refinement gives Fo2, and the scale of Fc2 that a least-squares fit with them
// finds: one kit for the model's list and for the twin fits.
#pragma once

#include <string>
#include <vector>

namespace velsa {

// The refinement's weights of Fo2 (Sheldrick 2008, Acta Cryst. A64, 112-122, and the
// refinement's WGHT): w = q / [sigma^2(Fo2) + (a P)^2 + b P + d + e sin(theta)],
// P = f max(Fo2, 0) + (1 - f) Fc2 (P as Wilson 1976, Acta Cryst. A32, 994-996), q = 1 for
// c = 0, exp(c s^2) for c > 0 and 1 - exp(c s^2) for c < 0 (s = sin(theta) / lambda). The
// defaults are the refinement's: WGHT 0.1. No handful of rows with tiny sigmas can decide a
// fit with them.
struct WeightingScheme {
  double a = 0.1, b = 0.0, c = 0.0, d = 0.0, e = 0.0, f = 1.0 / 3.0;
  std::string source;  // where it was read ("WGHT, line 23"); empty: the default
};

// One reflection's weight, Fc2 on the data's scale; `stol2` is (sin(theta) / lambda)^2, which
// only c and e need. 0 where the variance is not above 0.
double refinement_weight(const WeightingScheme& scheme, double fo2, double sigma, double fc2,
                         double stol2 = 0.0, double wavelength = 0.0);

// The middle of Fo2 / Fc2 over the reflections of the stronger half of Fc2: a scale that a
// handful of absurd rows cannot move (0 when there is none to take it from).
double robust_ratio(const std::vector<double>& fo2, const std::vector<double>& fc2);

// The scale k of Fo2 = k Fc2 by least squares with the refinement's weights. They depend on k
// through P, so k and the weights are found in turn from `start` until k settles (a few rounds:
// the weights change slowly with k). `weights` gets the last round's. `stol2` may be empty
// when the scheme has no c and e.
double refinement_scale(const WeightingScheme& scheme, const std::vector<double>& fo2,
                        const std::vector<double>& sigma, const std::vector<double>& fc2,
                        const std::vector<double>& stol2, double wavelength, double start,
                        std::vector<double>& weights);

}  // namespace velsa
