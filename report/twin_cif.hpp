// The twin as the CIF core dictionary describes it, for deposition: a CIF fragment of the twin
// individuals (their mass fractions as refined, with standard uncertainties and summing to 1,
// their twin matrices and the kind of twin lattice), how the twin was found and fitted in words,
// and for a hand-over of HKLF 5 data the twin reflections themselves (the _twin_refln_ loop, the
// CIF form of the HKLF 5 file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/summary.hpp"
#include "report/hklf5.hpp"

namespace velsa {

// The first line of every fragment VELSA writes: how an existing file is known as its own.
inline constexpr std::string_view kTwinCifStart = "# The twin, as VELSA found and fitted it";

// The kind of twin lattice of law `n` of the summary (_twin_individual_twin_lattice_type):
// "mt_II" for a law of the lattice's exact metric symmetry, "pmt" for one of its near symmetry,
// "rmt" and "rpmt" likewise for a law that maps only a sublattice's nodes onto nodes, "nmt" for
// a law whose matrix the fit kept as found (no ideal form maps the data's nodes).
std::string twin_lattice_type(const Summary& summary, std::size_t n);

// The fragment for the summary's hand-over; `hklf5` the HKLF 5 file of the twin model, when the
// hand-over needs one. Stops the run, the summary said, when nothing is handed over (no twin
// model, or a model that does not describe its data).
std::string twin_cif(const Summary& summary, const std::optional<Hklf5>& hklf5);

}  // namespace velsa
