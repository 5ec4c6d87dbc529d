"""`collect`: many tasks times decoders sampled on an executor until their shot or error budgets are spent,
with statistics in sinter's CSV format."""
from __future__ import annotations

import collections
import concurrent.futures
import csv
import dataclasses
import hashlib
import io
import json
import multiprocessing
import os
import pathlib
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import _zelpy

from zel import _progress
from zel.qec._decode import sample_batch

# sinter's header, so that its readers take the files this module writes and the other way round.
CSV_HEADER = "     shots,    errors,  discards, seconds,decoder,strong_id,json_metadata,custom_counts"


@dataclasses.dataclass(frozen=True)
class Task:
    """One experiment: `circuit` is a StimProgram, Stim circuit text, or a `stim.Circuit`; `json_metadata`
    (JSON-serialisable, e.g. {"d": 5, "p": 0.001}) describes it in the statistics. A `sinter.Task` can be
    passed wherever a Task is taken."""

    circuit: Any
    json_metadata: Any = None


@dataclasses.dataclass(frozen=True)
class TaskStats:
    """The statistics of one task and decoder, with the fields (and CSV row) of `sinter.TaskStats`."""

    strong_id: str
    decoder: str
    json_metadata: Any
    shots: int = 0
    errors: int = 0
    discards: int = 0
    seconds: float = 0.0
    custom_counts: collections.Counter[str] = dataclasses.field(default_factory=collections.Counter)

    def to_csv_line(self) -> str:
        out = io.StringIO()
        counts = json.dumps(dict(self.custom_counts), separators=(",", ":")) if self.custom_counts else ""
        csv.writer(out, lineterminator="").writerow(
            [f"{self.shots:>10}", f"{self.errors:>10}", f"{self.discards:>10}", f"{self.seconds:>8.3f}", self.decoder,
             self.strong_id, json.dumps(self.json_metadata, separators=(",", ":")), counts])
        return out.getvalue()

    def __add__(self, other: TaskStats) -> TaskStats:
        if (self.strong_id, self.decoder) != (other.strong_id, other.decoder):
            raise ValueError("TaskStats of different tasks cannot be added")
        return dataclasses.replace(self, shots=self.shots + other.shots, errors=self.errors + other.errors,
                                   discards=self.discards + other.discards, seconds=self.seconds + other.seconds,
                                   custom_counts=self.custom_counts + other.custom_counts)


def read_stats(path: str | os.PathLike[str]) -> list[TaskStats]:
    """The rows of a statistics file (written by `collect` or by sinter), one TaskStats per task and decoder."""
    merged: dict[tuple[str, str], TaskStats] = {}
    with open(path, newline="") as f:
        lines = [line for line in f if line.strip()]
    if not lines:
        return []
    if lines[0].replace(" ", "").strip() != CSV_HEADER.replace(" ", ""):
        raise ValueError(f"{os.fspath(path)} does not start with sinter's statistics header")
    for row in csv.reader(lines[1:]):
        stats = TaskStats(strong_id=row[5], decoder=row[4], json_metadata=json.loads(row[6]), shots=int(row[0]),
                          errors=int(row[1]), discards=int(row[2]), seconds=float(row[3]),
                          custom_counts=collections.Counter(json.loads(row[7])) if len(row) > 7 and row[7] else
                          collections.Counter())
        key = (stats.strong_id, stats.decoder)
        merged[key] = merged[key] + stats if key in merged else stats
    return list(merged.values())


def _text(circuit: Any) -> str:
    if isinstance(circuit, _zelpy.StimProgram):
        return _zelpy.to_stim_text(circuit)
    if isinstance(circuit, str):
        return circuit
    if type(circuit).__module__.startswith("stim"):
        return str(circuit)
    raise TypeError(f"a task's circuit must be a StimProgram, Stim circuit text or a stim.Circuit, not "
                    f"{type(circuit).__name__}")


def _strong_id(text: str, decoder: str, metadata: Any) -> str:
    key = json.dumps({"circuit": text, "decoder": decoder, "json_metadata": metadata}, sort_keys=True)
    return hashlib.sha256(key.encode()).hexdigest()


@dataclasses.dataclass
class _Job:
    text: str
    decoder: str
    stats: TaskStats
    in_flight: int = 0  # shots submitted and not yet back


def _default_workers(executor: concurrent.futures.Executor) -> int:
    workers = getattr(executor, "_max_workers", None)  # the standard pools keep their size here
    return int(workers) if workers else (os.cpu_count() or 1)


