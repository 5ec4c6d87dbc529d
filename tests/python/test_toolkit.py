"""The everyday circuit toolkit: the native kinds added for it, circuit algebra, unitaries and initial states."""
import cmath
import math
import pickle
import random

import numpy as np
import pytest

import zel

# ---- reference matrices: operand k is bit k of the index (qubit 0 least significant) ---------------

I2 = np.eye(2, dtype=complex)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1]).astype(complex)


def on(*factors):
    """Kronecker product with factors[0] acting on bit 0."""
    m = np.eye(1, dtype=complex)
    for f in factors:
        m = np.kron(f, m)
    return m


def rotation(pauli_pair, theta):
    return math.cos(theta / 2) * np.eye(4) - 1j * math.sin(theta / 2) * on(*pauli_pair)


def controlled_x(n_controls):
    n = n_controls + 1
    m = np.zeros((2**n, 2**n), dtype=complex)
    mask = (1 << n_controls) - 1
    for j in range(2**n):
        m[j ^ (1 << n_controls) if j & mask == mask else j, j] = 1
    return m


def random_unitary(dim, rng):
    q, r = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


RNG = np.random.default_rng(5)
U2 = random_unitary(4, RNG)
THETA = 0.7137

# (builder call, number of qubits, reference matrix, Qiskit gate factory)
NEW_KINDS = [
    ("sx", (0,), 1, np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2, lambda lib: lib.SXGate()),
    ("sxdg", (0,), 1, np.array([[1 - 1j, 1 + 1j], [1 + 1j, 1 - 1j]]) / 2, lambda lib: lib.SXdgGate()),
    ("p", (0, THETA), 1, np.diag([1, cmath.exp(1j * THETA)]), lambda lib: lib.PhaseGate(THETA)),
    ("rxx", (0, 1, THETA), 2, rotation((X, X), THETA), lambda lib: lib.RXXGate(THETA)),
    ("ryy", (0, 1, THETA), 2, rotation((Y, Y), THETA), lambda lib: lib.RYYGate(THETA)),
    ("rzz", (0, 1, THETA), 2, rotation((Z, Z), THETA), lambda lib: lib.RZZGate(THETA)),
    ("rzx", (0, 1, THETA), 2, rotation((Z, X), THETA), lambda lib: lib.RZXGate(THETA)),
    ("iswap", (0, 1), 2, np.array([[1, 0, 0, 0], [0, 0, 1j, 0], [0, 1j, 0, 0], [0, 0, 0, 1]]),
     lambda lib: lib.iSwapGate()),
    ("ecr", (0, 1), 2, np.array([[0, 1, 0, 1j], [1, 0, -1j, 0], [0, 1j, 0, 1], [-1j, 0, 1, 0]]) / math.sqrt(2),
     lambda lib: lib.ECRGate()),
    ("ccz", (0, 1, 2), 3, np.diag([1] * 7 + [-1]), lambda lib: lib.CCZGate()),
    ("mcx", ([0, 1, 2], 3), 4, controlled_x(3), lambda lib: lib.MCXGate(3)),
    ("mcx", ([0], 1), 2, controlled_x(1), lambda lib: lib.MCXGate(1)),
    ("unitary", (U2, [0, 1]), 2, U2, lambda lib: lib.UnitaryGate(U2)),
]
IDS = [f"{k[0]}{k[2]}" for k in NEW_KINDS]


def one_gate(name, args, n):
    c = zel.Circuit(n)
    getattr(c, name)(*args)
    return c


@pytest.mark.parametrize("name, args, n, expected, _", NEW_KINDS, ids=IDS)
def test_each_new_kind_has_its_textbook_matrix_and_its_definition_reads_back_to_it(name, args, n, expected, _):
    c = one_gate(name, args, n)
    assert c[0].name == name
    assert np.max(np.abs(zel.unitary(c) - expected)) < 1e-14
    if name != "unitary":
        # The written text (a call and, where the include file lacks it, a definition) means the same matrix.
        assert np.max(np.abs(zel.unitary(zel.from_qasm(zel.to_qasm(c))) - expected)) < 1e-12


@pytest.mark.parametrize("name, args, n, expected, make", NEW_KINDS, ids=IDS)
def test_each_new_kind_equals_the_other_toolkits_gate_and_reads_its_text(name, args, n, expected, make):
    qiskit = pytest.importorskip("qiskit")
    from qiskit import qasm2
    from qiskit.circuit import library
    from qiskit.quantum_info import Operator

    c = one_gate(name, args, n)
    assert np.max(np.abs(Operator(make(library)).data - zel.unitary(c))) < 1e-12
    if name != "unitary":
        loaded = qasm2.loads(zel.to_qasm(c))
        assert loaded.num_qubits == n
        assert np.max(np.abs(Operator(loaded).data - expected)) < 1e-12
    del qiskit


# ---- random circuits with every kind ----------------------------------------------------------------

