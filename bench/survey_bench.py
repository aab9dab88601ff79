#!/usr/bin/python3
"""The survey's throughput against plain loops, and the module's cost per call.

    /usr/bin/python3 bench/survey_bench.py [--files 1000] [--build build] [--workers 2]

Makes FILES typical structures with make_twin (1 400 to 3 700 reflections each, twinned or
not), then reports files per second of:

- a loop of the command line, `velsa FILE --json PATH`, one process a file, on one core
  (taskset -c 0) and on all;
- a loop of velsa.analyse in one process, on one core and on all;
- the survey on a local Dask cluster of WORKERS processes, counted from its first line to
  its last (the steady rate) and over its whole run (cluster start included);

and the survey's rate against WORKERS cores' worth of single runs on one core each. The
module's cost per call is velsa.analyse's time less that of the bare run underneath
(velsa._velsa.run, the JSON as text), per file, over the same files on one core.
"""

from __future__ import annotations

import argparse
import json
import os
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


# Run in a fresh interpreter: velsa.analyse and the bare run over the files, interleaved in
# rounds so that the machine's load falls on both alike.
MODULE_LOOP = r"""
import json, sys, time, warnings
import velsa
from velsa import _velsa
warnings.simplefilter("ignore")
paths = json.load(sys.stdin)
ROUNDS = int(sys.argv[1])
options = ["--angle", "180", "--limit", "5.0"]
analyse = bare = 0.0
for _ in range(ROUNDS):
    start = time.perf_counter()
    for path in paths:
        try:
            velsa.analyse(path)
        except velsa.Error:
            pass
    analyse += time.perf_counter() - start
    start = time.perf_counter()
    for path in paths:
        _velsa.run(options, path)
    bare += time.perf_counter() - start
print(json.dumps({"analyse": analyse / ROUNDS, "bare": bare / ROUNDS}))
"""


def module_loop(build: Path, paths: list[str], pinned: bool, rounds: int) -> dict[str, float]:
    command = [sys.executable, "-c", MODULE_LOOP, str(rounds)]
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    done = subprocess.run(one_core(command) if pinned else command, input=json.dumps(paths),
                          capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout)


def survey_rate(build: Path, folder: Path, workers: int) -> tuple[float, float]:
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
        assert survey.returncode == 0 and first_time is not None
        return (count - first_count) / (end - first_time), count / (end - start)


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
        folder = Path(folder_name)
        paths = make_files(build, folder, args.files)
        sizes = [sum(1 for _ in open(p)) for p in paths]
        print(f"{len(paths)} structures of {min(sizes)} to {max(sizes)} lines; "
              f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        cli_one = command_line_loop(build, paths, pinned=True)
        module_one = module_loop(build, paths, pinned=True, rounds=args.rounds)
        survey_steady, survey_whole = survey_rate(build, folder, args.workers)
        cli_all = command_line_loop(build, paths, pinned=False)
        module_all = module_loop(build, paths, pinned=False, rounds=1)
        rate = {
            "command line, one core": cli_one,
            "command line, all cores": cli_all,
            "velsa.analyse, one core": len(paths) / module_one["analyse"],
            "velsa.analyse, all cores": len(paths) / module_all["analyse"],
            f"survey, {args.workers} workers (steady)": survey_steady,
            f"survey, {args.workers} workers (whole run)": survey_whole,
        }
        print(f"{'':40s} {'files/s':>9s}")
        for name, value in rate.items():
            print(f"{name:40s} {value:9.1f}")
        single = max(cli_one, len(paths) / module_one["analyse"])
        print(f"survey against {args.workers} cores' worth of single runs on one core: "
              f"{survey_steady / (args.workers * single):.0%} steady, "
              f"{survey_whole / (args.workers * single):.0%} over the whole run")
        overhead = (module_one["analyse"] - module_one["bare"]) / len(paths)
        print(f"velsa.analyse per file: {1000 * module_one['analyse'] / len(paths):.2f} ms, "
              f"of which the module's own cost (options, dict, warnings): "
              f"{1000 * overhead:.3f} ms")


if __name__ == "__main__":
    main()
