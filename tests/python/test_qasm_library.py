"""The standard gate library of the reader."""
import cmath
import math
import pathlib

import numpy as np
import pytest

import _zelpy as zel

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "qasm-corpus" / "qasmbench"
PI = math.pi


def amplitudes(state):
    return np.array([state[i] for i in range(len(state))])


def assert_equal_up_to_phase(actual, expected, tolerance=1e-12):
    actual, expected = np.asarray(actual), np.asarray(expected)
    k = np.unravel_index(np.argmax(np.abs(expected)), expected.shape)
    phase = actual[k] / expected[k]
    assert abs(abs(phase) - 1) < tolerance
    assert np.max(np.abs(actual - phase * expected)) < tolerance


def matrix_of(statement, n):
    """Column j is the state after the statement on the basis state j (qubit 0 least significant)."""
    operands = ",".join(f"q[{k}]" for k in range(n))
    columns = []
    for j in range(2**n):
        flips = "".join(f"x q[{k}];" for k in range(n) if j >> k & 1)
        columns.append(amplitudes(zel.run(zel.from_qasm(f"qreg q[{n}]; {flips} {statement} {operands};"))))
    return np.array(columns).T


# ---- textbook matrices (operand k is qubit k, the least significant first) --------------------

X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1]).astype(complex)
SX = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2


def u3(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -cmath.exp(1j * lam) * s], [cmath.exp(1j * phi) * s, cmath.exp(1j * (phi + lam)) * c]])


def controlled(target_matrix, n_controls):
    """Controls on qubits 0 .. n_controls-1, the target on qubit n_controls."""
    n = n_controls + 1
    m = np.eye(2**n, dtype=complex)
    mask = (1 << n_controls) - 1
    for j in range(2**n):
        if j & mask == mask:
            for out_bit in range(2):
                i = (j & mask) | out_bit << n_controls
                m[i, j] = target_matrix[out_bit, j >> n_controls]
    return m


def pauli_rotation(theta, first, second):
    """exp(-i theta/2 first(x)second) with `first` on qubit 0."""
    return math.cos(theta / 2) * np.eye(4) - 1j * math.sin(theta / 2) * np.kron(second, first)


def with_phases(permutation_matrix, phases):
    m = permutation_matrix.copy()
    for (i, j), phase in phases.items():
        m[i, j] = phase
    return m


LIBRARY_GATES = [
    ("sx", "", 1, SX),
    ("sxdg", "", 1, SX.conj().T),
    ("u0", "(2)", 1, np.eye(2)),
    ("csx", "", 2, controlled(SX, 1)),
    ("cu", "(0.3,1.1,-0.4,0.9)", 2, controlled(cmath.exp(0.9j) * u3(0.3, 1.1, -0.4), 1)),
    ("rxx", "(0.37)", 2, pauli_rotation(0.37, X, X)),
    ("ryy", "(-1.2)", 2, pauli_rotation(-1.2, Y, Y)),
    ("rzz", "(2.5)", 2, pauli_rotation(2.5, Z, Z)),
    ("rzx", "(0.8)", 2, pauli_rotation(0.8, Z, X)),
    # The relative-phase Toffolis agree with ccx and c3x except for these entries.
    ("rccx", "", 3, with_phases(controlled(X, 2), {(3, 7): -1j, (7, 3): 1j, (5, 5): -1})),
    ("rc3x", "", 4, with_phases(controlled(X, 3), {(3, 3): 1j, (11, 11): -1j, (7, 15): 1, (15, 7): -1})),
    ("c3x", "", 4, controlled(X, 3)),
    ("c3sqrtx", "", 4, controlled(SX, 3)),
    ("c4x", "", 5, controlled(X, 4)),
]


@pytest.mark.parametrize("name, params, n, expected", LIBRARY_GATES, ids=[g[0] for g in LIBRARY_GATES])
def test_library_gate_matrices(name, params, n, expected):
    assert_equal_up_to_phase(matrix_of(name + params, n), expected)


def test_library_gates_are_labelled_blocks():
    c = zel.from_qasm("qreg q[4]; sx q[0]; rzz(pi/3) q[0],q[2]; c3x q[3],q[1],q[2],q[0];")
    drawing = c.print()
    assert all(name in drawing for name in ("sx", "rzz", "c3x"))
    assert zel.to_qasm(c.decompose()).splitlines()[3:6] == ["sdg q[0];", "h q[0];", "sdg q[0];"]


def test_program_definitions_replace_library_gates():
    c = zel.from_qasm("gate sx a { x a; } gate cu(a,b,c,d) s,t { x t; } qreg q[2]; sx q[0]; cu(1,2,3,4) q[0],q[1];")
    assert amplitudes(zel.run(c)).tolist() == [0, 0, 0, 1]
    # Built-in gates still win over definitions of the same name.
    assert zel.to_qasm(zel.from_qasm("gate h a { x a; } qreg q[1]; h q[0];")).endswith("h q[0];\n")


@pytest.mark.parametrize(
    "source, message",
    [
        ("qreg q[2]; sx q[0],q[1];", "qasm: sx: expected 1 qubits"),
        ("qreg q[2]; rzz q[0],q[1];", "qasm: rzz: expected 1 parameters"),
        ("qreg q[2]; cu(1,2) q[0],q[1];", "qasm: cu: expected 3 angles"),
        ("qreg q[2]; cu(1,2,3,4,5) q[0],q[1];", "qasm: cu: expected 3 angles"),
        ("qreg q[2]; sy q[0];", "qasm: unsupported gate: sy"),
        ("qreg q[2]; reset q[0];", "qasm: unsupported gate: reset"),
        ("qreg q[2]; SX q[0];", "qasm: unsupported gate: SX"),
    ],
)
def test_library_gate_errors(source, message):
    with pytest.raises(RuntimeError) as caught:
        zel.from_qasm(source)
    assert str(caught.value) == message


# ---- interchange with another toolkit (only when it is installed) ----------------------------

def qiskit_state(text):
    qasm2 = pytest.importorskip("qiskit.qasm2")
    quantum_info = pytest.importorskip("qiskit.quantum_info")
    circuit = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    circuit.remove_final_measurements()
    return quantum_info.Statevector(circuit).data


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared corpus is not next to this checkout")
@pytest.mark.parametrize("name", ["small/vqe_n4/vqe_n4.qasm", "medium/gcm_n13/gcm_h6.qasm"])
def test_corpus_files_with_library_gates_match_qiskit(name):
    text = (CORPUS / name).read_text()
    expected = qiskit_state(text)
    assert_equal_up_to_phase(amplitudes(zel.run(zel.from_qasm(text))), expected, 1e-9)
