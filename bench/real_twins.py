#!/usr/bin/python3
"""Twins made from real measured data: the verdict on each, beside the law and fraction made.

Each real structure with its measured data (a .res with its .hkl, or a CIF embedding both) is
twinned as a crystal of two domains would be: every observation's intensity mixed with its
partner's under a twin law, I' = (1 - a) I(h) + a I(T h), where the second domain's reflection
T h falls within the overlap radius of a node (that node's merged intensity), and
I' = (1 - a) I(h) where it falls between nodes. The laws are the lattice's twofolds that VELSA's
statistics list for the untwinned data (merohedral and pseudo-merohedral, their true
Cartesian operation making the overlap partial where the lattice is only nearly of higher
symmetry) and twofolds about direct and reciprocal axes that the lattice does not have
(non-merohedral, with irrational matrices). Each twin is then given to VELSA with the
structure's own model, and the answer is checked: twinned, the law made among the model's
laws (its matrix the same up to the Laue group on either side, or its inverse), the fraction
within max(0.03, 3 s.u.); the untwinned data are controls. Needs Debian's python3-gemmi.

    bench/real_twins.py build/velsa [--fractions 0.3] [--keep DIR]
"""

import argparse
import itertools
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import gemmi
import numpy as np

# Fewer unique reflections overlapped than this, and no outlier need come from the twin: the
# case is not made.
TOO_FEW = 30
HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "fcf"))
TESTS = os.path.normpath(os.path.join(HERE, "..", "tests", "data"))

# (name, where the model and data are): a CIF embedding _shelx_res_file and _shelx_hkl_file,
# or a .res beside its .hkl.
STRUCTURES = [
    ("twin4", os.path.join(TESTS, "model", "twin4.res")),
    ("U-Dimer", os.path.join(SHARED, "colliard_U-Dimer.cif")),
    ("Dy-U6", os.path.join(SHARED, "colliard_Dy-U6.cif")),
    # Refinements' reflection lists (list code 4: Fc2 beside Fo2): the Fo2 twinned, Fc2 put on
    # the twinned data's scale as a refinement of the single crystal would.
    ("FePSe3-P1", os.path.join(SHARED, "fepse3_p1_pseudohex_10gpa.fcf")),
    ("FePSe3-R3", os.path.join(SHARED, "fepse3_r3_10gpa.fcf")),
    ("dom1", os.path.join(SHARED, "dom1_mc.fcf")),
]


def text_field(block, tag):
    value = block.find_value(tag)
    if value is None:
        return None
    text = value.strip()
    if text.startswith(";"):
        text = text[1:]
    if text.endswith(";"):
        text = text[:-1]
    return text.strip("\n") + "\n"


def read_structure(path):
    """The instructions, the .hkl text and an embedded .fab (or None) of one structure."""
    if path.endswith(".res"):
        hkl = path[:-4] + ".hkl"
        return open(path).read(), open(hkl).read(), None
    block = gemmi.cif.read(path).sole_block()
    return (text_field(block, "_shelx_res_file"), text_field(block, "_shelx_hkl_file"),
            text_field(block, "_shelx_fab_file"))


def read_fcf(path):
    """Cell, Laue group, the header text and the rows (h, k, l, Fc2, Fo2, sigma) of a list."""
    text = open(path, newline="").read().replace("\r\n", "\n")
    block = gemmi.cif.read_string(text).sole_block()
    cell = gemmi.UnitCell(*[gemmi.cif.as_number(block.find_value("_cell_" + item))
                            for item in ("length_a", "length_b", "length_c", "angle_alpha",
                                         "angle_beta", "angle_gamma")])
    triplets = list(block.find_values("_space_group_symop_operation_xyz")) or list(
        block.find_values("_symmetry_equiv_pos_as_xyz"))
    triplets = [gemmi.cif.as_string(t) for t in triplets] or ["x,y,z"]
    laue = laue_of([gemmi.Op(t.replace(" ", "").lower()) for t in triplets], True)
    table = block.find("_refln_", ["index_h", "index_k", "index_l", "F_squared_calc",
                                   "F_squared_meas", "F_squared_sigma"])
    rows = [tuple(int(r[i]) for i in range(3)) + tuple(float(r[i]) for i in range(3, 6))
            for r in table]
    header = text[:text.index("_refln_index_h")]
    header = header[:header.rindex("loop_")]
    return cell, laue, header, rows


