"""The framework adapters side by side with their peers, in one run (one thread each, unless --threads):

1. zel.cirq.Simulator().simulate() of a 24-qubit circuit: the share of the call spent outside Zel's run
   (converting the circuit, the result's copy into Cirq's dtype and Cirq's result object);
2. simulate_expectation_values of a 20-qubit circuit with a 50-term Pauli sum: zel.cirq.Simulator
   against qsimcirq.QSimSimulator (skipped without qsimcirq);
3. a 16-qubit QNode with 10^5 shots (counts of every wire and a ZZ expectation): zel.qubit against
   lightning.qubit;
4. a 10-qubit noisy QNode (depolarizing and amplitude damping after every layer, three expectation
   values): zel.mixed against default.mixed.

Each figure is the best of --repeat timings after one warm-up call; results are checked against the
peer's first.

    .venv/bin/python bench/frameworks_bench.py [--threads 1] [--repeat 3]
"""
import argparse
import os
import sys
import time


def best(repeat, fn):
    fn()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    os.environ["OMP_NUM_THREADS"] = str(args.threads)

    import cirq
    import numpy as np
    import pennylane as qml

    import zel
    import zel.cirq

    sys.path.insert(0, os.path.dirname(__file__))
    from cirq_bench import random_circuit

    zel.set_num_threads(args.threads)
    print(f"threads {args.threads}, best of {args.repeat}")

    # 1. simulate() at 24 qubits
    circuit = random_circuit(24, 20)
    qubits = sorted(circuit.all_qubits())
    sim = zel.cirq.Simulator(seed=1)
    converted = zel.cirq.from_cirq(circuit, qubit_order=qubits[::-1], global_phase=True)
    whole = best(args.repeat, lambda: sim.simulate(circuit))
    run = best(args.repeat, lambda: zel.run(converted))
    print(f"simulate 24 qubits: {whole:.3f} s, Zel's run {run:.3f} s, outside it {(whole - run) / whole:.1%}")

    # 2. expectation values of a 50-term Pauli sum at 20 qubits
    circuit = random_circuit(20, 20)
    q = sorted(circuit.all_qubits())
    rng = np.random.default_rng(5)
    observable = sum(float(rng.uniform(-1, 1)) * cirq.PauliString({q[int(i)]: cirq.Pauli.by_index(int(p))
                                                                    for i, p in zip(rng.choice(20, 3, replace=False),
                                                                                    rng.integers(3, size=3))})
                     for _ in range(50))
    mine = zel.cirq.Simulator()
    ours = best(args.repeat, lambda: mine.simulate_expectation_values(circuit, observable))
    try:
        import qsimcirq

        theirs_sim = qsimcirq.QSimSimulator(qsim_options={"t": args.threads})
        want = theirs_sim.simulate_expectation_values(circuit, observable)
        got = mine.simulate_expectation_values(circuit, observable)
        assert abs(got[0] - want[0]) < 1e-4, (got, want)
        theirs = best(args.repeat, lambda: theirs_sim.simulate_expectation_values(circuit, observable))
        print(f"expectation values 20 qubits, 50 terms: zel {ours:.3f} s, qsimcirq {theirs:.3f} s, "
              f"ratio {ours / theirs:.2f}")
    except ImportError:
        print(f"expectation values 20 qubits, 50 terms: zel {ours:.3f} s (qsimcirq not installed)")

    # 3. 16 qubits, 10^5 shots
    n = 16
    angles = np.random.default_rng(1).uniform(0, 6, (4, n, 2))

    def shots_circuit():
        for layer in range(4):
            for w in range(n):
                qml.RY(angles[layer, w, 0], w)
                qml.RZ(angles[layer, w, 1], w)
            for w in range(n - 1):
                qml.CNOT([w, w + 1])
        return qml.counts(wires=range(n)), qml.expval(qml.PauliZ(0) @ qml.PauliZ(1))

    nodes = {name: qml.QNode(shots_circuit, qml.device(name, wires=n), shots=100_000)
             for name in ("zel.qubit", "lightning.qubit")}
    times = {name: best(args.repeat, node) for name, node in nodes.items()}
    print(f"16 qubits, 10^5 shots: zel.qubit {times['zel.qubit']:.3f} s, lightning.qubit "
          f"{times['lightning.qubit']:.3f} s, ratio {times['zel.qubit'] / times['lightning.qubit']:.2f}")

    # 4. a 10-qubit noisy QNode
    n = 10
    angles = np.random.default_rng(2).uniform(0, 6, (3, n))

    def noisy():
        for layer in range(3):
            for w in range(n):
                qml.RX(angles[layer, w], w)
                qml.DepolarizingChannel(0.01, w)
            for w in range(0, n - 1):
                qml.CNOT([w, w + 1])
                qml.AmplitudeDamping(0.02, w + 1)
        return qml.expval(qml.PauliZ(0)), qml.expval(qml.PauliZ(n - 1) @ qml.PauliX(3)), qml.expval(qml.PauliY(5))

    nodes = {name: qml.QNode(noisy, qml.device(name, wires=n)) for name in ("zel.mixed", "default.mixed")}
    got, want = nodes["zel.mixed"](), nodes["default.mixed"]()
    assert np.max(np.abs(np.asarray(got) - np.asarray(want))) < 1e-10
    times = {name: best(args.repeat, node) for name, node in nodes.items()}
    print(f"10 qubits noisy QNode: zel.mixed {times['zel.mixed']:.3f} s, default.mixed {times['default.mixed']:.3f} s, "
          f"ratio {times['zel.mixed'] / times['default.mixed']:.2f}")


if __name__ == "__main__":
    main()
