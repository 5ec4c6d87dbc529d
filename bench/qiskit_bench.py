"""zel.qiskit.Estimator against Qiskit Aer's EstimatorV2 on one PUB of a hardware-efficient VQE.

    python bench/qiskit_bench.py [qubits=20] [layers=4] [points=200] [threads=1] [repeats=1]

The ansatz is, per layer, ry and rz on every qubit then a cx chain; the observable is the transverse-field
Ising Hamiltonian sum Z_i Z_(i+1) + sum X_i. Both estimators run exactly (precision 0) on the same PUB
with the same thread count, taking turns, and their values are checked against each other first.
Prints the best time of each and the ratio Zel/Aer.
"""
import os
import sys
import time

args = [int(a) for a in sys.argv[1:]]
n, layers, n_points, threads, repeats = (args + [20, 4, 200, 1, 1][len(args):])[:5]
os.environ.setdefault("OMP_NUM_THREADS", str(threads))

import numpy as np  # noqa: E402
from qiskit import QuantumCircuit  # noqa: E402
from qiskit.circuit import ParameterVector  # noqa: E402
from qiskit.quantum_info import SparsePauliOp  # noqa: E402
from qiskit_aer.primitives import EstimatorV2 as AerEstimator  # noqa: E402

import zel  # noqa: E402
from zel.qiskit import Estimator  # noqa: E402


def ansatz(n: int, layers: int) -> QuantumCircuit:
    theta = ParameterVector("t", 2 * n * layers)
    qc = QuantumCircuit(n)
    k = 0
    for _ in range(layers):
        for q in range(n):
            qc.ry(theta[k], q)
            qc.rz(theta[k + 1], q)
            k += 2
        for q in range(n - 1):
            qc.cx(q, q + 1)
    return qc


def ising(n: int) -> SparsePauliOp:
    terms = [("ZZ", [i, i + 1], 1.0) for i in range(n - 1)] + [("X", [i], 1.0) for i in range(n)]
    return SparsePauliOp.from_sparse_list(terms, num_qubits=n)


def best(run, repeats: int):
    times, out = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        out = run()
        times.append(time.perf_counter() - start)
    return min(times), out


def main() -> None:
    zel.set_num_threads(threads)
    qc, obs = ansatz(n, layers), ising(n)
    values = np.random.default_rng(7).uniform(-np.pi, np.pi, (n_points, qc.num_parameters))
    pub = (qc, obs, values)
    zel_est = Estimator()
    aer_est = AerEstimator(options={"backend_options": {"max_parallel_threads": threads,
                                                        "max_parallel_experiments": 1}})
    zel_time, zel_res = best(lambda: zel_est.run([pub]).result()[0].data.evs, repeats)
    aer_time, aer_res = best(lambda: aer_est.run([pub]).result()[0].data.evs, repeats)
    gap = float(np.max(np.abs(zel_res - aer_res)))
    assert gap < 1e-9, f"values differ by {gap}"
    print(f"{n} qubits, {layers} layers, {qc.num_parameters} parameters, {n_points} points in one PUB, "
          f"{threads} thread(s); largest difference {gap:.1e}")
    print(f"zel.qiskit.Estimator {zel_time:8.2f} s  ({1e3 * zel_time / n_points:.1f} ms/point)")
    print(f"Aer EstimatorV2      {aer_time:8.2f} s  ({1e3 * aer_time / n_points:.1f} ms/point)")
    print(f"ratio Zel/Aer        {zel_time / aer_time:8.3f}")


if __name__ == "__main__":
    main()
