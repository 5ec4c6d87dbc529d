"""Zel's stabilizer sample() beside Stim's TableauSimulator, on the same circuits, in one process.

For GHZ circuits and random Clifford circuits of 10·n gates (h, s, sdg, x, y, z, cx, cy, cz, swap), with every
qubit measured, it prints the CPU seconds of one Zel shot (build the tableau, apply the gates, measure every
qubit) and of one Stim shot (a fresh TableauSimulator running the same gates and measurements), their ratio,
and the growth exponent of each against n. The two run alternately, size by size, so that load on the machine
hits both alike.

Stim is never a dependency of Zel: install it, with Zel, into a venv of the benchmark's own, e.g.
    python3.13 -m venv bench/.venv && bench/.venv/bin/pip install stim numpy pybind11 scikit-build-core
    bench/.venv/bin/pip install --no-build-isolation .
    bench/.venv/bin/python bench/stabilizer_peer.py [n ...]      (default 100 500 1000 2000 5000)
Without stim the Zel column is printed alone.
"""

import math
import random
import sys
import time

import _zelpy as zel

try:
    import stim
except ImportError:
    stim = None

ONE_QUBIT = ("h", "s", "sdg", "x", "y", "z")
TWO_QUBIT = ("cx", "cy", "cz", "swap")
STIM_NAME = {"h": "H", "s": "S", "sdg": "S_DAG", "x": "X", "y": "Y", "z": "Z",
             "cx": "CX", "cy": "CY", "cz": "CZ", "swap": "SWAP"}


def ghz_gates(n):
    return [("h", 0)] + [("cx", q, q + 1) for q in range(n - 1)]


def random_gates(n, rng):
    gates = []
    for _ in range(10 * n):
        kind = rng.choice(ONE_QUBIT + TWO_QUBIT)
        if kind in ONE_QUBIT:
            gates.append((kind, rng.randrange(n)))
        else:
            a, b = rng.sample(range(n), 2)
            gates.append((kind, a, b))
    return gates


def zel_circuit(n, gates):
    c = zel.Circuit(n)
    for kind, *qubits in gates:
        getattr(c, kind)(*qubits)
    c.measure_all()
    return c


def stim_circuit(n, gates):
    c = stim.Circuit()
    for kind, *qubits in gates:
        c.append(STIM_NAME[kind], qubits)
    c.append("M", list(range(n)))
    return c


def seconds_per_call(work, budget=0.5, most=50):
    """Mean CPU seconds per call, repeating until about `budget` seconds have been spent."""
    calls, start = 0, time.process_time()
    while True:
        work(calls)
        calls += 1
        spent = time.process_time() - start
        if spent >= budget or calls >= most:
            return spent / calls


def exponent(sizes, seconds):
    xs = [math.log(n) for n in sizes]
    ys = [math.log(t) for t in seconds]
    m, sx, sy = len(xs), sum(xs), sum(ys)
    sxx, sxy = sum(x * x for x in xs), sum(x * y for x, y in zip(xs, ys))
    return (m * sxy - sx * sy) / (m * sxx - sx * sx)


def run_stim(circuit, seed):
    simulator = stim.TableauSimulator(seed=seed)
    simulator.do_circuit(circuit)
    return simulator.current_measurement_record()


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [100, 500, 1000, 2000, 5000]
    print(f"stim {stim.__version__}" if stim else "stim is not importable: Zel figures only")
    print(f"{'circuit':8}{'n':>6}{'zel s/shot':>13}{'stim s/shot':>13}{'zel/stim':>10}")
    for kind in ("ghz", "random"):
        rng = random.Random(2026)
        zel_times, stim_times = [], []
        for n in sizes:
            gates = ghz_gates(n) if kind == "ghz" else random_gates(n, rng)
            zc = zel_circuit(n, gates)
            zel_s = seconds_per_call(lambda r: zel.sample(zc, seed=r, method="stabilizer"))
            zel_times.append(zel_s)
            line = f"{kind:8}{n:>6}{zel_s:>13.3e}"
            if stim:
                sc = stim_circuit(n, gates)
                stim_s = seconds_per_call(lambda r: run_stim(sc, r))
                stim_times.append(stim_s)
                line += f"{stim_s:>13.3e}{zel_s / stim_s:>10.3f}"
            print(line, flush=True)
        if len(sizes) > 1:
            line = f"{kind:8}growth of s/shot: zel n^{exponent(sizes, zel_times):.2f}"
            if stim:
                line += f", stim n^{exponent(sizes, stim_times):.2f}"
            print(line + " (least squares over the sizes above)")


if __name__ == "__main__":
    main()
