"""Variational workloads side by side: an energy sweep and an exact gradient, Zel against its peers.

Energy sweep: a hardware-efficient ansatz (ry and rz on every qubit, then a cx chain, per layer) with
the transverse-field Ising Hamiltonian sum Z_i Z_(i+1) + h sum X_i, evaluated at --points random parameter
points: Zel's expval with a 2-D params array, Qulacs's ParametricQuantumCircuit (set_parameter, then
update_quantum_state and Observable.get_expectation_value per point) and Aer's EstimatorV2 (one PUB that
holds every point). Gradient: every parameter of the same ansatz at one point, Zel's gradient against one
Zel energy evaluation and against PennyLane lightning.qubit's adjoint-method gradient.

The peers are benchmark-only: install them into the benchmark's own venv, never into the project:
    python3.13 -m venv bench/.venv
    bench/.venv/bin/pip install numpy qiskit qiskit-aer qulacs pennylane pennylane-lightning \
        pybind11 scikit-build-core cmake ninja
    bench/.venv/bin/pip install --no-build-isolation .
    OMP_NUM_THREADS=1 bench/.venv/bin/python bench/variational_bench.py [--sizes 12 20] [--points 200]
A peer that is not importable is skipped. Times are the best of --repeat runs, the engines taking turns.
Before timing, each peer's energies are checked against Zel's at two points.
"""
import argparse
import math
import os
import time

import numpy as np

import _zelpy as zel

try:
    import qulacs
except ImportError:
    qulacs = None
try:
    from qiskit import QuantumCircuit
    from qiskit.circuit import ParameterVector
    from qiskit.quantum_info import SparsePauliOp
    from qiskit_aer.primitives import EstimatorV2
except ImportError:
    EstimatorV2 = None
try:
    import pennylane as qml
except ImportError:
    qml = None

FIELD = 1.0


def zel_ansatz(n, depth):
    c = zel.Circuit(n)
    for d in range(depth):
        for q in range(n):
            c.ry(q, zel.Parameter(f"y{d}_{q}"))
            c.rz(q, zel.Parameter(f"z{d}_{q}"))
        for q in range(n - 1):
            c.cx(q, q + 1)
    return c


def zel_hamiltonian(n):
    return zel.Hamiltonian([(1.0, f"Z{i} Z{i + 1}") for i in range(n - 1)] + [(FIELD, f"X{i}") for i in range(n)])


def qulacs_setup(n, depth):
    # Qulacs rotates by exp(+i angle P / 2): its angle is minus Zel's.
    circuit = qulacs.ParametricQuantumCircuit(n)
    for _ in range(depth):
        for q in range(n):
            circuit.add_parametric_RY_gate(q, 0.0)
            circuit.add_parametric_RZ_gate(q, 0.0)
        for q in range(n - 1):
            circuit.add_CNOT_gate(q, q + 1)
    observable = qulacs.Observable(n)
    for i in range(n - 1):
        observable.add_operator(1.0, f"Z {i} Z {i + 1}")
    for i in range(n):
        observable.add_operator(FIELD, f"X {i}")
    state = qulacs.QuantumState(n)

    def energies(points):
        out = np.empty(len(points))
        for k, point in enumerate(points):
            for i, value in enumerate(point):
                circuit.set_parameter(i, -value)
            state.set_zero_state()
            circuit.update_quantum_state(state)
            out[k] = observable.get_expectation_value(state)
        return out

    return energies


def aer_setup(n, depth):
    theta = ParameterVector("t", 2 * n * depth)
    qc = QuantumCircuit(n)
    k = 0
    for _ in range(depth):
        for q in range(n):
            qc.ry(theta[k], q)
            qc.rz(theta[k + 1], q)
            k += 2
        for q in range(n - 1):
            qc.cx(q, q + 1)
    terms = [("ZZ", [i, i + 1], 1.0) for i in range(n - 1)] + [("X", [i], FIELD) for i in range(n)]
    observable = SparsePauliOp.from_sparse_list(terms, num_qubits=n)
    estimator = EstimatorV2(options={"backend_options": {"max_parallel_threads": 1}})

    def energies(points):
        return np.asarray(estimator.run([(qc, observable, np.asarray(points))]).result()[0].data.evs)

    return energies


