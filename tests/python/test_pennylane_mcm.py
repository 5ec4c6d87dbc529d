"""Mid-circuit measurements on zel.qubit with each mcm_method against default.qubit (skipped without
PennyLane): shots within total variation 0.01 of default.qubit's exact distributions at 10^5 shots,
analytic values where PennyLane defines them."""
import collections

import numpy as np
import pytest

qml = pytest.importorskip("pennylane")

SHOTS = 100_000


def program(postselect=None):
    """Two measurements (one resets its wire), conditions on one and on both, and a wire read after."""
    qml.Hadamard(0)
    qml.RY(0.8, 1)
    m0 = qml.measure(0, reset=True)
    qml.cond(m0, qml.PauliX)(1)
    qml.RY(0.4, 0)
    qml.CNOT([1, 2])
    m1 = qml.measure(1, postselect=postselect)
    qml.cond(m0 & m1, qml.RX)(0.9, 0)
    qml.cond(~m1, qml.Hadamard)(2)
    return m0, m1


def exact(postselect=None):
    """default.qubit's analytic distributions, measurements deferred onto spare wires."""
    def joint():
        m0, m1 = program(postselect)
        return qml.probs(op=[m0, m1]), qml.probs(wires=[0, 1, 2]), qml.expval(qml.PauliX(2) @ qml.PauliZ(0))

    return qml.QNode(joint, qml.device("default.qubit", wires=6), mcm_method="deferred")()


def tv(rows, probabilities):
    counts = collections.Counter(int("".join(str(int(b)) for b in r), 2) for r in rows)
    total = sum(counts.values())
    return 0.5 * sum(abs(counts.get(i, 0) / total - p) for i, p in enumerate(probabilities))


@pytest.mark.parametrize("method", ["deferred", "one-shot", "tree-traversal"])
def test_shots_follow_default_qubits_distributions(method):
    def sampled():
        m0, m1 = program()
        return qml.sample(op=[m0, m1]), qml.sample(wires=[0, 1, 2]), qml.expval(qml.PauliX(2) @ qml.PauliZ(0))

    # The deferred method needs a spare wire per measurement; the others run on exactly three.
    wires = 5 if method == "deferred" else 3
    mcm, final, value = qml.QNode(sampled, qml.device("zel.qubit", wires=wires, seed=3), mcm_method=method,
                                  shots=SHOTS)()
    p_mcm, p_final, want = exact()
    assert tv(mcm, p_mcm) < 0.01
    assert tv(final, p_final) < 0.01
    assert abs(value - want) < 0.02  # five standard errors


@pytest.mark.parametrize("method", ["one-shot", "tree-traversal"])
def test_postselection_keeps_the_matching_shots(method):
    def sampled():
        m0, m1 = program(postselect=1)
        return qml.sample(op=[m0, m1]), qml.probs(wires=[0, 1, 2])

    mcm, probs = qml.QNode(sampled, qml.device("zel.qubit", wires=3, seed=5), mcm_method=method, shots=SHOTS)()
    p_mcm, p_final, _ = exact(postselect=1)  # normalised over the postselected branch
    unselected = exact()[0]
    assert set(map(int, np.asarray(mcm)[:, 1])) == {1}
    assert abs(len(mcm) / SHOTS - unselected[1] - unselected[3]) < 0.01  # hw-like: the others are dropped
    assert tv(mcm, p_mcm) < 0.01
    assert 0.5 * np.sum(np.abs(probs - p_final)) < 0.01


@pytest.mark.parametrize("method", ["deferred", "tree-traversal"])
def test_analytic_results_equal_default_qubits(method):
    def analytic():
        m0, m1 = program()
        return qml.probs(op=[m0, m1]), qml.expval(qml.PauliX(2) @ qml.PauliZ(0)), qml.probs(wires=[0, 2])

    got = qml.QNode(analytic, qml.device("zel.qubit", wires=5), mcm_method=method)()
    want = qml.QNode(analytic, qml.device("default.qubit", wires=5), mcm_method=method)()
    for a, b in zip(got, want):
        assert np.max(np.abs(np.asarray(a) - np.asarray(b))) < 1e-12
