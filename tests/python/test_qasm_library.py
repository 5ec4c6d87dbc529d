"""The standard gate library of the reader, and texts that every reader takes back unchanged."""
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


def test_library_gates_are_native_kinds_or_labelled_blocks():
    c = zel.from_qasm("qreg q[4]; sx q[0]; rzz(pi/3) q[0],q[2]; c3x q[3],q[1],q[2],q[0];")
    assert [op.name for op in c] == ["sx", "rzz", "composite"]
    assert c[2].label == "c3x"
    drawing = c.print()
    assert all(name in drawing for name in ("√X", "Rzz", "c3x"))
    assert [op.name for op in c.decompose()][:3] == ["sx", "rzz", "h"]


@pytest.mark.parametrize(
    "source, lines, defined",
    [
        # Library gates are written back as calls, each with its definition (written once, before its users),
        # because the original include file has none of them.
        ("qreg q[2]; sx q[0]; sxdg q[1]; csx q[1],q[0]; sx q[1];",
         ["sx q[0];", "sxdg q[1];", "csx q[1],q[0];", "sx q[1];"], ["sx", "sxdg", "csx"]),
        ("qreg q[2]; rzz(0.25) q[0],q[1]; rxx(-pi/2) q[1],q[0]; u0(3) q[0];",
         ["rzz(0.25) q[0],q[1];", "rxx(-pi/2) q[1],q[0];", "u0(3) q[0];"], ["rzz", "rxx", "u0"]),
        ("qreg q[2]; cu(1,2,3,4) q[1],q[0]; cu(1,2,3) q[0],q[1];",
         ["cu(1,2,3,4) q[1],q[0];", "cu3(1,2,3) q[0],q[1];"], ["cu"]),
        ("qreg q[5]; c4x q[4],q[3],q[2],q[1],q[0];", ["c4x q[4],q[3],q[2],q[1],q[0];"], ["c3x", "c3sqrtx", "c4x"]),
        ("qreg q[2]; ryy(0.5) q[0],q[1]; ryy(1) q[1],q[0];", ["ryy(0.5) q[0],q[1];", "ryy(1) q[1],q[0];"], ["ryy"]),
        # Inside a generated definition a library gate is a call with definition-style operands.
        ("gate g a,b { sx b; rzx(pi/4) a,b; } qreg q[2]; g q[1],q[0];", ["g q[1],q[0];"], ["sx", "rzx", "g"]),
        # Built-in kinds that the original include file lacks get a definition too.
        ("qreg q[3]; cp(1) q[0],q[1]; swap q[1],q[2]; crx(1) q[0],q[2]; cry(1) q[2],q[0]; cswap q[0],q[1],q[2];",
         ["cp(1) q[0],q[1];", "swap q[1],q[2];", "crx(1) q[0],q[2];", "cry(1) q[2],q[0];", "cswap q[0],q[1],q[2];"],
         ["cp", "swap", "crx", "cry", "cswap"]),
    ],
)
def test_library_gates_are_written_as_calls(source, lines, defined):
    c = zel.from_qasm(source)
    text = zel.to_qasm(c)
    n = c.n_qubits
    assert text.endswith(f"qreg q[{n}];\n" + "".join(line + "\n" for line in lines))
    # Each definition once; the reading back below checks that each comes before its users.
    assert sorted(line.split()[1].split("(")[0] for line in text.splitlines() if line.startswith("gate ")) == sorted(defined)
    again = zel.from_qasm(text)
    assert zel.to_qasm(again) == text
    assert amplitudes(zel.run(again)).tolist() == amplitudes(zel.run(c)).tolist()


def test_a_written_library_definition_is_its_textbook_body():
    text = zel.to_qasm(zel.from_qasm("qreg q[2]; ryy(0.5) q[0],q[1];"))
    assert text == HEADER + "gate ryy(theta) a,b {\n  rx(pi/2) a;\n  rx(pi/2) b;\n  cx a,b;\n  rz(theta) b;\n" \
        "  cx a,b;\n  rx(-pi/2) a;\n  rx(-pi/2) b;\n}\nqreg q[2];\nryy(0.5) q[0],q[1];\n"


def test_program_definitions_replace_library_gates():
    c = zel.from_qasm("gate sx a { x a; } gate cu(a,b,c,d) s,t { x t; } qreg q[2]; sx q[0]; cu(1,2,3,4) q[0],q[1];")
    assert amplitudes(zel.run(c)).tolist() == [0, 0, 0, 1]
    # A block that only shares a library gate's name gets a definition of its own.
    assert zel.to_qasm(c) == HEADER + "gate block q0 {\n  x q0;\n}\ngate block_2 q0,q1 {\n  x q1;\n}\n" \
        "qreg q[2];\nblock q[0];\nblock_2 q[0],q[1];\n"
    # Built-in gates still win over definitions of the same name.
    assert zel.to_qasm(zel.from_qasm("gate h a { x a; } qreg q[1]; h q[0];")).endswith("h q[0];\n")


def test_a_block_equal_to_a_library_gate_is_written_as_that_gate():
    same = zel.from_qasm("qreg q[2]; csx q[0],q[1];")[0].sub
    other = zel.Circuit(2)
    other.h(1)
    # sx reads back as the native kind, whose phase differs from this textbook body.
    old_sx = zel.Circuit(1)
    for gate in ("sdg", "h", "sdg"):
        getattr(old_sx, gate)(0)
    c = zel.Circuit(2)
    c.append(same, [1, 0], "csx")
    c.append(other, [0, 1], "csx")
    c.append(old_sx, [0], "sx")
    assert zel.to_qasm(c).endswith("gate block q0,q1 {\n  h q1;\n}\ngate block_2 q0 {\n  sdg q0;\n  h q0;\n  sdg q0;\n}\n"
                                   "qreg q[2];\ncsx q[1],q[0];\nblock q[0],q[1];\nblock_2 q[0];\n")


