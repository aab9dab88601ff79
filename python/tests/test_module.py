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
from conftest import P4_TWIN, SOURCE, TWINS, command_line, data_only, make_twin, real_files

EXAMPLE = SOURCE / "examples" / "twin.fcf"
MODEL = SOURCE / "tests" / "data" / "model" / "twin4.res"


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


# The options of the command line's messages about the files of these tests, as the module
# names them.
KEYWORD_NAMES = {"--hkl PATH": "hkl=PATH", "--block NAME": "block=NAME"}


def spoken(outcome: tuple[int, object, list[str]]) -> tuple[int, object, list[str]]:
    """The command line's outcome with its options named as the module names them."""
    status, result, warnings_given = outcome
    if isinstance(result, str):
        for option, keyword in KEYWORD_NAMES.items():
            result = result.replace(option, keyword)
    return status, result, warnings_given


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
    ({"obliquity": 5, "angle": 90.0}, ["--obliquity", "5", "--angle", "90"]),
]


@pytest.mark.parametrize("settings, options", SETTINGS)
def test_synthetic_twins_equal_the_command_line(twins, work, settings, options):
    for path in [EXAMPLE, *twins.values()]:
        assert module_outcome(str(path), **settings) == command_line(str(path), options, work), path


def test_every_real_file_equals_the_command_line(work):
    files = real_files()
    assert files, "no real files found"
    for path in files:
        assert module_outcome(str(path)) == spoken(command_line(str(path), [], work)), path


def test_a_model_with_its_data_equals_the_command_line(work):
    data = MODEL.with_suffix(".hkl")
    assert module_outcome(str(MODEL)) == command_line(str(MODEL), [], work)
    assert module_outcome(str(MODEL), hkl=data) == command_line(
        str(MODEL), ["--hkl", str(data)], work)


