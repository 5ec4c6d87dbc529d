"""Error-correction workloads side by side with Stim, in one process: detection events, measurements, detector
error models and frame sampling of static Clifford circuits.

Cases (each line prints Zel's and Stim's figures and their ratio, Zel / Stim):
- detection-event sampling, packed against packed (`zel.sample_detectors(..., bit_packed=True)` against
  `compile_detector_sampler().sample(..., bit_packed=True)`), rotated surface code memory (Z) at d = 5 and 11, as many
  rounds, p = 10^-3 on every noise option, at 10^5 and 10^6 shots: wall time of the whole call per shot;
- measurement sampling, packed against packed (`zel.sample_many(method="frames", bit_packed=True)` against
  `compile_sampler().sample(..., bit_packed=True)`), the same circuits;
- detector error model of the d = 11, 11-round code (wall time of the call; Zel's circuit is built first), and of
  d = 25 with 25 to 400 rounds (Zel's circuit built with repeat blocks), each in a child process of its own for
  its peak resident memory (the whole child, Python and the circuits included). Zel's model is flat, so 10^4
  rounds (about 10^8 mechanisms) are out of reach; Stim folds the periodic rounds;
- `sample_many` of static random Clifford circuits (10·n gates, every qubit measured) at 100, 1000 and 5000 qubits
  with method="frames" against Stim's compiled sampler (unpacked both): marginal CPU time per shot, so that the
  one-off work of either side drops out.

Stim is a peer, never a dependency: `pip install stim` beside Zel, then `python bench/qec_bench.py [quick]`.
"""

import os
import random
import subprocess
import sys
import time

import stim

import zel
from zel.stim import from_stim

sys.path.insert(0, os.path.dirname(__file__))
from stabilizer_peer import STIM_NAME, random_gates  # noqa: E402

NOISE = dict(after_clifford_depolarization=1e-3, before_round_data_depolarization=1e-3,
             before_measure_flip_probability=1e-3, after_reset_flip_probability=1e-3)


def surface(d, rounds):
    return stim.Circuit.generated("surface_code:rotated_memory_z", distance=d, rounds=rounds, **NOISE)


