"""The zel.qubit PennyLane device against default.qubit: results, shapes, dtypes, wire order, gradients."""
import subprocess
import sys

import pytest

qml = pytest.importorskip("pennylane")
from pennylane import numpy as pnp  # noqa: E402

import numpy as np  # noqa: E402

# Asymmetric in every wire, so a reversed or permuted wire order changes every result below.
WIRES = [["a", "b", "c"], [2, 0, 1], [0.5, -3, "z"]]


def body(w, x, y):
    qml.RX(x, wires=w[0])
    qml.RY(0.3, wires=w[1])
    qml.Hadamard(wires=w[2])
    qml.CNOT(wires=[w[0], w[1]])
    qml.CRY(y, wires=[w[2], w[0]])
    qml.IsingZZ(0.7 * x, wires=[w[1], w[2]])
    qml.Rot(0.1, y, -0.4, wires=w[1])
    qml.QubitUnitary(qml.matrix(qml.RX(0.9, 0) @ qml.RY(0.2, 1), wire_order=[0, 1]), wires=[w[2], w[1]])
    qml.S(wires=w[0])
    qml.adjoint(qml.T(wires=w[2]))
    qml.ControlledPhaseShift(0.25, wires=[w[0], w[2]])
    qml.IsingXY(0.6, wires=[w[0], w[1]])  # not a Zel kind: decomposed


def qnodes(w, measure, **kwargs):
    def f(x, y):
        body(w, x, y)
        return measure(w)

    return (qml.QNode(f, qml.device("zel.qubit", wires=w), **kwargs),
            qml.QNode(f, qml.device("default.qubit", wires=w), **kwargs))


MEASUREMENTS = {
    "expval": lambda w: qml.expval(qml.PauliZ(w[0])),
    "hamiltonian": lambda w: qml.expval(0.5 * qml.PauliX(w[1]) @ qml.PauliZ(w[2]) - 1.5 * qml.PauliY(w[0]) + 0.25 * qml.Identity(w[1])),
    "several": lambda w: (qml.expval(qml.PauliZ(w[2])), qml.var(qml.PauliX(w[0])), qml.probs(wires=[w[2], w[0]])),
    "hermitian": lambda w: qml.expval(qml.Hermitian(np.array([[1.0, 2j], [-2j, 0.5]]), wires=w[1])),
    "probs_all": lambda w: qml.probs(),
    "probs_obs": lambda w: qml.probs(op=qml.PauliX(w[1])),
    "state": lambda w: qml.state(),
    "density": lambda w: qml.density_matrix(wires=[w[1]]),
    "var_sum": lambda w: qml.var(qml.PauliZ(w[0]) + qml.PauliX(w[1])),
}


def same(a, b):
    if isinstance(b, tuple):
        assert isinstance(a, tuple) and len(a) == len(b)
        for x, y in zip(a, b):
            same(x, y)
        return
    assert np.shape(a) == np.shape(b)
    assert np.asarray(a).dtype == np.asarray(b).dtype
    np.testing.assert_allclose(a, b, atol=1e-12)


def test_importing_the_subpackage_leaves_pennylane_unimported():
    code = "import sys, zel, zel.pennylane; assert 'pennylane' not in sys.modules, 'imported'"
    subprocess.run([sys.executable, "-c", code], check=True)


def test_device_is_found_through_the_entry_point():
    dev = qml.device("zel.qubit", wires=2)
    assert dev.name == "zel.qubit"
    from zel.pennylane import ZelQubit

    assert isinstance(dev, ZelQubit)


@pytest.mark.parametrize("w", WIRES, ids=["strings", "permuted_ints", "mixed"])
@pytest.mark.parametrize("kind", MEASUREMENTS)
def test_exact_results_match_default_qubit(w, kind):
    zel_node, ref_node = qnodes(w, MEASUREMENTS[kind])
    same(zel_node(0.4, -1.1), ref_node(0.4, -1.1))


def test_basis_and_state_preparation_and_broadcasting():
    def f(x):
        qml.BasisState(np.array([1, 0, 1]), wires=[0, 1, 2])
        qml.StatePrep(np.array([0.6, 0.8j]), wires=[3])
        qml.RX(x, wires=1)
        qml.GlobalPhase(0.3)
        return qml.state()

    x = np.array([0.1, 0.2, 0.3])  # a broadcast parameter: one tape per value
    zel_node = qml.QNode(f, qml.device("zel.qubit", wires=4))
    same(zel_node(x), qml.QNode(f, qml.device("default.qubit", wires=4))(x))


