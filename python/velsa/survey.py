"""A survey: VELSA on every structure under some folders, on a Dask cluster.

    python3 -m velsa.survey PATH... [--out results.jsonl] [--scheduler ADDRESS]
                                    [--workers N] [--timeout S] [--hand-over DIR]
                                    [velsa's settings]

Every input VELSA reads under the paths (.fcf, .cif, NAME.res or NAME.ins with NAME.hkl
beside it, each also gzipped, and .mtz) is analysed once, and one JSON line per structure is
appended to the output and flushed: its path, the verdict and its reason, the twin model's
laws with their fractions, R1 without and with the model, the intensity statistics' judgement
and figures, the warnings and the time; or the error. A CSV with the same columns is written
beside the lines, and a table ends the run.

The settings of the command line (--angle, --inversion, --limit, --overlap, --obliquity,
--column, --calculate, --block) apply to every structure, passed on as given: their checks and
defaults are velsa's own, and the lines' messages name them as the command line does. Each
line notes the settings; a survey resumed with other settings is refused.

With ``--hand-over DIR`` each structure's hand-over files go to DIR, as the command line's
``--cif``, ``--ins`` and ``--hklf5`` write them: NAME.cif (the twin as CIF items), NAME.ins (the
model's instructions with the twin) and NAME.hkl (the twin model's HKLF 5 data), NAME being the
structure's file name without its extensions (followed by _2, _3, ... for the second and later
structures of the same name, in the order of their paths). Its line records their paths in
``cif``, ``ins`` and ``hklf5`` (null where there is none) and in ``hand_over_notes`` why one is
missing. A file is never written over an input nor over an existing file that VELSA did not
write (the command line's rule: an empty file or a twin CIF of VELSA's may be replaced, existing
instructions or data never); such a file is not written and the note says so.

Only one survey writes to an output at a time: a second one started on the same output while
the first runs is refused at once (waiting would only find the first one's structures done, and
two surveys started by mistake are better told so than left to queue).

Without ``--scheduler`` the survey starts a local cluster of this machine's cores (one worker
process each); with it, it runs on an existing Dask cluster, whose workers must have velsa
installed and see the files under the same paths.

Nothing is lost and one file never stops the survey:

- a run started again skips the structures that have a line (resume); Ctrl-C leaves only
  whole lines;
- each Dask worker thread runs VELSA in a helper process of its own, one file at a time, so
  that a file that takes longer than ``--timeout`` is stopped (its helper killed) and written
  as "timed out", and a file that kills its helper (a crash) is tried once more in a fresh
  one and then written as "crashed the worker", while the survey goes on;
- a task lost with its Dask worker is run again by the scheduler; a file whose task the
  scheduler gives up on is written as "crashed the worker".
"""

from __future__ import annotations

import argparse
import atexit
import csv
import importlib
import json
import errno
import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time
from collections import Counter
from typing import Any, Iterable, Iterator, Optional, Sequence, TextIO

import velsa  # its functions looked up at each call, so that the tests' wrapper can stand in

__all__ = ["find_inputs", "record", "survey", "table", "main", "SurveyError", "hand_over_names",
           "write_hand_over"]

# The names of the files VELSA reads, in lower case and without ".gz".
_LISTS = (".fcf", ".cif")
_MTZ = ".mtz"  # also .mtz.gz, which VELSA inflates
_MODELS = (".res", ".ins")
_DATA = (".hkl", ".HKL", ".hkl.gz", ".HKL.gz")

TIMED_OUT = "timed out"
CRASHED = "crashed the worker"
# The columns of the CSV, in the order of the JSON lines.
COLUMNS = ("path", "outcome", "verdict", "reason", "laws", "fractions", "fraction_sus",
           "r1_without", "r1_with", "hand_over", "warnings", "seconds", "error",
           "handed_over", "decided_by", "disagreements", "statistics", "statistics_text",
           "statistics_law", "h_fraction", "britton_fraction", "mean_abs_l", "settings",
           "cif", "ins", "hklf5", "hand_over_notes")
