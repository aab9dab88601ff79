// The figure of merit that chance gives in a cell: in a large cell the nodes of the reciprocal
// lattice lie so close together that indices anywhere between them are near one, and nearly
// every direction tried passes the limit. The median figure of merit of random test sets says
// how far below it a candidate must lie to show more than that.
#pragma once

#include "geometry/matrix.hpp"

namespace velsa {

// Random test sets the median is taken over: its standard error is then below 1 % of it.
inline constexpr int kChanceSets = 1000;

// The median figure of merit (as FIGURE_OF_MERIT forms it, omissions included) of kChanceSets
// test sets whose thirty transformed indices lie uniformly at random between the nodes of the
// cell of `recip_metric`. The same on every platform: the random numbers are whole numbers,
// and the figures of merit the listing's 32-bit ones.
float chance_figure_of_merit(const Mat3& recip_metric);

}  // namespace velsa
