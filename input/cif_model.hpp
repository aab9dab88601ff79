// What a CIF holds for computing Fc2: the model (the refinement's instructions embedded as
// _shelx_res_file or _iucr_refine_instructions_details, or else the atom sites with their
// displacements; the solvent mask of _shelx_fab_file) and the measured data (_shelx_hkl_file,
// a _refln_ loop of F2meas or intensities, a _diffrn_refln_ loop, or a _twin_refln_ loop).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/observations.hpp"
#include "input/structure_model.hpp"

namespace velsa {

struct CifModel {
  std::optional<StructureModel> model;
  std::optional<ObservedData> data;         // from the model's own data block
  std::string block;                        // the data block both come from
  bool atom_sites = false;                  // the model is the block's atom sites
  std::vector<std::string> warnings;        // what was mended, replaced or left out, to be said
  std::vector<std::string> sites_left_out;  // sites other than hydrogen the model lacks
  // Without a model: the cell and symmetry of the block that holds the measured data (no
  // atoms), for the intensity statistics.
  std::optional<StructureModel> crystal;
};

// The model and the data of one data block: the block named `block_name`, or else the block
// that holds a model and its measured data (a model alone when `data_given`, the data coming
// from elsewhere). A model is never taken from one block with data from another. The model is
// the refinement's embedded instructions, or the block's atom sites when the instructions are
// `?`, another program's, or cannot be read (said in `warnings`). Nothing of either when the CIF
// holds no model; then the one block with measured data (or the block named) gives the data
// and the crystal, its cell and symmetry. Of several blocks with a model and its data, the one
// kinematical refinement among dynamical ones, else the first, said in `warnings` with the
// others. A CIF that cannot be parsed, several models without data, a model without symmetry or
// a named block that is not there stops the run naming `label`. With `merge_rows`, the rows of
// a _shelx_hkl_file are merged while read (for the model's list, or for the statistics of the
// data alone), and none is kept.
CifModel read_cif_model(const std::string& content, const std::string& label,
                        const std::string& block_name = "", bool data_given = false,
                        bool merge_rows = false);

}  // namespace velsa