# The columns of a survey's CSV written before the hand-over's: such a CSV is the survey's own
# too, rewritten with every column.
_EARLIER_COLUMNS = COLUMNS[:COLUMNS.index("settings") + 1]
# The hand-over files: the line's field (the writer's kind) and the file's ending.
HAND_OVER_FILES = (("cif", ".cif"), ("ins", ".ins"), ("hklf5", ".hkl"))
# The command line's settings that a survey passes on to every structure (the module's, but
# --hkl, which names the data of one model).
SETTINGS = tuple(option for option, _ in velsa.KEYWORDS.values() if option != "--hkl")


# --- What is surveyed ---------------------------------------------------------------------

def _kind(name: str) -> Optional[str]:
    """"list" or "model" for a file VELSA reads, by its name; None otherwise."""
    lower = name.lower()
    if lower.endswith(".gz"):
        lower = lower[:-3]
    if lower.endswith(_MTZ) or lower.endswith(_LISTS):
        return "list"
    if lower.endswith(_MODELS):
        return "model"
    return None


def _stem(path: str) -> str:
    """The path without ".gz" and its extension."""
    if path.lower().endswith(".gz"):
        path = path[:-3]
    return os.path.splitext(path)[0]


def find_inputs(paths: Iterable[str]) -> list[str]:
    """Every input VELSA reads under ``paths``, as absolute paths, sorted, each once.

    A file named is taken as it is. In a folder (and its subfolders, hidden ones left out):
    .fcf and .cif files, and NAME.res or NAME.ins with NAME.hkl beside it (the .res when
    both are there), and .mtz files, each also as .gz.
    """
    found: set[str] = set()
    for given in paths:
        if not os.path.isdir(given):
            found.add(os.path.abspath(given))
            continue
        for folder, subfolders, names in os.walk(given):
            subfolders[:] = sorted(d for d in subfolders if not d.startswith("."))
            models: dict[str, list[str]] = {}
            for name in names:
                if name.startswith("."):
                    continue
                kind = _kind(name)
                path = os.path.abspath(os.path.join(folder, name))
                if kind == "list":
                    found.add(path)
                elif kind == "model":
                    models.setdefault(_stem(path), []).append(path)
            for stem, instructions in models.items():
                if any(os.path.exists(stem + ending) for ending in _DATA):
                    # The refined model (.res) rather than the refinement's input (.ins).
                    instructions.sort(key=lambda p: ".ins" in p[len(stem):].lower())
                    found.add(instructions[0])
    return sorted(found)


# --- One structure --------------------------------------------------------------------------

def _judged_law(statistics: dict[str, Any]) -> Optional[dict[str, Any]]:
    number = statistics.get("judged_law")
    return next((law for law in statistics.get("laws", []) if law["law"] == number), None)


def record(path: str, summary: Optional[dict[str, Any]] = None,
           warnings: Optional[list[str]] = None, error: Optional[str] = None,
           outcome: Optional[str] = None, settings: Sequence[str] = ()) -> dict[str, Any]:
    """The survey's line for one structure, from VELSA's summary (the JSON schema's dict).

    Without a summary, the line holds the error and its ``outcome``: "error" (VELSA stopped,
    with the command line's message), "timed out" or "crashed the worker". Every line has
    every key (COLUMNS); "seconds" is filled in by whoever timed the run, "settings" are the
    command line's options the structure was analysed with.
    """
    line: dict[str, Any] = dict.fromkeys(COLUMNS)
    line.update(path=path, laws=[], fractions=[], fraction_sus=[], disagreements=[],
                warnings=list(warnings or []), settings=" ".join(settings), hand_over_notes=[])
    if summary is None:
        line.update(outcome=outcome or "error", error=error)
        return line
    line.update(outcome="analysed", verdict=summary["verdict"],
                reason=summary["verdict_reason"], decided_by=summary.get("decided_by"),
                disagreements=list(summary.get("disagreements") or []))
    model = summary.get("twin_model")
    if model:
        # The model as the JSON holds it; a model fitted beside a model of the structure that
        # does not describe its data is not handed over (no TWIN line, no HKLF 5), and its
        # line says so in "handed_over".
        names = {law["law"]: law["name"] for law in summary["laws"]}
        handed_over = model.get("handed_over", True)
        line.update(laws=[names[n] for n in model["laws"]], fractions=model["fractions"],
                    fraction_sus=model["fraction_sus"], r1_without=model["r1_without"],
                    r1_with=model["r1_with"], handed_over=handed_over,
                    hand_over=None if not handed_over else
                    "HKLF 5" if model["hklf5_required"] else model["twin"])
    statistics = summary.get("statistics")
    if statistics:
        law = _judged_law(statistics)
        acentric = statistics.get("acentric_stats") or {}
        line.update(statistics=statistics.get("judgement"),
                    statistics_text=statistics.get("judgement_text"),
                    mean_abs_l=acentric.get("mean_abs_l"))
        if law is not None:
            line.update(statistics_law=law["name"], h_fraction=law["h_fraction"],
                        britton_fraction=law["britton_fraction"])
    return line


