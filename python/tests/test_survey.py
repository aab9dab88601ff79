"""The survey: on a local Dask cluster of two worker processes its lines equal a loop over the
command line; it resumes after an interruption; a file that hangs or crashes its worker
becomes a line saying so, and the survey goes on."""

from __future__ import annotations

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

from conftest import SOURCE, expected_line, structure_folder, without_time
from velsa.survey import CRASHED, TIMED_OUT, SurveyError, find_inputs, read_done, survey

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
    assert len((tmp_path / "results.csv").read_text().splitlines()) == len(made) + 1
    text = report.getvalue()
    assert f"Structures  {len(made)}:" in text and "twinned" in text
    assert "FILE, line N: no unit cell found" in text  # broken.fcf, grouped by its message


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
