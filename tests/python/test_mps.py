"""The mps method: agreement with the state vector without truncation, the fidelity estimate under
truncation, sampling, wide chains, the MPS object and the option checks."""
import copy
import math
import pickle
import random

import numpy as np
import pytest

import _zelpy as zel
from circuits import UNITARY_KINDS, random_circuit

LATER_KINDS = ["sx", "sxdg", "p", "rxx", "ryy", "rzz", "rzx", "iswap", "ecr", "ccz"]


def random_unitary(rng, d):
    q, r = np.linalg.qr(rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d)))
    return q * (np.diag(r) / abs(np.diag(r)))


def every_kind_circuit(seed, n, gates, blocks=2):
    """circuits.random_circuit's kinds and blocks, then the later kinds, multi-controlled X and unitary
    records on qubits far apart, then another random circuit as a block."""
    rng = random.Random(seed)
    nrng = np.random.default_rng(seed)
    c = random_circuit(rng, n, gates // 2, blocks=blocks)
    for kind in LATER_KINDS * 2:
        arity = {"sx": 1, "sxdg": 1, "p": 1, "ccz": 3}.get(kind, 2)
        if arity > n:
            continue
        angles = [rng.uniform(-7, 7)] if kind in ("p", "rxx", "ryy", "rzz", "rzx") else []
        getattr(c, kind)(*rng.sample(range(n), arity), *angles)
    for _ in range(3):
        qubits = rng.sample(range(n), min(n, 4))
        c.mcx(qubits[:-1], qubits[-1])
        k = rng.randint(1, min(n, 3))
        c.unitary(random_unitary(nrng, 2**k), rng.sample(range(n), k))
    c.append(random_circuit(rng, n, gates // 2, blocks=blocks), list(range(n))[::-1], "tail")
    return c


def random_hamiltonian(rng, n, terms=6):
    return [(rng.uniform(-1, 1), "".join(rng.choice("IXYZ") for _ in range(n))) for _ in range(terms)]


@pytest.mark.parametrize("n,seed,gates", [(3, 1, 40), (10, 2, 100), (16, 3, 40), (20, 4, 24)])
def test_without_truncation_the_mps_is_the_state_vector(n, seed, gates):
    c = every_kind_circuit(seed, n, gates)
    exact = np.asarray(zel.run(c))
    state = zel.run(c, method="mps")
    assert isinstance(state, zel.MPS)
    assert state.fidelity_estimate == pytest.approx(1.0, abs=1e-15)
    np.testing.assert_allclose(np.asarray(state.to_statevector()), exact, rtol=0, atol=1e-10)
    np.testing.assert_allclose(state.probabilities(), np.abs(exact) ** 2, rtol=0, atol=1e-10)
    rng = random.Random(seed)
    for _ in range(5):
        index = rng.randrange(2**n)
        assert abs(state.amplitude(index) - exact[index]) < 1e-10
        assert abs(state.amplitude(format(index, f"0{n}b")) - exact[index]) < 1e-10
    h = random_hamiltonian(rng, n)
    assert zel.expval(c, h, method="mps") == pytest.approx(zel.expval(c, h), abs=1e-10)
    assert state.expval(h) == pytest.approx(zel.expval(c, h), abs=1e-10)
    assert zel.expval(c, zel.Hamiltonian(h), method="mps") == pytest.approx(zel.expval(c, h), abs=1e-10)


def test_parameter_sweeps_match_the_state_vector():
    n = 12
    c = zel.Circuit(n)
    for layer in range(3):
        for q in range(n):
            c.ry(q, zel.Parameter(f"y{layer}.{q}"))
        for q in range(0, n - 1, 2):
            c.cx(q, (q + 5) % n)
    h = zel.Hamiltonian([(1.0, "Z0 Z11"), (0.5, "X3"), (-0.25, "Y2 Y7")])
    points = np.random.default_rng(5).uniform(-math.pi, math.pi, size=(4, len(c.parameters)))
    np.testing.assert_allclose(zel.expval(c, h, method="mps", params=points), zel.expval(c, h, params=points),
                               rtol=0, atol=1e-10)
    states = zel.run(c, params=points, method="mps")
    assert [type(s) for s in states] == [zel.MPS] * 4
    np.testing.assert_allclose(np.asarray(states[2].to_statevector()), np.asarray(zel.run(c, params=points[2])),
                               rtol=0, atol=1e-10)


def test_counts_follow_the_exact_distribution():
    n = 10
    c = every_kind_circuit(9, n, 80, blocks=1)
    probabilities = np.abs(np.asarray(zel.run(c))) ** 2
    c.measure_all()
    shots = 100_000
    tally = zel.counts(c, shots, seed=17, method="mps")
    measured = np.zeros(2**n)
    for bits, count in tally.items():
        measured[int(bits, 2)] = count / shots
    # Ten qubits' 1024 outcomes are too many for 0.01 at this count; the marginal of four is not.
    marginal = lambda p: p.reshape(2**6, 2**4).sum(axis=0)  # noqa: E731
    assert 0.5 * np.abs(marginal(measured) - marginal(probabilities)).sum() < 0.01
    assert 0.5 * np.abs(measured - probabilities).sum() < 0.06


def test_seeded_shots_do_not_depend_on_threads_or_batches():
    c = every_kind_circuit(4, 14, 100)
    c.measure_all()
    saved = zel.num_threads()
    try:
        rows = []
        for threads in (1, 4):
            zel.set_num_threads(threads)
            rows.append(zel.sample_many(c, 3000, seed=8, method="mps"))
        np.testing.assert_array_equal(rows[0], rows[1])
        assert zel.sample(c, seed=8, method="mps") == list(rows[0][0])
        state = zel.run(c, method="mps")
        bits, probabilities = state.sample(3000, seed=8)
        np.testing.assert_array_equal(bits, rows[0])
        weights = 2 ** np.arange(14)
        dense = state.probabilities()
        np.testing.assert_allclose(probabilities, dense[bits.astype(np.int64) @ weights], rtol=1e-10, atol=0)
    finally:
        zel.set_num_threads(saved)


@pytest.mark.parametrize("n,cap,threshold", [(20, 8, None), (22, None, 1e-3), (24, 16, 1e-5)])
def test_fidelity_estimate_bounds_the_true_fidelity(n, cap, threshold):
    rng = random.Random(n)
    c = zel.Circuit(n)
    for q in range(n):
        c.h(q)
    for layer in range(6):
        for q in range(layer % 2, n - 1, 2):
            c.unitary(random_unitary(np.random.default_rng(rng.randrange(10**6)), 4), [q, q + 1])
        c.cx(rng.randrange(n // 2), n // 2 + rng.randrange(n // 2))
    state = zel.run(c, method="mps", max_bond_dimension=cap, truncation_threshold=threshold)
    exact = np.asarray(zel.run(c))
    truth = abs(np.vdot(exact, np.asarray(state.to_statevector()))) ** 2
    assert 0 < state.fidelity_estimate < 1
    assert state.discarded_weight > 0
    assert state.fidelity_estimate <= truth + 1e-9
    if cap:
        assert max(state.bond_dimensions) <= cap


def test_a_thousand_qubit_ghz_state():
    n = 1000
    c = zel.Circuit(n)
    c.h(0)
    for q in range(n - 1):
        c.cx(q, q + 1)
    c.measure_all()
    state = zel.run(c, method="mps")
    assert state.bond_dimensions == [2] * (n - 1)
    assert abs(state.amplitude("1" * n)) == pytest.approx(math.sqrt(0.5), abs=1e-12)
    assert set(zel.counts(c, 200, seed=3, method="mps")) == {"0" * n, "1" * n}
    assert zel.expval(c, "X" * n, method="mps") == pytest.approx(1.0, abs=1e-10)
    with pytest.raises(ValueError, match="too many to list"):
        state.probabilities()


def test_a_hundred_qubit_kicked_ising_chain():
    n, steps = 100, 20
    c = zel.Circuit(n)
    for _ in range(steps):
        for q in range(n - 1):
            c.rzz(q, q + 1, -2 * 0.25)
        for q in range(n):
            c.rx(q, 2 * 0.4)
    state = zel.run(c, method="mps", max_bond_dimension=32)
    assert max(state.bond_dimensions) == 32
    assert 0 < state.fidelity_estimate < 1
    magnetisation = sum(state.expval(f"Z{q}") for q in range(n)) / n
    assert -1 <= magnetisation <= 1


def test_the_mps_object_pickles_copies_and_displays():
    c = every_kind_circuit(6, 8, 40)
    state = zel.run(c, method="mps", max_bond_dimension=3)
    for other in (pickle.loads(pickle.dumps(state)), copy.copy(state), copy.deepcopy(state)):
        assert other.bond_dimensions == state.bond_dimensions
        assert other.fidelity_estimate == state.fidelity_estimate
        np.testing.assert_array_equal(np.asarray(other.to_statevector()), np.asarray(state.to_statevector()))
    assert repr(state).startswith("<zel.MPS n_qubits=8 max_bond=3 fidelity_estimate=")
    assert "largest bond 3 (cap 3)" in state._repr_html_()
    for bad in (state.__getstate__()[:-20], b"zel-mps-1" + bytes(40)):
        with pytest.raises(ValueError, match="not a pickled MPS"):
            zel.MPS.__new__(zel.MPS).__setstate__(bad)
    with pytest.raises(TypeError):
        zel.MPS()


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda c: zel.run(c, method="mps", max_bond_dimension=0), "at least 1"),
        (lambda c: zel.run(c, method="mps", truncation_threshold=1.0), r"\[0, 1\)"),
        (lambda c: zel.counts(c, 10, max_bond_dimension=4), "method='mps' only"),
        (lambda c: zel.expval(c, "ZZ", method="statevector", truncation_threshold=0.1), "method='mps' only"),
        (lambda c: zel.run(c, np.array([1, 0, 0, 0]), method="mps"), "initial_state"),
        (lambda c: zel.sample(c, method="mps", fusion="wide"), "fusion"),
        (lambda c: zel.expval(c, "ZZ", method="stabilizer", shots=10), "'auto', 'statevector' or 'mps'"),
        (lambda c: zel.run(c, method="mps").amplitude("012"), "characters 0 or 1"),
        (lambda c: zel.run(c, method="mps").amplitude(4), "basis index"),
        (lambda c: zel.expval(c, "ZZZ", method="mps"), "length"),
    ],
)
def test_bad_options_and_arguments_are_refused(call, message):
    c = zel.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    c.measure_all()
    with pytest.raises(ValueError, match=message):
        call(c)


def test_dynamic_circuits_run_as_trajectories():
    dynamic = zel.Circuit(30, dynamic=True)
    dynamic.h(0)
    dynamic.measure(0, 0)
    flip = zel.Circuit(1)
    flip.x(0)
    dynamic.if_test([0], 1, flip, [29])
    dynamic.measure(29, 1)
    tally = zel.counts(dynamic, 2000, seed=4, method="mps")
    assert set(tally) == {"00", "11"} and abs(tally["11"] - 1000) < 150
    one = zel.run(dynamic, seed=9, method="mps")
    again = zel.run(dynamic, seed=9, method="mps")
    assert isinstance(one, zel.MPS) and one.bond_dimensions == [1] * 29
    assert one.amplitude("1" + "0" * 28 + "1") == again.amplitude("1" + "0" * 28 + "1")
    with pytest.raises(ValueError, match="dynamic"):
        zel.expval(dynamic, "Z" * 30, method="mps")


def noisy_chain(n):
    c = zel.Circuit(n)
    for q in range(n):
        c.ry(q, 0.3 + 0.1 * q)
    for q in range(n - 1):
        c.cx(q, q + 1)
        c.depolarize2(q, q + 1, 0.02)
    c.amplitude_damp(0, 0.2)
    c.phase_damp(n - 1, 0.3)
    c.rzz(0, n - 1, 0.9)
    c.pauli_channel_1(n // 2, 0.05, 0.02, 0.1)
    return c


def test_noisy_circuits_run_as_trajectories_on_the_mps():
    c = noisy_chain(6)
    for q in range(4):
        c.measure(q, q, 0.05 if q == 1 else None)
    exact = zel.counts(c, 400000, seed=1, method="density_matrix")
    seen = zel.counts(c, 40000, seed=2, method="mps")
    keys = set(exact) | set(seen)
    distance = 0.5 * sum(abs(exact.get(k, 0) / 400000 - seen.get(k, 0) / 40000) for k in keys)
    assert distance < 0.02
    # Trajectories of ⟨Z0 Z5⟩ average to the density matrix's value, within their standard error.
    plain = noisy_chain(6)
    mean, error = zel.expval(plain, "Z0 Z5", method="mps", shots=4000, seed=3)
    assert abs(mean - zel.expval(plain, "Z0 Z5", method="density_matrix")) < 4 * error
    assert 0 < error < 0.05
    with pytest.raises(ValueError, match="noisy"):
        zel.expval(plain, "Z0 Z5", method="mps")
    state = zel.run(plain, seed=5, method="mps")
    assert isinstance(state, zel.MPS) and abs(np.linalg.norm(state.to_statevector()) - 1) < 1e-12


def test_noisy_shots_do_not_depend_on_threads():
    c = noisy_chain(8)
    c.measure_all()
    saved = zel.num_threads()
    try:
        runs = []
        for threads in (1, 4):
            zel.set_num_threads(threads)
            runs.append(
                (
                    zel.sample_many(c, 500, seed=6, method="mps", max_bond_dimension=4),
                    zel.expval(noisy_chain(8), "X3", method="mps", shots=300, seed=6),
                )
            )
        np.testing.assert_array_equal(runs[0][0], runs[1][0])
        assert runs[0][1] == runs[1][1]
        assert zel.sample(c, seed=6, method="mps", max_bond_dimension=4) == list(runs[0][0][0])
    finally:
        zel.set_num_threads(saved)


def test_auto_never_picks_mps():
    wide = zel.Circuit(70)
    wide.t(0)
    assert zel.chosen_method(wide) != "mps"