def _analyse_here(path: str, settings: Sequence[str] = (),
                  hklf5_path: Optional[str] = None) -> dict[str, Any]:
    """The line for one structure, analysed in this process (a helper's work), with the
    command line's settings and in its words. With ``hklf5_path`` (where the structure's
    HKLF 5 file goes), the hand-over texts too, under "texts" (for the survey to write, and
    never written to the output) with the reasons of those missing in "hand_over_notes"."""
    import warnings as python_warnings

    start = time.perf_counter()
    handed: Optional[dict[str, Any]] = None
    with python_warnings.catch_warnings(record=True) as caught:
        python_warnings.simplefilter("always", velsa.VelsaWarning)
        try:
            if hklf5_path is None:
                summary = velsa.analyse_options(path, settings)
            else:
                handed = velsa.hand_over_options(path, settings, hklf5_path=hklf5_path)
                summary = handed["summary"]
            error = None
        except velsa.Error as stop:
            summary, error = None, stop.message
    issued = [str(w.message) for w in caught if issubclass(w.category, velsa.VelsaWarning)]
    line = record(path, summary, issued, error, settings=settings)
    if handed is not None:
        line["texts"] = {key: handed[key] for key, _ in HAND_OVER_FILES}
        line["hand_over_notes"] = [f"{key}: {handed['reasons'][key]}"
                                   for key, _ in HAND_OVER_FILES if handed["reasons"][key]]
    line["seconds"] = round(time.perf_counter() - start, 4)
    return line


def _helper_main() -> None:
    """A helper process: reads [path, settings] a line, writes the path's line as JSON, until
    its input ends."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C stops the survey, which stops this
    # The answers on a descriptor of their own: anything printed goes to the standard error.
    answers = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    importlib.import_module("velsa")  # a helper that cannot run VELSA says so at once

    answers.write(json.dumps("ready") + "\n")
    answers.flush()
    for request in sys.stdin:
        path, settings, hklf5_path = json.loads(request)
        try:
            line = _analyse_here(path, settings, hklf5_path)
        except Exception as fault:  # noqa: BLE001 - any fault of one file is that file's line
            line = record(path, error=f"internal error: {fault!r}", settings=settings)
        answers.write(json.dumps(line) + "\n")
        answers.flush()


class _Helper:
    """A helper process that runs VELSA on one file at a time, for one worker thread.

    A C++ run cannot be stopped inside a thread; in a process of its own it can be killed
    when it overruns, and a crash takes only the helper down.
    """

    def __init__(self) -> None:
        self.process: Optional[subprocess.Popen[bytes]] = None

    def _start(self) -> subprocess.Popen[bytes]:
        if self.process is None or self.process.poll() is not None:
            self.process = subprocess.Popen(
                [sys.executable, "-c", "from velsa.survey import _helper_main; _helper_main()"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            _running_helpers.add(self)
            assert self.process.stdout is not None
            if self.process.stdout.readline() != b'"ready"\n':
                self.stop()
                raise RuntimeError(f"{sys.executable} on this worker cannot run velsa "
                                   "(see the worker's log)")
        return self.process

    def stop(self) -> None:
        """Kills the helper; the next file starts a fresh one."""
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
            for stream in (self.process.stdin, self.process.stdout):
                if stream:
                    stream.close()
            self.process.wait()
            self.process = None
        _running_helpers.discard(self)

    def _try(self, path: str, timeout: Optional[float], settings: Sequence[str],
             hklf5_path: Optional[str]) -> Optional[dict[str, Any]]:
        """The file's line; None when the helper died; raises TimeoutError."""
        process = self._start()
        assert process.stdin is not None and process.stdout is not None
        try:
            process.stdin.write((json.dumps([path, list(settings), hklf5_path]) + "\n")
                                .encode("utf-8", "surrogateescape"))
            process.stdin.flush()
        except BrokenPipeError:
            self.stop()
            return None
        ready, _, _ = select.select([process.stdout], [], [], timeout)
        if not ready:
            self.stop()
            raise TimeoutError
        answer = process.stdout.readline()
        if not answer:
            self.stop()
            return None
        return json.loads(answer)

    def analyse(self, path: str, timeout: Optional[float], settings: Sequence[str] = (),
                hklf5_path: Optional[str] = None) -> dict[str, Any]:
        """The file's line, a timeout or a crash (after a second try) included; with
        ``hklf5_path``, the hand-over texts (see _analyse_here)."""
        for _ in range(2):
            start = time.perf_counter()
            try:
                line = self._try(path, timeout, settings, hklf5_path)
            except TimeoutError:
                line = record(path, error=f"took longer than the timeout of {timeout:g} s",
                              outcome=TIMED_OUT, settings=settings)
                line["seconds"] = round(time.perf_counter() - start, 4)
                return line
            if line is not None:
                return line
        return record(path, error=CRASHED, outcome=CRASHED, settings=settings)


