"""Noisy Clifford sampling: Zel's Pauli-frame sampler beside Stim's compiled samplers, side by side in one run.

Circuits from Stim's generator with p = 0.001 after every Clifford gate, after every reset and before every
measurement (a flip of the recorded bit): the rotated surface-code memory experiment at distance 5 and 11
(d rounds) and the repetition-code memory experiment at distance 25 (25 rounds), converted by
`zel.stim.from_stim`. For each case and engine a child process (so that its peak resident memory is its own)
times S and 2S shots, best of three, in process CPU time; the per-shot cost is the marginal (t(2S) - t(S)) / S,
so both sides' one-off work (Zel's reference run, Stim's compilation) drops out. The whole call of 2S shots
is also timed in wall time.

- Zel measurements: `zel.sample_many` (a (shots, n_measurements) uint8 array) at 1 and 2 threads
  (`zel.set_num_threads`).
- Stim measurements: `compile_sampler().sample(shots)` (a bool array of the same shape) and, beside it, its
  bit-packed form (8 measurements a byte, which Zel does not offer).
- Detection events: `zel.stim.detection_events` against `compile_detector_sampler().sample(shots,
  separate_observables=True)`.

Stim is never a dependency of Zel: run this in a venv that has both, e.g. the test venv:
    .venv/bin/python bench/noise_peer.py [case ...]     (cases: surface5 surface11 repetition25)
"""

import json
import resource
import subprocess
import sys
import time

P = 0.001
CASES = {
    "surface5": ("surface_code:rotated_memory_z", 5, 5, 200_000),
    "surface11": ("surface_code:rotated_memory_z", 11, 11, 20_000),
    "repetition25": ("repetition_code:memory", 25, 25, 200_000),
}
ENGINES = ["zel:1", "zel:2", "stim", "stim-packed", "zel-det:1", "stim-det"]


def stim_circuit(case):
    import stim

    code, distance, rounds, _ = CASES[case]
    return stim.Circuit.generated(code, distance=distance, rounds=rounds, after_clifford_depolarization=P,
                                  after_reset_flip_probability=P, before_measure_flip_probability=P)


def child(case, engine):
    """Times one engine on one case; prints a JSON line."""
    import zel
    from zel.stim import detection_events, from_stim

    c = stim_circuit(case)
    shots = CASES[case][3]
    name, _, threads = engine.partition(":")
    if threads:
        zel.set_num_threads(int(threads))
    if name == "zel":
        program = from_stim(c)
        run = lambda s: zel.sample_many(program.circuit, s, seed=1)  # noqa: E731
    elif name == "zel-det":
        program = from_stim(c)
        run = lambda s: detection_events(program, s, seed=1)  # noqa: E731
    elif name == "stim":
        sampler = c.compile_sampler(seed=1)
        run = lambda s: sampler.sample(s)  # noqa: E731
    elif name == "stim-packed":
        sampler = c.compile_sampler(seed=1)
        run = lambda s: sampler.sample(s, bit_packed=True)  # noqa: E731
    else:
        sampler = c.compile_detector_sampler(seed=1)
        run = lambda s: sampler.sample(s, separate_observables=True)  # noqa: E731
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    def best(s, clock):
        times = []
        for _ in range(3):
            t = clock()
            run(s)
            times.append(clock() - t)
        return min(times)

    # Process CPU time for the per-shot figure (the machine is shared, and only CPU time is fair to a
    # sampler that runs on one thread), wall time for the whole call.
    t1, t2 = best(shots, time.process_time), best(2 * shots, time.process_time)
    wall = best(2 * shots, time.perf_counter)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"per_shot_us": (t2 - t1) / shots * 1e6, "whole_2s": wall, "peak_mib": peak / 1024,
                      "base_mib": before / 1024, "measurements": c.num_measurements}))


def main(cases):
    print(f"p = {P}; per-shot figures are marginal process CPU time, best of 3; whole = wall time of 2S shots; peak = the child's peak RSS "
          f"(its RSS before sampling in brackets)")
    for case in cases:
        results = {}
        for engine in ENGINES:
            out = subprocess.run([sys.executable, __file__, "--child", case, engine], capture_output=True,
                                 text=True, check=True)
            results[engine] = json.loads(out.stdout.strip().splitlines()[-1])
        m = results["stim"]["measurements"]
        print(f"\n{case}: {m} measurements, S = {CASES[case][3]} and 2S shots")
        print(f"{'engine':<12} {'us/shot':>9} {'2S whole s':>10} {'peak MiB':>16} {'/ Stim':>7}")
        for engine, r in results.items():
            peer = results["stim-det" if "det" in engine else "stim"]["per_shot_us"]
            print(f"{engine:<12} {r['per_shot_us']:9.3f} {r['whole_2s']:10.3f} "
                  f"{r['peak_mib']:8.0f} ({r['base_mib']:5.0f}) {r['per_shot_us'] / peer:7.2f}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1:] or list(CASES))
