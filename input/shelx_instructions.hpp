// A refinement's instructions (a .res or .ins file, or the same embedded in a CIF) read as the
// refinement program reads them, into a structure model. The table of instructions in the
// .cpp says for each what is read (the cell, the symmetry, the scattering, the free variables,
// the atoms, the cuts of the data and how HKLF says the data are read), what is passed over
// (restraints, constraints, refinement and output control), what is set aside (TWIN, BASF:
// VELSA tests the single-crystal model) and what is not applied with a warning. The solvent
// mask that ABIN adds to Fc is read from its own file (read_fab).
#pragma once

#include <string>
#include <string_view>

#include "input/structure_model.hpp"
#include "text/messages.hpp"

namespace velsa {

// The model of `text`, read up to HKLF (whatever follows it before END is not the model: a
// warning says so). `source` names it in messages, whose line numbers count from
// `lines_before` + 1. Lines end in LF, CR LF or CR alone. Instructions without CELL or SFAC,
// cut off (neither HKLF nor END), with a degenerate cell, an atom whose type lies beyond SFAC
// or that does not read as one, an element without a form factor (or, with NEUT, a
// scattering length, or under an electron beam's wavelength an electron scattering factor),
// symmetry operators that form no space group or a value that cannot be read stop the run. A model
// without atoms is returned as read: the caller decides. What was passed over with an effect on
// Fc2, or read otherwise than written, is in the model's warnings. A long read shows its progress
// through `messages` (may be null).
StructureModel read_shelx_instructions(std::string_view text, const std::string& source,
                                       long lines_before = 0, Messages* messages = nullptr);

// The rows h k l A B of a solvent mask's contribution to Fc (the .fab file that ABIN reads),
// in free format, up to a row 0 0 0 or the end; blank lines are passed over. A row that does
// not read so stops the run naming `source` and its line (counted from `lines_before` + 1).
SolventMask read_fab(std::string_view text, const std::string& source, long lines_before = 0);

}  // namespace velsa

namespace velsa {

// What instructions that cannot be read as a model still say of the data, for a model taken
// from elsewhere (a CIF's atom sites): HKLF (the layout, scale, matrix and sm), WGHT, OMIT,
// SHEL, and whether TWIN or BASF set a twin aside, from the lines up to HKLF; a line of these
// that cannot be read is passed over. Every other field keeps its default.
StructureModel read_data_instructions(std::string_view text, const std::string& source,
                                      long lines_before = 0);

}  // namespace velsa