_helpers = threading.local()
_running_helpers: set[_Helper] = set()  # this process's, to stop when the survey ends


def stop_helpers() -> None:
    """Stops this process's helpers, each waited for: nothing is left running."""
    for helper in list(_running_helpers):
        helper.stop()


atexit.register(stop_helpers)


def analyse_batch(paths: list[str], timeout: Optional[float], settings: Sequence[str] = (),
                  hklf5_paths: Optional[dict[str, str]] = None) -> list[dict[str, Any]]:
    """The lines of some files: a Dask task, run on a worker thread with its own helper.
    With ``hklf5_paths`` (each file's HKLF 5 hand-over file), the hand-over texts too."""
    helper = getattr(_helpers, "helper", None)
    if helper is None:
        helper = _helpers.helper = _Helper()
    return [helper.analyse(path, timeout, settings, (hklf5_paths or {}).get(path))
            for path in paths]


# --- The hand-over files ------------------------------------------------------------------

def hand_over_names(inputs: Sequence[str]) -> dict[str, str]:
    """Each input's NAME in the hand-over folder: its file name without ".gz" and its
    extension, followed by _2, _3, ... for the second and later inputs of that name (in the
    order of ``inputs``)."""
    names: dict[str, str] = {}
    taken: Counter[str] = Counter()
    for path in inputs:
        stem = os.path.basename(_stem(path))
        taken[stem] += 1
        names[path] = stem if taken[stem] == 1 else f"{stem}_{taken[stem]}"
    return names


def _refusal(message: str) -> str:
    """The command line's refusal of an output as a note: its advice of --force, which the
    survey does not take, and its "nothing was read or written" left out."""
    for tail in ("; --force", "; nothing was read or written"):
        message = message.split(tail)[0]
    return message


def write_hand_over(line: dict[str, Any], folder: str, name: str) -> dict[str, Any]:
    """The line with its hand-over texts (its "texts") written to ``folder`` as NAME.cif,
    NAME.ins and NAME.hkl, each by the command line's rule; their paths in "cif", "ins" and
    "hklf5", a file not written (and why) in "hand_over_notes"."""
    texts = line.pop("texts", None) or {}
    notes = list(line.get("hand_over_notes") or [])
    for key, ending in HAND_OVER_FILES:
        line[key] = None
        text = texts.get(key)
        if text is None:
            continue
        target = os.path.join(folder, name + ending)
        status, message = velsa._velsa.write_output(
            "--hand-over", os.fsencode(target), key,
            text.encode("utf-8", "surrogateescape"), os.fsencode(line["path"]))
        if status == 0:
            line[key] = target
        else:
            notes.append(f"{key}: not written: "
                         + _refusal(message.decode("utf-8", "replace")))
    line["hand_over_notes"] = notes
    return line


# --- The output -----------------------------------------------------------------------------