def laue_of(ops, centric):
    rotations = []
    for op in ops:
        r = np.array(op.rot, dtype=float) / gemmi.Op.DEN
        # Reflection indices transform as h' = R^T h.
        rotations.append(r.T)
    if centric:
        rotations += [-r for r in rotations]
    laue = []
    for r in rotations:
        if not any(np.allclose(r, q) for q in laue):
            laue.append(r)
    grown = True
    while grown:
        grown = False
        for a, b in itertools.product(list(laue), repeat=2):
            c = a @ b
            if not any(np.allclose(c, q) for q in laue):
                laue.append(c)
                grown = True
    return laue


def parse_res(res):
    """Cell and the Laue group's rotations on indices from the instructions."""
    cell, latt, symm = None, 1, ["x,y,z"]
    for line in res.splitlines():
        words = line.split()
        if not words:
            continue
        key = words[0].upper()
        if key == "CELL":
            cell = [float(w) for w in words[2:8]]
        elif key == "LATT":
            latt = int(words[1])
        elif key == "SYMM":
            symm.append(line.split(None, 1)[1])
    def fractions(triplet):
        # SYMM writes translations as decimals (0.5-Z) or fractions (1/2-Z).
        def as_fraction(match):
            value = float(match.group(0))
            for d in (1, 2, 3, 4, 6, 8, 12):
                if abs(value * d - round(value * d)) < 1e-3:
                    return f"{round(value * d)}/{d}"
            return match.group(0)
        return re.sub(r"\d*\.\d+", as_fraction, triplet.replace(" ", "").lower())
    ops = [gemmi.Op(fractions(t)) for t in symm]
    # The inversion is in every Laue group.
    laue = laue_of(ops, True)
    return gemmi.UnitCell(*cell), laue, abs(latt)


def read_hkl(text):
    rows = []
    for line in text.splitlines():
        if len(line) < 28:
            continue
        try:
            h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
            f2, sigma = float(line[12:20]), float(line[20:28])
        except ValueError:
            break
        if h == 0 and k == 0 and l == 0:
            break
        rows.append((h, k, l, f2, sigma, line[28:]))
    return rows


def hkl_line(h, k, l, f2, sigma, rest):
    def field(value):
        for decimals in (2, 1, 0):
            text = f"{value:8.{decimals}f}"
            if len(text) <= 8:
                return text
        return f"{value:8.0f}"[:8]
    return f"{h:4d}{k:4d}{l:4d}{field(f2)}{field(sigma)}{rest}\n"


def reciprocal_basis(cell):
    # Columns a*, b*, c* in Cartesian coordinates: B = (orth^-1)^T.
    orth = np.array(cell.orth.mat.tolist())
    return np.linalg.inv(orth).T, orth


def twofold(direction):
    d = direction / np.linalg.norm(direction)
    return 2.0 * np.outer(d, d) - np.eye(3)


def index_operation(cell, axis, kind):
    """h' = T h of the twofold about a direct or reciprocal lattice row."""
    b, orth = reciprocal_basis(cell)
    cartesian = orth @ np.array(axis, float) if kind == "direct" else b @ np.array(axis, float)
    return np.linalg.inv(b) @ twofold(cartesian) @ b


def key(hkl, laue):
    return max(tuple(int(round(x)) for x in r @ hkl) for r in laue)


def in_laue(m, laue, tolerance=1e-6):
    return any(np.abs(m - g).max() < tolerance for g in laue)


def same_law(t, found, laue, tolerance=0.06):
    for g1 in laue:
        for g2 in laue:
            for m in (t, np.linalg.inv(t)):
                if np.abs(g1 @ m @ g2 - found).max() < tolerance:
                    return True
    return False


