"""What the fuzzers share: a worker process that exercises one input at a time, the loop that feeds it
the saved corpus and then mutants until the case count or the time is up, the findings folder, replay,
and the command line.

A fuzzer module defines check_case(zel, data) -> None, REFUSED or a report, a seed pool, a mutator and
form(data) (the name counts are kept under), and calls main(). The same file is run again with --worker
as the worker, so a crash or a hang costs one process.

With --seed and --cases a run is a fixed list of inputs: the test command runs it that way, so two runs
of the same code try the same cases and give the same result (the printed digest names the list). A run
with --seconds and no seed is a random search; scripts/fuzz_long.sh runs those.
"""
import argparse
import collections
import hashlib
import json
import os
import pathlib
import random
import select
import struct
import subprocess
import sys
import time

WORKER_MEMORY = 2 << 30  # address space per worker: huge allocations fail with MemoryError, not swap
REFUSED = "\0refused"  # check_case's answer for an input the library declined as documented
KNOWN = "\0known"  # and for one that met a fault listed in refusals.KNOWN
OUTCOMES = ("passed", "refused", "known", "failed", "crashed", "hung")


def sample(zel, circuit, seed):
    """zel.sample, where a NaN or infinite angle must be refused (a NaN state has nothing to sample)."""
    try:
        zel.sample(circuit, seed=seed)
    except ValueError as error:
        if not str(error).startswith("sample: an angle of "):
            raise


def serve(check_case):
    """Worker side: answers each length-prefixed input on stdin with check_case's report (empty: passed)."""
    import faulthandler
    import resource
    import zel as _package  # noqa: F401  (loads the extension as users get it)
    import _zelpy as zel

    import warnings

    faulthandler.enable()  # a crash leaves the Python stack in the worker's log
    warnings.simplefilter("ignore")  # the library's advice about deferred measurements would fill the log
    resource.setrlimit(resource.RLIMIT_AS, (WORKER_MEMORY, WORKER_MEMORY))
    inp, out = sys.stdin.buffer, sys.stdout.buffer
    while header := inp.read(4):
        data = inp.read(struct.unpack("<I", header)[0])
        report = (check_case(zel, data) or "").encode()
        out.write(struct.pack("<I", len(report)) + report)
        out.flush()


