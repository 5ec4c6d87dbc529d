"""Per-shot cost of dynamic circuits: Zel's trajectories side by side with Qiskit Aer's, in one process.

The circuit: 20 qubits, layers of ry rotations and a cx ladder, and 10 mid-circuit measurements each
followed by a reset of the measured qubit, then a condition on the measured bit; a final measurement
of 4 qubits. Prints seconds per shot for each simulator and their ratio (Zel over Aer), with the
thread count of each. Aer is optional: without it only Zel's figures are printed.

    python bench/dynamic_bench.py [shots] [qubits]
"""
import math
import random
import sys
import time

import _zelpy as zel


def program(n, rounds=10, seed=5):
    rng = random.Random(seed)
    ops = []
    for r in range(rounds):
        for q in range(n):
            ops.append(("ry", q, rng.uniform(0, math.pi)))
        for q in range(n - 1):
            ops.append(("cx", q, q + 1))
        m = rng.randrange(n)
        ops.append(("measure", m, r))
        ops.append(("reset", m))
        ops.append(("if_x", r, (m + 1) % n))
    for k in range(4):
        ops.append(("measure", k, 10 + k))
    return ops


def to_zel(n, ops):
    c = zel.Circuit(n)
    x = zel.Circuit(1)
    x.x(0)
    for op in ops:
        if op[0] == "ry":
            c.ry(op[1], op[2])
        elif op[0] == "cx":
            c.cx(op[1], op[2])
        elif op[0] == "measure":
            c.measure(op[1], op[2])
        elif op[0] == "reset":
            c.reset(op[1])
        else:
            c.if_test([op[1]], 1, x, [op[2]])
    return c


def to_qiskit(n, ops):
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(n, 14)
    for op in ops:
        if op[0] == "ry":
            qc.ry(op[2], op[1])
        elif op[0] == "cx":
            qc.cx(op[1], op[2])
        elif op[0] == "measure":
            qc.measure(op[1], op[2])
        elif op[0] == "reset":
            qc.reset(op[1])
        else:
            with qc.if_test((qc.clbits[op[1]], 1)):
                qc.x(op[2])
    return qc


def best(f, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    shots = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    ops = program(n)
    circuit = to_zel(n, ops)
    print(f"{n} qubits, 10 mid-circuit measurements with resets and conditions, {shots} shots")
    zel_time = best(lambda: zel.counts(circuit, shots, seed=1, method="statevector"))
    print(f"zel  threads={zel.num_threads()}: {zel_time / shots * 1e3:.3f} ms/shot")
    try:
        import qiskit
        from qiskit_aer import AerSimulator
    except ImportError:
        print("aer: not installed")
        return
    for threads in sorted({1, zel.num_threads()}):
        sim = AerSimulator(method="statevector", max_parallel_threads=threads, seed_simulator=1)
        qc = qiskit.transpile(to_qiskit(n, ops), sim)
        aer_time = best(lambda: sim.run(qc, shots=shots).result())
        print(f"aer  threads={threads}: {aer_time / shots * 1e3:.3f} ms/shot   zel/aer = {zel_time / aer_time:.2f}")


if __name__ == "__main__":
    main()
