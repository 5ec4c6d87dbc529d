"""The density-matrix method side by side with Qiskit Aer's, in one process.

The circuit: 12 qubits, 10 noisy layers; each layer is a random u gate on every qubit, each followed by
depolarize1, then cx on alternating pairs, each followed by depolarize2. Prints, at 1 and 2 threads,
the seconds of Zel's `run(method="density_matrix")` and of Aer's `method="density_matrix"` with
`save_density_matrix`, and of 1000 shots of `counts` against Aer's counts; then Zel over Aer (below 1.0
means Zel is faster). Each figure is the best of `repeats` runs. Aer is optional.

    python bench/density_bench.py [qubits] [layers] [repeats]
"""
import math
import random
import resource
import sys
import time

import _zelpy as zel

P1 = 1e-3  # Pauli probabilities of Zel's channels: p spread over the 3 (or 15) non-identity Paulis
P2 = 1e-2


def program(n, layers, seed=7):
    rng = random.Random(seed)
    ops = []
    for layer in range(layers):
        for q in range(n):
            ops.append(("u", q, [rng.uniform(0, 2 * math.pi) for _ in range(3)]))
        for a in range(layer % 2, n - 1, 2):
            ops.append(("cx", a, a + 1))
    return ops


def to_zel(n, ops, measure):
    c = zel.Circuit(n)
    for op in ops:
        if op[0] == "u":
            c.u(op[1], *op[2])
            c.depolarize1(op[1], P1)
        else:
            c.cx(op[1], op[2])
            c.depolarize2(op[1], op[2], P2)
    if measure:
        c.measure_all()
    return c


def to_aer(n, ops, measure):
    from qiskit import QuantumCircuit
    from qiskit_aer.noise import NoiseModel, depolarizing_error

    qc = QuantumCircuit(n)
    for op in ops:
        if op[0] == "u":
            qc.u(*op[2], op[1])
        else:
            qc.cx(op[1], op[2])
    if measure:
        qc.measure_all()
    else:
        qc.save_density_matrix()
    model = NoiseModel()
    # Aer's parameter is the weight of the fully mixed state: 4/3 (or 16/15) of the Pauli total.
    model.add_all_qubit_quantum_error(depolarizing_error(P1 * 4 / 3, 1), ["u"])
    model.add_all_qubit_quantum_error(depolarizing_error(P2 * 16 / 15, 2), ["cx"])
    return qc, model


def best(f, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 12
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    ops = program(n, layers)
    final, sampled = to_zel(n, ops, False), to_zel(n, ops, True)
    try:
        from qiskit_aer import AerSimulator
    except ImportError:
        AerSimulator = None
    print(f"{n} qubits, {layers} noisy layers, {len(ops)} gates, best of {repeats}")
    print("threads | zel run (s) | aer run (s) | run ratio | zel counts (s) | aer counts (s) | counts ratio")
    for threads in (1, 2):
        zel.set_num_threads(threads)
        zel_run = best(lambda: zel.run(final, method="density_matrix"), repeats)
        zel_counts = best(lambda: zel.counts(sampled, 1000, seed=1, method="density_matrix"), repeats)
        if AerSimulator is None:
            print(f"{threads} | {zel_run:.3f} | - | - | {zel_counts:.3f} | - | -")
            continue
        sim = AerSimulator(method="density_matrix", max_parallel_threads=threads)
        qc_final, model = to_aer(n, ops, False)
        qc_sampled, _ = to_aer(n, ops, True)
        aer_run = best(lambda: sim.run(qc_final, noise_model=model, shots=1).result(), repeats)
        aer_counts = best(lambda: sim.run(qc_sampled, noise_model=model, shots=1000, seed_simulator=1).result().get_counts(), repeats)
        print(f"{threads} | {zel_run:.3f} | {aer_run:.3f} | {zel_run / aer_run:.2f} | {zel_counts:.3f} | "
              f"{aer_counts:.3f} | {zel_counts / aer_counts:.2f}")
    print(f"peak RSS of the process: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