@pytest.fixture(scope="module")
def data_alone(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    """A merohedral twin's data without a model: .ins (no atoms) with .hkl, MTZ and CIF."""
    folder = tmp_path_factory.mktemp("data")
    return data_only(make_twin(P4_TWIN, folder / "p4.fcf"), folder)


@pytest.mark.parametrize("settings, options", [
    ({}, []),
    ({"obliquity": 0.5}, ["--obliquity", "0.5"]),
    ({"column": "IMEAN"}, ["--column", "IMEAN"]),
])
def test_data_without_a_model_equal_the_command_line(data_alone, work, settings, options):
    for form, path in data_alone.items():
        if "column" in settings and form != "mtz":
            continue
        outcome = module_outcome(str(path), **settings)
        assert outcome == command_line(str(path), options, work), path
        assert outcome[0] == 0 and outcome[1]["verdict"] == "twinned", path
        assert outcome[1]["statistics"]["judgement"] == "twinned"


def test_text_in_memory_reads_as_the_file(tmp_path):
    data = EXAMPLE.read_bytes()
    named = str(tmp_path / "twin.fcf")
    (tmp_path / "twin.fcf").write_bytes(data)
    from_file = velsa.analyse(named)
    assert velsa.analyse_text(data.decode(), named) == from_file
    assert velsa.analyse_text(gzip.compress(data), named) == from_file
    model = SOURCE / "tests" / "data" / "model" / "twin4.res"
    assert velsa.analyse_text(model.read_text(), str(model)) == velsa.analyse(model)


# Calls that stop, the command line's options for them, and how the module names the options
# in the command line's message: its wording is the command line's, an option named by its
# keyword.
STOPS = [
    (lambda: velsa.analyse("no-such-file.fcf"), ["no-such-file.fcf"], {}),
    (lambda: velsa.analyse(EXAMPLE, angle=0), ["--angle", "0", str(EXAMPLE)],
     {"--angle": "angle=", "velsa --help": "help(velsa.analyse)"}),
    (lambda: velsa.analyse(EXAMPLE, angle=float("nan")), ["--angle", "nan", str(EXAMPLE)],
     {"--angle": "angle=", "velsa --help": "help(velsa.analyse)"}),
    (lambda: velsa.analyse(EXAMPLE, limit=-1), ["--limit", "-1", str(EXAMPLE)],
     {"--limit": "limit=", "velsa --help": "help(velsa.analyse)"}),
    (lambda: velsa.analyse(EXAMPLE, obliquity=11), ["--obliquity", "11", str(EXAMPLE)],
     {"--obliquity": "obliquity=", "velsa --help": "help(velsa.analyse)"}),
    (lambda: velsa.analyse(EXAMPLE, calculate=True), ["--calculate", str(EXAMPLE)],
     {"--calculate": "calculate=True"}),
    (lambda: velsa.analyse(EXAMPLE, block="I"), ["--block", "I", str(EXAMPLE)],
     {"--block": "block="}),
    (lambda: velsa.analyse(EXAMPLE, column="I"), ["--column", "I", str(EXAMPLE)],
     {"--column": "column="}),
    (lambda: velsa.analyse(EXAMPLE, column=""), ["--column", "", str(EXAMPLE)],
     {"--column": "column=", "velsa --help": "help(velsa.analyse)"}),
    (lambda: velsa.analyse(EXAMPLE, block=""), ["--block", "", str(EXAMPLE)],
     {"--block": "block=", "velsa --help": "help(velsa.analyse)"}),
    (lambda: velsa.analyse(MODEL, hkl="none.hkl"), ["--hkl", "none.hkl", str(MODEL)],
     {"--hkl PATH": "hkl=PATH"}),
    (lambda: velsa.analyse_text("not a reflection file\n", "x.fcf"), ["x.fcf"], {}),
    (lambda: velsa.analyse_text("", "empty.fcf"), ["empty.fcf"], {}),
]


@pytest.mark.parametrize("call, options, names", STOPS)
def test_errors_carry_the_command_line_message(tmp_path, call, options, names):
    (tmp_path / "x.fcf").write_text("not a reflection file\n")
    (tmp_path / "empty.fcf").write_text("")
    os.chdir(tmp_path)
    with pytest.raises(velsa.Error) as raised:
        call()
    status, message, _ = command_line(options[-1], options[:-1], tmp_path)
    for option, keyword in names.items():
        assert option in message
        message = message.replace(option, keyword)
    assert (raised.value.status, str(raised.value)) == (status, message)


def test_data_alone_refuse_the_search_s_settings_by_their_keywords(data_alone, work):
    path = str(data_alone["mtz"])
    status, message, _ = command_line(path, ["--angle", "120"], work)
    assert status == 2 and message.startswith(f"--angle: {path} holds measured data")
    with pytest.raises(velsa.Error) as raised:
        velsa.analyse(path, angle=120)
    assert (raised.value.status, str(raised.value)) == (2, message.replace("--angle", "angle="))
    with pytest.raises(velsa.Error, match=r"column='I_full': no such column"):
        velsa.analyse(path, column="I_full")
    with pytest.raises(velsa.Error, match=r"block= names a CIF's data block; this is an MTZ"):
        velsa.analyse(path, block="x")
    with pytest.raises(velsa.Error, match=r"^--angle: "):  # the command line's words
        velsa.analyse_options(path, ["--angle", "120"])


def test_a_command_line_proposed_is_said_as_the_call(tmp_path):
    shutil.copy(MODEL, tmp_path / "s.res")
    shutil.copy(MODEL.with_suffix(".hkl"), tmp_path / "s.hkl")
    os.chdir(tmp_path)
    with pytest.raises(velsa.Error) as raised:
        velsa.analyse("s.hkl")
    assert str(raised.value).endswith(
        "run velsa.analyse('s.res') (the data of the same name beside it are read) or "
        "velsa.analyse('s.res', hkl='s.hkl')")
    assert "velsa s.res --hkl s.hkl" in command_line("s.hkl", [], tmp_path)[1]


def test_paths_as_path_like_and_bytes_and_names_that_are_no_utf8(tmp_path):
    expected = velsa.analyse(str(EXAMPLE))
    odd = os.fsencode(tmp_path) + b"/tw\xffin.fcf"
    shutil.copy(EXAMPLE, odd)
    for path in (EXAMPLE, os.fsencode(EXAMPLE), odd, os.fsdecode(odd)):
        summary = velsa.analyse(path)
        assert {**summary, "reflection_file": None} == {**expected, "reflection_file": None}
    assert velsa.analyse(MODEL, hkl=os.fsencode(MODEL.with_suffix(".hkl")))["verdict"]
    broken = os.fsencode(tmp_path) + b"/bro\xe9ken.fcf"
    with open(broken, "wb") as file:
        file.write(b"not a reflection file\n")
    with pytest.raises(velsa.Error) as raised:
        velsa.analyse(broken)
    assert "bro\ufffdken.fcf" in str(raised.value) and raised.value.status == 1


@pytest.mark.parametrize("call, named", [
    (lambda p: velsa.analyse(p + "\0ignored"), "path="),
    (lambda p: velsa.analyse(MODEL, hkl=os.fsencode(p) + b"\0x"), "hkl="),
    (lambda p: velsa.analyse_text(b"", p + "\0x"), "name="),
    (lambda p: velsa.analyse(EXAMPLE, block="a\0b"), "block="),
    (lambda p: velsa.analyse_options(EXAMPLE, ["--block", "a\0b"]), "NUL"),
])
def test_a_nul_is_refused_never_cut(call, named):
    # The text before the NUL names a file that exists: a cut would analyse it.
    with pytest.raises(velsa.Error, match="NUL") as raised:
        call(str(EXAMPLE))
    assert raised.value.status == 2 and named in str(raised.value)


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
    for name in ("angle", "inversion", "limit", "overlap", "obliquity", "hkl", "column",
                 "calculate", "block", "Error"):
        assert name in text
    # The defaults are the engine's, read from its option table, and the call gives none.
    for option in ("--angle", "--limit", "--obliquity"):
        argument, _, default = velsa.OPTION_TABLE[option]
        assert default and f"{option[2:]}={argument}: " in text and f"(default {default})" in text
    assert all(value in (None, False) for value in velsa.analyse.__kwdefaults__.values())
