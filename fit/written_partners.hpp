// The partners a refinement sees in what the run hands over: a TWIN instruction on the file's
// own reflections, or an HKLF 5 file. For each reflection as the file lists it (its own
// indices, not its equivalents), each component's image T h, on the node nearest it when that
// lies within the component's overlap radius and the file holds it. This differs from the
// partner term of the laws' fits, which on merged data averages the partners of every
// equivalent that merging averaged: a refinement of merged data sees one image.
#pragma once

#include <array>
#include <vector>

#include "fit/law_fit.hpp"
#include "fit/reflection_table.hpp"
#include "geometry/matrix.hpp"

namespace velsa {

// One component after the first: the operation h' = T h and the radius within which its
// partners overlap a node (reciprocal Angstrom).
struct TwinComponent {
  Mat3 matrix;
  double overlap = 0.0;
};

struct WrittenPartners {
  // One per component: the rows with a partner, in row order, and the partner's Fc2.
  std::vector<PartnerTerm> terms;
  // Beside terms[k].rows: the partner's indices, as the file would name them.
  std::vector<std::vector<std::array<int, 3>>> nodes;
};

// How the partners are named. A TWIN instruction gives every component of every reflection,
// also two components whose images are one reflection (the domains' spots then coincide). An
// HKLF 5 file names a reflection's partner once for each law: a partner that a component of
// an earlier law already gave the reflection is left out (two laws that share partners are
// one operation twice); the components of one law (the classes of partners that merging
// averaged) each keep theirs, which on a reflection of special indices can be one reflection
// that the merged intensity received twice.
enum class PartnerNaming { EveryComponent, OncePerLaw };

// Every row with whole-number indices; `law` gives each component's law (OncePerLaw).
WrittenPartners written_partners(const ReflectionTable& table,
                                 const std::vector<TwinComponent>& components,
                                 const Mat3& recip_metric, PartnerNaming naming,
                                 const std::vector<int>& law = {});

}  // namespace velsa
