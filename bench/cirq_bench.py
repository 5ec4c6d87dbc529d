"""zel.cirq.Simulator side by side with cirq.Simulator() (and qsimcirq when it is installed), in one process.

The circuit: n qubits (default 20), d layers (default 20) of random single-qubit gates (rx, ry, rz,
H, T, X**0.5, PhasedXPowGate) on every qubit, then CZ or ISWAP**0.5 on alternating neighbour pairs;
for `run`, a final measurement of every qubit under one key. Each simulator gets the same Cirq
circuit, so Zel's figures include converting it. Prints the best of `repeat` timings of `simulate`
and of `run` (`shots` repetitions) per simulator, and each ratio over cirq.Simulator(). The final
states are checked against each other first.

    python bench/cirq_bench.py [qubits] [layers] [shots] [repeat]
"""
import sys
import time

import cirq
import numpy as np

import zel
import zel.cirq


def random_circuit(n, layers, seed=7):
    rng = np.random.default_rng(seed)
    q = cirq.LineQubit.range(n)
    one = [
        lambda: cirq.rx(rng.uniform(0, 6)), lambda: cirq.ry(rng.uniform(0, 6)), lambda: cirq.rz(rng.uniform(0, 6)),
        lambda: cirq.H, lambda: cirq.T, lambda: cirq.X**0.5,
        lambda: cirq.PhasedXPowGate(exponent=rng.uniform(), phase_exponent=rng.uniform()),
    ]
    moments = []
    for layer in range(layers):
        moments.append(cirq.Moment(one[rng.integers(len(one))]().on(x) for x in q))
        two = cirq.CZ if layer % 2 else cirq.ISWAP**0.5
        moments.append(cirq.Moment(two.on(q[i], q[i + 1]) for i in range(layer % 2, n - 1, 2)))
    return cirq.Circuit(moments)


def best(repeat, fn):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    shots = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    circuit = random_circuit(n, layers)
    measured = circuit + cirq.measure(*sorted(circuit.all_qubits()), key="m")
    sims = {"cirq.Simulator": cirq.Simulator(seed=1), "zel.cirq.Simulator": zel.cirq.Simulator(seed=1)}
    try:
        import qsimcirq

        sims["qsimcirq"] = qsimcirq.QSimSimulator()
    except ImportError:
        pass

    reference = sims["cirq.Simulator"].simulate(circuit).final_state_vector
    for name, sim in sims.items():
        got = sim.simulate(circuit).final_state_vector
        assert np.max(np.abs(got - reference)) < 1e-4, name

    print(f"{n} qubits, {layers} layers, {sum(1 for _ in circuit.all_operations())} gates; "
          f"Zel threads {zel.num_threads()}; best of {repeat}")
    base = {}
    for task, fn in (("simulate", lambda s: s.simulate(circuit)), (f"run {shots}", lambda s: s.run(measured, repetitions=shots))):
        for name, sim in sims.items():
            seconds = best(repeat, lambda: fn(sim))
            if name == "cirq.Simulator":
                base[task] = seconds
            print(f"{task:10s} {name:20s} {seconds:8.3f} s   ratio to cirq.Simulator {seconds / base[task]:.3f}")


if __name__ == "__main__":
    main()
