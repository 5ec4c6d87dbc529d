"""Times Zel's `run` side by side with a streaming pass (numpy's in-place multiply), Qiskit Aer's
statevector method (default fusion), Qulacs (after its light circuit optimizer) and qsim (through
qsimcirq, 4-qubit fusion, single precision), in one process. Zel runs in its exact mode and in the
fast mode: `wide` (fusion="wide", double precision) and `single` (fusion="wide", precision="single").

The peers are benchmark-only: install them into the benchmark's own venv, never into the project:
    python3.13 -m venv bench/.venv
    bench/.venv/bin/pip install numpy qiskit-aer qulacs qsimcirq pybind11 scikit-build-core cmake ninja
    bench/.venv/bin/pip install --no-build-isolation .
    bench/.venv/bin/python bench/peers_bench.py [--sizes 20 22 24 26] [--threads 1 2] [--repeat 3]
A peer that is not importable is skipped. Every time is the best of --repeat runs, the engines taking
turns so that a busy machine slows them alike. Final states are checked once, at the smallest size.
"""
import argparse
import ctypes
import glob
import math
import os
import platform
import random
import time

import numpy as np

import _zelpy as zel

try:
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator
except ImportError:
    AerSimulator = None
try:
    import qulacs
    from qulacs.circuit import QuantumCircuitOptimizer
except ImportError:
    qulacs = None
try:
    import cirq
    import qsimcirq
except ImportError:
    qsimcirq = None

# Zel's modes: name -> keywords of zel.run.
ZEL_MODES = {"zel": {}, "wide": {"fusion": "wide"}, "single": {"fusion": "wide", "precision": "single"}}


# Circuits as lists of (kind, qubits, angles), built the same way for every engine.
def qft(n, rng):
    gates = []
    for j in range(n):
        gates.append(("h", [j], []))
        for k in range(j + 1, n):
            gates.append(("cp", [k, j], [math.pi / 2 ** (k - j)]))
    return gates


def random_layers(n, rng, layers=10):
    gates = []
    for _ in range(layers):
        for q in range(n):
            gates.append((rng.choice(["rx", "ry", "rz"]), [q], [rng.uniform(-math.pi, math.pi)]))
        order = list(range(n))
        rng.shuffle(order)
        for a, b in zip(order[0::2], order[1::2]):
            gates.append(("cx", [a, b], []))
    return gates


def hadamard_layers(n, rng, layers=5):
    return [("h", [q], []) for _ in range(layers) for q in range(n)]


def hardware_efficient(n, rng, depth=5):
    gates = []
    for _ in range(depth):
        for q in range(n):
            gates.append(("ry", [q], [rng.uniform(-math.pi, math.pi)]))
            gates.append(("rz", [q], [rng.uniform(-math.pi, math.pi)]))
        for q in range(n - 1):
            gates.append(("cx", [q, q + 1], []))
    return gates


def hadamard_layer(n, rng):
    return hadamard_layers(n, rng, layers=1)


CIRCUITS = [("qft", qft), ("rand10", random_layers), ("h5", hadamard_layers), ("hea5", hardware_efficient),
            ("h1", hadamard_layer)]


def zel_circuit(n, gates):
    c = zel.Circuit(n)
    for kind, qubits, angles in gates:
        getattr(c, kind)(*qubits, *angles)
    return c


def aer_circuit(n, gates):
    qc = QuantumCircuit(n)
    for kind, qubits, angles in gates:
        if kind == "cp":
            qc.cp(angles[0], *qubits)
        else:
            getattr(qc, kind)(*angles, *qubits)
    qc.save_statevector()
    return qc


def qulacs_circuit(n, gates):
    c = qulacs.QuantumCircuit(n)
    for kind, qubits, angles in gates:
        if kind == "h":
            c.add_H_gate(qubits[0])
        elif kind == "cx":
            c.add_CNOT_gate(*qubits)
        elif kind in ("rx", "ry", "rz"):  # RotX and friends are exp(-i angle P / 2), as in Zel
            getattr(c, "add_Rot" + kind[1].upper() + "_gate")(qubits[0], angles[0])
        elif kind == "cp":
            gate = qulacs.gate.to_matrix_gate(qulacs.gate.U1(qubits[1], angles[0]))
            gate.add_control_qubit(qubits[0], 1)
            c.add_gate(gate)
    QuantumCircuitOptimizer().optimize_light(c)
    return c


def qsim_circuit(n, gates):
    qubits = cirq.LineQubit.range(n)
    ops = []
    for kind, q, angles in gates:
        if kind == "h":
            ops.append(cirq.H(qubits[q[0]]))
        elif kind == "cx":
            ops.append(cirq.CNOT(qubits[q[0]], qubits[q[1]]))
        elif kind in ("rx", "ry", "rz"):
            ops.append(getattr(cirq, kind)(angles[0]).on(qubits[q[0]]))
        elif kind == "cp":
            ops.append(cirq.CZPowGate(exponent=angles[0] / math.pi).on(qubits[q[0]], qubits[q[1]]))
    return qsimcirq.QSimCircuit(cirq.Circuit(ops))


def omp_setter(package_dir):
    """omp_set_num_threads of the OpenMP runtime a wheel bundles, or None."""
    for path in glob.glob(os.path.join(package_dir, "libgomp*.so*")):
        try:
            return ctypes.CDLL(path).omp_set_num_threads
        except OSError:
            pass
    return None


def site_dir(name):
    import sysconfig
    return os.path.join(sysconfig.get_paths()["purelib"], name)


