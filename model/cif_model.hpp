// What a CIF holds for computing Fc2: the model (the refinement's instructions embedded as
// _shelx_res_file or _iucr_refine_instructions_details, or else the atom sites with their
// displacements) and the measured data (_shelx_hkl_file, a _refln_ loop of F2meas or
// intensities, or a _diffrn_refln_ loop).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/observations.hpp"
#include "model/structure_model.hpp"

namespace velsa {

struct CifModel {
  std::optional<StructureModel> model;
  std::optional<ObservedData> data;
  // Without a model: the cell and symmetry of the block that holds the data (no atoms).
  std::optional<StructureModel> crystal;
  std::vector<std::string> data_notes;  // what the reflection loop's reader left out
  std::vector<std::string> repairs;     // what was mended to read the CIF at all
};

// The model and the data of the first data block that holds a model (the data from the same
// block, or from any block when that one has none). Nothing of either when the CIF holds none;
// without a model, the first block with measured data gives them and the crystal.
// A CIF that cannot be parsed, or a model without symmetry, stops the run naming `label`.
CifModel read_cif_model(const std::string& content, const std::string& label);

}  // namespace velsa