def wall(work, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def cpu(work):
    start = time.process_time()
    work()
    return time.process_time() - start


def marginal(sample, first):
    while True:
        one = cpu(lambda: sample(first))
        two = cpu(lambda: sample(2 * first))
        if two - one >= 0.3 or first >= 1 << 22:
            return max(two - one, 1e-12) / first
        first *= 4


def row(label, ours, theirs, unit="us/shot", scale=1e6):
    print(f"{label:44}{ours * scale:>12.4f}{theirs * scale:>12.4f}{ours / theirs:>10.2f}   {unit}", flush=True)


def sampling(quick):
    for d in (5, 11):
        sc = surface(d, d)
        zc = from_stim(sc).circuit
        detectors = sc.compile_detector_sampler(seed=1)
        measurements = sc.compile_sampler(seed=1)
        for shots in ((10**5,) if quick else (10**5, 10**6)):
            t_zel = wall(lambda: zel.sample_detectors(zc, shots, seed=1, bit_packed=True))
            t_stim = wall(lambda: detectors.sample(shots, bit_packed=True))
            row(f"detection events d={d} r={d}, {shots:.0e} shots", t_zel / shots, t_stim / shots)
        for shots in ((10**5,) if quick else (10**5, 10**6)):
            t_zel = wall(lambda: zel.sample_many(zc, shots, seed=1, method="frames", bit_packed=True), 1)
            t_stim = wall(lambda: measurements.sample(shots, bit_packed=True), 1)
            row(f"measurements d={d} r={d}, {shots:.0e} shots", t_zel / shots, t_stim / shots)


def to_zel(circuit, n_qubits=None):
    """The instructions of Stim's generated memory experiments, REPEAT kept as a repeat block."""
    n = n_qubits if n_qubits is not None else circuit.num_qubits
    c = zel.Circuit(n, dynamic=True)
    bits = 0
    for op in circuit:
        if isinstance(op, stim.CircuitRepeatBlock):
            body = to_zel(op.body_copy(), n)
            c.repeat(body, op.repeat_count)
            bits = c.n_clbits
            continue
        name, targets, args = op.name, [t.value for t in op.targets_copy()], op.gate_args_copy()
        if name in ("QUBIT_COORDS", "SHIFT_COORDS", "TICK"):
            continue
        if name == "DETECTOR":
            c.detector(targets, tuple(args))
        elif name == "OBSERVABLE_INCLUDE":
            c.observable_include(int(args[0]), targets)
        elif name in ("R", "RX"):
            for q in targets:
                c.reset(q)
                if name == "RX":
                    c.h(q)
        elif name in ("M", "MX", "MR"):
            for q in targets:
                if name == "MX":
                    c.h(q)
                c.measure(q, bits)
                bits += 1
                if name == "MR":
                    c.reset(q)
                if name == "MX":
                    c.h(q)
        elif name in ("H", "CX"):
            width = 2 if name == "CX" else 1
            for i in range(0, len(targets), width):
                getattr(c, name.lower())(*targets[i:i + width])
        elif name in ("X_ERROR", "Z_ERROR", "DEPOLARIZE1"):
            for q in targets:
                getattr(c, name.lower())(q, args[0])
        elif name == "DEPOLARIZE2":
            for i in range(0, len(targets), 2):
                c.depolarize2(targets[i], targets[i + 1], args[0])
        else:
            raise ValueError(f"to_zel: {name}")
    return c


CHILD = """
import sys, time
sys.path.insert(0, {here!r})
import stim, zel
from qec_bench import surface, to_zel
d, rounds, side = {d}, {rounds}, {side!r}
sc = surface(d, rounds)
zc = to_zel(sc) if side == "zel" else None
start = time.perf_counter()
dem = zel.detector_error_model(zc) if side == "zel" else sc.detector_error_model()
elapsed = time.perf_counter() - start
# The high-water mark of this process image: ru_maxrss would carry the parent's over the exec.
hwm = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM"))
print(elapsed, hwm / 1024, dem.num_detectors)
"""


def child(d, rounds, side):
    out = subprocess.run([sys.executable, "-c", CHILD.format(here=os.path.dirname(os.path.abspath(__file__)), d=d,
                                                             rounds=rounds, side=side)],
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2])


def error_models(quick):
    sc = surface(11, 11)
    zc = from_stim(sc).circuit
    t_zel = wall(lambda: zel.detector_error_model(zc))
    t_stim = wall(lambda: sc.detector_error_model())
    row("error model d=11 r=11", t_zel, t_stim, "ms", 1e3)
    for rounds in ((25, 100) if quick else (25, 100, 400)):
        (tz, mz, nz), (ts, ms, ns) = child(25, rounds, "zel"), child(25, rounds, "stim")
        assert nz == ns
        row(f"error model d=25 r={rounds} (time)", tz, ts, "s", 1)
        row(f"error model d=25 r={rounds} (peak RSS)", mz, ms, "MiB", 1)


def static_frames():
    rng = random.Random(2026)
    for n in (100, 1000, 5000):
        gates = random_gates(n, rng)
        zc = zel.Circuit(n)
        sc = stim.Circuit()
        for kind, *qubits in gates:
            getattr(zc, kind)(*qubits)
            sc.append(STIM_NAME[kind], qubits)
        zc.measure_all()
        sc.append("M", list(range(n)))
        sampler = sc.compile_sampler(seed=1)
        first = max(64, 2_000_000 // (n * 10))
        t_zel = marginal(lambda s: zel.sample_many(zc, s, seed=1, method="frames"), first)
        t_stim = marginal(lambda s: sampler.sample(s), first)
        row(f"static random Clifford n={n}, frames", t_zel, t_stim)


def main():
    quick = "quick" in sys.argv[1:]
    print(f"stim {stim.__version__}, {os.cpu_count()} cores; figures: zel, stim, zel/stim")
    sampling(quick)
    error_models(quick)
    static_frames()


if __name__ == "__main__":
    main()
