"""What the module's and the survey's tests share: the built programs, the real files, the
command line run as a user runs it, and a folder of generated and real structures."""

from __future__ import annotations

import gzip
import json
import os
import shutil
import subprocess
from pathlib import Path
from typing import Any

import pytest

SOURCE = Path(os.environ.get("VELSA_SOURCE", Path(__file__).resolve().parents[2]))


def program(name: str) -> str:
    """A built program, as the build names it in the environment (VELSA_PROGRAM, ...)."""
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} is not set: run the tests through ctest")
    return path


def real_files_folder() -> Path:
    """The real reflection files: ../shared/data/fcf beside the clone (the CI's layout, and
    a worktree's one level further up), else the copies under tests/data/real."""
    for up in (SOURCE.parent, SOURCE.parent.parent):
        folder = up / "shared" / "data" / "fcf"
        if folder.is_dir():
            return folder
    return SOURCE / "tests" / "data" / "real"


def real_files() -> list[Path]:
    return sorted(p for p in real_files_folder().iterdir() if p.suffix in (".fcf", ".cif"))


def command_line(path: str, options: list[str], work: Path) -> tuple[int, Any, list[str]]:
    """`velsa OPTIONS PATH --json` run in `work`: (status, the JSON's dict or the stop's
    message without "velsa: ", the warnings without "velsa: warning: ")."""
    json_path = work / "summary.json"
    if json_path.exists():
        json_path.unlink()
    done = subprocess.run([program("VELSA_PROGRAM"), *options, path, "--json", str(json_path)],
                          cwd=work, capture_output=True, text=True, errors="replace")
    lines = done.stderr.splitlines()
    warnings = [line.removeprefix("velsa: warning: ") for line in lines
                if line.startswith("velsa: warning: ")]
    if done.returncode != 0:
        return done.returncode, lines[-1].removeprefix("velsa: "), warnings
    return 0, json.loads(json_path.read_text()), warnings


def make_twin(arguments: list[str], into: Path) -> Path:
    """A synthetic twin written by make_twin."""
    done = subprocess.run([program("VELSA_MAKE_TWIN"), *arguments], capture_output=True,
                          check=True)
    into.write_bytes(done.stdout)
    return into


# The synthetic twins of the module's tests: (file name, make_twin's arguments).
TWINS = [
    ("default.fcf", []),
    ("untwinned.fcf", ["--alpha", "0"]),
    ("list3.fcf", ["--list-code", "3", "--seed", "4", "--alpha", "0.2"]),
    ("list6.fcf", ["--list-code", "6", "--seed", "5", "--alpha", "0.4"]),
    ("reciprocal.fcf", ["--axis", "0", "0", "1", "--kind", "r", "--seed", "6"]),
    ("threefold.fcf", ["--cell", "8", "8", "12", "90", "90", "120", "--symops", "x,y,z",
                       "--axis", "0", "0", "1", "--angle", "120", "--seed", "7"]),
]


def structure_folder(folder: Path, generated: int) -> list[Path]:
    """A folder to survey: `generated` synthetic structures (twinned or not, list codes 3, 4
    and 6, some gzipped, some in a subfolder), every real file, a model with its data, a file
    that is no reflection file; and what a survey passes over (a hidden file, data alone)."""
    folder.mkdir(parents=True, exist_ok=True)
    made = []
    for n in range(generated):
        alpha = ("0", "0.1", "0.25", "0.4", "0.05")[n % 5]
        code = ("4", "3", "6")[n % 3]
        place = folder / ("sub" if n % 4 == 0 else "") / f"synthetic{n:03d}.fcf"
        place.parent.mkdir(exist_ok=True)
        make_twin(["--seed", str(100 + n), "--alpha", alpha, "--list-code", code], place)
        if n % 7 == 0:
            packed = place.with_name(place.name + ".gz")
            packed.write_bytes(gzip.compress(place.read_bytes()))
            place.unlink()
            place = packed
        made.append(place)
    for real in real_files():
        shutil.copy(real, folder / real.name)
        made.append(folder / real.name)
    for name in ("twin4.res", "twin4.hkl"):
        shutil.copy(SOURCE / "tests" / "data" / "model" / name, folder / name)
    made.append(folder / "twin4.res")
    (folder / "broken.fcf").write_text("not a reflection file\n")
    made.append(folder / "broken.fcf")
    # Measured data without a model, in each form; names that are no UTF-8.
    data = folder / "data"
    data.mkdir()
    forms = data_only(make_twin(P4_TWIN, folder / "p4.fcf"), data)
    made += [folder / "p4.fcf", *forms.values()]
    odd = folder / os.fsdecode(b"tw\xffin.fcf")
    shutil.copy(folder / "p4.fcf", odd)
    (folder / os.fsdecode(b"bro\xe9ken.fcf")).write_text("not a reflection file\n")
    made += [odd, folder / os.fsdecode(b"bro\xe9ken.fcf")]
    (folder / ".hidden.fcf").write_text("a survey passes over hidden files\n")
    (folder / "alone.hkl").write_text("   1   0   0  10.0  1.0\n")
    return made


