"""The survey: on a local Dask cluster of two worker processes its lines equal a loop over the
command line; it resumes after an interruption; a file that hangs or crashes its worker
becomes a line saying so, and the survey goes on."""

from __future__ import annotations

import fcntl
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import (P4_TWIN, SOURCE, command_line, data_only, expected_line, make_twin,
                      structure_folder, without_time)
from velsa.survey import (CRASHED, TIMED_OUT, SurveyError, find_inputs, main, read_done, record,
                          survey)

HOOK = Path(__file__).resolve().parent / "hook"


@pytest.fixture(scope="module")
def folder(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, list[Path]]:
    """A few hundred structures, generated and real."""
    root = tmp_path_factory.mktemp("structures")
    return root, structure_folder(root, 240)


def run_survey(arguments: list[str], env_extra: dict[str, str] | None = None,
               **kwargs) -> subprocess.Popen:
    env = dict(os.environ, **(env_extra or {}))
    return subprocess.Popen([sys.executable, "-m", "velsa.survey", *arguments], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def test_the_inputs_are_what_velsa_reads(folder):
    root, made = folder
    assert find_inputs([str(root)]) == sorted(str(p) for p in made)


def test_an_mtz_is_found_compressed_too(tmp_path):
    for name in ("a.mtz", "b.mtz.gz", "c.MTZ.GZ", "d.txt.gz", "e.gz"):
        (tmp_path / name).write_bytes(b"")
    assert find_inputs([str(tmp_path)]) == [str(tmp_path / n) for n in ("a.mtz", "b.mtz.gz",
                                                                          "c.MTZ.GZ")]


def test_lines_equal_the_command_line(folder, work, tmp_path):
    root, made = folder
    out = tmp_path / "results.jsonl"
    report = io.StringIO()
    lines = survey([str(root)], str(out), workers=2, timeout=300, progress=False,
                   report=report)
    written = [json.loads(line) for line in out.read_text().splitlines()]
    assert sorted(line["path"] for line in written) == sorted(str(p) for p in made)
    assert lines == sorted(written, key=lambda line: line["path"])
    for line in written:
        assert without_time(line) == expected_line(line["path"], work)
        assert line["outcome"] != "analysed" or line["seconds"] > 0
        status, summary, _ = command_line(line["path"], [], work)
        if status == 0:
            assert_keeps_the_json(line, summary)
    csv_text = (tmp_path / "results.csv").read_bytes()
    assert len(csv_text.splitlines()) == len(made) + 1
    assert b"/tw\xffin.fcf," in csv_text  # the name's own bytes
    by_name = {Path(line["path"]).name: line for line in written}
    for form in ("p4.ins", "p4.mtz", "p4_data.cif"):  # data alone, judged without a model
        assert by_name[form]["statistics"] == "twinned" and by_name[form]["h_fraction"] > 0.25
    text = report.getvalue()
    assert f"Structures  {len(made)}:" in text and "twinned" in text
    assert "FILE, line N: no unit cell found" in text  # broken.fcf, grouped by its message
    assert "p4.mtz" in text  # among those the statistics alone judge twinned
    text.encode("utf-8")  # any terminal takes it: a name that is no UTF-8 shown with U+FFFD


def assert_keeps_the_json(line: dict, summary: dict) -> None:
    """The line holds the twin model and the statistics' judgement as the JSON has them."""
    model = summary["twin_model"]
    if model:
        assert (line["fractions"], line["r1_without"], line["r1_with"]) == (
            model["fractions"], model["r1_without"], model["r1_with"])
        assert line["handed_over"] == model["handed_over"]
    else:
        assert line["fractions"] == [] and line["r1_with"] is None
    statistics = summary["statistics"] or {}
    assert line["statistics"] == statistics.get("judgement")
    assert line["decided_by"] == summary["decided_by"]


def test_a_model_not_handed_over_keeps_its_fit_in_the_line(work):
    _, summary, _ = command_line(str(SOURCE / "examples" / "twin.fcf"), [], work)
    # As the JSON holds a model that does not describe its data: no TWIN line, no BASF.
    summary["twin_model"].update(handed_over=False, twin=None, basf=None, hklf5_required=False)
    line = record("twin.fcf", summary)
    assert_keeps_the_json(line, summary)
    assert line["laws"] and line["hand_over"] is None


def test_settings_reach_every_structure_in_the_command_line_s_words(tmp_path, work):
    part = tmp_path / "part"
    part.mkdir()
    twin = make_twin(P4_TWIN, part / "p4.fcf")
    forms = data_only(twin, part)
    out = tmp_path / "results.jsonl"
    lines = survey([str(part)], str(out), settings=["--obliquity", "0.5"], workers=1,
                   progress=False, report=None)
    assert [line["path"] for line in lines] == sorted(
        str(p) for p in [twin, forms["ins"], forms["mtz"], forms["cif"]])
    for line in lines:
        status, summary, warnings = command_line(line["path"], ["--obliquity", "0.5"], work)
        assert without_time(line) == without_time(
            record(line["path"], summary, warnings, settings=["--obliquity", "0.5"]))
    with pytest.raises(SurveyError, match='settings "--obliquity 0.5", not "--angle 90"'):
        survey([str(part)], str(out), settings=["--angle", "90"], workers=1, report=None)
    # The search's settings on data alone: each such structure is the command line's error.
    out = tmp_path / "angle.jsonl"
    lines = survey([str(part)], str(out), settings=["--angle", "90"], workers=1,
                   progress=False, report=None)
    for line in lines:
        status, result, _ = command_line(line["path"], ["--angle", "90"], work)
        assert line["error"] == (None if status == 0 else result)
        assert (line["outcome"] == "error") == line["path"].endswith((".ins", ".mtz", ".cif"))
        assert line["error"] is None or line["error"].startswith("--angle: ")
    with pytest.raises(SurveyError, match=r'^--angle needs an angle .*, not "0" '
                                          r'\(python3 -m velsa.survey --help'):
        survey([str(part)], str(tmp_path / "bad.jsonl"), settings=["--angle", "0"], report=None)
    assert not (tmp_path / "bad.jsonl").exists()


def test_a_second_survey_on_the_same_output_is_refused(tmp_path):
    shutil.copy(SOURCE / "examples" / "twin.fcf", tmp_path / "twin.fcf")
    out = tmp_path / "results.jsonl"
    out.write_text("")
    with open(out, "a") as held:  # as a survey running holds it
        fcntl.flock(held.fileno(), fcntl.LOCK_EX)
        with pytest.raises(SurveyError, match="another survey is writing to it"):
            survey([str(tmp_path / "twin.fcf")], str(out), workers=1, report=None)
    assert out.read_text() == "" and not (tmp_path / "results.csv").exists()


def test_a_scheduler_that_does_not_answer_is_one_line(tmp_path, capsys):
    shutil.copy(SOURCE / "examples" / "twin.fcf", tmp_path / "twin.fcf")
    out = tmp_path / "results.jsonl"
    for address in ("tcp://127.0.0.1:1", "no-port-given"):
        start = time.monotonic()
        assert main([str(tmp_path), "--out", str(out), "--scheduler", address]) == 2
        assert time.monotonic() - start < 20
        error = capsys.readouterr().err
        assert error.startswith(f"velsa.survey: --scheduler {address}: no Dask scheduler "
                                "answered (") and error.count("\n") == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["twin.fcf"]


def test_an_interrupted_survey_resumes(folder, tmp_path):
    root, made = folder
    part = tmp_path / "part"
    part.mkdir()
    for path in made:
        if path.parent == root and path.suffix == ".fcf" and "synthetic" in path.name:
            shutil.copy(path, part / path.name)
    files = sorted(str(p) for p in part.iterdir())
    out = tmp_path / "results.jsonl"
    running = run_survey([str(part), "--out", str(out), "--workers", "2"])
    while not out.exists() or len(out.read_text().splitlines()) < 3:
        assert running.poll() is None, running.communicate()
        time.sleep(0.05)
    running.send_signal(signal.SIGINT)  # Ctrl-C
    running.communicate(timeout=120)
    assert running.returncode == 130
    kept = out.read_text()
    assert kept.endswith("\n")
    first = [json.loads(line) for line in kept.splitlines()]
    assert 3 <= len(first) < len(files)
    with open(out, "a") as damaged:  # a run killed while it wrote a line
        damaged.write('{"path": "' + files[-1])
    lines = survey([str(part)], str(out), workers=2, progress=False, report=None)
    again = [json.loads(line) for line in out.read_text().splitlines()]
    assert again[:len(first)] == first  # kept as they were
    assert sorted(line["path"] for line in again) == files  # each once
    assert lines == sorted(again, key=lambda line: line["path"])
    assert read_done(str(out)).keys() == set(files)


def test_a_file_that_hangs_or_crashes_is_a_line_and_the_survey_goes_on(tmp_path):
    part = tmp_path / "part"
    part.mkdir()
    example = SOURCE / "examples" / "twin.fcf"
    for name in ("a.fcf", "crash-the-worker.fcf", "hang-past-the-timeout.fcf", "z.fcf"):
        shutil.copy(example, part / name)
    calls = tmp_path / "calls"
    out = tmp_path / "results.jsonl"
    env = {"PYTHONPATH": os.pathsep.join([str(HOOK), os.environ["PYTHONPATH"]]),
           "VELSA_TEST_CALLS": str(calls)}
    running = run_survey([str(part), "--out", str(out), "--workers", "2", "--timeout", "5"],
                         env)
    stdout, stderr = running.communicate(timeout=300)
    assert running.returncode == 0, stderr
    lines = {Path(line["path"]).name: line for line in map(json.loads, out.open())}
    assert lines["a.fcf"]["verdict"] == lines["z.fcf"]["verdict"] == "twinned"
    assert lines["crash-the-worker.fcf"]["outcome"] == CRASHED
    assert lines["crash-the-worker.fcf"]["error"] == "crashed the worker"
    assert lines["hang-past-the-timeout.fcf"]["outcome"] == TIMED_OUT
    assert lines["hang-past-the-timeout.fcf"]["error"] == "took longer than the timeout of 5 s"
    # The crash was tried twice, the hang once.
    assert sorted(calls.read_text().split()) == ["crash-the-worker.fcf"] * 2 + [
        "hang-past-the-timeout.fcf"]
    assert "crashed the worker" in stdout and "took longer than the timeout" in stdout


@pytest.mark.parametrize("out, csv_text, message", [
    ("results.jsonl", "h,k,l\n1,0,0\n", "is not a survey's CSV"),
    ("twin.fcf", None, "not a line of a survey"),
    ("results.csv", None, "not ending in .csv"),
])
def test_outputs_that_are_not_the_survey_s_own_are_left_alone(tmp_path, out, csv_text, message):
    shutil.copy(SOURCE / "examples" / "twin.fcf", tmp_path / "twin.fcf")
    if csv_text is not None:
        (tmp_path / "results.csv").write_text(csv_text)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    with pytest.raises(SurveyError, match=message):
        survey([str(tmp_path / "twin.fcf")], str(tmp_path / out), workers=1, report=None)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
