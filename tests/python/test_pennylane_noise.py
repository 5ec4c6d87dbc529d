"""PennyLane's noise channels on Zel's density matrix: zel.mixed and noisy tapes on zel.qubit against
default.mixed (skipped without PennyLane)."""
import collections

import numpy as np
import pytest

qml = pytest.importorskip("pennylane")

WIRES = ["a", 2, "c"]


def random_kraus(seed, wires):
    d = 2**wires
    rng = np.random.default_rng(seed)
    a = rng.normal(size=(3 * d, d)) + 1j * rng.normal(size=(3 * d, d))
    iso, _ = np.linalg.qr(a)
    return [iso[k * d:(k + 1) * d] for k in range(3)]


# Every channel PennyLane ships for one or two wires, as a user places it.
CHANNELS = [
    lambda w: qml.DepolarizingChannel(0.12, w[0]),
    lambda w: qml.BitFlip(0.2, w[1]),
    lambda w: qml.PhaseFlip(0.3, w[2]),
    lambda w: qml.AmplitudeDamping(0.25, w[0]),
    lambda w: qml.PhaseDamping(0.4, w[1]),
    lambda w: qml.GeneralizedAmplitudeDamping(0.3, 0.6, w[2]),
    lambda w: qml.ResetError(0.1, 0.2, w[0]),
    lambda w: qml.PauliError("XY", 0.15, wires=[w[2], w[0]]),
    lambda w: qml.ThermalRelaxationError(0.2, 100, 80, 20, w[1]),
    lambda w: qml.ThermalRelaxationError(0.2, 80, 120, 20, w[2]),
    lambda w: qml.QubitChannel(random_kraus(1, 1), wires=w[1]),
    lambda w: qml.QubitChannel(random_kraus(2, 2), wires=[w[2], w[0]]),
]


def body(w, channel, x=0.37):
    qml.RX(x, w[0])
    qml.Hadamard(w[1])
    qml.CNOT([w[1], w[2]])
    qml.RY(0.8, w[2])
    channel(w)
    qml.IsingXY(0.6, wires=[w[0], w[1]])
    qml.CRZ(0.9, wires=[w[2], w[0]])
    channel(w)


def measurements(w):
    h = qml.Hermitian(np.array([[1.0, 0.5j], [-0.5j, -0.3]]), w[1])
    return (qml.expval(qml.PauliZ(w[0]) @ qml.PauliX(w[2])), qml.expval(0.4 * qml.PauliY(w[1]) - qml.PauliZ(w[2])),
            qml.expval(h), qml.var(qml.PauliX(w[0])), qml.probs(wires=[w[2], w[0]]), qml.density_matrix([w[1], w[0]]))


@pytest.mark.parametrize("channel", CHANNELS, ids=range(len(CHANNELS)))
@pytest.mark.parametrize("device", ["zel.mixed", "zel.qubit"])
def test_channels_match_default_mixed(device, channel):
    def f():
        body(WIRES, channel)
        return measurements(WIRES)

    got = qml.QNode(f, qml.device(device, wires=WIRES))()
    want = qml.QNode(f, qml.device("default.mixed", wires=WIRES))()
    for a, b in zip(got, want):
        assert np.shape(a) == np.shape(b)
        assert np.max(np.abs(np.asarray(a) - np.asarray(b))) < 1e-10


def test_zel_mixed_state_gradients_and_samples_follow_default_mixed():
    w = WIRES

    def state(x):
        body(w, CHANNELS[5], x)
        return qml.state()

    def expval(x):
        body(w, CHANNELS[0], x)
        return qml.expval(qml.PauliZ(w[0]) @ qml.PauliY(w[1]))

    mixed, reference = qml.device("zel.mixed", wires=w), qml.device("default.mixed", wires=w)
    assert np.max(np.abs(qml.QNode(state, mixed)(0.3) - qml.QNode(state, reference)(0.3))) < 1e-10
    x = qml.numpy.array(0.45, requires_grad=True)
    grad = qml.grad(qml.QNode(expval, mixed))(x)
    assert abs(grad - qml.grad(qml.QNode(expval, reference, diff_method="parameter-shift"))(x)) < 1e-10

    def sampled():
        body(w, CHANNELS[3])
        return qml.sample(wires=w)

    shots = 100_000
    rows = qml.QNode(sampled, qml.device("zel.mixed", wires=w, seed=7), shots=shots)()
    counts = collections.Counter(tuple(int(b) for b in r) for r in rows)

    def probs():
        body(w, CHANNELS[3])
        return qml.probs(wires=w)

    exact = qml.QNode(probs, reference)()
    tv = 0.5 * sum(abs(counts.get(tuple((i >> (2 - k)) & 1 for k in range(3)), 0) / shots - p)
                   for i, p in enumerate(exact))
    assert tv < 0.01


def test_options_and_refusals():
    def f():
        qml.RX(0.3, 0)
        qml.CNOT([0, 1])
        qml.IsingZZ(0.2, [1, 2])
        return qml.state()

    want = qml.QNode(f, qml.device("default.qubit", wires=3))()
    for kwargs, tol in (({"fusion": "wide"}, 1e-12), ({"precision": "single"}, 1e-6), ({"threads": 2}, 1e-15)):
        got = qml.QNode(f, qml.device("zel.qubit", wires=3, **kwargs))()
        assert np.max(np.abs(got - want)) < tol, kwargs
    with pytest.raises(ValueError, match="fusion"):
        qml.device("zel.qubit", wires=1, fusion="fast")
    with pytest.raises(ValueError, match="threads"):
        qml.device("zel.qubit", wires=1, threads=-2)

    def wide_channel():
        qml.QubitChannel(random_kraus(3, 3), wires=[0, 1, 2])
        return qml.expval(qml.PauliZ(0))

    with pytest.raises(qml.exceptions.DeviceError, match="at most 2"):
        qml.QNode(wide_channel, qml.device("zel.mixed", wires=3))()

    def too_wide():
        qml.BitFlip(0.1, 0)
        return qml.expval(qml.PauliZ(0))

    with pytest.raises(qml.exceptions.DeviceError, match="at most 14 wires"):
        qml.QNode(too_wide, qml.device("zel.qubit", wires=15))()


def test_shots_of_a_noisy_tape_are_trajectories_at_any_width():
    def sampled():
        body(WIRES, CHANNELS[6])
        return qml.counts(wires=WIRES)

    def probs():
        body(WIRES, CHANNELS[6])
        return qml.probs(wires=WIRES)

    counts = qml.QNode(sampled, qml.device("zel.qubit", wires=WIRES, seed=2), shots=100_000)()
    exact = qml.QNode(probs, qml.device("default.mixed", wires=WIRES))()
    tv = 0.5 * sum(abs(counts.get(format(i, "03b"), 0) / 100_000 - p) for i, p in enumerate(exact))
    assert tv < 0.01

    def wide():  # wider than the density matrix: each shot is one trajectory
        for w in range(16):
            qml.Hadamard(w)
        qml.Hadamard(0)
        qml.BitFlip(0.25, 0)
        qml.DepolarizingChannel(0.3, 1)
        return qml.expval(qml.PauliZ(0)), qml.expval(qml.PauliX(1))

    z, x = qml.QNode(wide, qml.device("zel.qubit", wires=16, seed=3), shots=20_000)()
    assert abs(z - (1 - 2 * 0.25)) < 0.04 and abs(x - (1 - 4 * 0.3 / 3)) < 0.04  # five standard errors