class SurveyError(Exception):
    """A survey that cannot start: an output that is not a survey's own, say."""


def read_done(out: str) -> dict[str, dict[str, Any]]:
    """The lines already in ``out`` by path. A last line cut short (a run killed while
    writing it) is removed, so that the file holds only whole lines; a file that holds
    anything but a survey's lines is left alone and refused."""
    done: dict[str, dict[str, Any]] = {}
    if not os.path.exists(out):
        return done
    if not os.path.isfile(out):
        raise SurveyError(f"{out}: not a regular file; choose another --out")
    with open(out, "rb") as file:
        data = file.read()
    *whole, cut = data.split(b"\n")
    for number, raw in enumerate(whole, 1):
        try:
            line = json.loads(raw)
            if not isinstance(line, dict) or "path" not in line or "outcome" not in line:
                raise ValueError
        except ValueError:
            raise SurveyError(f"{out}, line {number}: not a line of a survey; choose another "
                              "--out (the file is left as it is)") from None
        done[line["path"]] = line
    if cut:
        with open(out, "rb+") as file:
            file.truncate(len(data) - len(cut))
    return done


def check_csv(path: str) -> None:
    """Refuses a CSV path that holds something other than a survey's CSV."""
    if not os.path.exists(path):
        return
    headers = (",".join(COLUMNS), ",".join(_EARLIER_COLUMNS))
    try:
        with open(path, encoding="utf-8") as file:
            ours = os.path.isfile(path) and file.readline().rstrip("\r\n") in headers
    except (OSError, UnicodeDecodeError):
        ours = False
    if not ours:
        raise SurveyError(f"{path}: exists and is not a survey's CSV; move it or choose "
                          "another --out (the CSV goes beside it)")


def _cell(value: Any) -> Any:
    if isinstance(value, list):
        return "; ".join(str(v) for v in value)
    return "" if value is None else value


def write_csv(lines: Iterable[dict[str, Any]], path: str) -> None:
    """The lines as a CSV (lists joined by "; "), written whole or not at all. A file name
    that is no UTF-8 keeps its bytes, as the file system holds them."""
    temporary = path + ".partial"
    with open(temporary, "w", newline="", encoding="utf-8", errors="surrogateescape") as file:
        writer = csv.writer(file)
        writer.writerow(COLUMNS)
        for line in lines:
            writer.writerow([_cell(line.get(column)) for column in COLUMNS])
    os.replace(temporary, path)


def readable(path: str) -> str:
    """A path as text that any terminal takes: bytes of a name that are no UTF-8 (which
    Python holds as lone surrogates) shown as U+FFFD, as the messages show them."""
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def _message_kind(line: dict[str, Any]) -> str:
    """An error message with the file's own name and line number left out, for grouping."""
    message = line.get("error") or ""
    message = message.replace(readable(line["path"]), "FILE")
    return re.sub(r", line \d+", ", line N", message)


def table(lines: list[dict[str, Any]], shown: int = 30) -> str:
    """The survey in a few lines: counts by verdict, the twinned structures by fraction,
    the failures grouped by message."""
    text = []
    analysed = [line for line in lines if line["outcome"] == "analysed"]
    failed = [line for line in lines if line["outcome"] != "analysed"]
    text.append(f"Structures  {len(lines)}: {len(analysed)} analysed, {len(failed)} failed")
    text.append("")
    text.append("Verdicts")
    for verdict, count in Counter(line["verdict"] for line in analysed).most_common():
        text.append(f"  {count:7d}  {verdict}")
    twinned = sorted((line for line in analysed if line["fractions"]),
                     key=lambda line: -max(line["fractions"]))
    if twinned:
        text.append("")
        text.append("Twinned structures, by twin fraction (R1 without -> with the model)")
        for line in twinned[:shown]:
            fractions = " ".join(f"{f:.3f}" for f in line["fractions"])
            r1 = " -> ".join("  null" if r is None else f"{r:.4f}"
                             for r in (line["r1_without"], line["r1_with"]))
            kept = "" if line.get("handed_over", True) else ", not handed over"
            text.append(f"  {fractions:>6}  {r1}  {readable(line['path'])}  "
                        f"({'; '.join(line['laws'])}{kept})")
        if len(twinned) > shown:
            text.append(f"  ... and {len(twinned) - shown} more (in the CSV)")
    alone = sorted((line for line in analysed if not line["fractions"]
                    and line.get("h_fraction") is not None
                    and line.get("statistics") in ("twinned", "perfect twin")),
                   key=lambda line: -line["h_fraction"])
    if alone:
        text.append("")
        text.append("Twinned by the intensity statistics, without a twin model (H / Britton)")
        for line in alone[:shown]:
            text.append(f"  {line['h_fraction']:.3f} / {line['britton_fraction']:.3f}  "
                        f"{readable(line['path'])}  ({line['statistics_law']})")
        if len(alone) > shown:
            text.append(f"  ... and {len(alone) - shown} more (in the CSV)")
    if failed:
        text.append("")
        text.append("Failures, by message (FILE for the file's name)")
        for message, count in Counter(_message_kind(line) for line in failed).most_common():
            text.append(f"  {count:7d}  {message}")
    return "\n".join(text) + "\n"


