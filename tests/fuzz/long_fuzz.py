#!/usr/bin/env python3
"""A long random fuzz run of every form: the QASM reader, and the pickle streams and byte forms of
Circuit, State, DensityMatrix, Hamiltonian, Parameter and ParameterExpression.

Runs tests/fuzz/qasm_fuzz.py and tests/fuzz/pickle_fuzz.py side by side (--jobs of each) with fresh
random seeds for the time given, each case in a worker process as they always do, so a crash or a hang
costs one worker. At the end it prints the cases per form and how each ended (passed, refused as
tests/fuzz/refusals.py documents, known fault, failed, crashed, hung), the seeds, and the findings, which
are saved under build/fuzz/long/. The run exits non-zero when anything failed, crashed or hung.

A finding becomes part of the test command's fuzz stage once it is in the corpus, which is tried first,
unmutated, on every run:

    python tests/fuzz/long_fuzz.py --minutes 15
    python tests/fuzz/long_fuzz.py --seconds 600 --jobs 2
    python tests/fuzz/long_fuzz.py --add build/fuzz/long/pickle-123/0123456789abcdef.bin

--add copies findings into tests/fuzz/corpus/qasm/ or tests/fuzz/corpus/pickle/ (by their suffix) under
their content hash; commit them with the fix that makes them pass.
"""
import argparse
import collections
import hashlib
import json
import pathlib
import random
import shutil
import subprocess
import sys

import harness

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
FUZZERS = {"qasm": HERE / "qasm_fuzz.py", "pickle": HERE / "pickle_fuzz.py"}
CORPUS = {".qasm": HERE / "corpus" / "qasm", ".bin": HERE / "corpus" / "pickle"}


def add_to_corpus(paths):
    for path in map(pathlib.Path, paths):
        if path.suffix not in CORPUS:
            sys.exit(f"{path}: not a finding (.qasm or .bin)")
        data = path.read_bytes()
        CORPUS[path.suffix].mkdir(parents=True, exist_ok=True)
        target = CORPUS[path.suffix] / (hashlib.sha1(data).hexdigest()[:16] + path.suffix)
        shutil.copyfile(path, target)
        print(f"{path} -> {target.relative_to(ROOT)}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    length = parser.add_mutually_exclusive_group()
    length.add_argument("--seconds", type=float)
    length.add_argument("--minutes", type=float)
    parser.add_argument("--jobs", type=int, default=1, help="runs of each fuzzer at once (default 1)")
    parser.add_argument("--timeout", type=float, default=60, help="seconds one case may take")
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "build" / "fuzz" / "long")
    parser.add_argument("--add", nargs="+", metavar="FINDING", help="copy findings into the corpus and stop")
    args = parser.parse_args()
    if args.add:
        return add_to_corpus(args.add)
    seconds = args.seconds if args.seconds is not None else 60 * (args.minutes if args.minutes is not None else 15)
    system = random.SystemRandom()
    runs = []
    args.out.mkdir(parents=True, exist_ok=True)
    for name, script in FUZZERS.items():
        for _ in range(args.jobs):
            seed = system.randrange(2**32)
            folder = args.out / f"{name}-{seed}"
            summary = folder / "summary.json"
            folder.mkdir(parents=True, exist_ok=True)
            log = open(folder / "run.log", "w")
            command = [sys.executable, str(script), "--seconds", str(seconds), "--seed", str(seed),
                       "--timeout", str(args.timeout), "--crash-dir", str(folder), "--summary", str(summary)]
            print(f"{name}: seed {seed}, log {folder / 'run.log'}", flush=True)
            runs.append((name, seed, summary, subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT), log))
    counts = collections.defaultdict(lambda: dict.fromkeys(harness.OUTCOMES, 0))
    findings, broken = [], []
    for name, seed, summary, proc, log in runs:
        proc.wait()
        log.close()
        if not summary.exists():
            broken.append(f"{name} seed {seed}: the fuzzer itself stopped (exit status {proc.returncode})")
            continue
        result = json.loads(summary.read_text())
        for form, by_outcome in result["counts"].items():
            for outcome, n in by_outcome.items():
                counts[form][outcome] += n
        findings += result["findings"]
    print(f"long fuzz: {seconds:g} s, {args.jobs} run(s) of each fuzzer")
    harness.print_summary("long fuzz", counts)
    total = {o: sum(c[o] for c in counts.values()) for o in harness.OUTCOMES}
    print("long fuzz: " + ", ".join(f"{n} {o}" for o, n in total.items()) + f", {sum(total.values())} cases")
    for path in findings:
        print(f"finding: {path}: {pathlib.Path(path).with_suffix('.txt').read_text().splitlines()[0]}")
    for line in broken:
        print(line)
    if findings:
        print("add a finding to the corpus with: python tests/fuzz/long_fuzz.py --add FINDING...")
    return 1 if findings or broken else 0


if __name__ == "__main__":
    sys.exit(main())