@pytest.mark.parametrize("shots", [1000, [5, 7, (10, 2)]])
def test_shots_give_default_qubit_shapes_and_dtypes(shots):
    w = ["a", "b", "c"]

    def measure(w):
        return (qml.sample(wires=[w[2], w[0]]), qml.counts(wires=[w[1]]), qml.expval(qml.PauliZ(w[0])),
                qml.probs(wires=[w[0]]), qml.sample(qml.PauliX(w[1])))

    zel_node, ref_node = qnodes(w, measure, shots=shots)
    a, b = zel_node(0.4, -1.1), ref_node(0.4, -1.1)
    flat_a = a if isinstance(a[0], tuple) else (a,)
    flat_b = b if isinstance(b[0], tuple) else (b,)
    assert len(flat_a) == len(flat_b)
    for xa, xb in zip(flat_a, flat_b):
        for ya, yb in zip(xa, xb):
            if isinstance(yb, dict):
                assert set(ya) <= {"0", "1"} and sum(ya.values()) == sum(yb.values())
            else:
                assert np.shape(ya) == np.shape(yb) and np.asarray(ya).dtype == np.asarray(yb).dtype


def test_samples_follow_the_state_and_the_seed():
    def f():
        qml.RY(2 * np.arcsin(np.sqrt(0.2)), wires="q")  # P(1) = 0.2 on "q", "r" stays 0
        return qml.sample(wires=["q", "r"])

    rows = qml.QNode(f, qml.device("zel.qubit", wires=["q", "r"], seed=5), shots=20000)()
    assert not rows[:, 1].any()
    assert abs(rows[:, 0].mean() - 0.2) < 4 * np.sqrt(0.2 * 0.8 / 20000)
    again = qml.QNode(f, qml.device("zel.qubit", wires=["q", "r"], seed=5), shots=20000)()
    assert np.array_equal(rows, again)


def ansatz(params, wires):
    """Every differentiable kind with trainable angles, some of them shared."""
    a, b, c = wires
    qml.Hadamard(a)
    qml.RX(params[0], a)
    qml.RY(params[1], b)
    qml.RZ(params[2], c)
    qml.PhaseShift(params[3], b)
    qml.U3(params[4], params[5], params[6], wires=c)
    qml.CNOT([a, b])
    qml.CRX(params[7], [b, c])
    qml.CRY(params[8], [c, a])
    qml.CRZ(params[0], [a, c])
    qml.ControlledPhaseShift(params[9], [c, b])
    qml.IsingXX(params[10], [a, b])
    qml.IsingYY(params[11], [b, c])
    qml.IsingZZ(params[1], [c, a])
    qml.Rot(params[2], params[3], params[4], wires=b)  # decomposed into trainable RZ, RY, RZ
    qml.MultiRZ(params[5], wires=[a, b, c])  # decomposed
    qml.GlobalPhase(params[6])


@pytest.mark.parametrize("w", WIRES[:2], ids=["strings", "permuted_ints"])
def test_adjoint_gradients_match_default_qubit(w):
    h = qml.Hamiltonian([0.7, -1.2, 0.4], [qml.PauliZ(w[0]) @ qml.PauliX(w[2]), qml.PauliY(w[1]), qml.PauliZ(w[2])])

    def f(params, fixed):
        ansatz(params, w)
        qml.RX(fixed, w[1])  # not trainable
        return qml.expval(h), qml.expval(qml.PauliX(w[0]))

    params = pnp.array(np.random.default_rng(3).uniform(-np.pi, np.pi, 12), requires_grad=True)
    fixed = pnp.array(0.3, requires_grad=False)
    zel_node = qml.QNode(f, qml.device("zel.qubit", wires=w), diff_method="adjoint")
    ref_node = qml.QNode(f, qml.device("default.qubit", wires=w), diff_method="backprop")
    same(zel_node(params, fixed), ref_node(params, fixed))
    jac = qml.jacobian(lambda p: pnp.stack(zel_node(p, fixed)))(params)
    ref = qml.jacobian(lambda p: pnp.stack(ref_node(p, fixed)))(params)
    assert jac.shape == ref.shape == (2, 12)
    np.testing.assert_allclose(jac, ref, atol=1e-10)


