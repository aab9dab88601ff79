"""velsa.twin_laws: the lattice's candidate laws from a cell and a space group, each a rotation
of the metric (within its obliquity) outside the Laue group, as the intensity statistics find
them; a symbol, a cell or an obliquity that cannot be read is an Error."""

from __future__ import annotations

import math

import gemmi
import numpy
import pytest

import velsa
from conftest import P4_TWIN, data_only, make_twin

HEXAGONAL = (8.0, 8.0, 12.0, 90, 90, 120)


def laue_rotations(symbol: str) -> list[numpy.ndarray]:
    """The Laue group's rotations on indices (h' = R^T h for an operation x' = R x)."""
    ops = gemmi.find_spacegroup_by_name(symbol).operations()
    rotations = [numpy.array(op.rot) // gemmi.Op.DEN for op in ops.sym_ops]
    return [sign * r.T for r in rotations for sign in (1, -1)]


def assert_laws_of_the_lattice(cell, symbol: str, laws: list[velsa.TwinLaw]) -> None:
    """Each law keeps the lengths of the reciprocal vectors (within its obliquity), has
    determinant +1, is no element of the Laue group, and no two lie in one coset."""
    unit_cell = gemmi.UnitCell(*cell)
    group = laue_rotations(symbol)
    centring = gemmi.find_spacegroup_by_name(symbol, cell[3], cell[5]).centring_type()
    allowed = [h for h in ([1, 1, 0], [2, 0, 0], [1, 1, 1], [0, 2, 1], [3, 1, 2], [2, 0, 4])
               if centring != "C" or (h[0] + h[1]) % 2 == 0]
    for law in laws:
        t = numpy.array(law.matrix)
        assert numpy.linalg.det(t) == pytest.approx(1)
        for h in allowed:
            image = t @ h
            assert image == pytest.approx(numpy.round(image))  # onto whole indices
            ratio = unit_cell.calculate_1_d2(list(map(int, numpy.round(image)))) \
                / unit_cell.calculate_1_d2(h)
            assert math.sqrt(ratio) == pytest.approx(1, abs=2 * math.radians(law.obliquity)
                                                     + 1e-6)
        assert not any(numpy.allclose(t, g) for g in group)
        assert law.kind == ("merohedral" if law.obliquity < 0.005 else "pseudo-merohedral")
    for i, a in enumerate(laws):  # one law per coset: a^-1 b is never in the group
        for b in laws[i + 1:]:
            product = numpy.linalg.inv(a.matrix) @ numpy.array(b.matrix)
            assert not any(numpy.allclose(product, g) for g in group)


# (cell, space group, the laws' names, kinds)
CASES = [
    # A trigonal group in a hexagonal cell: 3 of 6/mmm's twofolds, each its own law.
    (HEXAGONAL, "P 3", ["twofold about [0 0 1]", "twofold about [1 0 0]",
                        "twofold about [1 0 0]*"], ["merohedral"] * 3),
    (HEXAGONAL, "P 3 2 1", ["twofold about [1 0 0]*"], ["merohedral"]),
    (HEXAGONAL, "P 6 2 2", [], []),
    # A tetragonal P4: 4/mmm over 4/m, the coset of the twofold about [1 1 0].
    ((7.5, 7.5, 11.2, 90, 90, 90), "P 4", ["twofold about [1 0 0]"], ["merohedral"]),
    # Monoclinic, beta 0.4 degrees from 90: the twofold about a, pseudo-merohedral.
    ((7.1, 9.3, 11.0, 90, 90.4, 90), "P21/c", ["twofold about [1 0 0]"],
     ["pseudo-merohedral"]),
    # C-centred with b = a sqrt(3): the hexagonal metric of the primitive cell, laws with
    # fractions on the conventional indices.
    ((5.0, 5.0 * math.sqrt(3), 10.0, 90, 90, 90), "C2/c",
     ["twofold about [1 0 0]", "twofold about [1 1 0]*", "twofold about [1 1 0]"],
     ["merohedral"] * 3),
    # Rhombohedral: on hexagonal axes, and on rhombohedral ones (an R symbol read by the
    # cell's angles).
    ((10.0, 10.0, 30.0, 90, 90, 120), "R-3:H", ["twofold about [1 0 0]"], ["merohedral"]),
    ((7.0, 7.0, 7.0, 80, 80, 80), "R 3", ["twofold about [1 0 -1]"], ["merohedral"]),
]


@pytest.mark.parametrize("cell, symbol, names, kinds", CASES)
def test_the_laws_of_a_lattice(cell, symbol, names, kinds):
    laws = velsa.twin_laws(cell, symbol)
    assert [law.name for law in laws] == names
    assert [law.kind for law in laws] == kinds
    assert all(law.order == 2 for law in laws)
    assert_laws_of_the_lattice(cell, symbol, laws)


def test_a_centred_law_has_fractions_and_the_monoclinic_obliquity_is_beta_s():
    centred = velsa.twin_laws((5.0, 5.0 * math.sqrt(3), 10.0, 90, 90, 90), "C 1 2/c 1")
    assert centred[1].matrix == ((0.5, 0.5, 0.0), (1.5, -0.5, 0.0), (0.0, 0.0, -1.0))
    assert centred[1].axis == (1, 1, 0) and centred[1].axis_reciprocal
    (law,) = velsa.twin_laws((7.1, 9.3, 11.0, 90, 90.4, 90), "P 1 21/c 1")
    assert law.obliquity == pytest.approx(0.4, abs=1e-6)


def test_the_default_obliquity_is_the_engine_s():
    default = float(velsa.OPTION_TABLE["--obliquity"][2])
    for beta in (default - 0.1, default + 0.1):
        cell = (7.1, 9.3, 11.0, 90, 90 + beta, 90)
        assert velsa.twin_laws(cell, "P21/c") == velsa.twin_laws(cell, "P21/c", default)
    assert len(velsa.twin_laws((7.1, 9.3, 11.0, 90, 90 + default - 0.1, 90), "P21/c")) == 1
    assert velsa.twin_laws((7.1, 9.3, 11.0, 90, 90 + default + 0.1, 90), "P21/c") == []
    assert len(velsa.twin_laws((7.1, 9.3, 11.0, 90, 95, 90), "P21/c", 5.5)) == 1


def test_cells_and_groups_in_each_form_agree():
    laws = velsa.twin_laws(HEXAGONAL, "P 3")
    assert velsa.twin_laws(gemmi.UnitCell(*HEXAGONAL), 143) == laws
    assert velsa.twin_laws(list(HEXAGONAL), gemmi.find_spacegroup_by_name("P3")) == laws
    assert velsa.twin_laws(HEXAGONAL, "  143 ") == laws
    assert velsa.twin_laws((10, 10, 30, 90, 90, 120), 148) == \
        velsa.twin_laws((10, 10, 30, 90, 90, 120), "R -3 :H")


def test_the_laws_are_those_the_intensity_statistics_test(tmp_path):
    """The P4 data alone: the statistics' laws are twin_laws of the data's cell and group."""
    mtz = data_only(make_twin(P4_TWIN, tmp_path / "p4.fcf"), tmp_path)["mtz"]
    statistics = velsa.analyse(mtz)["statistics"]
    laws = velsa.twin_laws(gemmi.read_mtz_file(str(mtz)).cell, "P 4")
    assert [(law["name"], law["obliquity"]) for law in statistics["laws"]] == \
        [(law.name, pytest.approx(law.obliquity)) for law in laws]
    assert [law["matrix"] for law in statistics["laws"]] == \
        [[list(row) for row in law.matrix] for law in laws]


@pytest.mark.parametrize("cell, symbol, obliquity, message", [
    (HEXAGONAL, "Q 9", None, r'^space group "Q 9": not a Hermann-Mauguin symbol'),
    (HEXAGONAL, "", None, r'^space group "": not a Hermann-Mauguin symbol'),
    (HEXAGONAL, "P 3 :X", None, r"not a Hermann-Mauguin symbol"),
    (HEXAGONAL, 231, None, r"^space group 231: International Tables number space groups "
                           r"from 1 to 230"),
    (HEXAGONAL, 0, None, r"^space group 0: "),
    ((8, 0, 12, 90, 90, 120), "P 1", None, r"^cell \(8, 0, 12, 90, 90, 120\): the cell is "
                                           r"degenerate"),
    ((8, 8, 12, 90, 90, 200), "P 1", None, r"the cell is degenerate"),
    ((10, 12, 14, 90, 90, 90), "P 4", None, r"does not have the symmetry of the space group"),
    ((10, 12, 14, 90, 100, 90), "P 1 1 2/m", None, r"does not have the symmetry"),
    ((10, 10, 14, 90, 90, 120), "R 3:R", None, r"does not have the symmetry"),
    ((8, 8, 8, 70, 70, 70), "R 3:H", None, r"does not have the symmetry"),
    (HEXAGONAL, "P 3", 11, r"^max_obliquity= needs an angle from 0 to 10 degrees, not \"11\" "
                           r"\(help\(velsa.twin_laws\)"),
    (HEXAGONAL, "P 3", -0.5, r"needs an angle from 0 to 10 degrees"),
])
def test_what_cannot_be_read_is_an_error(cell, symbol, obliquity, message):
    with pytest.raises(velsa.Error, match=message) as raised:
        velsa.twin_laws(cell, symbol, obliquity)
    assert raised.value.status == 2


@pytest.mark.parametrize("cell, symbol, obliquity", [
    ((8, 8, 12, 90, 90), "P 1", None), ("8 8 12 90 90 120", "P 1", None),
    ((8, 8, 12, 90, 90, True), "P 1", None), (HEXAGONAL, 3.0, None), (HEXAGONAL, True, None),
    (HEXAGONAL, "P 3", "3"),
])
def test_what_is_of_the_wrong_type_is_a_type_error(cell, symbol, obliquity):
    with pytest.raises(TypeError):
        velsa.twin_laws(cell, symbol, obliquity)
