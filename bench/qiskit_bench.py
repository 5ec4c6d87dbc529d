"""zel.qiskit against Qiskit Aer, side by side in one run, at the machine's core count and at 1 thread.

    python bench/qiskit_bench.py [device] [qv] [clifford]      (default: all three)
    python bench/qiskit_bench.py vqe [qubits=20] [layers=4] [points=200] [threads=1] [repeats=1]

device:   a 127-qubit fake device (FakeSherbrooke) with the noise of its calibration
          (ZelSimulator.from_backend against AerSimulator.from_backend) on random 20-qubit circuits
          transpiled for it, 10^4 shots each.
qv:       ideal quantum-volume circuits of 20 qubits transpiled for the same device, 10^4 shots each.
clifford: a 100-qubit random Clifford circuit transpiled for the device, with depolarizing noise after
          every gate and readout errors (one Aer NoiseModel, converted by Zel), 10^4 shots.
vqe:      zel.qiskit.Estimator against Aer's EstimatorV2 on one PUB of a hardware-efficient ansatz with
          the transverse-field Ising Hamiltonian, exactly (precision 0), values checked against each other.

Each line gives the best of `repeats` (ZEL_BENCH_REPEATS, default 1) wall times of each simulator's run
of the whole batch, their ratio Zel/Aer, and the total variation between the two sets of counts (a check
that both simulate the same thing), over the last four clbits: a few hundredths is sampling noise.
"""
import os
import sys
import time

import numpy as np
from qiskit import QuantumCircuit, transpile
from qiskit.circuit.library import quantum_volume
from qiskit.circuit.random import random_circuit

import zel

REPEATS = int(os.environ.get("ZEL_BENCH_REPEATS", "1"))
# A noisy 20-qubit circuit runs one trajectory per shot in both simulators: ZEL_BENCH_SHOTS,
# ZEL_BENCH_CIRCUITS and ZEL_BENCH_DEPTH shrink the device workload to fit a loaded machine.
SHOTS = int(os.environ.get("ZEL_BENCH_SHOTS", "10000"))
CIRCUITS = int(os.environ.get("ZEL_BENCH_CIRCUITS", "3"))
DEPTH = int(os.environ.get("ZEL_BENCH_DEPTH", "8"))


def best(run, repeats: int = REPEATS):
    times, out = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        out = run()
        times.append(time.perf_counter() - start)
    return min(times), out


def marginal(counts: dict, bits: int = 4) -> dict:
    out: dict = {}
    for key, c in counts.items():
        out[key[-bits:]] = out.get(key[-bits:], 0) + c
    return out


def total_variation(a: list[dict], b: list[dict]) -> float:
    """The largest total variation over the circuits between the two simulators' counts of the last
    four clbits (over all clbits, two samples of 10^4 shots of 2^20 outcomes barely meet)."""
    worst = 0.0
    for x, y in zip(a, b):
        x, y = marginal(x), marginal(y)
        shots = sum(x.values())
        worst = max(worst, 0.5 * sum(abs(x.get(k, 0) - y.get(k, 0)) for k in set(x) | set(y)) / shots)
    return worst


def side_by_side(title: str, circuits: list, zel_backend, aer_backend, threads_list: list[int]) -> None:
    print(title)
    for threads in threads_list:
        def ours():
            result = zel_backend.run(circuits, shots=SHOTS, seed_simulator=1, max_parallel_threads=threads).result()
            return [result.get_counts(k) for k in range(len(circuits))]

        def theirs():
            result = aer_backend.run(circuits, shots=SHOTS, seed_simulator=1, max_parallel_threads=threads,
                                     max_parallel_experiments=1).result()
            return [result.get_counts(k) for k in range(len(circuits))]

        zel_time, zel_counts = best(ours)
        aer_time, aer_counts = best(theirs)
        print(f"  {threads:3d} thread(s): Zel {zel_time:8.3f} s   Aer {aer_time:8.3f} s   "
              f"ratio {zel_time / aer_time:6.3f}   total variation {total_variation(zel_counts, aer_counts):.3f}")