class Engines:
    def __init__(self):
        self.aer_threads = None
        self.qulacs_threads = omp_setter(site_dir("qulacs.libs")) if qulacs else None

    def names(self):
        return (list(ZEL_MODES) + (["aer"] if AerSimulator else []) + (["qulacs"] if qulacs else [])
                + (["qsim"] if qsimcirq else []))

    def prepare(self, name, n, gates, threads):
        """A callable that runs the circuit once and returns the final amplitudes' holder."""
        if name in ZEL_MODES:
            circuit = zel_circuit(n, gates)
            zel.set_num_threads(threads)
            return lambda: zel.run(circuit, **ZEL_MODES[name])
        if name == "qsim":
            circuit = qsim_circuit(n, gates)
            sim = qsimcirq.QSimSimulator(qsim_options={"t": threads, "f": 4})
            return lambda: sim.simulate(circuit)
        if name == "aer":
            circuit = aer_circuit(n, gates)
            sim = AerSimulator(method="statevector", max_parallel_threads=threads)
            return lambda: sim.run(circuit).result()
        circuit = qulacs_circuit(n, gates)
        setter = self.qulacs_threads

        def go():
            if setter:
                setter(threads)
            state = qulacs.QuantumState(n)
            circuit.update_quantum_state(state)
            return state
        return go


def amplitudes(name, result):
    if name in ZEL_MODES:
        return np.asarray(result).astype(complex)
    if name == "qsim":  # qubit 0 is the most significant bit there
        n = int(math.log2(len(result.final_state_vector)))
        v = np.asarray(result.final_state_vector).astype(complex)
        return v.reshape([2] * n).transpose(list(range(n))[::-1]).reshape(-1)
    if name == "aer":
        return np.asarray(result.get_statevector())
    return np.asarray(result.get_vector())


def streaming_pass(n, repeat, dtype=complex):
    a = np.full(1 << n, 0.7 + 0.1j, dtype=dtype)
    best = math.inf
    for _ in range(max(3, repeat)):
        start = time.perf_counter()
        a *= 1.0000001
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[20, 22, 24, 26])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--circuits", nargs="+", default=[name for name, _ in CIRCUITS])
    parser.add_argument("--no-check", action="store_true", help="skip the comparison of final states")
    parser.add_argument("--engines", nargs="+", help="run only these engines (Zel's exact mode always runs)")
    args = parser.parse_args()
    engines = Engines()
    names = engines.names()
    if args.engines:
        names = [e for e in names if e == "zel" or e in args.engines]
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), platform.processor())
    print(f"machine: {cpu}, {os.cpu_count()} cpus, load {os.getloadavg()[0]:.1f} at start")
    print("times in ms, best of", args.repeat, "| pass = numpy in-place multiply of 2^n complex values, one thread")
    print("zel/x = Zel's exact mode over x's time; wide/x and single/x the fast mode's | passes = time in "
          "streaming passes of the mode's own precision (complex64 for single) | gate/pass = per gate")
    if engines.qulacs_threads is None and qulacs:
        print("note: Qulacs's OpenMP runtime was not found; it runs with its default thread count")
    peers = [e for e in names if e not in ZEL_MODES]
    ratios = [("zel", p) for p in peers if p != "qsim"]
    ratios += [("wide", p) for p in peers if p != "qsim" and "wide" in names]
    ratios += [("single", "qsim")] if "qsim" in peers and "single" in names else []
    header = f"{'circuit':8} {'n':>3} {'thr':>3} {'gates':>6} {'pass':>8}" + "".join(f" {e:>9}" for e in names)
    header += "".join(f" {a + '/' + b:>11}" for a, b in ratios)
    modes = [m for m in ZEL_MODES if m in names]
    header += "".join(f" {'passes:' + m:>13}" for m in modes) + f" {'gate/pass':>9}"
    print(header)
    checked = set(args.circuits) if args.no_check else set()
    for n in args.sizes:
        for threads in args.threads:
            for circuit_name, make in CIRCUITS:
                if circuit_name not in args.circuits:
                    continue
                gates = make(n, random.Random(n * 1000 + 7))
                runs = {name: engines.prepare(name, n, gates, threads) for name in names}
                if circuit_name not in checked:
                    checked.add(circuit_name)
                    states = {name: amplitudes(name, runs[name]()) for name in names}
                    for name in names[1:]:
                        diff = np.max(np.abs(states[name] - states["zel"]))
                        limit = 1e-5 if name in ("single", "qsim") else 1e-9
                        print(f"check {circuit_name} n={n}: max |{name} - zel| = {diff:.1e}", "ok" if diff < limit else "MISMATCH")
                    del states
                best = {name: math.inf for name in names}
                for _ in range(args.repeat):
                    for name in names:
                        start = time.perf_counter()
                        result = runs[name]()
                        best[name] = min(best[name], time.perf_counter() - start)
                        del result
                pass_time = streaming_pass(n, args.repeat)
                single_pass = streaming_pass(n, args.repeat, np.complex64)
                row = f"{circuit_name:8} {n:>3} {threads:>3} {len(gates):>6} {pass_time * 1e3:>8.2f}"
                row += "".join(f" {best[e] * 1e3:>9.1f}" for e in names)
                row += "".join(f" {best[a] / best[b]:>11.2f}" for a, b in ratios)
                row += "".join(f" {best[m] / (single_pass if m == 'single' else pass_time):>13.1f}" for m in modes)
                row += f" {best['zel'] / pass_time / len(gates):>9.3f}"
                print(row, flush=True)


if __name__ == "__main__":
    main()