def twin_hkl(rows, cell, laue, t_real, fraction, radius):
    """The rows twinned by t_real at `fraction`, and how many unique reflections overlap."""
    merged = {}
    for h, k, l, f2, sigma, _ in rows:
        sums = merged.setdefault(key(np.array([h, k, l]), laue), [0.0, 0.0, 0])
        sums[0] += f2
        sums[1] += sigma * sigma
        sums[2] += 1
    b, _ = reciprocal_basis(cell)
    out, overlapped = [], set()
    for h, k, l, f2, sigma, rest in rows:
        image = t_real @ np.array([h, k, l], float)
        node = np.round(image)
        partner = merged.get(key(node, laue))
        if np.linalg.norm(b @ (image - node)) <= radius and partner is not None:
            overlapped.add(key(np.array([h, k, l]), laue))
            mean = partner[0] / partner[2]
            sigma_mean = math.sqrt(partner[1]) / partner[2]
            f2 = (1.0 - fraction) * f2 + fraction * mean
            sigma = math.hypot((1.0 - fraction) * sigma, fraction * sigma_mean)
        else:
            f2, sigma = (1.0 - fraction) * f2, (1.0 - fraction) * sigma
        out.append(hkl_line(h, k, l, f2, sigma, rest))
    return "".join(out) + hkl_line(0, 0, 0, 0.0, 0.0, ""), len(overlapped)


def twin_fcf(header, rows, cell, laue, t_real, fraction, radius):
    """A list whose Fo2 are twinned by t_real, its Fc2 on their scale; the overlapped rows."""
    merged = {key(np.array(r[:3]), laue): r for r in rows}
    b, _ = reciprocal_basis(cell)
    twinned, overlapped = [], 0
    for h, k, l, fc2, fo2, sigma in rows:
        image = t_real @ np.array([h, k, l], float)
        node = np.round(image)
        partner = merged.get(key(node, laue))
        if np.linalg.norm(b @ (image - node)) <= radius and partner is not None:
            overlapped += 1
            fo2 = (1.0 - fraction) * fo2 + fraction * partner[4]
            sigma = math.hypot((1.0 - fraction) * sigma, fraction * partner[5])
        else:
            fo2, sigma = (1.0 - fraction) * fo2, (1.0 - fraction) * sigma
        twinned.append([h, k, l, fc2, fo2, sigma])
    # One least-squares scale, as the single crystal's refinement would put Fc2 on the data.
    w = [1.0 / max(r[5], 1e-6) ** 2 for r in twinned]
    scale = sum(wi * r[3] * r[4] for wi, r in zip(w, twinned)) / sum(
        wi * r[3] * r[3] for wi, r in zip(w, twinned))
    lines = [header, "loop_\n _refln_index_h\n _refln_index_k\n _refln_index_l\n",
             " _refln_F_squared_calc\n _refln_F_squared_meas\n _refln_F_squared_sigma\n",
             " _refln_observed_status\n"]
    for h, k, l, fc2, fo2, sigma in twinned:
        lines.append(f"{h:4d}{k:4d}{l:4d}{fc2 * scale:14.2f}{fo2:14.2f}{sigma:13.2f} o\n")
    return "".join(lines), overlapped


