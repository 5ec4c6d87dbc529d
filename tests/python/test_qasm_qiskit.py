"""OpenQASM texts read and written by Zel, checked against Qiskit's reader (skipped without Qiskit)."""
import math
import pathlib
import random

import numpy as np
import pytest

import _zelpy as zel

qasm2 = pytest.importorskip("qiskit.qasm2")
quantum_info = pytest.importorskip("qiskit.quantum_info")

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "qasm-corpus" / "qasmbench"


def corpus_files():
    return sorted(str(p.relative_to(CORPUS)) for p in CORPUS.glob("*/*/*.qasm")) if CORPUS.is_dir() else []


def qiskit_reading(text):
    """Qiskit's circuit for a text, or None when Qiskit refuses it."""
    try:
        return qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    except qasm2.QASM2ParseError:
        return None


def is_dynamic_in_qiskit(circuit):
    """Resets, conditions, or a measurement followed by anything on its qubit."""
    measured = set()
    for instruction in circuit.data:
        name = instruction.operation.name
        qubits = {circuit.find_bit(q).index for q in instruction.qubits}
        if name in ("reset", "if_else") or getattr(instruction.operation, "condition", None):
            return True
        if name == "measure":
            measured |= qubits
        elif name != "barrier" and qubits & measured:
            return True
    return False


def fidelity(a, b):
    return abs(np.vdot(a, b)) / (np.linalg.norm(a) * np.linalg.norm(b))


def dynamic_engine_present():
    c = zel.Circuit(1, dynamic=True)
    c.h(0)
    c.measure(0, 0)
    c.h(0)
    c.measure(0, 1)
    return len(zel.counts(c, 200, seed=1)) == 4


def total_variation(a, b):
    na, nb = sum(a.values()), sum(b.values())
    return 0.5 * sum(abs(a.get(k, 0) / na - b.get(k, 0) / nb) for k in set(a) | set(b))


@pytest.mark.parametrize("name", corpus_files())
def test_corpus_agrees_with_qiskit(name):
    text = (CORPUS / name).read_text()
    theirs = qiskit_reading(text)
    try:
        ours = zel.from_qasm(text)
    except RuntimeError:
        # Zel refuses only what Qiskit refuses too.
        assert theirs is None
        return
    if theirs is None:
        pytest.skip("Qiskit does not read this file")
    assert (ours.n_qubits, ours.n_clbits) == (theirs.num_qubits, theirs.num_clbits)
    # A program that measures mid-circuit means collapse, as the language does, and reads as dynamic.
    assert ours.dynamic == is_dynamic_in_qiskit(theirs)
    if not is_dynamic_in_qiskit(theirs):
        if ours.n_qubits > 16:
            pytest.skip("too wide for a state comparison here")
        theirs.remove_final_measurements()
        assert fidelity(np.asarray(zel.run(ours)), quantum_info.Statevector(theirs).data) > 1 - 1e-9
        return
    aer = pytest.importorskip("qiskit_aer")
    transpile = pytest.importorskip("qiskit").transpile
    if not dynamic_engine_present():
        pytest.skip("measurements do not collapse yet on this branch")
    if ours.n_qubits > 12:
        pytest.skip("too wide for a distribution comparison here: each shot is a trajectory")
    shots = 8000
    simulator = aer.AerSimulator(seed_simulator=11)
    expected = simulator.run(transpile(theirs, simulator), shots=shots).result().get_counts()
    expected = {k.replace(" ", ""): v for k, v in expected.items()}
    got = zel.counts(ours, shots, seed=5)
    # Every classical bit's frequency within 5 standard deviations; the whole distribution when its
    # support is small enough for the sample to estimate it.
    for bit in range(ours.n_clbits):
        p = sum(v for k, v in expected.items() if k[-1 - bit] == "1") / shots
        q = sum(v for k, v in got.items() if k[-1 - bit] == "1") / shots
        assert abs(p - q) < 5 * math.sqrt(max(p * (1 - p), 1 / shots) * 2 / shots) + 1e-9, (bit, p, q)
    support = len(set(expected) | set(got))
    if support <= 32:
        assert total_variation(got, expected) < 0.02 + 2 * math.sqrt(support / shots)


