// The reflections of a twin in the HKLF 5 layout: for an overlapped reflection first its
// partners (the rounded indices of T h, component -2 for the first law, -3 for the second,
// ...), then the reflection itself (component 1); any other reflection on one line with
// component 1; each line 3I4, 2F8.2,
// I4, and a closing line of zeros. Fo2 and sigma are multiplied by one power of ten for the
// whole file: the largest that keeps every Fo2 in its columns, raised no further than needed
// for the smallest sigma to show.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/handover.hpp"
#include "analysis/summary.hpp"
#include "fit/reflection_table.hpp"
#include "fit/written_partners.hpp"
#include "geometry/matrix.hpp"
#include "text/messages.hpp"

namespace velsa {

struct Hklf5 {
  std::string text;
  long reflections = 0;
  long overlapped = 0;     // reflections with at least one partner
  double scale = 1.0;      // Fo2 and sigma multiplied by this
  long sigmas_raised = 0;  // sigmas that would still print as 0.00, written as 0.01
  HandoverFit fit;         // of the file's own groups: what a refinement of it starts from
  std::string note;        // laws with more than one component: which and why (or empty)
};

// The file of the partners `written` names, component -2 for the first of them. Stops the
// run when an index does not fit its four columns.
Hklf5 make_hklf5(const ReflectionTable& table, const WrittenPartners& written);

// The laws whose partners the HKLF 5 file holds: law `law_number` of the summary (a warning
// when it is not "twin"), or with 0 the twin model's. Stops the run when there is no such law
// or no model: only the listing has been written.
std::vector<std::size_t> hklf5_laws(const Summary& summary, int law_number, Messages& messages);

// The file of `laws` (indices into the summary's laws), as their fits found them, with the fit
// of its groups.
Hklf5 make_hklf5(const Summary& summary, const std::vector<std::size_t>& laws);

// What the summary says of the file written to `path`, and how to refine it.
void print_hklf5_note(std::ostream& out, const std::string& path,
                      const std::vector<std::size_t>& laws, const Hklf5& data);

}  // namespace velsa
