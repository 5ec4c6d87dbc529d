"""Per-shot cost of Zel's Pauli-frame sampler beside Stim's compiled sampler, on the same circuits, in one process.

Cases: GHZ circuits and random Clifford circuits of 10·n gates (the shapes of stabilizer_peer.py) at 100, 1000 and
5000 qubits, every qubit measured; the repetition-code memory experiment (distance 11, 11 rounds of syndrome
extraction with ancilla reset) and the rotated surface-code memory experiment (distance 5, 5 rounds), both
without noise, from Stim's circuit generator and converted by `zel_from_stim` below.

Zel's static circuits keep the affine sampler of the stabilizer backend (its seeded bits are pinned); the frame
sampler runs dynamic ones, so the same gates are also built with `dynamic=True`, which only changes where
measurements collapse (here nowhere that matters). Per-shot figures are marginal: (t(2S) - t(S)) / S in
process CPU time, so both sides' one-off work (Zel's reference run, Stim's compilation) drops out; the codes
are also timed whole at 10^6 shots. Each Zel call is a `sample_many`, which returns a (shots, n_clbits) uint8
array, and each Stim call a `sample`, which returns a (shots, n_measurements) bool array; for the codes, Stim's
bit-packed output (8 measurements a byte, which Zel does not offer) is timed too.

Stim is never a dependency of Zel: install it beside Zel in a venv of its own, e.g.
    python3.13 -m venv bench/.venv && bench/.venv/bin/pip install stim numpy pybind11 scikit-build-core
    bench/.venv/bin/pip install --no-build-isolation .
    bench/.venv/bin/python bench/frames_peer.py [n ...] [codes]   (default 100 1000 5000; `codes`: the codes only)
"""

import random
import sys
import time

import _zelpy as zel
import stim

from stabilizer_peer import STIM_NAME, ghz_gates, random_gates

SKIPPED = {"QUBIT_COORDS", "SHIFT_COORDS", "DETECTOR", "OBSERVABLE_INCLUDE", "TICK"}


def zel_from_stim(circuit, dynamic=True):
    """The gates, measurements and resets of a noiseless Stim circuit; measurement k writes classical bit k."""
    flat = circuit.flattened()
    c = zel.Circuit(flat.num_qubits, dynamic=dynamic)
    bit = 0
    for op in flat:
        name = op.name
        qubits = [t.value for t in op.targets_copy()]
        if name in SKIPPED:
            continue
        if name in ("CX", "CNOT", "CZ", "CY", "SWAP"):
            builder = getattr(c, {"CNOT": "cx"}.get(name, name.lower()))
            for a, b in zip(qubits[::2], qubits[1::2]):
                builder(a, b)
        elif name in ("H", "S", "S_DAG", "X", "Y", "Z"):
            builder = getattr(c, {"S_DAG": "sdg"}.get(name, name.lower()))
            for q in qubits:
                builder(q)
        elif name in ("M", "MR", "R"):
            for q in qubits:
                if name != "R":
                    c.measure(q, bit)
                    bit += 1
                if name != "M":
                    c.reset(q)
        else:
            raise ValueError(f"zel_from_stim: {name} is not converted")
    return c


def stim_of(n, gates):
    c = stim.Circuit()
    for kind, *qubits in gates:
        c.append(STIM_NAME[kind], qubits)
    c.append("M", list(range(n)))
    return c


def zel_of(n, gates, dynamic):
    c = zel.Circuit(n, dynamic=dynamic)
    for kind, *qubits in gates:
        getattr(c, kind)(*qubits)
    c.measure_all()
    return c


def cpu(work):
    start = time.process_time()
    work()
    return time.process_time() - start


def marginal(sample, first):
    """Seconds per shot between `first` and twice as many shots, quadrupling `first` until the difference
    takes 0.3 s, so that one-off work of any size drops out."""
    while True:
        one = cpu(lambda: sample(first))
        two = cpu(lambda: sample(2 * first))
        if two - one >= 0.3 or first >= 1 << 22:
            return max(two - one, 1e-12) / first
        first *= 4


def shapes(sizes):
    print(f"{'circuit':8}{'n':>6}{'static us':>11}{'frames us':>11}{'stim us':>10}{'frames/stim':>13}")
    for kind in ("ghz", "random"):
        rng = random.Random(2026)
        for n in sizes:
            gates = ghz_gates(n) if kind == "ghz" else random_gates(n, rng)
            static, dynamic = zel_of(n, gates, False), zel_of(n, gates, True)
            sampler = stim_of(n, gates).compile_sampler(seed=1)
            first = max(64, 2_000_000 // (n * 10))
            t_static = marginal(lambda s: zel.sample_many(static, s, seed=1), first)
            t_frames = marginal(lambda s: zel.sample_many(dynamic, s, seed=1), first)
            t_stim = marginal(lambda s: sampler.sample(s), first)
            print(f"{kind:8}{n:>6}{t_static * 1e6:>11.3f}{t_frames * 1e6:>11.3f}{t_stim * 1e6:>10.3f}"
                  f"{t_frames / t_stim:>13.2f}", flush=True)


def codes():
    cases = [
        ("repetition d=11 r=11", stim.Circuit.generated("repetition_code:memory", distance=11, rounds=11)),
        ("surface d=5 r=5", stim.Circuit.generated("surface_code:rotated_memory_z", distance=5, rounds=5)),
    ]
    shots = 1_000_000
    print(f"\n{'code':22}{'bits':>6}{'zel us':>9}{'stim us':>9}{'zel/stim':>10}{'marginal zel/stim':>19}"
          f"{'stim packed us':>18}   (10^6 shots, whole calls)")
    for label, sc in cases:
        zc = zel_from_stim(sc)
        assert zc.n_clbits == sc.num_measurements
        # Without noise every detector of these experiments is silent: a check of the conversion and the sampler.
        events = sc.compile_m2d_converter().convert(
            measurements=zel.sample_many(zc, 1000, seed=2).astype(bool), append_observables=False)
        assert not events.any(), label
        t_zel = cpu(lambda: zel.sample_many(zc, shots, seed=1)) / shots
        t_stim = cpu(lambda: sc.compile_sampler(seed=1).sample(shots)) / shots
        sampler = sc.compile_sampler(seed=1)
        t_packed = cpu(lambda: sc.compile_sampler(seed=1).sample(shots, bit_packed=True)) / shots
        m_zel = marginal(lambda s: zel.sample_many(zc, s, seed=1), 1 << 14)
        m_stim = marginal(lambda s: sampler.sample(s), 1 << 14)
        print(f"{label:22}{zc.n_clbits:>6}{t_zel * 1e6:>9.3f}{t_stim * 1e6:>9.3f}{t_zel / t_stim:>10.2f}"
              f"{m_zel / m_stim:>19.2f}{t_packed * 1e6:>18.3f}", flush=True)


def main():
    sizes = [int(a) for a in sys.argv[1:] if a != "codes"] or [100, 1000, 5000]
    print(f"stim {stim.__version__}")
    if "codes" not in sys.argv[1:]:
        shapes(sizes)
    codes()


if __name__ == "__main__":
    main()
