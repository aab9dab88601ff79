"""velsa.hand_over and the survey's --hand-over: the texts are the files the command line's
--cif, --ins and --hklf5 write, byte for byte; where the command line writes none, the text is
None with its reason; the survey writes them beside each other, never over an input or a file
VELSA did not write."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import velsa
from conftest import (MEROHEDRAL, P4_TWIN, RETICULAR, SOURCE, data_only, expected_line,
                      make_twin, program, twinned_model, without_time)
from velsa.survey import SurveyError, survey

EXAMPLE = SOURCE / "examples" / "twin.fcf"
UNTWINNED = SOURCE / "tests" / "data" / "model" / "twin4.res"
OPTIONS = {"cif": "--cif", "ins": "--ins", "hklf5": "--hklf5"}
ENDINGS = {"cif": ".cif", "ins": ".ins", "hklf5": ".hkl"}


def velsa_writes(path: Path, keys: list[str], work: Path) -> tuple[int, dict[str, bytes], str]:
    """`velsa PATH --cif ... --ins ... --hklf5 ...` for `keys` in `work`: (status, the files
    written, the stop's message without "velsa: ")."""
    named = {key: work / f"out{ENDINGS[key]}" for key in keys}
    for target in named.values():
        target.unlink(missing_ok=True)
    options = [word for key in keys for word in (OPTIONS[key], str(named[key]))]
    done = subprocess.run([program("VELSA_PROGRAM"), str(path), *options], cwd=work,
                          capture_output=True)
    message = done.stderr.decode("utf-8", "replace").splitlines()[-1:] or [""]
    written = {key: target.read_bytes() for key, target in named.items() if target.exists()}
    return done.returncode, written, message[0].removeprefix("velsa: ")


def text_bytes(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


@pytest.fixture(scope="module")
def models(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    """The reticular twin (HKLF 5 data) and the merohedral one (a TWIN line), the latter's
    title holding a byte that is no UTF-8."""
    folder = tmp_path_factory.mktemp("models")
    reticular = twinned_model(*RETICULAR, folder, "reticular")
    merohedral = twinned_model(*MEROHEDRAL, folder, "merohedral")
    merohedral.write_bytes(merohedral.read_bytes().replace(b"TITL merohedral",
                                                           b"TITL m\xe9rohedral"))
    return {"reticular": reticular, "merohedral": merohedral}


@pytest.mark.parametrize("name, hklf5_required", [("reticular", True), ("merohedral", False)])
def test_the_texts_are_the_command_line_s_files(models, tmp_path, name, hklf5_required):
    status, written, message = velsa_writes(models[name], list(OPTIONS), tmp_path)
    assert status == 0, message
    handed = velsa.hand_over(models[name], hklf5_path=str(tmp_path / "out.hkl"))
    assert handed["summary"] == velsa.analyse(models[name])
    assert handed["summary"]["twin_model"]["hklf5_required"] == hklf5_required
    assert handed["reasons"] == dict.fromkeys(OPTIONS)
    assert {key: text_bytes(handed[key]) for key in OPTIONS} == written
    # Without the HKLF 5 file's path, the instructions' note says how to have it written.
    alone = velsa.hand_over(models[name])["ins"]
    assert (alone == handed["ins"]) == (not hklf5_required)
    assert not hklf5_required or "velsa --hklf5 PATH writes them" in alone


def test_a_list_has_no_instructions_and_its_cif_holds_the_twin(tmp_path):
    handed = velsa.hand_over(EXAMPLE)
    status, written, _ = velsa_writes(EXAMPLE, ["cif", "hklf5"], tmp_path)
    assert status == 0
    assert {key: text_bytes(handed[key]) for key in ("cif", "hklf5")} == written
    status, _, message = velsa_writes(EXAMPLE, ["ins"], tmp_path)
    assert (status, handed["ins"], handed["reasons"]["ins"]) == (1, None, message)


@pytest.mark.parametrize("key", list(OPTIONS))
def test_no_twin_model_gives_each_the_command_line_s_reason(tmp_path, key):
    handed = velsa.hand_over(UNTWINNED)
    assert handed["summary"]["verdict"] == "not twinned" and handed[key] is None
    status, written, message = velsa_writes(UNTWINNED, [key], tmp_path)
    assert status == 1 and not written
    # The reason is the command line's message without its words on what the command line
    # wrote and on --law, which a hand-over does not take.
    reason = handed["reasons"][key]
    assert message.startswith(reason) and "the twin model has no law" in reason
    assert "listing" not in reason and "--law" not in reason


def test_data_alone_hand_nothing_over(tmp_path):
    mtz = data_only(make_twin(P4_TWIN, tmp_path / "p4.fcf"), tmp_path)["mtz"]
    handed = velsa.hand_over(mtz, obliquity=0.5)
    assert handed["summary"] == velsa.analyse(mtz, obliquity=0.5)
    assert [handed[key] for key in OPTIONS] == [None] * 3
    for reason in handed["reasons"].values():
        assert reason == f"{mtz} holds measured data without a model, and a hand-over of a " \
                         "twin model needs Fc2 from a model"


def test_a_run_that_stops_raises_as_analyse_does(tmp_path):
    broken = tmp_path / "broken.fcf"
    broken.write_text("not a reflection file\n")
    with pytest.raises(velsa.Error) as raised:
        velsa.analyse(broken)
    with pytest.raises(velsa.Error) as handed:
        velsa.hand_over(broken)
    assert (str(handed.value), handed.value.status) == (str(raised.value), raised.value.status)
    with pytest.raises(velsa.Error, match=r"^angle= needs"):
        velsa.hand_over(EXAMPLE, angle=0)
    with pytest.raises(velsa.Error, match=r"^a run in memory writes no file and prints nothing"):
        velsa.hand_over_options(EXAMPLE, ["--cif", "x.cif"])


# --- The survey -------------------------------------------------------------------------------

@pytest.fixture()
def structures(models, tmp_path) -> Path:
    """Both model twins (the reticular one twice, in two folders), the example list, an
    untwinned model and measured data alone."""
    folder = tmp_path / "structures"
    (folder / "sub").mkdir(parents=True)
    for model in models.values():
        for ending in (".res", ".hkl"):
            shutil.copy(model.with_suffix(ending), folder / model.with_suffix(ending).name)
    for ending in (".res", ".hkl"):
        shutil.copy(models["reticular"].with_suffix(ending), folder / "sub" / f"reticular{ending}")
    shutil.copy(EXAMPLE, folder / "twin.fcf")
    for ending in (".res", ".hkl"):
        shutil.copy(UNTWINNED.with_suffix(ending), folder / f"untwinned{ending}")
    data = tmp_path / "data"
    data.mkdir()
    shutil.copy(data_only(make_twin(P4_TWIN, data / "p4.fcf"), data)["mtz"], folder / "p4.mtz")
    return folder


def test_the_survey_writes_the_texts_and_records_their_paths(structures, tmp_path, work):
    out = tmp_path / "hand_over"
    out.mkdir()
    (out / "merohedral.ins").write_text("the user's own instructions\n")
    (out / "twin.hkl").write_bytes(b"")  # empty: nothing of the user's is lost
    (out / "untwinned.cif").write_text("data_user\n")  # no twin for it: left as it is
    lines = survey([str(structures)], str(tmp_path / "results.jsonl"), workers=2,
                   progress=False, report=None, hand_over=str(out))
    by_name = {os.path.relpath(line["path"], structures): line for line in lines}
    assert sorted(by_name) == ["merohedral.res", "p4.mtz", "reticular.res",
                               os.path.join("sub", "reticular.res"), "twin.fcf", "untwinned.res"]
    named = {"merohedral.res": "merohedral", "reticular.res": "reticular",
             os.path.join("sub", "reticular.res"): "reticular_2", "twin.fcf": "twin",
             "untwinned.res": "untwinned", "p4.mtz": "p4"}
    refused = {("merohedral.res", "ins")}
    for relative, line in by_name.items():
        # Besides the hand-over, the line is the one the command line's run gives.
        plain = {k: v for k, v in without_time(line).items()
                 if k not in ("cif", "ins", "hklf5", "hand_over_notes")}
        expected = expected_line(line["path"], work)
        assert plain == {k: v for k, v in expected.items() if k in plain}
        hklf5_path = str(out / f"{named[relative]}.hkl")
        handed = velsa.hand_over(line["path"], hklf5_path=hklf5_path)
        notes = []
        for key in OPTIONS:
            target = out / f"{named[relative]}{ENDINGS[key]}"
            if handed[key] is None:
                assert line[key] is None
                notes.append(f"{key}: {handed['reasons'][key]}")
            elif (relative, key) in refused:
                assert line[key] is None
                notes.append(f"{key}: not written: --hand-over {target}: the file exists and "
                             "VELSA did not write it")
            else:
                assert line[key] == str(target)
                assert target.read_bytes() == text_bytes(handed[key])
        assert line["hand_over_notes"] == notes
    assert (out / "merohedral.ins").read_text() == "the user's own instructions\n"
    assert (out / "untwinned.cif").read_text() == "data_user\n"
    assert by_name["twin.fcf"]["hklf5"] == str(out / "twin.hkl")
    assert sorted(os.listdir(out)) == sorted(
        ["merohedral.cif", "merohedral.hkl", "merohedral.ins", "reticular.cif", "reticular.hkl",
         "reticular.ins", "reticular_2.cif", "reticular_2.hkl", "reticular_2.ins", "twin.cif",
         "twin.hkl", "untwinned.cif"])
    saved = json.loads((tmp_path / "results.jsonl").read_text().splitlines()[0])
    assert "texts" not in saved and "hand_over_notes" in saved


def test_the_survey_never_writes_over_an_input(structures, tmp_path):
    """Hand-over into the structures' own folder: NAME.hkl is the model's data."""
    data = (structures / "reticular.hkl").read_bytes()
    for path in structures.iterdir():
        if path.name not in ("reticular.res", "reticular.hkl"):
            shutil.rmtree(path) if path.is_dir() else path.unlink()
    (line,) = survey([str(structures)], str(tmp_path / "results.jsonl"), workers=1,
                     progress=False, report=None, hand_over=str(structures))
    assert (structures / "reticular.hkl").read_bytes() == data
    assert line["hklf5"] is None and line["cif"] == str(structures / "reticular.cif")
    assert line["hand_over_notes"] == [
        f"hklf5: not written: --hand-over {structures / 'reticular.hkl'} is the model's "
        "measured data, an input, which VELSA never writes over; name another file for "
        "--hand-over"]


def test_a_hand_over_folder_that_does_not_exist_is_refused(tmp_path):
    shutil.copy(EXAMPLE, tmp_path / "twin.fcf")
    with pytest.raises(SurveyError, match=r"^--hand-over .*nowhere: no such folder"):
        survey([str(tmp_path / "twin.fcf")], str(tmp_path / "r.jsonl"), report=None,
               hand_over=str(tmp_path / "nowhere"))
    assert not (tmp_path / "r.jsonl").exists()


def test_a_survey_written_before_the_hand_over_columns_resumes(tmp_path):
    from velsa.survey import COLUMNS

    shutil.copy(EXAMPLE, tmp_path / "twin.fcf")
    earlier = COLUMNS[:COLUMNS.index("settings") + 1]
    (tmp_path / "r.csv").write_text(",".join(earlier) + "\n")
    (tmp_path / "r.jsonl").write_text(json.dumps({"path": "/elsewhere/x.fcf",
                                                  "outcome": "analysed", "settings": ""}) + "\n")
    lines = survey([str(tmp_path / "twin.fcf")], str(tmp_path / "r.jsonl"), workers=1,
                   progress=False, report=None)
    assert [line["path"] for line in lines] == ["/elsewhere/x.fcf", str(tmp_path / "twin.fcf")]
    assert (tmp_path / "r.csv").read_text().splitlines()[0] == ",".join(COLUMNS)