FIXED = {"h": 1, "x": 1, "y": 1, "z": 1, "s": 1, "sdg": 1, "t": 1, "tdg": 1, "sx": 1, "sxdg": 1, "ch": 2, "cx": 2,
         "cy": 2, "cz": 2, "swap": 2, "iswap": 2, "ecr": 2, "ccx": 3, "cswap": 3, "ccz": 3}
ANGLED = {"rx": (1, 1), "ry": (1, 1), "rz": (1, 1), "p": (1, 1), "u": (1, 3), "crx": (2, 1), "cry": (2, 1),
          "crz": (2, 1), "cp": (2, 1), "cu": (2, 3), "rxx": (2, 1), "ryy": (2, 1), "rzz": (2, 1), "rzx": (2, 1)}


def random_ops(n, count, rng, with_matrix=True, leave_out=()):
    """(name, qubits, params) triples over every unitary kind; a matrix stands in for unitary's params."""
    ops = []
    names = [k for k in list(FIXED) + list(ANGLED) + ["mcx"] + (["unitary"] if with_matrix else []) if k not in leave_out]
    for _ in range(count):
        name = rng.choice(names)
        if name in FIXED:
            ops.append((name, rng.sample(range(n), FIXED[name]), []))
        elif name in ANGLED:
            k, m = ANGLED[name]
            ops.append((name, rng.sample(range(n), k), [rng.uniform(-4, 4) for _ in range(m)]))
        elif name == "mcx":
            ops.append((name, rng.sample(range(n), rng.randint(2, n)), []))
        else:
            k = rng.randint(1, min(4, n))
            ops.append((name, rng.sample(range(n), k), random_unitary(2**k, np.random.default_rng(rng.randrange(2**32)))))
    return ops


def build(n, ops):
    c = zel.Circuit(n)
    for name, qubits, params in ops:
        if name == "mcx":
            c.mcx(qubits[:-1], qubits[-1])
        elif name == "unitary":
            c.unitary(params, qubits)
        else:
            getattr(c, name)(*qubits, *params)
    return c


def with_blocks(n, rng):
    """A circuit of random gates, with a nested block (itself holding a block) in the middle."""
    inner = build(3, random_ops(3, 8, rng))
    middle = build(4, random_ops(4, 6, rng))
    middle.append(inner, [3, 0, 2], "inner")
    c = build(n, random_ops(n, 15, rng))
    c.append(middle, rng.sample(range(n), 4), "middle")
    return c + build(n, random_ops(n, 15, rng))


@pytest.mark.parametrize("seed", range(6))
def test_inverse_undoes_random_circuits_with_every_kind_and_nested_blocks(seed):
    rng = random.Random(seed)
    n = rng.randint(4, 6)
    c = with_blocks(n, rng)
    before = pickle.dumps(c)
    product = zel.unitary(c.compose(c.inverse()))
    assert np.max(np.abs(product - np.eye(2**n))) < 1e-12
    assert np.max(np.abs(zel.unitary(c.inverse()) - zel.unitary(c).conj().T)) < 1e-12
    assert pickle.dumps(c) == before  # the circuit itself is untouched


def test_inverse_labels_blocks_and_refuses_measurements():
    sub = zel.Circuit(1)
    sub.t(0)
    c = zel.Circuit(2)
    c.s(0)
    c.append(sub, [1], "phase")
    c.barrier()
    c.iswap(0, 1)
    inv = c.inverse()
    assert [(op.name, op.qubits, op.label) for op in inv] == [
        ("iswap", (0, 1), ""), ("z", (0,), ""), ("z", (1,), ""), ("barrier", (0, 1), ""),
        ("composite", (1,), "phase_dg"), ("sdg", (0,), ""),
    ]
    assert [op.name for op in inv[4].sub] == ["tdg"]
    assert inv.inverse()[1].label == "phase"
    c.measure(0, 0)
    with pytest.raises(ValueError, match="measurement"):
        c.inverse()
    inside = zel.Circuit(2)
    inside.append(c, [0, 1])
    with pytest.raises(ValueError, match="measurement"):
        inside.inverse()


def to_qiskit(n, ops):
    from qiskit import QuantumCircuit
    from qiskit.circuit import library

    qc = QuantumCircuit(n)
    gates = {"sx": library.SXGate, "sxdg": library.SXdgGate, "ch": library.CHGate, "cy": library.CYGate,
             "iswap": library.iSwapGate, "ecr": library.ECRGate, "ccz": library.CCZGate, "cswap": library.CSwapGate,
             "p": library.PhaseGate, "u": library.UGate, "cp": library.CPhaseGate, "rxx": library.RXXGate,
             "ryy": library.RYYGate, "rzz": library.RZZGate, "rzx": library.RZXGate}
    for name, qubits, params in ops:
        if name == "mcx":
            qc.append(library.MCXGate(len(qubits) - 1), qubits)
        elif name == "unitary":
            qc.append(library.UnitaryGate(params), qubits)
        elif name == "cu":
            qc.append(library.CUGate(*params, 0.0), qubits)
        elif name in gates:
            qc.append(gates[name](*params), qubits)
        else:
            getattr(qc, name)(*params, *qubits)
    return qc


