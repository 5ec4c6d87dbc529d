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
    ("csx", (0, 1), 2, np.array([[1, 0, 0, 0], [0, (1 + 1j) / 2, 0, (1 - 1j) / 2], [0, 0, 1, 0], [0, (1 - 1j) / 2, 0, (1 + 1j) / 2]]),
     lambda lib: lib.CSXGate()),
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
    # The written text (a call with its definition) means the same matrix, global phase included.
    assert np.max(np.abs(zel.unitary(zel.from_qasm(zel.to_qasm(c))) - expected)) < 1e-12


@pytest.mark.parametrize("name, args, n, expected, make", NEW_KINDS, ids=IDS)
def test_each_new_kind_equals_the_other_toolkits_gate_and_reads_its_text(name, args, n, expected, make):
    qiskit = pytest.importorskip("qiskit")
    from qiskit import qasm2
    from qiskit.circuit import library
    from qiskit.quantum_info import Operator

    c = one_gate(name, args, n)
    assert np.max(np.abs(Operator(make(library)).data - zel.unitary(c))) < 1e-12
    loaded = qasm2.loads(zel.to_qasm(c))
    assert loaded.num_qubits == n
    assert np.max(np.abs(Operator(loaded).data - expected)) < 1e-12
    del qiskit


# ---- random circuits with every kind ----------------------------------------------------------------

FIXED = {"h": 1, "x": 1, "y": 1, "z": 1, "s": 1, "sdg": 1, "t": 1, "tdg": 1, "sx": 1, "sxdg": 1, "ch": 2, "cx": 2,
         "cy": 2, "cz": 2, "swap": 2, "iswap": 2, "ecr": 2, "ccx": 3, "cswap": 3, "ccz": 3}
ANGLED = {"rx": (1, 1), "ry": (1, 1), "rz": (1, 1), "p": (1, 1), "u": (1, 3), "crx": (2, 1), "cry": (2, 1),
          "crz": (2, 1), "cp": (2, 1), "cu": (2, 3), "rxx": (2, 1), "ryy": (2, 1), "rzz": (2, 1), "rzx": (2, 1)}


def random_ops(n, count, rng, leave_out=()):
    """(name, qubits, params) triples over every unitary kind; a matrix stands in for unitary's params."""
    ops = []
    names = [k for k in list(FIXED) + list(ANGLED) + ["mcx", "unitary"] if k not in leave_out]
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


def every_kind_ops(n, rng):
    """One gate of each unitary kind, in random order, on random qubits."""
    ops = []
    for name in list(FIXED) + list(ANGLED) + ["mcx", "unitary"]:
        ops += random_ops(n, 1, rng, leave_out=[k for k in list(FIXED) + list(ANGLED) + ["mcx", "unitary"]
                                                if k != name])
    rng.shuffle(ops)
    return ops


def with_blocks(n, rng):
    """Every kind and random gates, with a nested block (itself holding a block) in the middle."""
    inner = build(3, random_ops(3, 8, rng))
    middle = build(4, random_ops(4, 6, rng))
    middle.append(inner, [3, 0, 2], "inner")
    c = build(n, every_kind_ops(n, rng) + random_ops(n, 15, rng))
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
    ops = every_kind_ops(n, rng) + random_ops(n, 40, rng)
    assert np.max(np.abs(zel.unitary(build(n, ops)) - Operator(to_qiskit(n, ops)).data)) < 1e-12


# Kinds whose calls the older writer makes with names that the other toolkit's default include lacks.
NOT_IN_PAPER_INCLUDE = ("swap", "cswap", "crx", "cry", "cp", "cu")