def expected_line(path: str, work: Path) -> dict[str, Any]:
    """The survey's line for `path` as a loop over the command line gives it (no time)."""
    from velsa.survey import record

    status, result, warnings = command_line(path, [], work)
    line = record(path, result, warnings) if status == 0 else record(path, None, warnings, result)
    line.pop("seconds")
    return line


@pytest.fixture(scope="session")
def work(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A scratch folder where the command line runs (its listing goes there)."""
    return tmp_path_factory.mktemp("command_line")


def without_time(line: dict[str, Any]) -> dict[str, Any]:
    line = dict(line)
    line.pop("seconds")
    return line



# --- Measured data without a model, made from a reflection list -----------------------------

def _list_rows(fcf: Path) -> tuple[list[float], list[str], list[tuple[int, int, int, float, float]]]:
    """The cell, the symmetry operators and (h, k, l, Fo2, sigma) of a list of code 4."""
    import gemmi

    block = gemmi.cif.read(str(fcf)).sole_block()
    cell = [float(block.find_value(f"_cell_{item}")) for item in (
        "length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma")]
    symops = [gemmi.cif.as_string(op) for op in block.find_loop("_space_group_symop_operation_xyz")]
    table = block.find("_refln_", ["index_h", "index_k", "index_l", "F_squared_meas",
                                   "F_squared_sigma"])
    rows = [(int(r[0]), int(r[1]), int(r[2]), float(r[3]), float(r[4])) for r in table]
    return cell, symops, rows


def data_only(fcf: Path, folder: Path) -> dict[str, Path]:
    """The measured data of the list `fcf` without a model, as a pipeline writes them:
    instructions without atoms with their NAME.hkl ("ins"), an MTZ file of merged
    intensities written with gemmi ("mtz") and a CIF with a _refln_ loop of Fo2 ("cif")."""
    import gemmi
    import numpy

    cell, symops, rows = _list_rows(fcf)
    stem = folder / fcf.stem
    cell_text = " ".join(f"{x:.4f}" for x in cell)
    symm = "".join(f"SYMM {op}\n" for op in symops if op.replace(" ", "") != "x,y,z")
    stem.with_suffix(".ins").write_text(
        f"TITL {fcf.stem}\nCELL 0.71073 {cell_text}\nZERR 2 0 0 0 0 0 0\nLATT -1\n{symm}"
        "SFAC C H\nUNIT 32 32\nHKLF 4\nEND\n")
    stem.with_suffix(".hkl").write_text("".join(
        f"{h:4d}{k:4d}{l:4d}{f2:8.2f}{s:8.2f}\n" for h, k, l, f2, s in rows)
        + "   0   0   0    0.00    0.00\n")

    mtz = gemmi.Mtz(with_base=True)
    mtz.spacegroup = gemmi.find_spacegroup_by_ops(gemmi.GroupOps([gemmi.Op(op) for op in symops]))
    mtz.set_cell_for_all(gemmi.UnitCell(*cell))
    mtz.add_dataset("data").wavelength = 0.71073
    mtz.add_column("IMEAN", "J")
    mtz.add_column("SIGIMEAN", "Q")
    mtz.set_data(numpy.array(rows, dtype=numpy.float32))
    mtz.write_to_file(str(stem.with_suffix(".mtz")))

    loop = "".join(f"{h} {k} {l} {f2:.2f} {s:.2f} o\n" for h, k, l, f2, s in rows)
    ops = "".join(f"'{op}'\n" for op in symops)
    items = zip(("length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"),
                cell)
    stem.with_name(stem.name + "_data.cif").write_text(
        f"data_{fcf.stem}\n" + "".join(f"_cell_{item} {x:.4f}\n" for item, x in items)
        + f"loop_\n_space_group_symop_operation_xyz\n{ops}"
        + "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
        + f"_refln_F_squared_sigma\n_refln_observed_status\n{loop}")
    return {"ins": stem.with_suffix(".ins"), "mtz": stem.with_suffix(".mtz"),
            "cif": stem.with_name(stem.name + "_data.cif")}


# A merohedral twin in P4 (the lattice's twofold about [1 1 0] is no operation of 4/m): its
# data alone show the twin to the intensity statistics.
P4_TWIN = ["--cell", "8.3", "8.3", "11.7", "90", "90", "90", "--symops",
           "x,y,z; -x,-y,z; -y,x,z; y,-x,z", "--axis", "1", "1", "0", "--alpha", "0.3",
           "--seed", "7"]


# --- A refined model with its data, twinned -------------------------------------------------

def twinned_model(cell: str, law: tuple[float, ...], folder: Path, name: str = "t") -> Path:
    """NAME.res, 30 atoms at random sites in P2(1)/c with `cell`, and NAME.hkl, its data
    twinned by h' = T h (`law` row by row) at 0.3: a reflection whose image is a node carries
    the partner's intensity, one whose image falls between nodes the first domain's alone. Fc
    from the IT92 form factors (gemmi's table) with Uiso 0.025, without anomalous terms."""
    import math
    import random

    import gemmi
    import numpy

    generator = random.Random(5)
    sites = [(2 if n % 5 == 0 else 1, generator.random(), generator.random(), generator.random())
             for n in range(30)]
    res = (f"TITL {name}\nCELL 0.71073 {cell}\nZERR 4 0.001 0.001 0.001 0 0.01 0\nLATT 1\n"
           "SYMM -X, 1/2+Y, 1/2-Z\nSFAC C O\nUNIT 96 24\nL.S. 10\nWGHT 0.1\nFVAR 1.0\n"
           + "".join(f"C{n + 1} {kind} {x:.5f} {y:.5f} {z:.5f} 11.00000 0.02500\n"
                     for n, (kind, x, y, z) in enumerate(sites))
           + "HKLF 4\nEND\n")
    unit_cell = gemmi.UnitCell(*map(float, cell.split()))
    factors = {1: gemmi.Element("C").it92, 2: gemmi.Element("O").it92}
    positions = numpy.array([s[1:] for s in sites])
    # x,y,z; -x,1/2+y,1/2-z and their inverses through the centre.
    images = [positions, positions * [-1, 1, -1] + [0, 0.5, 0.5]]
    images += [-p for p in images]

    def f2(h: tuple[int, int, int]) -> float:
        stol2 = unit_cell.calculate_1_d2(h) / 4
        f = numpy.array([factors[s[0]].calculate_sf(stol2) for s in sites])
        f *= math.exp(-8 * math.pi ** 2 * 0.025 * stol2)
        total = sum((f * numpy.exp(2j * math.pi * (p @ numpy.array(h)))).sum() for p in images)
        return abs(total) ** 2

    lines = []
    for h in range(-9, 10):
        for k in range(0, 12):
            for l in range(0, 14):
                if (h, k, l) == (0, 0, 0):
                    continue
                if unit_cell.calculate_1_d2([h, k, l]) / 4 > 0.25 / 0.9:
                    continue
                image = [law[3 * i] * h + law[3 * i + 1] * k + law[3 * i + 2] * l
                         for i in range(3)]
                node = tuple(round(x) for x in image)
                whole = all(abs(x - n) < 1e-6 for x, n in zip(image, node))
                twinned = 0.01 * (0.7 * f2((h, k, l)) + (0.3 * f2(node) if whole else 0.0))
                if twinned <= 99999.0:
                    lines.append(f"{h:4d}{k:4d}{l:4d}{twinned:8.2f}{0.5 + 0.02 * twinned:8.2f}\n")
    (folder / f"{name}.res").write_text(res)
    (folder / f"{name}.hkl").write_text("".join(lines) + "   0   0   0    0.00    0.00\n")
    return folder / f"{name}.res"


# The deposition tests' two twins: a reticular law handed over as HKLF 5 data (2 c cos(beta) / a
# = -1/2: the twofold about a maps one node in two onto a node), and a merohedral one handed
# over as a TWIN line (an orthogonal cell).
RETICULAR = ("7.9 10.2 9.8 90 101.627 90", (-1, 0, 0, 0, -1, 0, 0.5, 0, 1))
MEROHEDRAL = ("9.1 10.3 11.7 90 90 90", (1, 0, 0, 0, -1, 0, 0, 0, -1))
