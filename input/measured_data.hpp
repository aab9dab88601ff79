// Measured intensities without a structure model: the cell and symmetry the data were reduced
// in, and the intensities as a refinement's instructions without atoms with their .hkl, a CIF
// without a model, or an MTZ file give them. The model-free statistics start from these.
#pragma once

#include <string>
#include <vector>

#include "input/observations.hpp"
#include "input/structure_model.hpp"

namespace velsa {

struct MeasuredData {
  StructureModel crystal;          // the cell, the symmetry, the wavelength and the cuts; no atoms
  ObservedData data;               // as read: merged or not, Friedel mates apart or not
  std::vector<std::string> notes;  // what the reader chose (an MTZ's column) or mended
};

}  // namespace velsa