@pytest.mark.parametrize("seed", range(3))
def test_random_circuits_written_as_text_read_back_and_load_elsewhere_with_the_same_unitary(seed):
    rng = random.Random(200 + seed)
    n = rng.randint(3, 6)
    c = build(n, random_ops(n, 40, rng, leave_out=NOT_IN_PAPER_INCLUDE))
    text = zel.to_qasm(c)
    again = zel.from_qasm(text)
    assert np.max(np.abs(zel.unitary(again) - zel.unitary(c))) < 1e-12
    # Every kind comes back as itself, except p (read as u), mcx (cx, ccx, or a block of textbook gates
    # from three controls on) and unitary (a block).
    renamed = {"p": "u", ("mcx", 2): "cx", ("mcx", 3): "ccx", ("mcx", 4): "composite", "unitary": "composite"}
    expected = [renamed.get(op.name, renamed.get((op.name, min(len(op.qubits), 4)), op.name)) for op in c]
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


def _with(build, n=1):
    c = zel.Circuit(n)
    c.h(0)
    build(c)
    return c


def _x_body():
    body = zel.Circuit(1)
    body.x(0)
    return body


def _in_block(build):
    c = zel.Circuit(1)
    c.append(_with(build), [0])
    return c


# Each of these used to give the unitary of the other records (or a matrix of NaNs) without a word.
@pytest.mark.parametrize("circuit, message", [
    (_with(lambda c: c.reset(0)), "a reset has no unitary"),
    (_in_block(lambda c: c.reset(0)), "a reset has no unitary"),
    (_with(lambda c: c.if_test([0], 1, _x_body(), [0])), "an if_test has no unitary"),
    (_in_block(lambda c: c.if_test([0], 1, _x_body(), [0])), "an if_test has no unitary"),
    (_with(lambda c: c.depolarize1(0, 0.1)), "noisy"),
    (_with(lambda c: c.rx(0, zel.Parameter("t"))), "parameter 't' is unbound"),
    (_in_block(lambda c: c.rz(0, 2 * zel.Parameter("s"))), "parameter 's' is unbound"),
])
def test_circuits_that_are_no_linear_map_have_no_unitary(circuit, message):
    with pytest.raises(ValueError, match=message):
        zel.unitary(circuit)


def test_a_dynamic_flag_alone_keeps_the_unitary():
    c = zel.Circuit(2, dynamic=True)
    c.h(0)
    c.cx(0, 1)
    plain = zel.Circuit(2)
    plain.h(0)
    plain.cx(0, 1)
    assert zel.unitary(c).tobytes() == zel.unitary(plain).tobytes()
    symbolic, floats = zel.Circuit(1), zel.Circuit(1)
    symbolic.rx(0, zel.Parameter("t"))
    floats.rx(0, 0.3)
    assert zel.unitary(symbolic.bind([0.3])).tobytes() == zel.unitary(floats).tobytes()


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


# ---- builders: errors leave the circuit unchanged ---------------------------------------------------


@pytest.mark.parametrize("call, error, message", [
    (lambda c: c.unitary(np.eye(2) * 1.0000001, [0]), ValueError, "not unitary"),
    (lambda c: c.unitary(np.eye(4) + 1e-9, [0, 1]), ValueError, "not unitary"),
    (lambda c: c.unitary(np.eye(4), [0]), ValueError, "needs a 2x2 matrix"),
    (lambda c: c.unitary(np.eye(2, 4), [0]), ValueError, "square"),
    (lambda c: c.unitary(np.eye(32), [0, 1, 2, 3, 4]), ValueError, "1 to 4 qubits"),
    (lambda c: c.unitary(np.eye(2)[0], [0]), ValueError, "2-D"),
    (lambda c: c.unitary(np.full((2, 2), np.nan), [0]), ValueError, "non-finite"),
    (lambda c: c.unitary(np.eye(4), [0, 0]), ValueError, "qubit 0 more than once"),
    (lambda c: c.unitary(np.eye(4) * 2, [1, 1]), ValueError, "qubit 1 more than once"),
    (lambda c: c.unitary(np.eye(4) * 2, [1, 7]), IndexError, "qubit index 7"),
    (lambda c: c.unitary(np.eye(2), [5]), IndexError, "qubit index 5 is out of range"),
    (lambda c: c.mcx([], 0), ValueError, "at least one control"),
    (lambda c: c.mcx([0, 1, 0], 2), ValueError, "qubit 0 more than once"),
    (lambda c: c.mcx([0, 1], 1), ValueError, "qubit 1 more than once"),
    (lambda c: c.mcx([0, 9], 1), IndexError, "qubit index 9"),
    (lambda c: c.ccz(0, 1, 1), ValueError, "qubit 1 more than once"),
    (lambda c: c.rzx(0, 3, 0.1), IndexError, "qubit index 3"),
])
def test_builder_errors_leave_the_circuit_unchanged(call, error, message):
    c = zel.Circuit(3)
    c.h(0)
    before = pickle.dumps(c)
    with pytest.raises(error, match=message):
        call(c)
    assert pickle.dumps(c) == before


