"""What the fuzzers share: a worker process that exercises one input at a time, the loop that feeds it
mutants until the time is up, the crash folder, replay, and the command line.

A fuzzer module defines check_case(zel, data) -> None or a report, a seed pool, and a mutator, and calls
main(). The same file is run again with --worker as the worker, so a crash or a hang costs one process.
"""
import argparse
import hashlib
import os
import pathlib
import random
import select
import struct
import subprocess
import sys
import time

WORKER_MEMORY = 2 << 30  # address space per worker: huge allocations fail with MemoryError, not swap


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
    import _zelpy as zel

    faulthandler.enable()  # a crash leaves the Python stack in the worker's log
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
        """Returns None when the case passed, else a description of the failure."""
        try:
            self.proc.stdin.write(struct.pack("<I", len(data)) + data)
            self.proc.stdin.flush()
            header = self.read(4, timeout)
            if header is None:
                return f"no answer within {timeout} s (or the worker died)\n" + self.stderr_tail()
            report = self.read(struct.unpack("<I", header)[0], timeout)
        except BrokenPipeError:
            report = None
        if report is None:
            return f"worker died: exit status {self.proc.wait()}\n" + self.stderr_tail()
        return report.decode(errors="replace") or None

    def read(self, size, timeout):
        chunks, left, fd = [], size, self.proc.stdout.fileno()
        while left:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                return None
            chunk = os.read(fd, left)
            if not chunk:
                return None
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


def save_crash(crash_dir, data, why, suffix):
    crash_dir.mkdir(parents=True, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    (crash_dir / f"{name}{suffix}").write_bytes(data)
    (crash_dir / f"{name}.txt").write_text(why)
    return crash_dir / f"{name}{suffix}"


def fuzz(args, fuzzer):
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    rng = random.Random(seed)
    pool = fuzzer.seeds(args)
    first = fuzzer.initial(pool)
    label = fuzzer.label
    print(f"{label}: seed {seed}, {len(first)} {fuzzer.seed_noun}, {args.seconds:g} s", flush=True)
    args.crash_dir.mkdir(parents=True, exist_ok=True)
    log_path = args.crash_dir.parent / fuzzer.log_name
    worker, cases, failures = Worker(fuzzer.script, log_path), 0, []
    deadline = time.monotonic() + args.seconds
    try:
        while time.monotonic() < deadline:
            data = first[cases] if cases < len(first) else fuzzer.mutate(rng, pool)
            cases += 1
            why = worker.check(data, args.timeout)
            if why:
                failures.append(save_crash(args.crash_dir, data, why, fuzzer.suffix))
                print(f"{label}: FAILURE saved as {failures[-1]}\n{why}", flush=True)
                worker.close()
                worker = Worker(fuzzer.script, log_path)
    finally:
        worker.close()
    print(f"{label}: {cases} cases, {len(failures)} failures")
    return 1 if failures else 0


def replay(args, fuzzer):
    failures = 0
    args.crash_dir.mkdir(parents=True, exist_ok=True)
    for path in args.replay:
        worker = Worker(fuzzer.script, args.crash_dir.parent / fuzzer.log_name)
        why = worker.check(pathlib.Path(path).read_bytes(), args.timeout)
        worker.close()
        print(f"{path}: {why or 'ok'}")
        failures += bool(why)
    return 1 if failures else 0


class Fuzzer:
    """One fuzzer's parts. seeds(args) gives the pool mutate(rng, pool) draws from; initial(pool) gives the
    inputs tried unmutated first."""

    def __init__(self, *, script, doc, label, seed_noun, check_case, seeds, mutate, crash_dir, suffix, log_name,
                 seconds_env, default_seconds, initial=lambda pool: pool, add_arguments=lambda parser: None):
        self.script, self.doc, self.label, self.seed_noun = script, doc, label, seed_noun
        self.check_case, self.seeds, self.mutate, self.initial = check_case, seeds, mutate, initial
        self.crash_dir, self.suffix, self.log_name = crash_dir, suffix, log_name
        self.seconds_env, self.default_seconds, self.add_arguments = seconds_env, default_seconds, add_arguments

    def main(self):
        parser = argparse.ArgumentParser(description=self.doc, formatter_class=argparse.RawDescriptionHelpFormatter)
        parser.add_argument("--seconds", type=float,
                            default=float(os.environ.get(self.seconds_env, self.default_seconds)))
        parser.add_argument("--seed", type=int)
        parser.add_argument("--crash-dir", type=pathlib.Path, default=self.crash_dir)
        parser.add_argument("--timeout", type=float, default=60, help="seconds one case may take")
        parser.add_argument("--replay", nargs="+", metavar="FILE")
        parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
        self.add_arguments(parser)
        args = parser.parse_args()
        if args.worker:
            return serve(self.check_case)
        return replay(args, self) if args.replay else fuzz(args, self)