# --- The survey -----------------------------------------------------------------------------

def _batches(paths: list[str], workers: int) -> Iterator[list[str]]:
    """Paths in groups: few enough tasks for Dask's own cost per task to stay small, many
    enough for the work to spread and for lines to come often."""
    size = max(1, min(8, len(paths) // (8 * max(workers, 1))))
    for start in range(0, len(paths), size):
        yield paths[start:start + size]


class _Progress:
    """A progress bar on the standard error, when it is a terminal."""

    def __init__(self, total: int, stream: TextIO = sys.stderr) -> None:
        self.total, self.done, self.stream = total, 0, stream
        self.start = time.monotonic()
        self.shown = stream.isatty()

    def advance(self, count: int) -> None:
        self.done += count
        if not self.shown:
            return
        elapsed = time.monotonic() - self.start
        rate = self.done / elapsed if elapsed > 0 else 0.0
        left = (self.total - self.done) / rate if rate > 0 else 0.0
        filled = int(30 * self.done / max(self.total, 1))
        self.stream.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {self.done}/{self.total}"
                          f"  {rate:.1f} files/s  {left:.0f} s left ")
        self.stream.flush()

    def end(self) -> None:
        if self.shown:
            self.stream.write("\n")


def _lock(output: TextIO, out: str) -> None:
    """Holds ``out`` for this survey alone, until the file is closed; refuses it while another
    survey holds it."""
    try:
        fcntl.flock(output.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EACCES, errno.EAGAIN):
            raise SurveyError(f"{out}: another survey is writing to it; let it end (started "
                              "again, a survey resumes), or choose another --out") from None
        raise SurveyError(f"{out}: cannot be locked for this survey: {error.strerror}") from None


def _check_settings(settings: Sequence[str], done: dict[str, dict[str, Any]], out: str) -> None:
    """Refuses settings that velsa refuses, and a survey resumed with other settings than the
    lines in ``out`` were analysed with."""
    for option in settings:
        if option.startswith("-") and option.split("=")[0] not in SETTINGS:
            raise SurveyError(f"{option}: not a setting a survey passes on; it takes "
                              + ", ".join(SETTINGS))
    stop = velsa.check_options(settings)
    if stop is not None:
        raise SurveyError(stop.message.replace("velsa --help",
                                               "python3 -m velsa.survey --help"))
    wanted = " ".join(settings)
    for line in done.values():
        if (line.get("settings") or "") != wanted:
            raise SurveyError(f"{out}: its lines were analysed with the settings "
                              f"\"{line.get('settings') or ''}\", not \"{wanted}\"; resume "
                              "with those, or choose another --out")


def _connect(client_type: Any, scheduler: str, timeout: float) -> Any:
    """A client of the scheduler at ``scheduler``, or a SurveyError saying why there is none.
    A TCP address that refuses the connection is told at once, not after Dask's retries."""
    import socket

    from distributed.comm import parse_address
    from distributed.comm.addressing import parse_host_port

    try:
        protocol, location = parse_address(scheduler)
        if protocol in ("tcp", "tls"):
            host, port = parse_host_port(location)
            socket.create_connection((host, port), timeout=timeout).close()
        return client_type(scheduler, timeout=timeout)
    except (OSError, TimeoutError, ValueError, TypeError) as error:
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise SurveyError(f"--scheduler {scheduler}: no Dask scheduler answered ({reason})") \
            from None


def _some(hklf5_paths: Optional[dict[str, str]],
          batch: list[str]) -> Optional[dict[str, str]]:
    """The HKLF 5 paths of a batch's files, or None without a hand-over."""
    return None if hklf5_paths is None else {path: hklf5_paths[path] for path in batch}


def survey(paths: Iterable[str], out: str = "results.jsonl", *,
           settings: Sequence[str] = (), scheduler: Optional[str] = None,
           workers: Optional[int] = None, timeout: Optional[float] = 600.0,
           progress: bool = True, report: Optional[TextIO] = sys.stdout,
           connect_timeout: float = 10.0,
           hand_over: Optional[str] = None) -> list[dict[str, Any]]:
    """Runs the survey and returns every line of ``out`` (those of earlier runs included).

    Args:
        paths: files and folders to survey (see :func:`find_inputs`).
        out: the JSON lines, appended to (a structure that has a line is skipped); the CSV
            goes beside it, with ".csv" in place of its extension. One survey at a time
            writes to it: another one's output is refused.
        settings: the command line's settings for every structure, as its words
            (``["--angle", "120"]``; see SETTINGS); checked by velsa before anything runs.
        scheduler: the address of a Dask scheduler ("tcp://host:8786"); None starts a local
            cluster.
        workers: worker processes of the local cluster (default: this machine's cores).
        timeout: seconds a file may take; None for no limit.
        progress: show a progress bar on a terminal.
        report: where the closing table goes (None: nowhere).
        connect_timeout: seconds to wait for the scheduler to answer.
        hand_over: a folder for each structure's hand-over files (NAME.cif, NAME.ins,
            NAME.hkl; see the module's help), whose paths the lines record; None writes none.

    Raises:
        SurveyError: the survey cannot start (an output that is not a survey's, or another
            survey's; a setting refused; no scheduler at the address); nothing was written.
    """
    from distributed import Client, LocalCluster, as_completed
    from distributed.scheduler import KilledWorker

    settings = list(settings)
    csv_path = os.path.splitext(out)[0] + ".csv"
    if csv_path == out:
        raise SurveyError(f"{out}: the JSON lines need a name not ending in .csv, which "
                          "their CSV takes")
    check_csv(csv_path)
    paths = list(paths)
    for given in paths:
        if not os.path.exists(given):
            raise SurveyError(f"{readable(given)}: no such file or folder")
    if os.path.exists(out) and not os.path.isfile(out):
        raise SurveyError(f"{out}: not a regular file; choose another --out")
    if hand_over is not None:
        if not os.path.isdir(hand_over):
            raise SurveyError(f"--hand-over {readable(hand_over)}: no such folder")
        hand_over = os.path.abspath(hand_over)
    created = not os.path.exists(out)
    try:  # before the cluster: a path that cannot be written stops at once
        output = open(out, "a", encoding="utf-8")
    except OSError as error:
        raise SurveyError(f"{out}: {error.strerror}") from None
    cluster = client = None
    bar = None
    interrupted = locked = False
    try:
        _lock(output, out)  # refused: the other survey's file, left as it is
        locked = True
        done = read_done(out)
        _check_settings(settings, done, out)
        inputs = find_inputs(paths)
        todo = [path for path in inputs if path not in done]
        names = hand_over_names(inputs) if hand_over is not None else {}
        hklf5_paths = {path: os.path.join(hand_over, names[path] + ".hkl")
                       for path in todo} if hand_over is not None else None
        bar = _Progress(len(todo)) if progress else None
        if scheduler is None:
            # Ctrl-C on the terminal reaches the whole process group: the local workers
            # start with it ignored (Python keeps an ignored SIGINT ignored), and it is the
            # survey that stops them.
            handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
            try:
                cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1,
                                       threads_per_worker=1, processes=True,
                                       dashboard_address=None)
            finally:
                signal.signal(signal.SIGINT, handler)
            client = Client(cluster)
        else:
            client = _connect(Client, scheduler, connect_timeout)
        threads = sum(client.nthreads().values()) or 1
        batches = {client.submit(analyse_batch, batch, timeout, settings,
                                 _some(hklf5_paths, batch), pure=False): batch
                   for batch in _batches(todo, threads)}
        running = as_completed(batches)
        for future in running:
            batch = batches.pop(future)
            try:
                lines = future.result()
            except KilledWorker:  # the scheduler gave up on a task that took workers down
                if len(batch) > 1:  # each file alone, to find the one at fault
                    for path in batch:
                        alone = client.submit(analyse_batch, [path], timeout, settings,
                                              _some(hklf5_paths, [path]), pure=False)
                        batches[alone] = [path]
                        running.add(alone)
                    continue
                lines = [record(batch[0], error=CRASHED, outcome=CRASHED, settings=settings)]
            except Exception as fault:  # the workers cannot run the survey: no file's fault
                raise SurveyError(f"the cluster cannot run the survey: {fault}") from fault
            for line in lines:
                if hand_over is not None:
                    write_hand_over(line, hand_over, names[line["path"]])
                output.write(json.dumps(line) + "\n")  # whole lines, one at a time
                output.flush()
            if bar:
                bar.advance(len(lines))
        client.run(stop_helpers)
    except KeyboardInterrupt:
        interrupted = True
    except BaseException:
        if locked and created and os.path.getsize(out) == 0:  # this survey's, and empty
            os.unlink(out)
        output.close()
        raise
    finally:
        if bar:
            bar.end()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    try:  # the lines, the CSV and the table with the output still held
        done = read_done(out)
        lines = [done[path] for path in sorted(done)]
        write_csv(lines, csv_path)
    finally:
        output.close()
    if report is not None:
        report.write(table(lines))
        if interrupted:
            report.write(f"Interrupted: {len(done)} of {len(inputs)} structures in {out}; "
                         "run the survey again to go on.\n")
    if interrupted:
        raise KeyboardInterrupt
    return lines