def test_a_unitary_close_to_unitary_within_the_tolerance_is_kept_exactly():
    m = np.array([[0, 1], [1, 0]], dtype=complex) * (1 + 4e-11)
    c = zel.Circuit(1)
    c.unitary(m, [0])
    assert np.array_equal(c[0].matrix, m)
    assert c[0].params == () and c[0].qubits == (0,)


def test_new_kinds_pickle_compare_and_show_their_matrix():
    rng = random.Random(11)
    c = build(4, random_ops(4, 60, rng))
    again = pickle.loads(pickle.dumps(c))
    assert again == c
    assert np.array_equal(np.asarray(zel.run(again)), np.asarray(zel.run(c)))
    # The matrix takes part in equality bit for bit, signed zeros included.
    a, b = zel.Circuit(1), zel.Circuit(1)
    a.unitary(np.eye(2, dtype=complex), [0])
    b.unitary(np.array([[1, -0.0], [0, 1]], dtype=complex), [0])
    assert a != b and a[0] != b[0]
    assert pickle.loads(pickle.dumps(b)) == b
    assert a[0].matrix.tolist() == [[1, 0], [0, 1]]
    h = zel.Circuit(1)
    h.h(0)
    assert h[0].matrix is None


def test_drawing_of_the_new_kinds():
    c = zel.Circuit(4)
    c.sx(0)
    c.sxdg(1)
    c.p(2, math.pi / 2)
    c.rzx(3, 1, 0.5)
    c.iswap(0, 2)
    c.ccz(0, 3, 1)
    c.mcx([3, 0, 1], 2)
    c.unitary(np.eye(2), [3])
    assert c.print().splitlines() == [
        "     ┌────┐                             ┌───────┐                     ",
        "q_0: ┤ √X ├─────────────────────────────┤0      ├──■────■─────────────",
        "     └────┘┌─────┐          ┌──────────┐│       │  │    │             ",
        "q_1: ──────┤ √X† ├──────────┤1         ├┤  iSwap├──■────■─────────────",
        "           └─────┘┌────────┐│          ││       │  │  ┌─┴─┐           ",
        "q_2: ─────────────┤ P(π/2) ├┤  Rzx(0.5)├┤1      ├──┼──┤ X ├───────────",
        "                  └────────┘│          │└───────┘  │  └─┬─┘┌─────────┐",
        "q_3: ───────────────────────┤0         ├───────────■────■──┤0 Unitary├",
        "                            └──────────┘                   └─────────┘",
    ]


# ---- circuit algebra ---------------------------------------------------------------------------------


def test_compose_maps_qubits_keeps_clbits_and_leaves_both_circuits_alone():
    first = zel.Circuit(3, "first")
    first.h(0)
    first.measure(0, 1)
    other = zel.Circuit(2)
    other.cx(0, 1)
    other.rzz(1, 0, 0.5)
    other.measure(1, 4)
    sub = zel.Circuit(1)
    sub.x(0)
    other.append(sub, [1], "flip")
    joined = first.compose(other, [2, 0])
    assert [(op.name, op.qubits) for op in joined] == [
        ("h", (0,)), ("measure", (0,)), ("cx", (2, 0)), ("rzz", (0, 2)), ("measure", (0,)), ("composite", (0,))]
    assert joined[4].clbit == 4 and joined.n_clbits == 5 and joined.name == "first"
    assert len(first) == 2 and len(other) == 4
    # Without qubits, other's qubit k is qubit k.
    assert [op.qubits for op in first.compose(other)][2:4] == [(0, 1), (1, 0)]


