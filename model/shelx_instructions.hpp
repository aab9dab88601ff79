// A refinement's instructions (a .res or .ins file, or the same embedded in a CIF) as a
// structure model: CELL, LATT and SYMM, SFAC (element names or the explicit coefficients),
// DISP, FVAR, the atoms (coordinates, occupancies and displacements with their free variables,
// a riding atom's Uiso as a multiple of its pivot's Ueq, continuation lines after "="; a line
// that begins with a blank and continues nothing is a comment), EXTI, OMIT, SHEL, HKLF. PART,
// AFIX, RESI, restraints and constraints change nothing in Fc2 and are passed over; TWIN and
// BASF are set aside (VELSA tests the single-crystal model).
#pragma once

#include <string>
#include <string_view>

#include "model/structure_model.hpp"

namespace velsa {

// The model of `text`, read up to END. `source` names it in messages, whose line numbers count
// from `lines_before` + 1. Instructions without CELL, SFAC or atoms, an atom whose type lies
// beyond SFAC, an element without a form factor or a value that cannot be read stop the run.
// With `atoms_required` false, instructions without SFAC or atoms (as data reduction writes
// them: the cell and the symmetry of the data) are read as a model without atoms.
StructureModel read_shelx_instructions(std::string_view text, const std::string& source,
                                       long lines_before = 0, bool atoms_required = true);

}  // namespace velsa