def main(argv: Optional[list[str]] = None) -> int:
    """The command line: python3 -m velsa.survey PATH... (see the module's help)."""
    parser = argparse.ArgumentParser(
        prog="python3 -m velsa.survey", allow_abbrev=False,
        description="Run VELSA on every structure under PATH (.fcf, .cif, .res/.ins with "
                    ".hkl, and .mtz, each also .gz) on a Dask cluster; one JSON line per "
                    "structure.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="files and folders")
    parser.add_argument("--out", default="results.jsonl",
                        help="the JSON lines, appended to; a structure already there is "
                             "skipped (default results.jsonl; the CSV goes beside it)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler, tcp://HOST:8786 (default: a local "
                             "cluster of this machine's cores)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--timeout", type=float, default=600.0, metavar="S",
                        help="seconds one structure may take (default 600)")
    parser.add_argument("--hand-over", metavar="DIR",
                        help="write each structure's hand-over files to DIR: NAME.cif, "
                             "NAME.ins and NAME.hkl, as velsa's --cif, --ins and --hklf5 "
                             "write them (never over a file velsa did not write)")
    # velsa's own settings, from its option table: passed on as given, checked by velsa.
    group = parser.add_argument_group("velsa's settings, for every structure")
    for option in SETTINGS:
        argument, help_line, default = velsa.OPTION_TABLE[option]
        help_line += f" (default {default})" if default else ""
        if argument:
            group.add_argument(option, metavar=argument, help=help_line)
        else:
            group.add_argument(option, action="store_true", help=help_line)
    args = parser.parse_args(argv)
    settings: list[str] = []
    for option in SETTINGS:
        value = getattr(args, option[2:].replace("-", "_"))
        if value is True:
            settings.append(option)
        elif value not in (None, False):
            settings += [option, value]
    if args.workers is not None and args.workers < 1:
        parser.error("--workers needs at least 1")
    if args.timeout <= 0:
        parser.error("--timeout needs a number of seconds above 0")
    try:
        survey(args.paths, args.out, settings=settings, scheduler=args.scheduler,
               workers=args.workers, timeout=args.timeout, hand_over=args.hand_over)
    except SurveyError as error:
        print(f"velsa.survey: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    # The functions sent to the workers must be velsa.survey's, not this script's copies.
    from velsa.survey import main as survey_main

    sys.exit(survey_main())
