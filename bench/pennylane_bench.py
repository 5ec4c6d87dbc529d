"""The zel.qubit PennyLane device against lightning.qubit: the adjoint gradient of an energy.

A hardware-efficient ansatz (ry and rz on every qubit, then a CNOT chain, per layer) with the transverse-
field Ising Hamiltonian sum Z_i Z_(i+1) + sum X_i; `qml.grad` of a QNode with diff_method="adjoint" on
each device, the two taking turns, best of --repeat. Both devices use the same number of threads: Zel's
set_num_threads and lightning's OMP_NUM_THREADS (set before lightning is imported).

    .venv/bin/python bench/pennylane_bench.py [--qubits 20] [--layers 4] [--threads 1] [--repeat 3]
"""
import argparse
import os
import time


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--layers", type=int, default=4)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    os.environ["OMP_NUM_THREADS"] = str(args.threads)

    import numpy as np
    import pennylane as qml
    from pennylane import numpy as pnp

    import zel

    zel.set_num_threads(args.threads)
    n, layers = args.qubits, args.layers
    coefficients = [1.0] * (n - 1) + [1.0] * n
    terms = [qml.PauliZ(i) @ qml.PauliZ(i + 1) for i in range(n - 1)] + [qml.PauliX(i) for i in range(n)]
    hamiltonian = qml.Hamiltonian(coefficients, terms)

    def energy(params):
        for layer in range(layers):
            for q in range(n):
                qml.RY(params[layer, q, 0], wires=q)
                qml.RZ(params[layer, q, 1], wires=q)
            for q in range(n - 1):
                qml.CNOT(wires=[q, q + 1])
        return qml.expval(hamiltonian)

    params = pnp.array(np.random.default_rng(7).uniform(-np.pi, np.pi, (layers, n, 2)), requires_grad=True)
    devices = {name: qml.device(name, wires=n) for name in ("zel.qubit", "lightning.qubit")}
    grads = {name: qml.grad(qml.QNode(energy, dev, diff_method="adjoint")) for name, dev in devices.items()}
    reference = grads["lightning.qubit"](params)
    mine = grads["zel.qubit"](params)
    print(f"largest gradient difference: {np.max(np.abs(mine - reference)):.2e}")
    best = {name: float("inf") for name in grads}
    for _ in range(args.repeat):
        for name, grad in grads.items():
            start = time.perf_counter()
            grad(params)
            best[name] = min(best[name], time.perf_counter() - start)
    print(f"{n} qubits, {layers} layers, {params.size} parameters, {args.threads} thread(s), best of {args.repeat}")
    for name, t in best.items():
        print(f"{name:16s} {t:8.3f} s")
    print(f"zel/lightning    {best['zel.qubit'] / best['lightning.qubit']:8.2f}")


if __name__ == "__main__":
    main()