@pytest.mark.parametrize("qubits, error, message", [
    ([0], ValueError, "compose expects 2 qubits, got 1"),
    ([1, 1], ValueError, "onto qubit 1"),
    ([0, 3], IndexError, "qubit index 3 is out of range"),
])
def test_compose_refuses_bad_maps(qubits, error, message):
    with pytest.raises(error, match=message):
        zel.Circuit(3).compose(zel.Circuit(2), qubits)


def test_plus_needs_equal_widths_and_copy_is_independent():
    a, b = zel.Circuit(2), zel.Circuit(2)
    a.h(0)
    b.cx(0, 1)
    assert [op.name for op in a + b] == ["h", "cx"]
    with pytest.raises(ValueError, match="equal width"):
        a + zel.Circuit(3)
    with pytest.raises(ValueError, match="3-qubit circuit onto a 2-qubit"):
        a.compose(zel.Circuit(3))
    copy = a.copy()
    copy.x(1)
    assert len(a) == 1 and len(copy) == 2 and copy != a


def test_depth_and_count_ops():
    c = zel.Circuit(4)
    assert c.depth() == 0 and c.count_ops() == {}
    c.h(0)
    c.h(1)
    c.cx(0, 1)      # layer 2
    c.barrier()     # takes no layer and does not line the qubits up
    c.x(3)          # layer 1
    c.mcx([0, 1, 2], 3)  # layer 3
    c.measure(2, 0)  # layer 4, after the mcx on qubit 2
    c.measure(3, 0)  # layer 5: the same classical bit
    sub = zel.Circuit(2)
    sub.h(0)
    sub.h(1)
    c.append(sub, [1, 2], "pair")  # layer 5
    c.probe()
    assert c.depth() == 5
    ops = c.count_ops()
    assert ops == {"h": 2, "measure": 2, "cx": 1, "barrier": 1, "x": 1, "mcx": 1, "pair": 1, "probe": 1}
    assert list(ops)[:2] == ["h", "measure"]


# ---- initial states and marginals --------------------------------------------------------------------


def test_run_from_an_initial_state_matches_preparing_it():
    prep = zel.Circuit(3)
    prep.h(0)
    prep.ry(1, 0.4)
    prep.cx(0, 2)
    c = zel.Circuit(3)
    c.rzz(0, 1, 0.3)
    c.iswap(1, 2)
    c.sx(0)
    start = zel.run(prep)
    expected = np.asarray(zel.run(prep + c))
    assert np.array_equal(np.asarray(zel.run(c, initial_state=start)), expected)
    assert np.array_equal(np.asarray(zel.run(c, initial_state=np.asarray(start))), expected)
    assert np.array_equal(np.asarray(zel.run(c, initial_state=list(np.asarray(start)))), expected)
    assert np.array_equal(np.asarray(zel.run(c, initial_state=None)), np.asarray(zel.run(c)))
    # The initial state is not changed.
    assert np.array_equal(np.asarray(start), np.asarray(zel.run(prep)))


@pytest.mark.parametrize("seed", range(6))
def test_noisy_and_dynamic_runs_from_an_initial_state_are_the_trajectory_of_preparing_it(seed):
    prep = zel.Circuit(3)
    prep.h(0)
    prep.ry(1, 0.4)
    prep.cx(0, 2)
    c = zel.Circuit(3)
    c.amplitude_damp(0, 0.6)
    c.depolarize2(1, 2, 0.5)
    c.measure(2, 0)
    c.reset(1)
    c.rx(1, 0.7)
    start = zel.run(prep)
    got = np.asarray(zel.run(c, initial_state=start, seed=seed))
    assert np.allclose(got, np.asarray(zel.run(prep + c, seed=seed)), rtol=0, atol=1e-13)
    with pytest.raises(ValueError, match="has 4 amplitudes"):
        zel.run(c, initial_state=np.ones(4) / 2, seed=seed)