def device_noise(threads_list: list[int]) -> None:
    from qiskit_aer import AerSimulator
    from qiskit_ibm_runtime.fake_provider import FakeSherbrooke

    from zel.qiskit import ZelSimulator

    device = FakeSherbrooke()
    circuits = []
    count = CIRCUITS
    for seed in range(count):
        qc = random_circuit(20, DEPTH, max_operands=2, measure=True, seed=seed)
        circuits.append(transpile(qc, device, optimization_level=1, seed_transpiler=seed))
    ops = sum(sum(qc.count_ops().values()) for qc in circuits) // count
    side_by_side(f"device: {count} random 20-qubit circuits of depth {DEPTH} on {device.name} "
                 f"({device.num_qubits} qubits) with its calibrated noise, about {ops} instructions each, "
                 f"{SHOTS} shots",
                 circuits, ZelSimulator.from_backend(device), AerSimulator.from_backend(device), threads_list)


def ideal_quantum_volume(threads_list: list[int]) -> None:
    from qiskit_aer import AerSimulator
    from qiskit_ibm_runtime.fake_provider import FakeSherbrooke

    from zel.qiskit import ZelSimulator

    device = FakeSherbrooke()
    circuits = []
    count = CIRCUITS
    for seed in range(count):
        qc = quantum_volume(20, seed=seed)
        qc.measure_all()
        circuits.append(transpile(qc, device, optimization_level=1, seed_transpiler=seed))
    side_by_side(f"qv: {count} ideal quantum-volume circuits of 20 qubits transpiled for {device.name}, "
                 f"{SHOTS} shots", circuits, ZelSimulator(), AerSimulator(), threads_list)


def clifford_noise(threads_list: list[int]) -> None:
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import NoiseModel, ReadoutError, depolarizing_error
    from qiskit_ibm_runtime.fake_provider import FakeSherbrooke

    from zel.qiskit import ZelSimulator

    device = FakeSherbrooke()
    rng = np.random.default_rng(3)
    n = 100
    qc = QuantumCircuit(n)
    for _ in range(10):
        for q in range(n):
            getattr(qc, ("h", "s", "sx", "x")[rng.integers(4)])(q)
        order = rng.permutation(n)
        for a, b in zip(order[::2], order[1::2]):
            qc.cx(int(a), int(b))
    qc.measure_all()
    # At optimization level 1 the synthesis leaves some quarter turns a few ulps off, which Aer's
    # stabilizer method refuses ("invalid parameters"); level 0 keeps them exact for both.
    isa = transpile(qc, device, optimization_level=0, seed_transpiler=3)
    noise = NoiseModel()
    noise.add_all_qubit_quantum_error(depolarizing_error(1e-3, 1), ["sx", "x"])
    noise.add_all_qubit_quantum_error(depolarizing_error(1e-2, 2), ["ecr"])
    noise.add_all_qubit_readout_error(ReadoutError([[0.98, 0.02], [0.03, 0.97]]))
    side_by_side(f"clifford: a random 100-qubit Clifford circuit transpiled for {device.name} "
                 f"({sum(isa.count_ops().values())} instructions), depolarizing and readout noise, {SHOTS} shots",
                 [isa], ZelSimulator(noise_model=noise, method="stabilizer"),
                 AerSimulator(noise_model=noise, method="stabilizer"), threads_list)


def vqe(args: list[int]) -> None:
    from qiskit.circuit import ParameterVector
    from qiskit.quantum_info import SparsePauliOp
    from qiskit_aer.primitives import EstimatorV2 as AerEstimator

    from zel.qiskit import Estimator

    n, layers, n_points, threads, repeats = (args + [20, 4, 200, 1, 1][len(args):])[:5]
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
    terms = [("ZZ", [i, i + 1], 1.0) for i in range(n - 1)] + [("X", [i], 1.0) for i in range(n)]
    obs = SparsePauliOp.from_sparse_list(terms, num_qubits=n)
    values = np.random.default_rng(7).uniform(-np.pi, np.pi, (n_points, qc.num_parameters))
    pub = (qc, obs, values)
    zel_est = Estimator(max_parallel_threads=threads)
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


def main() -> None:
    args = sys.argv[1:]
    if args and (args[0] == "vqe" or args[0].isdigit()):
        vqe([int(a) for a in args[1:] if a.isdigit()] if args[0] == "vqe" else [int(a) for a in args])
        return
    threads_list = [os.cpu_count() or 1, 1]
    print(f"Zel {zel.__version__}, {os.cpu_count()} cores")
    workloads = {"device": device_noise, "qv": ideal_quantum_volume, "clifford": clifford_noise}
    for name in args or list(workloads):
        workloads[name](threads_list)


if __name__ == "__main__":
    main()
