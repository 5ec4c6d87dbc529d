"""Dynamic circuits against another simulator's trajectories, as distributions."""
import math
import random

import pytest

import _zelpy as zel

SHOTS = 100_000


def random_program(rng):
    """A list of operations that both circuit builders below understand: up to 6 qubits, four classical
    bits in two 2-bit registers, mid-circuit measurements, resets and conditions on registers and bits."""
    n = rng.randint(2, 6)
    ops = []
    for _ in range(rng.randint(12, 24)):
        q = rng.randrange(n)
        r = (q + 1 + rng.randrange(n - 1)) % n
        kind = rng.choice(["h", "x", "t", "ry", "cx", "cp", "measure", "measure", "reset", "if_reg", "if_bit",
                           "block"])
        if kind in ("h", "x", "t"):
            ops.append((kind, q))
        elif kind == "ry":
            ops.append(("ry", q, rng.uniform(-math.pi, math.pi)))
        elif kind == "cx":
            ops.append(("cx", q, r))
        elif kind == "cp":
            ops.append(("cp", q, r, rng.uniform(-math.pi, math.pi)))
        elif kind == "measure":
            ops.append(("measure", q, rng.randrange(4)))
        elif kind == "reset":
            ops.append(("reset", q))
        elif kind == "if_reg":
            ops.append(("if_reg", rng.randrange(2), rng.randrange(4), rng.choice(["x", "h"]), q))
        elif kind == "if_bit":
            ops.append(("if_bit", rng.randrange(4), rng.randrange(2), "ry", q, rng.uniform(-math.pi, math.pi)))
        else:
            ops.append(("block", q, r, rng.randrange(4)))
    for k in range(min(n, 4)):
        if rng.random() < 0.6:
            ops.append(("measure", k, k))
    return n, ops


def parity_block():
    b = zel.Circuit(2, "parity")
    b.cx(0, 1)
    b.measure(1, 0)
    b.reset(1)
    return b


def to_zel(n, ops):
    c = zel.Circuit(n, dynamic=True)
    c.if_test([3], 0, zel.Circuit(1), [0])  # fixes the register at four bits
    for op in ops:
        kind = op[0]
        if kind in ("h", "x", "t"):
            getattr(c, kind)(op[1])
        elif kind == "ry":
            c.ry(op[1], op[2])
        elif kind == "cx":
            c.cx(op[1], op[2])
        elif kind == "cp":
            c.cp(op[1], op[2], op[3])
        elif kind == "measure":
            c.measure(op[1], op[2])
        elif kind == "reset":
            c.reset(op[1])
        elif kind == "if_reg":
            _, reg, value, gate, q = op
            body = zel.Circuit(1)
            getattr(body, gate)(0)
            c.if_test([2 * reg, 2 * reg + 1], value, body, [q])
        elif kind == "if_bit":
            _, bit, value, _, q, theta = op
            body = zel.Circuit(1)
            body.ry(0, theta)
            c.if_test([bit], value, body, [q])
        else:
            _, q, r, bit = op
            c.append(parity_block(), [q, r], clbits=[bit])
    assert c.n_clbits == 4
    return c


def to_qiskit(n, ops):
    from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister

    a, b = ClassicalRegister(2, "a"), ClassicalRegister(2, "b")
    bits = list(a) + list(b)
    qc = QuantumCircuit(QuantumRegister(n, "q"), a, b)
    for op in ops:
        kind = op[0]
        if kind in ("h", "x", "t"):
            getattr(qc, kind)(op[1])
        elif kind == "ry":
            qc.ry(op[2], op[1])
        elif kind == "cx":
            qc.cx(op[1], op[2])
        elif kind == "cp":
            qc.cp(op[3], op[1], op[2])
        elif kind == "measure":
            qc.measure(op[1], bits[op[2]])
        elif kind == "reset":
            qc.reset(op[1])
        elif kind == "if_reg":
            _, reg, value, gate, q = op
            with qc.if_test(((a, b)[reg], value)):
                getattr(qc, gate)(q)
        elif kind == "if_bit":
            _, bit, value, _, q, theta = op
            with qc.if_test((bits[bit], bool(value))):
                qc.ry(theta, q)
        else:
            _, q, r, bit = op
            qc.cx(q, r)
            qc.measure(r, bits[bit])
            qc.reset(r)
    return qc


def total_variation(p, q):
    keys = set(p) | set(q)
    sp, sq = sum(p.values()), sum(q.values())
    return sum(abs(p.get(k, 0) / sp - q.get(k, 0) / sq) for k in keys) / 2


def test_twenty_random_dynamic_circuits_match_aer():
    qiskit = pytest.importorskip("qiskit")
    aer = pytest.importorskip("qiskit_aer")
    simulator = aer.AerSimulator(method="statevector", seed_simulator=2024)
    rng = random.Random(2024)
    compared = refused = 0
    while compared < 20:
        n, ops = random_program(rng)
        qc = qiskit.transpile(to_qiskit(n, ops), simulator)
        result = simulator.run(qc, shots=SHOTS).result()
        if not result.success:
            # The peer fails to load a few of these programs ("unordered_map::at"); they are drawn anew.
            refused += 1
            assert refused <= 5, result.status
            continue
        theirs = {key.replace(" ", ""): v for key, v in result.get_counts().items()}
        ours = zel.counts(to_zel(n, ops), SHOTS, seed=compared, method="statevector")
        assert total_variation(ours, theirs) < 0.02, (compared, ops, ours, theirs)
        compared += 1
