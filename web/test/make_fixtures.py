"""Writes the browser test's inputs that the repository holds in another form:
  python3 make_fixtures.py TWIN_FCF MODEL_CIF OUT_DIR
OUT_DIR/twin.mtz: the measured intensities (Fo2, sigma) of the example's reflection list as a
merged MTZ file (columns IMEAN and SIGIMEAN, as a data pipeline writes them), data without a
model; OUT_DIR/two.cif: the model CIF twice, the second copy's data block renamed, so that the
file holds two structures and the run needs --block."""
import re
import sys

import gemmi
import numpy

fcf, model_cif, out = sys.argv[1:4]

block = gemmi.cif.read(fcf).sole_block()
cell = [float(block.find_value(f"_cell_{item}").split("(")[0]) for item in
        ("length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma")]
operations = [gemmi.Op(gemmi.cif.as_string(op))
              for op in block.find_values("_space_group_symop_operation_xyz")]
table = block.find("_refln_", ["index_h", "index_k", "index_l", "F_squared_meas",
                               "F_squared_sigma"])
rows = [[float(row[i]) for i in range(5)] for row in table]
mtz = gemmi.Mtz(with_base=True)
mtz.spacegroup = gemmi.find_spacegroup_by_ops(gemmi.GroupOps(operations))
mtz.set_cell_for_all(gemmi.UnitCell(*cell))
mtz.add_dataset("twin").wavelength = 0.71073
mtz.add_column("IMEAN", "J")
mtz.add_column("SIGIMEAN", "Q")
mtz.set_data(numpy.array(rows, dtype=numpy.float32))
mtz.write_to_file(f"{out}/twin.mtz")

with open(model_cif, encoding="latin-1") as f:
    text = f.read()
name = re.search(r"^data_(\S+)", text, re.MULTILINE).group(1)
with open(f"{out}/two.cif", "w", encoding="latin-1") as f:
    f.write(text + "\n" + text.replace(f"data_{name}", f"data_{name}_again", 1))