def test_adjoint_formats_like_default_qubit_and_counts_executions():
    def f(x, y):
        qml.RX(x, 0)
        qml.CRY(y, [0, 1])
        return qml.expval(qml.PauliZ(1))

    x, y = pnp.array(0.4, requires_grad=True), pnp.array(-0.8, requires_grad=True)
    dev = qml.device("zel.qubit", wires=2)
    zel_node = qml.QNode(f, dev, diff_method="adjoint")
    ref_node = qml.QNode(f, qml.device("default.qubit", wires=2), diff_method="adjoint")
    with qml.Tracker(dev) as tracker:
        g = qml.grad(zel_node)(x, y)
    r = qml.grad(ref_node)(x, y)
    assert isinstance(g, tuple) and len(g) == 2
    np.testing.assert_allclose(g, r, atol=1e-12)
    assert tracker.totals["executions"] == 1 and tracker.totals.get("derivatives", 0) == 1
    tape = qml.tape.QuantumScript([qml.RX(0.4, 0), qml.CRY(-0.8, [0, 1])], [qml.expval(qml.PauliZ(1))],
                                  trainable_params=[1])
    config = qml.devices.ExecutionConfig(gradient_method="adjoint")
    res, jac = dev.execute_and_compute_derivatives(tape, config)
    ref_res, ref_jac = qml.device("default.qubit").execute_and_compute_derivatives(tape, config)
    same(res, ref_res)
    same(jac, ref_jac)


@pytest.mark.parametrize("measure, shots, match", [
    (lambda: qml.probs(wires=0), None, "adjoint"),
    (lambda: qml.expval(qml.Hermitian(np.eye(2), wires=0)), None, "adjoint"),
    (lambda: qml.expval(qml.PauliZ(0)), 100, "adjoint|shots|sampling"),
])
def test_adjoint_refuses_what_it_cannot_differentiate(measure, shots, match):
    def f(x):
        qml.RX(x, 0)
        return measure()

    node = qml.QNode(f, qml.device("zel.qubit", wires=1), diff_method="adjoint", shots=shots)
    with pytest.raises(qml.exceptions.QuantumFunctionError if shots is None else Exception, match=match):
        qml.grad(node)(pnp.array(0.3, requires_grad=True))


def test_unsupported_operations_are_refused_by_name():
    class Opaque(qml.operation.Operation):
        num_wires = 1

    def g():
        Opaque(wires=0)
        return qml.expval(qml.PauliZ(0))

    with pytest.raises(qml.exceptions.DeviceError, match="Opaque"):
        qml.QNode(g, qml.device("zel.qubit", wires=1))()


class WideMatrix(qml.operation.Operation):
    """An operation with a matrix and no decomposition, on 5 wires."""

    num_wires = 5

    @staticmethod
    def compute_matrix():
        return np.roll(np.eye(32), 1, axis=0)


def test_matrix_only_operations_run_as_dense_unitaries():
    block = np.array([[0.1, 0.2], [0.3, 0.4]])
    wide = qml.matrix(qml.QFT(wires=range(5)))  # 5 wires: PennyLane decomposes it

    def f(x):
        qml.Hadamard(0)
        qml.RY(0.4, 2)
        qml.CNOT([0, 3])
        qml.DoubleExcitationPlus(x, wires=[3, 0, 2, 1])
        qml.DoubleExcitationMinus(0.7 * x, wires=[0, 1, 2, 3])
        qml.BlockEncode(block, wires=[4, 1])
        qml.QSVT(qml.BlockEncode(0.3, wires=[0, 1]), [qml.PCPhase(0.2 * k, dim=1, wires=[0, 1]) for k in range(3)])
        qml.QubitUnitary(wide, wires=[4, 2, 0, 1, 3])
        return qml.state()

    ours = qml.QNode(f, qml.device("zel.qubit", wires=5))(0.3)
    theirs = qml.QNode(f, qml.device("default.qubit", wires=5))(0.3)
    np.testing.assert_allclose(ours, theirs, atol=1e-10)

    def g():
        WideMatrix(wires=range(5))
        return qml.probs()

    with pytest.raises(qml.exceptions.DeviceError, match="at most 4 wires"):
        qml.QNode(g, qml.device("zel.qubit", wires=5))()