def lightning_setup(n, depth):
    dev = qml.device("lightning.qubit", wires=n)
    obs = [qml.PauliZ(i) @ qml.PauliZ(i + 1) for i in range(n - 1)] + [qml.PauliX(i) for i in range(n)]
    hamiltonian = qml.Hamiltonian([1.0] * (n - 1) + [FIELD] * n, obs)

    @qml.qnode(dev, diff_method="adjoint")
    def energy(params):
        k = 0
        for _ in range(depth):
            for q in range(n):
                qml.RY(params[k], wires=q)
                qml.RZ(params[k + 1], wires=q)
                k += 2
            for q in range(n - 1):
                qml.CNOT(wires=[q, q + 1])
        return qml.expval(hamiltonian)

    from pennylane import numpy as pnp

    def gradient(point):
        return np.asarray(qml.grad(energy)(pnp.array(point, requires_grad=True)))

    return energy, gradient


def best(f, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def sweep(n, depth, m, repeat, rng):
    c = zel_ansatz(n, depth)
    h = zel_hamiltonian(n)
    points = rng.uniform(-math.pi, math.pi, (m, len(c.parameters)))
    engines = {"zel": lambda p: zel.expval(c, h, params=p)}
    if qulacs:
        engines["qulacs"] = qulacs_setup(n, depth)
    if EstimatorV2:
        engines["aer"] = aer_setup(n, depth)
    reference = engines["zel"](points[:2])
    for name, f in engines.items():
        assert np.allclose(f(points[:2]), reference, atol=1e-9), name
    times = {name: [] for name in engines}
    for _ in range(repeat):
        for name, f in engines.items():
            start = time.perf_counter()
            f(points)
            times[name].append(time.perf_counter() - start)
    per_point = {name: min(t) / m for name, t in times.items()}
    row = f"| sweep | {n} | {depth} | {len(c.parameters)} | {m} | {per_point['zel'] * 1e3:.3f}"
    for peer in ("qulacs", "aer"):
        if peer in per_point:
            row += f" | {per_point[peer] * 1e3:.3f} | {per_point['zel'] / per_point[peer]:.2f}"
        else:
            row += " | — | —"
    print(row + " |", flush=True)


def gradient(n, depth, repeat, rng):
    c = zel_ansatz(n, depth)
    h = zel_hamiltonian(n)
    point = rng.uniform(-math.pi, math.pi, len(c.parameters))
    t_energy = best(lambda: zel.expval(c, h, params=point), repeat)
    t_gradient = best(lambda: zel.gradient(c, h, point), repeat)
    row = f"| gradient | {n} | {depth} | {len(c.parameters)} | {t_energy:.3f} | {t_gradient:.3f} | {t_gradient / t_energy:.2f}"
    if qml:
        _, lightning_gradient = lightning_setup(n, depth)
        assert np.allclose(lightning_gradient(point), zel.gradient(c, h, point), atol=1e-8)
        t_lightning = best(lambda: lightning_gradient(point), repeat)
        row += f" | {t_lightning:.3f} | {t_gradient / t_lightning:.2f}"
    else:
        row += " | — | —"
    print(row + " |", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="*", default=[12, 20])
    parser.add_argument("--depth", type=int, default=10)
    parser.add_argument("--points", type=int, default=200)
    parser.add_argument("--gradient-sizes", type=int, nargs="*", default=[20])
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    zel.set_num_threads(args.threads)
    print(f"zel threads {zel.num_threads()}, OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}")
    rng = np.random.default_rng(7)
    print("| what | n | depth | parameters | points | Zel ms/point | Qulacs ms/point | Zel/Qulacs | Aer ms/point | Zel/Aer |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in args.sizes:
        sweep(n, args.depth, args.points, args.repeat, rng)
    print()
    print("| what | n | depth | parameters | Zel energy s | Zel gradient s | gradient/energy | lightning adjoint s | Zel/lightning |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in args.gradient_sizes:
        gradient(n, args.depth, args.repeat, rng)


if __name__ == "__main__":
    main()