def run(velsa, folder, name, files):
    """Writes `files` (extension: text) as NAME.extension, runs VELSA on the first; its JSON,
    or None with the last line it said."""
    for extension, text in files.items():
        if text:
            with open(os.path.join(folder, name + extension), "w") as f:
                f.write(text)
    done = subprocess.run([velsa, name + next(iter(files)), "--json", name + ".json",
                           "--listing", name + ".lst", "--force"], cwd=folder,
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        return None, done.stderr.strip().splitlines()[-1:] or ["status %d" % done.returncode]
    return json.load(open(os.path.join(folder, name + ".json"))), []


def run_list(velsa, folder, name, text):
    return run(velsa, folder, name, {".fcf": text})


def run_velsa(velsa, folder, name, res, hkl, fab):
    return run(velsa, folder, name, {".res": res, ".hkl": hkl, ".fab": fab})


def law_matrix(law):
    return np.array(law.get("ideal_matrix") if law.get("fitted") == "ideal" else law["matrix"],
                    float)


def judge(summary, t, fraction, laue, overlapped):
    """'right', or what is wrong, of a twin made by t at fraction (0: a control). Where fewer
    than 100 reflections overlap, the law is right named possible with its fraction."""
    verdict = summary["verdict"]
    if fraction == 0.0:
        return "right" if verdict != "twinned" else "control called twinned"
    model = summary.get("twin_model") or {}
    laws = summary["laws"]
    for place, n in enumerate(model.get("laws") or []):
        if same_law(t, law_matrix(laws[n - 1]), laue):
            got, su = model["fractions"][place], model["fraction_sus"][place]
            if verdict != "twinned":
                return f"{verdict} (law found, {got:.3f}): {summary['verdict_reason'][:90]}"
            if abs(got - fraction) <= max(0.03, 3.0 * su):
                return "right"
            return f"fraction {got:.3f}({su * 1000:.0f})"
    for law in laws:
        if law.get("crystal_symmetry"):
            continue
        if same_law(t, law_matrix(law), laue):
            got = law.get("twin_fraction")
            if law["verdict"] == "possible" and overlapped < 100 and got is not None and abs(
                    got - fraction) <= max(0.03, 3.0 * law.get("twin_fraction_su", 0.0)):
                return "right"
            return f"law {law['law']} {law['verdict']}" + (
                f" {got:.3f}" if got is not None else "") + f": {law.get('reason', '')[:80]}"
    return f"{verdict}, law not found: {summary['verdict_reason'][:80]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("velsa")
    parser.add_argument("--fractions", type=float, nargs="+", default=[0.3])
    parser.add_argument("--radius", type=float, default=0.01)
    parser.add_argument("--keep", help="a folder to leave the files in")
    args = parser.parse_args()
    velsa = os.path.abspath(args.velsa)
    folder = args.keep or tempfile.mkdtemp()
    os.makedirs(folder, exist_ok=True)
    tally = {}
    for name, path in STRUCTURES:
        if not os.path.exists(path):
            print(f"{name}: {path} not found")
            continue
        if path.endswith(".fcf"):
            cell, laue, header, rows = read_fcf(path)
            make = lambda tag, t, a: run_list(velsa, folder, tag, *[twin_fcf(
                header, rows, cell, laue, t, a, args.radius)[0]])
            overlap_of = lambda t: twin_fcf(header, rows, cell, laue, t, 0.3, args.radius)[1]
            control, err = run_list(velsa, folder, name, open(path).read())
        else:
            res, hkl_text, fab = read_structure(path)
            cell, laue, _ = parse_res(res)
            rows = read_hkl(hkl_text)
            make = lambda tag, t, a: run_velsa(velsa, folder, tag, res, twin_hkl(
                rows, cell, laue, t, a, args.radius)[0], fab)
            overlap_of = lambda t: twin_hkl(rows, cell, laue, t, 0.3, args.radius)[1]
            control, err = run_velsa(velsa, folder, name, res, hkl_text, fab)
        if control is None:
            print(f"{name}: the untwinned data fail: {err}")
            continue
        print(f"{name}: control {control['verdict']}: {control['verdict_reason'][:100]}")
        tally.setdefault("control", []).append(judge(control, None, 0.0, laue, 0))
        laws = []
        for law in (control.get("statistics") or {}).get("laws") or []:
            if law["order"] == 2:
                laws.append(("lattice", law["name"], law["axis"], law["kind"]))
        for axis in ([1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 0], [0, 1, 1]):
            for kind in ("direct", "reciprocal"):
                t = index_operation(cell, axis, kind)
                if in_laue(t, laue, 1e-3):
                    continue
                if any(same_law(t, index_operation(cell, a, k), laue, 0.02)
                       for _, _, a, k in laws):
                    continue
                laws.append(("non-merohedral", f"twofold about {axis} {kind}", axis, kind))
        for family, law_name, axis, kind in laws:
            t_real = index_operation(cell, axis, kind)
            t_ideal = np.round(t_real) if family == "lattice" else t_real
            for fraction in args.fractions:
                overlapped = overlap_of(t_real)
                if overlapped < TOO_FEW:
                    print(f"  {family:14s} {law_name:34s} overlap {overlapped:6d}: too few "
                          "reflections overlap to tell")
                    continue
                tag = f"{name}_{law_name.replace(' ', '').replace('[', '').replace(']', '')}"
                tag = tag.replace(",", "") + f"_{fraction}"
                summary, err = make(tag, t_real, fraction)
                said = judge(summary, t_ideal, fraction, laue, overlapped) if summary else "; ".join(err)
                tally.setdefault(family, []).append(said)
                share = overlapped / max(len({key(np.array(r[:3]), laue) for r in rows}), 1)
                print(f"  {family:14s} {law_name:34s} a={fraction:.2f} overlap "
                      f"{overlapped:6d} ({share:5.1%} of the rows): {said}")
    print()
    for family, said in tally.items():
        right = sum(1 for s in said if s == "right")
        print(f"{family}: {right} of {len(said)} right")
    if not args.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