def zel_unitary(circuit):
    """Column k is the final state from |k>, prepared by x gates in front of the circuit."""
    n = circuit.n_qubits
    columns = []
    for k in range(2 ** n):
        c = zel.Circuit(n)
        for q in range(n):
            if k >> q & 1:
                c.x(q)
        c.append(circuit, list(range(n)), "body")
        columns.append(np.asarray(zel.run(c)))
    return np.array(columns).T


def every_gate_kind(rng):
    c = zel.Circuit(4)
    angle = lambda: rng.uniform(-math.pi, math.pi)
    for name in ("h", "x", "y", "z", "s", "sdg", "t", "tdg"):
        getattr(c, name)(rng.randrange(4))
    for name in ("rx", "ry", "rz"):
        getattr(c, name)(rng.randrange(4), angle())
    c.u(1, angle(), angle(), angle())
    for name in ("ch", "cx", "cy", "cz", "swap"):
        getattr(c, name)(*rng.sample(range(4), 2))
    for name in ("crx", "cry", "crz", "cp"):
        getattr(c, name)(*rng.sample(range(4), 2), angle())
    c.cu(*rng.sample(range(4), 2), angle(), angle(), angle())
    c.ccx(*rng.sample(range(4), 3))
    c.cswap(*rng.sample(range(4), 3))
    library = zel.from_qasm(
        "qreg q[5]; sx q[0]; sxdg q[1]; csx q[1],q[2]; cu(0.1,0.2,0.3,0.4) q[2],q[3]; rxx(0.5) q[0],q[3]; "
        "ryy(0.6) q[1],q[2]; rzz(0.7) q[2],q[0]; rzx(0.8) q[3],q[1]; rccx q[0],q[1],q[2]; rc3x q[0],q[1],q[2],q[3]; "
        "c3x q[3],q[2],q[1],q[0]; c3sqrtx q[1],q[2],q[3],q[0]; c4x q[0],q[1],q[2],q[3],q[4]; u0(1) q[2];")
    c5 = zel.Circuit(5)
    c5.append(c, [0, 1, 2, 3], "mix")
    c5.append(library, [4, 3, 2, 1, 0], "lib")
    return c5


@pytest.mark.parametrize("seed", range(2))
def test_written_text_loads_in_qiskit_with_default_settings(seed):
    circuit = every_gate_kind(random.Random(seed))
    for exact in (False, True):
        text = zel.to_qasm(circuit, exact=exact)
        theirs = qasm2.loads(text)  # default settings: only the original include file
        expected = quantum_info.Operator(theirs).data
        ours = zel_unitary(circuit)
        # The same unitary up to one global phase.
        k = np.unravel_index(np.argmax(abs(ours)), ours.shape)
        phase = expected[k] / ours[k]
        assert abs(abs(phase) - 1) < 1e-9
        assert np.abs(ours * phase - expected).max() < 1e-9
        # And the text still reads back into Zel as before.
        assert zel.to_qasm(zel.from_qasm(text), exact=exact) == text


def test_registers_and_conditions_load_in_qiskit():
    text = ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg a[2];\nqreg b[1];\ncreg m[1];\ncreg n[2];\n'
            "h a[0];\ncx a[0],b[0];\nmeasure a[0] -> m[0];\nif(m==1) x a[1];\nreset a[0];\nmeasure b[0] -> n[1];\n")
    c = zel.from_qasm(text)
    assert zel.to_qasm(c) == text
    theirs = qasm2.loads(zel.to_qasm(c))
    assert [r.name for r in theirs.qregs] == ["a", "b"] and [r.name for r in theirs.cregs] == ["m", "n"]
