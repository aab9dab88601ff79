#!/usr/bin/python3
"""The survey's throughput against plain loops, and the module's cost per call.

    /usr/bin/python3 bench/survey_bench.py [--files 1000] [--build build] [--workers 2]

Makes FILES typical structures with make_twin (1 400 to 3 700 reflections each, twinned or
not), then reports files per second and processor time per file of:

- a loop of the command line, `velsa FILE --json PATH`, one process a file, on one core
  (taskset -c 0);
- a loop of velsa.analyse in one process, on one core;
- the survey on a local Dask cluster of WORKERS processes, over its whole run (the cluster's
  start included) and steady (from its first line to its last; its processor time less that
  of a survey of no file);

and the survey's rate against WORKERS cores' worth of single runs on one core each. The
module's cost per call is velsa.analyse's time less that of the bare run underneath
(velsa._velsa.run, the JSON as text), per file, over the same files on one core.

On a machine shared with other builds, the rates say little (all of a user's processes
share one slice of the processors, however many there are): the processor time per file,
which the load hardly changes, says what the survey costs against single runs.

Measured on the two-core development machine, beside other builds (load average 12), with
1 000 structures: the command line 24.3 ms of processor time a file, velsa.analyse 11.1 ms,
the survey 19.2 ms (its start and end 4.8 s more); steady, the survey ran at 94 % of two
cores' worth of single runs of the command line (21.8 against 2 x 11.6 files a second);
velsa.analyse costs 0.40 ms a call over the bare run (the median over 100 files).
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def make_files(build: Path, folder: Path, count: int) -> list[str]:
    paths = []
    for n in range(count):
        path = folder / f"structure{n:04d}.fcf"
        arguments = ["--seed", str(1000 + n), "--alpha", ("0", "0.2", "0.35", "0.1")[n % 4],
                     "--dmin", ("0.8", "0.7", "0.6")[n % 3], "--list-code", ("4", "6")[n % 2]]
        with open(path, "wb") as out:
            subprocess.run([str(build / "examples" / "make_twin"), *arguments], stdout=out,
                           check=True)
        paths.append(str(path))
    return paths


def one_core(command: list[str]) -> list[str]:
    return ["taskset", "-c", "0", *command]


def command_line_loop(build: Path, paths: list[str], pinned: bool) -> float:
    """Files per second of a loop over the command line."""
    with tempfile.TemporaryDirectory() as work:
        start = time.perf_counter()
        for path in paths:
            command = [str(build / "velsa"), path, "--json", "summary.json", "--force"]
            subprocess.run(one_core(command) if pinned else command, cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return len(paths) / (time.perf_counter() - start)


# Run in a fresh interpreter: velsa.analyse and the bare run on each file in turn, so that the
# machine's load falls on both alike.
MODULE_LOOP = r"""
import json, statistics, sys, time, warnings
import velsa
from velsa import _velsa
warnings.simplefilter("ignore")
paths = json.load(sys.stdin)
ROUNDS = int(sys.argv[1])
options = []  # as velsa.analyse gives it: the engine's defaults
analyse = bare = 0.0
differences = []
for _ in range(ROUNDS):
    for path in paths:
        start = time.perf_counter()
        try:
            velsa.analyse(path)
        except velsa.Error:
            pass
        middle = time.perf_counter()
        _velsa.run(options, path)
        end = time.perf_counter()
        analyse += middle - start
        bare += end - middle
        differences.append((middle - start) - (end - middle))
print(json.dumps({"analyse": analyse / ROUNDS, "bare": bare / ROUNDS,
                  "overhead": statistics.median(differences)}))