def collect(
    tasks: Iterable[Any],
    decoders: Sequence[str],
    max_shots: int,
    max_errors: int | None = None,
    executor: concurrent.futures.Executor | None = None,
    save_resume_filepath: str | os.PathLike[str] | None = None,
    progress: Any = True,
    *,
    custom_decoders: Mapping[str, Any] | None = None,
    batch_size: int | None = None,
    seed: int | None = None,
) -> list[TaskStats]:
    """Samples every task with every decoder until it has `max_shots` shots or `max_errors` errors.

    Batches of shots run on `executor` (any `concurrent.futures.Executor`: a process pool on this machine
    by default, a `dask.distributed` client's `get_executor()` or an `mpi4py.futures.MPIPoolExecutor` to
    go wider); each worker reads the task's Stim text once, samples its detection events with Zel and
    decodes them. A decoder is "pymatching" or a name in `custom_decoders` (objects with sinter's Decoder
    interface). With `save_resume_filepath`, each batch's row is appended to that CSV file (sinter's
    format) as it arrives, and a rerun with the same file counts what it holds and only samples the rest.
    `seed` makes the batches reproducible (each batch's seed derives from `seed`, the task and the
    batch's first shot); the error budget is checked as batches return, so it can be overshot by the batches in
    flight. `progress` is as for Zel's other long calls. Returns one TaskStats per task and decoder.
    """
    if max_shots < 0 or (max_errors is not None and max_errors < 0):
        raise ValueError("collect: max_shots and max_errors must not be negative")
    custom = dict(custom_decoders or {})
    jobs: dict[tuple[str, str], _Job] = {}
    for task in tasks:
        text = _text(task.circuit)
        metadata = getattr(task, "json_metadata", None)
        for decoder in decoders:
            strong_id = _strong_id(text, decoder, metadata)
            jobs[(strong_id, decoder)] = _Job(text, decoder, TaskStats(strong_id, decoder, metadata))
    path = pathlib.Path(save_resume_filepath) if save_resume_filepath is not None else None
    if path is not None and path.exists() and path.stat().st_size > 0:
        for old in read_stats(path):
            if (old.strong_id, old.decoder) in jobs:
                job = jobs[(old.strong_id, old.decoder)]
                job.stats = job.stats + old
    elif path is not None:
        path.write_text(CSV_HEADER + "\n")

    def wanted(job: _Job) -> int:
        if max_errors is not None and job.stats.errors >= max_errors:
            return 0
        return max(0, max_shots - job.stats.shots - job.in_flight)

    owned = executor is None
    # Zel's worker threads may be running when the pool starts: a forked child would inherit their locks.
    pool = executor or concurrent.futures.ProcessPoolExecutor(mp_context=multiprocessing.get_context("forkserver"))
    workers = _default_workers(pool)
    # Not tied to the worker count, so that a seeded run splits its shots the same way on every executor.
    size = batch_size or max(256, min(100_000, max_shots // 32))
    display = None if progress is False else _progress.display(progress, max_shots * len(jobs), "collect", "shots")
    pending: dict[concurrent.futures.Future[tuple[int, int, int, float]], _Job] = {}
    out = open(path, "a", newline="") if path is not None else None
    try:
        while True:
            for job in jobs.values():
                while len(pending) < 2 * workers and (shots := min(size, wanted(job))) > 0:
                    batch_seed = None
                    if seed is not None:
                        # Keyed by the batch's first shot, so a resumed run draws new shots.
                        first = job.stats.shots + job.in_flight
                        digest = hashlib.sha256(f"{seed}:{job.stats.strong_id}:{first}".encode()).digest()
                        batch_seed = int.from_bytes(digest[:4], "little")  # Zel takes 32-bit seeds
                    decoder = custom.get(job.decoder, job.decoder)
                    future = pool.submit(sample_batch, job.text, decoder, shots, batch_seed)
                    pending[future] = job
                    job.in_flight += shots
            if not pending:
                break
            done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                job = pending.pop(future)
                shots, errors, discards, seconds = future.result()
                job.in_flight -= shots
                delta = TaskStats(job.stats.strong_id, job.decoder, job.stats.json_metadata, shots, errors, discards,
                                  seconds)
                job.stats = job.stats + delta
                if out is not None:
                    out.write(delta.to_csv_line() + "\n")
                    out.flush()
            if display is not None:
                display.update(sum(min(j.stats.shots, max_shots) for j in jobs.values()), max_shots * len(jobs))
    finally:
        for future in pending:
            future.cancel()
        if out is not None:
            out.close()
        if display is not None:
            display.close()
        if owned:
            pool.shutdown(cancel_futures=True)
    return [job.stats for job in jobs.values()]
