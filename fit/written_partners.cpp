// The partners of a hand-over.
#include "fit/written_partners.hpp"

#include <algorithm>

namespace velsa {

// Pairs each whole-indexed row with the rows its twin images land on. Rows are walked outside and
// components inside, so each component's lists grow in row order, and a component without a
// partner for a row adds nothing there.
WrittenPartners written_partners(const ReflectionTable& table,
                                 const std::vector<TwinComponent>& components,
                                 const Mat3& recip_metric, PartnerNaming naming,
                                 const std::vector<int>& law) {
  WrittenPartners out;
  out.terms.resize(components.size());
  out.nodes.resize(components.size());
  for (std::size_t k = 0; k < components.size(); ++k) out.terms[k].radius = components[k].overlap;
  const std::vector<ReflectionRow>& rows = table.rows();
  // The partner rows this row has so far, and the law of the component that gave each.
  std::vector<std::pair<long, int>> given;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::array<int, 3> hkl;
    if (!whole_indices(rows[i], hkl)) continue;
    given.clear();
    for (std::size_t k = 0; k < components.size(); ++k) {
      const Partner partner =
          twin_partner(table, rows[i], components[k].matrix, recip_metric, components[k].overlap);
      if (partner.row < 0) continue;
      const int own_law = k < law.size() ? law[k] : static_cast<int>(k);
      // With laws {0, 0, 1} and all three components reaching row 7, the first two keep it and the
      // third is skipped. With `law` empty, each component counts as its own law and only the
      // first keeps it.
      if (naming == PartnerNaming::OncePerLaw &&
          std::any_of(given.begin(), given.end(), [&](const std::pair<long, int>& earlier) {
            return earlier.first == partner.row && earlier.second != own_law;
          })) {
        continue;
      }
      given.emplace_back(partner.row, own_law);
      // Entry n of rows, f2calc and nodes describes one pairing, so the three grow together.
      out.terms[k].rows.push_back(static_cast<std::uint32_t>(i));
      out.terms[k].f2calc.push_back(rows[static_cast<std::size_t>(partner.row)].f2calc);
      out.nodes[k].push_back(partner.node);
    }
  }
  return out;
}

}  // namespace velsa