@pytest.mark.parametrize("values, message", [
    (np.ones(8) / 2, "not normalised"),
    (np.zeros(8), "not normalised"),
    (np.full(8, np.nan), "not finite"),
    (np.ones(4) / 2, "has 4 amplitudes"),
    (np.ones((2, 4)) / np.sqrt(8), "1-D"),
])
def test_run_refuses_bad_initial_states(values, message):
    with pytest.raises(ValueError, match=message):
        zel.run(zel.Circuit(3), initial_state=values)


def test_from_numpy_copies_and_checks():
    values = np.array([1, 1j, 0, 0]) / math.sqrt(2)
    state = zel.State.from_numpy(values)
    values[0] = 5
    assert list(state) == [1 / math.sqrt(2), 1j / math.sqrt(2), 0, 0]
    assert zel.expval(state, "ZI") == pytest.approx(1.0)
    within = np.array([1 + 4e-11, 0])
    assert zel.State.from_numpy(within)[0] == 1 + 4e-11
    for bad, message in ((np.array([1, 0, 0]), "power-of-two"), (np.array([]), "power-of-two"),
                         (np.array([1 + 2e-10, 0]), "not normalised")):
        with pytest.raises(ValueError, match=message):
            zel.State.from_numpy(bad)
    with pytest.raises(TypeError):
        zel.State.from_numpy(["a", "b"])


def test_marginal_probabilities():
    rng = np.random.default_rng(9)
    values = rng.normal(size=16) + 1j * rng.normal(size=16)
    state = zel.State.from_numpy(values / np.linalg.norm(values))
    full = state.probabilities().reshape([2] * 4)  # axes: qubit 3, 2, 1, 0
    # qubits [2, 0]: bit 0 of the result index is qubit 2.
    expected = full.sum(axis=2).sum(axis=0).T.reshape(-1)
    assert np.allclose(state.probabilities([2, 0]), expected, atol=1e-15)
    assert np.array_equal(state.probabilities([0, 1, 2, 3]), state.probabilities())
    assert state.probabilities([]).tolist() == [pytest.approx(1.0)]
    with pytest.raises(IndexError, match="qubit index 4"):
        state.probabilities([4])
    with pytest.raises(ValueError, match="more than once"):
        state.probabilities([1, 1])


# ---- the stabilizer backend knows the new Clifford kinds ---------------------------------------------


@pytest.mark.parametrize("seed", range(4))
def test_clifford_kinds_run_on_the_tableau_with_the_state_vector_results(seed):
    rng = random.Random(seed)
    n = 4
    c = zel.Circuit(n)
    names = ["h", "s", "cx", "sx", "sxdg", "iswap", "ecr"]
    for _ in range(30):
        name = rng.choice(names)
        k = 2 if name in ("cx", "iswap", "ecr") else 1
        getattr(c, name)(*rng.sample(range(n), k))
    assert zel.is_clifford(c) and zel.chosen_method(c) == "stabilizer"
    for pauli in ("ZIII", "IZZI", "XXYZ", "YIXI", "ZZZZ"):
        assert zel.expval(c, pauli, method="stabilizer") == pytest.approx(
            zel.expval(c, pauli, method="statevector"), abs=1e-12)
    c.measure_all()
    assert set(zel.counts(c, 200, seed=1, method="stabilizer")) <= {
        key for key, p in zip((format(i, "04b") for i in range(16)), zel.run(c).probabilities()) if p > 1e-12}


@pytest.mark.parametrize("build_one", [lambda c: c.p(0, math.pi / 4), lambda c: c.rzz(0, 1, math.pi / 3),
                                       lambda c: c.ccz(0, 1, 2), lambda c: c.mcx([0], 1),
                                       lambda c: c.unitary(np.eye(2), [0])])
def test_other_new_kinds_are_not_clifford(build_one):
    c = zel.Circuit(3)
    build_one(c)
    assert not zel.is_clifford(c)