class Worker:
    """A worker process and the log its standard error goes to."""

    def __init__(self, script, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen([sys.executable, script, "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log)

    def check(self, data, timeout):
        """(outcome, description): one of OUTCOMES, and what went wrong for the last three."""
        try:
            self.proc.stdin.write(struct.pack("<I", len(data)) + data)
            self.proc.stdin.flush()
            header = self.read(4, timeout)
            if header is None:
                return "hung", f"no answer within {timeout} s\n" + self.stderr_tail()
            report = self.read(struct.unpack("<I", header)[0], timeout)
        except (BrokenPipeError, EOFError):
            report = None
        if report is None:
            return "crashed", f"worker died: exit status {self.proc.wait()}\n" + self.stderr_tail()
        text = report.decode(errors="replace")
        if not text:
            return "passed", None
        if text in (REFUSED, KNOWN):
            return text[1:], None
        return "failed", text

    def read(self, size, timeout):
        """The next size bytes, or None when the worker sends nothing for timeout seconds."""
        chunks, left, fd = [], size, self.proc.stdout.fileno()
        while left:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                return None
            chunk = os.read(fd, left)
            if not chunk:
                raise EOFError("the worker closed its output")
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)

    def stderr_tail(self):
        self.log.flush()
        return pathlib.Path(self.log_path).read_bytes()[-4000:].decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.log.close()


def save_finding(finding_dir, data, why, suffix):
    finding_dir.mkdir(parents=True, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    (finding_dir / f"{name}{suffix}").write_bytes(data)
    (finding_dir / f"{name}.txt").write_text(why)
    return finding_dir / f"{name}{suffix}"


def corpus_entries(fuzzer, corpus_dir):
    """The saved inputs, in name order so that every run tries them in the same order."""
    if corpus_dir is None or not corpus_dir.is_dir():
        return []
    return [p.read_bytes() for p in sorted(corpus_dir.glob(f"*{fuzzer.suffix}"))]


def print_summary(label, counts):
    print(f"{label}: {'form':<24}" + "".join(f"{o:>9}" for o in OUTCOMES))
    for form in sorted(counts):
        print(f"{label}: {form:<24}" + "".join(f"{counts[form][o]:>9}" for o in OUTCOMES))


def fuzz(args, fuzzer):
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    rng = random.Random(seed)
    pool = fuzzer.seeds(args)
    saved = corpus_entries(fuzzer, args.corpus_dir)
    first = saved + fuzzer.initial(pool)
    label = fuzzer.label
    budget = f"{args.cases} mutants" if args.cases is not None else f"{args.seconds:g} s of mutants"
    print(f"{label}: seed {seed}, {len(saved)} corpus entries, {len(first) - len(saved)} {fuzzer.seed_noun}, "
          f"{budget}", flush=True)
    args.crash_dir.mkdir(parents=True, exist_ok=True)
    log_path = args.crash_dir.parent / fuzzer.log_name
    worker, cases, failures = Worker(fuzzer.script, log_path), 0, []
    counts = collections.defaultdict(lambda: dict.fromkeys(OUTCOMES, 0))
    digest = hashlib.sha256()
    # A case count alone makes the run a fixed list; time only bounds a run that has no count.
    deadline = time.monotonic() + args.seconds if args.cases is None else float("inf")
    try:
        while cases < len(first) or (cases - len(first) < args.cases if args.cases is not None
                                     else time.monotonic() < deadline):
            data = first[cases] if cases < len(first) else fuzzer.mutate(rng, pool)
            cases += 1
            digest.update(struct.pack("<I", len(data)) + data)
            outcome, why = worker.check(data, args.timeout)
            counts[fuzzer.form(data)][outcome] += 1
            if why:
                failures.append(save_finding(args.crash_dir, data, f"{outcome} ({fuzzer.form(data)})\n{why}",
                                             fuzzer.suffix))
                print(f"{label}: {outcome.upper()}, saved as {failures[-1]}\n{why}", flush=True)
                worker.close()
                worker = Worker(fuzzer.script, log_path)
    finally:
        worker.close()
    print_summary(label, counts)
    print(f"{label}: {cases} cases (inputs digest {digest.hexdigest()[:16]}), {len(failures)} failures")
    if args.summary:
        args.summary.write_text(json.dumps({"label": label, "seed": seed, "cases": cases, "counts": counts,
                                            "findings": [str(p) for p in failures]}))
    return 1 if failures else 0


def replay(args, fuzzer):
    failures = 0
    args.crash_dir.mkdir(parents=True, exist_ok=True)
    for path in args.replay:
        worker = Worker(fuzzer.script, args.crash_dir.parent / fuzzer.log_name)
        outcome, why = worker.check(pathlib.Path(path).read_bytes(), args.timeout)
        worker.close()
        print(f"{path}: {outcome}" + (f"\n{why}" if why else ""))
        failures += bool(why)
    return 1 if failures else 0


class Fuzzer:
    """One fuzzer's parts. seeds(args) gives the pool mutate(rng, pool) draws from; initial(pool) gives the
    inputs tried unmutated first."""

    def __init__(self, *, script, doc, label, seed_noun, check_case, seeds, mutate, form, crash_dir, corpus_dir,
                 suffix, log_name, seconds_env, default_seconds, initial=lambda pool: pool,
                 add_arguments=lambda parser: None):
        self.script, self.doc, self.label, self.seed_noun = script, doc, label, seed_noun
        self.form, self.corpus_dir = form, corpus_dir
        self.check_case, self.seeds, self.mutate, self.initial = check_case, seeds, mutate, initial
        self.crash_dir, self.suffix, self.log_name = crash_dir, suffix, log_name
        self.seconds_env, self.default_seconds, self.add_arguments = seconds_env, default_seconds, add_arguments

    def main(self):
        parser = argparse.ArgumentParser(description=self.doc, formatter_class=argparse.RawDescriptionHelpFormatter)
        parser.add_argument("--seconds", type=float,
                            default=float(os.environ.get(self.seconds_env, self.default_seconds)))
        parser.add_argument("--cases", type=int, help="stop after this many mutants, not on time")
        parser.add_argument("--seed", type=int)
        parser.add_argument("--crash-dir", type=pathlib.Path, default=self.crash_dir,
                            help="where findings are saved")
        parser.add_argument("--corpus-dir", type=pathlib.Path, default=self.corpus_dir,
                            help="saved inputs tried before the mutants (earlier findings)")
        parser.add_argument("--summary", type=pathlib.Path, help="also write the counts to this JSON file")
        parser.add_argument("--timeout", type=float, default=60, help="seconds one case may take")
        parser.add_argument("--replay", nargs="+", metavar="FILE")
        parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
        self.add_arguments(parser)
        args = parser.parse_args()
        if args.worker:
            return serve(self.check_case)
        return replay(args, self) if args.replay else fuzz(args, self)