@pytest.mark.parametrize(
    "source, message",
    [
        ("qreg q[2]; sx q[0],q[1];", "qasm: 1:12: sx: expected 1 qubits"),
        ("qreg q[2]; rzz q[0],q[1];", "qasm: 1:12: rzz: expected 1 angle"),
        ("qreg q[2]; cu(1,2) q[0],q[1];", "qasm: 1:12: cu: expected 3 angles"),
        ("qreg q[2]; cu(1,2,3,4,5) q[0],q[1];", "qasm: 1:12: cu: expected 3 angles"),
        ("qreg q[2]; sy q[0];", "qasm: 1:12: unsupported gate: sy"),
        ("qreg q[2]; SX q[0];", "qasm: 1:12: unsupported gate: SX"),
    ],
)
def test_library_gate_errors(source, message):
    with pytest.raises(RuntimeError) as caught:
        zel.from_qasm(source)
    assert str(caught.value) == message


# ---- labels that are not usable as gate names ------------------------------------------------

# An empty name gives a block the label "circ" (the sub-circuit has no name), which is usable.
HOSTILE_LABELS = ["h", "cx", "U", "my block", "2q", "π", "measure", "gate", "qreg", "Blk-1", "q", "c", "sx",
                  "rzz", "c4x", "pi", "sin", "delay", "CX", "OPENQASM", "Bell", "a.b", "x;y", "g{", "block", ""]


def labelled_circuit(labels):
    """Blocks with distinct bodies, one per label, then each block again so definitions are reused."""
    c = zel.Circuit(3)
    c.h(0)
    blocks = []
    for i, label in enumerate(labels):
        sub = zel.Circuit(2)
        sub.h(0)
        sub.cx(0, 1)
        sub.rx(1, PI / (i % 11 + 2))  # fractions of pi and short decimals are written exactly
        sub.rz(0, 0.25 * (i + 1))
        blocks.append((sub, label))
        c.append(sub, [i % 3, (i + 1) % 3], label)
    for i, (sub, label) in enumerate(blocks):
        c.append(sub, [(i + 2) % 3, i % 3], label)
    return c


def test_hostile_labels_round_trip_exactly():
    c = labelled_circuit(HOSTILE_LABELS)
    text = zel.to_qasm(c)
    definitions = [line.split()[1] for line in text.splitlines() if line.startswith("gate ")]
    assert definitions == ["block"] + [f"block_{i}" for i in range(2, len(HOSTILE_LABELS))] + ["circ"]
    again = zel.from_qasm(text)
    assert amplitudes(zel.run(again)).tolist() == amplitudes(zel.run(c)).tolist()
    assert zel.to_qasm(again) == text


def test_usable_labels_keep_their_names():
    labels = ["bell", "g", "my_gate", "a1B_2", "blk", "sxx", "hh", "cx_2", "qq", "q_1"]
    text = zel.to_qasm(labelled_circuit(labels))
    assert [line.split()[1] for line in text.splitlines() if line.startswith("gate ")] == labels


def test_generated_names_do_not_collide_with_usable_labels():
    sub = zel.Circuit(1)
    sub.x(0)
    other = zel.Circuit(1)
    other.y(0)
    c = zel.Circuit(1)
    c.append(sub, [0], "block_2")
    c.append(sub, [0], "h")
    c.append(other, [0], "U")
    c.append(other, [0], "block")
    text = zel.to_qasm(c)
    assert text.endswith("qreg q[1];\nblock_2 q[0];\nblock q[0];\nblock_3 q[0];\nblock_4 q[0];\n")


# ---- interchange with another toolkit (only when it is installed) ----------------------------

def qiskit_state(text):
    qasm2 = pytest.importorskip("qiskit.qasm2")
    quantum_info = pytest.importorskip("qiskit.quantum_info")
    circuit = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    circuit.remove_final_measurements()
    return quantum_info.Statevector(circuit).data


def test_hostile_labels_load_in_qiskit():
    c = labelled_circuit(HOSTILE_LABELS)
    assert_equal_up_to_phase(qiskit_state(zel.to_qasm(c)), amplitudes(zel.run(c)))


def test_library_gates_load_in_qiskit_with_the_same_state():
    source = "qreg q[5]; h q[0]; h q[1]; h q[2]; h q[3]; t q[4]; " + " ".join(
        f"{name}{params} " + ",".join(f"q[{(k * 3 + i) % 5}]" for k in range(n)) + ";"
        for i, (name, params, n, _) in enumerate(LIBRARY_GATES)) + " gate g a,b { ryy(0.3) a,b; sx b; } g q[2],q[4];"
    c = zel.from_qasm(source)
    assert_equal_up_to_phase(qiskit_state(zel.to_qasm(c)), amplitudes(zel.run(c)))


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared corpus is not next to this checkout")
@pytest.mark.parametrize("name", ["small/vqe_n4/vqe_n4.qasm", "medium/gcm_n13/gcm_h6.qasm"])
def test_corpus_files_with_library_gates_match_qiskit(name):
    text = (CORPUS / name).read_text()
    expected = qiskit_state(text)
    assert_equal_up_to_phase(amplitudes(zel.run(zel.from_qasm(text))), expected, 1e-9)
