"""Random circuits for the tests that compare whole runs."""
import math
import random

import _zelpy as zel

ONE_QUBIT = ["h", "x", "y", "z", "s", "sdg", "t", "tdg"]
ROTATIONS = ["rx", "ry", "rz"]
TWO_QUBIT = ["ch", "cx", "cy", "cz", "swap"]
CONTROLLED_ROTATIONS = ["crx", "cry", "crz", "cp"]
UNITARY_KINDS = ONE_QUBIT + ROTATIONS + ["u"] + TWO_QUBIT + CONTROLLED_ROTATIONS + ["cu", "ccx", "cswap"]
CLIFFORD_ONE = ["h", "x", "y", "z", "s", "sdg"]
CLIFFORD_TWO = ["cx", "cy", "cz", "swap"]


def random_angle(rng):
    # Mix exact fractions of pi (written symbolically by to_qasm) with arbitrary values.
    if rng.random() < 0.3:
        return rng.choice([-1, 1]) * math.pi * rng.randint(1, 12) / rng.randint(1, 12)
    return rng.uniform(-2 * math.pi, 2 * math.pi)


def arity(kind):
    return {"ccx": 3, "cswap": 3}.get(kind, 2 if kind in TWO_QUBIT + CONTROLLED_ROTATIONS + ["cu"] else 1)


def add_gate(circuit, rng, kind, n):
    qubits = rng.sample(range(n), arity(kind))
    args = qubits + [random_angle(rng) for _ in range({"u": 3, "cu": 3}.get(kind, 1 if kind in ROTATIONS + CONTROLLED_ROTATIONS else 0))]
    getattr(circuit, kind)(*args)


def random_circuit(rng, n, gates, kinds=UNITARY_KINDS, blocks=0, extras=True, name=""):
    """Every kind in `kinds` at least once, then random ones; `blocks` levels of nested composite blocks."""
    circuit = zel.Circuit(n, name)
    kinds = [k for k in kinds if arity(k) <= n]
    order = list(kinds) + [rng.choice(kinds) for _ in range(max(0, gates - len(kinds)))]
    rng.shuffle(order)
    for i, kind in enumerate(order):
        add_gate(circuit, rng, kind, n)
        if extras and i % 17 == 5:
            circuit.barrier(rng.sample(range(n), rng.randint(1, n)))
        if extras and i % 23 == 11:
            circuit.probe()
        if blocks and i % 13 == 7:
            k = rng.randint(1, min(n, 4))
            sub = random_circuit(rng, k, 6, kinds, blocks - 1, extras, name=rng.choice(["", "blk", "g"]))
            circuit.append(sub, rng.sample(range(n), k), rng.choice(["", "", "named"]))
    return circuit