"""


def module_loop(build: Path, paths: list[str], pinned: bool, rounds: int) -> dict[str, float]:
    command = [sys.executable, "-c", MODULE_LOOP, str(rounds)]
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    done = subprocess.run(one_core(command) if pinned else command, input=json.dumps(paths),
                          capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout)


def survey_rate(build: Path, folder: Path, workers: int,
                wait_for_lines: bool = True) -> tuple[float, float]:
    """(steady files per second, files per second over the whole run) of the survey: the
    steady rate counts the lines written after the first, watching the output grow."""
    with tempfile.TemporaryDirectory() as work:
        out = Path(work) / "results.jsonl"
        env = dict(os.environ, PYTHONPATH=str(build / "python"))
        start = time.perf_counter()
        survey = subprocess.Popen([sys.executable, "-m", "velsa.survey", str(folder), "--out",
                                   str(out), "--workers", str(workers)], env=env,
                                  stdout=subprocess.DEVNULL)
        first_time, first_count = None, 0
        while survey.poll() is None:
            if first_time is None and out.exists() and out.stat().st_size > 0:
                first_time = time.perf_counter()
                first_count = out.read_text().count("\n")
            time.sleep(0.02)
        end = time.perf_counter()
        count = out.read_text().count("\n")
        assert survey.returncode == 0 and (first_time is not None or not wait_for_lines)
        if not wait_for_lines:
            return 0.0, 0.0
        return (count - first_count) / (end - first_time), count / (end - start)


class Spent:
    """The wall-clock time and the processor time of the child processes over a block."""

    def __enter__(self) -> "Spent":
        self.start = time.perf_counter()
        self.children = resource.getrusage(resource.RUSAGE_CHILDREN)
        return self

    def __exit__(self, *_: object) -> None:
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.wall = time.perf_counter() - self.start
        self.cpu = (after.ru_utime + after.ru_stime - self.children.ru_utime
                    - self.children.ru_stime)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=1,
                        help="rounds of the module's loop on one core (the cost per call)")
    args = parser.parse_args()
    build = args.build.resolve()
    with tempfile.TemporaryDirectory() as folder_name:
        folder = Path(folder_name) / "structures"
        folder.mkdir()
        paths = make_files(build, folder, args.files)
        sizes = [sum(1 for _ in open(p)) for p in paths]
        n = len(paths)
        print(f"{n} structures of {min(sizes)} to {max(sizes)} lines; "
              f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        rows = []
        with Spent() as spent:
            command_line_loop(build, paths, pinned=True)
        rows.append(("command line, one core", spent.wall, spent.cpu))
        with Spent() as spent:
            module_one = module_loop(build, paths, pinned=True, rounds=args.rounds)
        rows.append(("velsa.analyse, one core", module_one["analyse"],
                     spent.cpu / args.rounds / 2))  # the bare run's rounds counted alike
        with Spent() as spent:
            steady, whole = survey_rate(build, folder, args.workers)
        rows.append((f"survey, {args.workers} workers", whole, spent.cpu))
        with Spent() as idle:
            empty = Path(folder_name) / "empty"
            empty.mkdir()
            survey_rate(build, empty, args.workers, wait_for_lines=False)
        print(f"{'':34s} {'files/s':>8s} {'CPU ms/file':>12s}")
        for name, wall_or_rate, cpu in rows:
            rate = wall_or_rate if name.startswith("survey") else n / wall_or_rate
            if name.startswith("survey"):
                print(f"{name + ' (whole run)':34s} {rate:8.1f} {1000 * cpu / n:12.2f}")
                print(f"{name + ' (steady)':34s} {steady:8.1f} "
                      f"{1000 * (cpu - idle.cpu) / n:12.2f}")
            else:
                print(f"{name:34s} {rate:8.1f} {1000 * cpu / n:12.2f}")
        print(f"the survey's start and end alone (no file): {idle.wall:.1f} s, "
              f"{idle.cpu:.1f} s of processor time")
        cli_rate, module_rate = n / rows[0][1], n / rows[1][1]
        for name, rate in (("the command line", cli_rate), ("velsa.analyse", module_rate)):
            print(f"survey against {args.workers} cores' worth of single runs of {name} on one "
                  f"core: {steady / (args.workers * rate):.0%} steady, "
                  f"{whole / (args.workers * rate):.0%} over the whole run")
        cli_cpu, survey_cpu = rows[0][2] / n, (rows[2][2] - idle.cpu) / n
        print(f"processor time a file: the survey's {1000 * survey_cpu:.1f} ms against the "
              f"command line's {1000 * cli_cpu:.1f} ms: on {args.workers} idle cores the "
              f"survey would run at {cli_cpu / survey_cpu:.0%} of {args.workers} cores' worth "
              "of single runs")
        overhead = module_one["overhead"]
        print(f"velsa.analyse a file: {1000 * module_one['analyse'] / n:.2f} ms, of which the "
              f"module's own cost (options, dict, warnings): {1000 * overhead:.3f} ms "
              "(the median of each file's analyse less its bare run)")


if __name__ == "__main__":
    main()