@pytest.mark.parametrize("seed", range(4))
def test_unitary_equals_the_other_toolkits_operator_on_random_circuits(seed):
    pytest.importorskip("qiskit")
    from qiskit.quantum_info import Operator

    rng = random.Random(100 + seed)
    n = rng.randint(3, 6)
    ops = random_ops(n, 40, rng)
    assert np.max(np.abs(zel.unitary(build(n, ops)) - Operator(to_qiskit(n, ops)).data)) < 1e-12


# Kinds whose calls the older writer makes with names that the other toolkit's default include lacks.
NOT_IN_PAPER_INCLUDE = ("swap", "cswap", "crx", "cry", "cp", "cu")


@pytest.mark.parametrize("seed", range(3))
def test_random_circuits_written_as_text_read_back_and_load_elsewhere_with_the_same_unitary(seed):
    rng = random.Random(200 + seed)
    n = rng.randint(3, 6)
    c = build(n, random_ops(n, 40, rng, with_matrix=False, leave_out=NOT_IN_PAPER_INCLUDE))
    text = zel.to_qasm(c)
    again = zel.from_qasm(text)
    assert np.max(np.abs(zel.unitary(again) - zel.unitary(c))) < 1e-12
    # Every kind comes back as itself, except p (read as u) and mcx with one or two controls (cx, ccx).
    renamed = {"p": "u", ("mcx", 2): "cx", ("mcx", 3): "ccx"}
    expected = [renamed.get(op.name, renamed.get((op.name, len(op.qubits)), op.name)) for op in c]
    assert [op.name for op in again] == expected
    qiskit = pytest.importorskip("qiskit")
    from qiskit import qasm2
    from qiskit.quantum_info import Operator

    assert np.max(np.abs(Operator(qasm2.loads(text)).data - zel.unitary(c))) < 1e-12
    del qiskit


def test_unitary_columns_are_runs_from_basis_states_bit_for_bit():
    rng = random.Random(7)
    c = with_blocks(5, rng)
    u = zel.unitary(c)
    for j in (0, 5, 31):
        basis = np.zeros(32, dtype=complex)
        basis[j] = 1
        assert np.array_equal(np.asarray(zel.run(c, initial_state=basis)), u[:, j])
    assert np.array_equal(np.asarray(zel.run(c)), u[:, 0])


def test_unitary_limits():
    assert zel.unitary(zel.Circuit(0)).tolist() == [[1]]
    with pytest.raises(ValueError, match="at most 14 qubits"):
        zel.unitary(zel.Circuit(15))
    c = zel.Circuit(2)
    c.h(0)
    c.barrier()
    c.probe()
    assert np.allclose(zel.unitary(c), on(np.array([[1, 1], [1, -1]]) / math.sqrt(2), I2))
    c.measure(0, 0)
    with pytest.raises(ValueError, match="measurements"):
        zel.unitary(c)


# ---- gates with many operands ----------------------------------------------------------------------


@pytest.mark.parametrize("n, controls, target", [(5, [4, 0, 2], 1), (18, list(range(7, 17)), 0),
                                                  (18, list(range(1, 18)), 0)])
def test_mcx_flips_only_where_every_control_is_set(n, controls, target):
    c = zel.Circuit(n)
    c.mcx(controls, target)
    # A spread state, then the same gate applied by index arithmetic.
    rng = np.random.default_rng(n)
    start = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    start /= np.linalg.norm(start)
    index = np.arange(2**n)
    mask = sum(1 << q for q in controls)
    moved = np.where(index & mask == mask, index ^ (1 << target), index)
    expected = np.empty_like(start)
    expected[moved] = start
    assert np.array_equal(np.asarray(zel.run(c, initial_state=start)), expected)


def test_wide_gates_are_not_fused_with_their_neighbours():
    # A 4-qubit unitary and an mcx whose qubits hold the gates around them: the run must equal the
    # product of the one-gate unitaries.
    u4 = random_unitary(16, np.random.default_rng(3))
    steps = [("unitary", (u4, [3, 0, 4, 1])), ("h", (0,)), ("mcx", ([0, 1, 2, 3], 4)), ("t", (4,)),
             ("rzz", (1, 4, 0.3)), ("sx", (1,))]
    c = zel.Circuit(5)
    expected = np.eye(32, dtype=complex)
    for name, args in steps:
        getattr(c, name)(*args)
        expected = zel.unitary(one_gate(name, args, 5)) @ expected
    assert np.max(np.abs(zel.unitary(c) - expected)) < 1e-13