def test_a_reset_needs_a_spare_wire_on_a_device_with_fixed_wires():
    def f():
        qml.Hadamard(0)
        m = qml.measure(0, reset=True)
        qml.cond(m, qml.PauliX)(1)
        return qml.probs(wires=[0, 1])

    # Like default.qubit: a wire error names the extra wire, instead of failing inside the conversion.
    with pytest.raises(qml.exceptions.WireError, match="wires not found on the device"):
        qml.QNode(f, qml.device("zel.qubit", wires=2))()
    ours = qml.QNode(f, qml.device("zel.qubit", wires=3))()
    np.testing.assert_allclose(ours, qml.QNode(f, qml.device("default.qubit", wires=3))(), atol=1e-12)
    np.testing.assert_allclose(qml.QNode(f, qml.device("zel.qubit"))(), [0.5, 0.5, 0, 0], atol=1e-12)


# Every operation with trainable angles a user writes: Zel's own kinds, and those PennyLane decomposes
# into them (the adjoint method then differentiates the decomposition).
DIFFERENTIABLE_OPS = {
    "RX": lambda p, w: qml.RX(p[0], w[0]), "RY": lambda p, w: qml.RY(p[0], w[0]),
    "RZ": lambda p, w: qml.RZ(p[0], w[2]), "PhaseShift": lambda p, w: qml.PhaseShift(p[0], w[0]),
    "U3": lambda p, w: qml.U3(p[0], p[1], p[2], w[1]), "U2": lambda p, w: qml.U2(p[0], p[1], w[2]),
    "Rot": lambda p, w: qml.Rot(p[0], p[1], p[2], w[0]),
    "CRX": lambda p, w: qml.CRX(p[0], [w[0], w[1]]), "CRY": lambda p, w: qml.CRY(p[0], [w[2], w[0]]),
    "CRZ": lambda p, w: qml.CRZ(p[0], [w[1], w[2]]), "CRot": lambda p, w: qml.CRot(p[0], p[1], p[2], [w[2], w[1]]),
    "ControlledPhaseShift": lambda p, w: qml.ControlledPhaseShift(p[0], [w[0], w[2]]),
    "IsingXX": lambda p, w: qml.IsingXX(p[0], [w[0], w[1]]), "IsingYY": lambda p, w: qml.IsingYY(p[0], [w[1], w[2]]),
    "IsingZZ": lambda p, w: qml.IsingZZ(p[0], [w[2], w[0]]), "IsingXY": lambda p, w: qml.IsingXY(p[0], [w[0], w[1]]),
    "MultiRZ": lambda p, w: qml.MultiRZ(p[0], w), "PauliRot": lambda p, w: qml.PauliRot(p[0], "XYZ", w),
    "SingleExcitation": lambda p, w: qml.SingleExcitation(p[0], [w[0], w[1]]),
    "SingleExcitationPlus": lambda p, w: qml.SingleExcitationPlus(p[0], [w[1], w[2]]),
    "SingleExcitationMinus": lambda p, w: qml.SingleExcitationMinus(p[0], [w[2], w[0]]),
    "PSWAP": lambda p, w: qml.PSWAP(p[0], [w[0], w[2]]), "CPhase": lambda p, w: qml.CPhase(p[0], [w[1], w[0]]),
    "GlobalPhase": lambda p, w: qml.GlobalPhase(p[0]),
}


@pytest.mark.parametrize("name", DIFFERENTIABLE_OPS)
def test_adjoint_jacobian_of_each_differentiable_operation_equals_default_qubits(name):
    w = WIRES[1]

    def f(params):
        for q in w:  # a generic complex state, so that no derivative vanishes by symmetry
            qml.RY(0.4 + 0.3 * q, q)
            qml.RX(0.9 - 0.2 * q, q)
        qml.CNOT([w[0], w[1]])
        DIFFERENTIABLE_OPS[name](params, w)
        qml.CNOT([w[1], w[2]])
        return qml.expval(qml.PauliZ(w[0]) @ qml.PauliX(w[2])), qml.expval(qml.PauliY(w[1]) + 0.5 * qml.PauliX(w[0]))

    params = pnp.array([0.7, -1.3, 0.45], requires_grad=True)
    jac = qml.jacobian(lambda p: pnp.stack(qml.QNode(f, qml.device("zel.qubit", wires=w), diff_method="adjoint")(p)))
    ref = qml.jacobian(lambda p: pnp.stack(qml.QNode(f, qml.device("default.qubit", wires=w), diff_method="adjoint")(p)))
    got, want = jac(params), ref(params)
    assert np.max(np.abs(want)) > 1e-3 or name == "GlobalPhase"
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)
