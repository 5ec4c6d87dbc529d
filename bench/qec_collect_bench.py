"""Logical error rates of the rotated surface-code memory experiment (d rounds, the same p after every
Clifford gate, before every round on the data, before every measurement and after every reset), collected
four ways side by side in one run, each decoded by PyMatching:

- Stim: `compile_detector_sampler()` in one process, PyMatching on Stim's detector error model (the reference);
- `zel.qec.collect` on a `ProcessPoolExecutor` of W workers;
- `zel.qec.collect` on a local Dask cluster of W worker processes;
- `sinter.collect` with `zel.qec.ZelSampler` and W workers;

the three Zel ways sample with `zel.sample_detectors` and decode on Zel's own detector error model.

Each row prints the errors, the rate, its binomial standard error and the difference from Stim's in
standard errors of the difference, and each way's wall time. Stim, sinter and Dask are never dependencies of
Zel: run this in a venv that has them, e.g. the test venv:
    .venv/bin/python bench/qec_collect_bench.py [shots] [workers]     (defaults: 1000000 4)
"""
import concurrent.futures
import math
import multiprocessing
import sys
import time

import numpy as np
import pymatching
import sinter
import stim

import zel.qec

CASES = [(d, p) for d in (3, 5, 7) for p in (1e-3, 5e-3)]


def memory(d, p):
    return stim.Circuit.generated("surface_code:rotated_memory_z", distance=d, rounds=d,
                                  after_clifford_depolarization=p, before_round_data_depolarization=p,
                                  before_measure_flip_probability=p, after_reset_flip_probability=p)


def stim_errors(d, p, shots):
    c = memory(d, p)
    matching = pymatching.Matching.from_detector_error_model(c.detector_error_model(decompose_errors=True))
    errors = 0
    sampler = c.compile_detector_sampler(seed=1)
    for start in range(0, shots, 100_000):
        det, obs = sampler.sample(min(100_000, shots - start), separate_observables=True)
        errors += int(np.count_nonzero((matching.decode_batch(det) != obs).any(axis=1)))
    return errors


def by_case(stats):
    return {(s.json_metadata["d"], s.json_metadata["p"]): s.errors for s in stats}


def main():
    shots = int(sys.argv[1]) if len(sys.argv) > 1 else 10**6
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    tasks = [zel.qec.Task(memory(d, p), {"d": d, "p": p}) for d, p in CASES]
    results, seconds = {}, {}

    start = time.perf_counter()
    results["stim"] = {case: stim_errors(*case, shots) for case in CASES}
    seconds["stim"] = time.perf_counter() - start

    start = time.perf_counter()
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("forkserver")) as pool:
        results["zel pool"] = by_case(zel.qec.collect(tasks, ["pymatching"], max_shots=shots, executor=pool,
                                                      progress=False, seed=1))
    seconds["zel pool"] = time.perf_counter() - start

    import distributed
    start = time.perf_counter()
    with distributed.LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        results["zel dask"] = by_case(zel.qec.collect(tasks, ["pymatching"], max_shots=shots,
                                                      executor=client.get_executor(), progress=False, seed=2))
    seconds["zel dask"] = time.perf_counter() - start

    start = time.perf_counter()
    sinter_tasks = [sinter.Task(circuit=memory(d, p), json_metadata={"d": d, "p": p}) for d, p in CASES]
    results["sinter+zel"] = by_case(sinter.collect(num_workers=workers, tasks=sinter_tasks, decoders=["zel"],
                                                   custom_decoders={"zel": zel.qec.ZelSampler(seed=3)},
                                                   max_shots=shots))
    seconds["sinter+zel"] = time.perf_counter() - start

    print(f"{shots:,} shots per case, {workers} workers")
    print(f"{'d':>2} {'p':>6} " + " ".join(f"{way:>24}" for way in results))
    for case in CASES:
        ref = results["stim"][case]
        cells = []
        for way in results:
            e = results[way][case]
            rate = (e + ref) / (2 * shots)
            z = (e - ref) / math.sqrt(2 * shots * rate * (1 - rate)) if 0 < rate < 1 else 0.0
            cells.append(f"{e:>7} {e / shots:.2e} ({z:+.1f}σ)")
        print(f"{case[0]:>2} {case[1]:>6} " + " ".join(f"{c:>24}" for c in cells))
    print("wall seconds: " + ", ".join(f"{way} {t:.1f}" for way, t in seconds.items()))


if __name__ == "__main__":
    main()
