"""The module velsa: its results are the command line's JSON, its errors and warnings the
command line's messages; it writes nothing, and runs on several threads at once."""

from __future__ import annotations

import gzip
import os
import shutil
import threading
import warnings
from pathlib import Path

import pytest

import velsa
from conftest import SOURCE, TWINS, command_line, make_twin, real_files

EXAMPLE = SOURCE / "examples" / "twin.fcf"


@pytest.fixture(scope="module")
def twins(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("twins")
    return {name: make_twin(arguments, folder / name) for name, arguments in TWINS}


def module_outcome(path: str, **settings) -> tuple[int, object, list[str]]:
    """velsa.analyse as (status, summary or message, warnings), as command_line gives it."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result, status = velsa.analyse(path, **settings), 0
        except velsa.Error as error:
            result, status = str(error), error.status
    issued = [str(w.message) for w in caught if w.category is velsa.VelsaWarning]
    return status, result, issued


def test_the_example_is_twinned():
    summary = velsa.analyse(EXAMPLE)
    assert summary["verdict"] == "twinned"
    assert summary["twin_model"]["fractions"] == pytest.approx([0.3], abs=0.002)


# The settings and the command line's options for them.
SETTINGS = [
    ({}, []),
    ({"angle": 120}, ["--angle", "120"]),
    ({"inversion": True, "limit": 2.5}, ["--inversion", "--limit", "2.5"]),
    ({"overlap": 0.005}, ["--overlap", "0.005"]),
]


@pytest.mark.parametrize("settings, options", SETTINGS)
def test_synthetic_twins_equal_the_command_line(twins, work, settings, options):
    for path in [EXAMPLE, *twins.values()]:
        assert module_outcome(str(path), **settings) == command_line(str(path), options, work), path


def test_every_real_file_equals_the_command_line(work):
    files = real_files()
    assert files, "no real files found"
    for path in files:
        assert module_outcome(str(path)) == command_line(str(path), [], work), path


def test_a_model_with_its_data_equals_the_command_line(work):
    model = SOURCE / "tests" / "data" / "model" / "twin4.res"
    data = model.with_suffix(".hkl")
    assert module_outcome(str(model)) == command_line(str(model), [], work)
    assert module_outcome(str(model), hkl=data) == command_line(
        str(model), ["--hkl", str(data)], work)


def test_text_in_memory_reads_as_the_file(tmp_path):
    data = EXAMPLE.read_bytes()
    named = str(tmp_path / "twin.fcf")
    (tmp_path / "twin.fcf").write_bytes(data)
    from_file = velsa.analyse(named)
    assert velsa.analyse_text(data.decode(), named) == from_file
    assert velsa.analyse_text(gzip.compress(data), named) == from_file
    model = SOURCE / "tests" / "data" / "model" / "twin4.res"
    assert velsa.analyse_text(model.read_text(), str(model)) == velsa.analyse(model)


@pytest.mark.parametrize("call, options", [
    (lambda: velsa.analyse("no-such-file.fcf"), ["no-such-file.fcf"]),
    (lambda: velsa.analyse(EXAMPLE, angle=0), ["--angle", "0", str(EXAMPLE)]),
    (lambda: velsa.analyse(EXAMPLE, angle=float("nan")), ["--angle", "nan", str(EXAMPLE)]),
    (lambda: velsa.analyse(EXAMPLE, limit=-1), ["--limit", "-1", str(EXAMPLE)]),
    (lambda: velsa.analyse(EXAMPLE, calculate=True), ["--calculate", str(EXAMPLE)]),
    (lambda: velsa.analyse(EXAMPLE, block="I"), ["--block", "I", str(EXAMPLE)]),
    (lambda: velsa.analyse_text("not a reflection file\n", "x.fcf"), ["x.fcf"]),
    (lambda: velsa.analyse_text("", "empty.fcf"), ["empty.fcf"]),
])
def test_errors_carry_the_command_line_message(tmp_path, work, call, options):
    (tmp_path / "x.fcf").write_text("not a reflection file\n")
    (tmp_path / "empty.fcf").write_text("")
    os.chdir(tmp_path)
    with pytest.raises(velsa.Error) as raised:
        call()
    status, message, _ = command_line(options[-1], options[:-1], tmp_path)
    assert (raised.value.status, str(raised.value)) == (status, message)


def test_a_setting_that_is_no_number_is_a_type_error():
    with pytest.raises(TypeError, match="angle"):
        velsa.analyse(EXAMPLE, angle="120")


def test_warnings_are_issued_and_nothing_is_written(tmp_path):
    short = next(p for p in real_files() if p.name == "cod_bk5076_extract.fcf")
    shutil.copy(short, tmp_path / short.name)
    os.chdir(tmp_path)
    with pytest.warns(velsa.VelsaWarning, match="empty slots"):
        velsa.analyse(short.name)
    velsa.analyse_text(EXAMPLE.read_text(), "twin.fcf")
    assert sorted(os.listdir(tmp_path)) == [short.name]  # no listing, no JSON


def test_threads_run_at_once_and_agree(twins):
    paths = [EXAMPLE, *twins.values()] * 2
    alone = [velsa.analyse(path) for path in paths]
    together: list = [None] * len(paths)
    threads = [threading.Thread(target=lambda i=i: together.__setitem__(i, velsa.analyse(paths[i])))
               for i in range(len(paths))]
    for thread in threads:
        thread.start()
    # The interpreter is released while a run goes on: this thread counts meanwhile.
    counted = 0
    while any(thread.is_alive() for thread in threads):
        counted += 1
    for thread in threads:
        thread.join()
    assert together == alone
    assert counted > 1000


def test_help_names_the_settings():
    text = velsa.analyse.__doc__
    for name in ("angle", "inversion", "limit", "overlap", "hkl", "calculate", "Error"):
        assert name in text
