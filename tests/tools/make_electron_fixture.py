#!/usr/bin/python3
"""Writes tests/data/electron/ed.ins and ed.hkl: a small organic crystal in P 21/c measured with
an electron beam of 200 kV (0.0251 A), its intensities computed with gemmi's structure factor
calculator for electrons (gemmi.StructureFactorCalculatorE: the five-Gaussian electron factors of
International Tables Vol. C Table 4.3.2.2), a route apart from VELSA's own sum.

The 24 atoms other than hydrogen (C16 N2 O6) and 16 hydrogens stand at random general positions
at least 1.35 A (hydrogen 1.0 A) from every atom and image, from a fixed seed; Uiso 0.02-0.04
(hydrogen 0.05). Fo2 = |Fc|^2 scaled to 50000 at the strongest, with sigma = 0.03 Fo2 + 0.02 <Fo2>, unperturbed, to d 0.8 A.
Run with Debian's python3-gemmi: /usr/bin/python3 tests/tools/make_electron_fixture.py
"""
import math
import os
import random

import gemmi

CELL = (10.21, 8.13, 21.47, 90.0, 96.3, 90.0)
WAVELENGTH = 0.0251
D_MIN = 0.8
ELEMENTS = ["C"] * 16 + ["N"] * 2 + ["O"] * 6 + ["H"] * 16
SYMM = ["x,y,z", "-x,y+1/2,-z+1/2", "-x,-y,-z", "x,-y+1/2,z+1/2"]


def write_crystal(name, cell_values, twin_fraction, spread):
    """name.ins and name.hkl; a twin by the twofold about a (h, -k, -l) of `twin_fraction`
    when above 0, each domain's intensity multiplied by exp(spread x N(0, 1)) when spread is
    above 0 (a stand-in for dynamical scattering's departures from |Fc|^2)."""
    CELL = cell_values
    rng = random.Random(20240615)
    cell = gemmi.UnitCell(*CELL)
    ops = [gemmi.Op(t) for t in SYMM]
    placed = []  # (element, fract)
    for element in ELEMENTS:
        closest = 1.0 if element == "H" else 1.35
        while True:
            f = gemmi.Fractional(rng.random(), rng.random(), rng.random())
            ok = True
            # its own images (general position) and every atom placed, with their images
            for other in [f] + [p for _, p in placed]:
                for op in ops:
                    image = gemmi.Fractional(*op.apply_to_xyz([other.x, other.y, other.z]))
                    if other is f and op.triplet() == "x,y,z":
                        continue
                    d = cell.find_nearest_image(cell.orthogonalize(f),
                                                cell.orthogonalize(image),
                                                gemmi.Asu.Any).dist()
                    if d < closest:
                        ok = False
                        break
                if not ok:
                    break
            if ok:
                placed.append((element, f))
                break
    small = gemmi.SmallStructure()
    small.cell = cell
    small.spacegroup_hm = "P 1 21/c 1"
    counts = {}
    sites = []
    for element, f in placed:
        counts[element] = counts.get(element, 0) + 1
        site = gemmi.SmallStructure.Site()
        site.label = "%s%d" % (element, counts[element])
        site.type_symbol = element
        site.element = gemmi.Element(element)
        site.fract = f
        site.occ = 1.0
        site.u_iso = 0.05 if element == "H" else 0.02 + 0.02 * rng.random()
        small.add_site(site)
        sites.append(site)
    small.setup_cell_images()
    calc = gemmi.StructureFactorCalculatorE(small.cell)
    # The calculator's factor is the tabulated electron one: C at sin theta / lambda 0.3.
    c = gemmi.Element("C").c4322
    assert abs(c.calculate_sf(0.09) - sum(
        a * math.exp(-b * 0.09) for a, b in zip(c.a, c.b))) < 1e-9

    noise = random.Random(7)
    sg = gemmi.find_spacegroup_by_name("P 1 21/c 1")
    limit = 1.0 / D_MIN
    rows = []
    hmax = [int(CELL[i] / D_MIN) + 1 for i in range(3)]
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(0, hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                if (h, k, l) == (0, 0, 0):
                    continue
                if cell.calculate_1_d2([h, k, l]) > limit * limit:
                    continue
                if sg.operations().is_systematically_absent([h, k, l]):
                    continue
                f = calc.calculate_sf_from_small_structure(small, [h, k, l])
                i = abs(f) ** 2 * departure(noise, spread)
                if twin_fraction > 0.0:
                    g = calc.calculate_sf_from_small_structure(small, [h, -k, -l])
                    i = (1.0 - twin_fraction) * i + \
                        twin_fraction * abs(g) ** 2 * departure(noise, spread)
                rows.append((h, k, l, i))
    # The strongest at 50000, within HKLF 4's F8.2.
    top = max(r[3] for r in rows)
    rows = [(h, k, l, i * 50000.0 / top) for h, k, l, i in rows]
    mean = sum(r[3] for r in rows) / len(rows)
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "electron")
    with open(os.path.join(here, name + ".hkl"), "w") as out:
        for h, k, l, i in rows:
            sigma = 0.03 * i + 0.02 * mean
            out.write("%4d%4d%4d%8.2f%8.2f\n" % (h, k, l, i, sigma))
        out.write("%4d%4d%4d%8.2f%8.2f\n" % (0, 0, 0, 0.0, 0.0))
    with open(os.path.join(here, name + ".ins"), "w") as out:
        out.write("TITL %s in P2(1)/c: 3D ED data (200 kV), made by tests/tools/"
                  "make_electron_fixture.py\n" % name)
        out.write("CELL %.4f %.2f %.2f %.2f %.1f %.1f %.1f\n" % ((WAVELENGTH,) + CELL))
        out.write("ZERR 4 0.002 0.002 0.004 0 0.01 0\n")
        out.write("LATT 1\nSYMM -X, 1/2+Y, 1/2-Z\n")
        out.write("SFAC C H N O\nUNIT 64 64 8 24\n")
        out.write("L.S. 10\nFMAP 2\nPLAN 5\nFVAR 1.0\n")
        sfac = {"C": 1, "H": 2, "N": 3, "O": 4}
        for site in sites:
            out.write("%-5s %d %9.5f %9.5f %9.5f %8.5f %8.5f\n" % (
                site.label, sfac[site.type_symbol], site.fract.x, site.fract.y, site.fract.z,
                11.0, site.u_iso))
        out.write("HKLF 4\nEND\n")


def departure(noise, spread):
    return math.exp(spread * noise.gauss(0.0, 1.0)) if spread > 0.0 else 1.0


def main():
    write_crystal("ed", CELL, 0.0, 0.0)
    # Pseudo-merohedral: beta near 90, the twofold about a nearly the lattice's own.
    write_crystal("ed_twin", (10.21, 8.13, 21.47, 90.0, 90.4, 90.0), 0.3, 0.6)


if __name__ == "__main__":
    main()
