"""Dynamic circuits: collapse at each measurement, reset and classical control, on both backends."""
import math
import random
import warnings

import numpy as np
import pytest

import _zelpy as zel

SHOTS = 100_000


def one_qubit(gate, *params, name=""):
    b = zel.Circuit(1, name)
    getattr(b, gate)(0, *params)
    return b


def teleport(prepare, basis):
    """Teleports the state prepared on qubit 0 to qubit 2, corrected by conditions, then measures it in basis."""
    c = zel.Circuit(3)
    prepare(c)
    c.h(1)
    c.cx(1, 2)
    c.cx(0, 1)
    c.h(0)
    c.measure(0, 0)
    c.measure(1, 1)
    c.if_test([1], 1, one_qubit("x"), [2])
    c.if_test([0], 1, one_qubit("z"), [2])
    if basis == "X":
        c.h(2)
    elif basis == "Y":
        c.sdg(2)
        c.h(2)
    c.measure(2, 2)
    return c


def chi_square_limit(dof, z=3.719):
    """The chi-square quantile for probability about 1e-4 (Wilson-Hilferty)."""
    return dof * (1 - 2 / (9 * dof) + z * math.sqrt(2 / (9 * dof))) ** 3


def bloch_chi_square(prepare, bloch, method, seed):
    """Sum over the three bases of (n1 - N p1)^2 / (N p1 (1 - p1)); cells with p1 near 0 or 1 must be exact."""
    total = 0.0
    for basis, component in zip("XYZ", bloch):
        counts = zel.counts(teleport(prepare, basis), SHOTS, seed=seed, method=method)
        ones = sum(n for key, n in counts.items() if key[0] == "1")
        p1 = (1 - component) / 2
        if p1 < 1e-9 or p1 > 1 - 1e-9:
            assert ones == round(p1) * SHOTS, (basis, counts)
            continue
        total += (ones - SHOTS * p1) ** 2 / (SHOTS * p1 * (1 - p1))
    return total


def test_teleportation_reproduces_twenty_random_inputs_on_the_state_vector():
    rng = random.Random(19)
    statistic, dof = 0.0, 0
    for _ in range(20):
        theta, phi = math.acos(rng.uniform(-1, 1)), rng.uniform(0, 2 * math.pi)
        bloch = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
        statistic += bloch_chi_square(lambda c: c.u(0, theta, phi, 0.3), bloch, "statevector", rng.randrange(2**32))
        dof += 3
    assert statistic < chi_square_limit(dof), statistic


@pytest.mark.parametrize("method", ["stabilizer", "statevector"])
def test_teleportation_of_the_six_stabilizer_states(method):
    inputs = {
        (0, 0, 1): [], (0, 0, -1): ["x"], (1, 0, 0): ["h"], (-1, 0, 0): ["x", "h"],
        (0, 1, 0): ["h", "s"], (0, -1, 0): ["h", "sdg"],
    }
    statistic, dof = 0.0, 0
    for i, (bloch, gates) in enumerate(inputs.items()):
        def prepare(c, gates=gates):
            for g in gates:
                getattr(c, g)(0)
        assert zel.is_clifford(teleport(prepare, "Y"))
        statistic += bloch_chi_square(prepare, bloch, method, seed=i)
        dof += 2  # the two bases orthogonal to the input are random; the third is exact
    assert statistic < chi_square_limit(dof), statistic


def h_measure_h_measure(dynamic):
    c = zel.Circuit(1, dynamic=dynamic)
    c.h(0)
    c.measure(0, 0)
    c.h(0)
    c.measure(0, 1)
    return c


@pytest.mark.parametrize("method", ["statevector", "stabilizer"])
def test_collapse_gives_all_four_outcomes_while_the_static_circuit_warns(method):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        counts = zel.counts(h_measure_h_measure(True), SHOTS, seed=5, method=method)
    assert sorted(counts) == ["00", "01", "10", "11"]
    assert all(abs(n / SHOTS - 0.25) < 0.01 for n in counts.values()), counts

    static = h_measure_h_measure(False)
    for call in (lambda: zel.counts(static, 1000, seed=1, method=method),
                 lambda: zel.sample(static, seed=1, method=method),
                 lambda: zel.sample_many(static, 10, seed=1, method=method)):
        with pytest.warns(zel.DeferredMeasurementWarning, match=r"qubit 0 .*dynamic=True") as caught:
            call()
        assert len(caught) == 1
    with pytest.warns(zel.DeferredMeasurementWarning):
        assert zel.counts(static, 1000, seed=1, method=method) == {"00": 1000}  # deferred, as it always was
    assert issubclass(zel.DeferredMeasurementWarning, UserWarning)


def test_circuits_whose_measurements_are_final_never_warn():
    c = zel.Circuit(3)
    c.h(0)
    c.measure(0, 0)
    c.cx(1, 2)  # other qubits may still be acted on
    c.barrier()
    c.measure(0, 1)  # measuring again is no use of the collapsed qubit
    c.measure_all()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zel.counts(c, 100, seed=1)
        zel.sample(c, seed=1)
    c.x(2)
    with pytest.warns(zel.DeferredMeasurementWarning, match="qubit 2"):
        zel.sample(c, seed=1)


def syndrome_block():
    """Parity of data qubits 0 and 1 into ancilla 2, measured into block bit 0, ancilla reset."""
    b = zel.Circuit(3, "syndrome")
    b.cx(0, 2)
    b.cx(1, 2)
    b.measure(2, 0)
    b.reset(2)
    return b


@pytest.mark.parametrize("method", ["statevector", "stabilizer"])
def test_a_syndrome_block_appended_per_round_writes_each_round_bits(method):
    # Distance-3 repetition code, data 0..2, ancillas 3 and 4; an X error on data 1 after round 0.
    c = zel.Circuit(5)
    for rnd in range(3):
        if rnd == 1:
            c.x(1)
        c.append(syndrome_block(), [0, 1, 3], clbits=[2 * rnd])
        c.append(syndrome_block(), [1, 2, 4], clbits=[2 * rnd + 1])
    assert c.dynamic and c.n_clbits == 6
    counts = zel.counts(c, 2000, seed=3, method=method)
    assert counts == {"111100": 2000}


def test_sample_many_rows_are_consecutive_samples_and_seeds_reproduce():
    c = teleport(lambda c: c.ry(0, 1.1), "X")
    c.reset(0)
    rows = zel.sample_many(c, 50, seed=11, method="statevector")
    again = zel.sample_many(c, 50, seed=11, method="statevector")
    assert np.array_equal(rows, again)
    zel.sample(c, seed=1)  # advances nothing seeded
    first = zel.sample(c, seed=11, method="statevector")
    assert list(rows[0]) == first


def test_run_is_one_trajectory_and_expval_refuses():
    c = zel.Circuit(2)
    c.h(0)
    c.measure(0, 0)
    c.if_test([0], 1, one_qubit("x"), [1])
    c.probe("after")
    states = {tuple(np.round(np.asarray(zel.run(c, seed=s)), 12)) for s in range(40)}
    assert states == {(1, 0, 0, 0), (0, 0, 0, 1)}
    assert np.array_equal(np.asarray(zel.run(c, seed=8)), np.asarray(zel.run(c, seed=8)))
    probed = zel.run_with_probes(c, seed=8)
    assert probed.probes[0][0] == "after"
    assert np.array_equal(np.asarray(probed.final), np.asarray(zel.run(c, seed=8)))
    # The outcome run draws is the one sample draws with the same seed.
    for seed in range(10):
        bit = zel.sample(c, seed=seed, method="statevector")[0]
        assert abs(zel.run(c, seed=seed)[3]) == bit
    with pytest.raises(ValueError, match="dynamic"):
        zel.expval(c, "ZZ")
    with pytest.raises(ValueError, match="dynamic"):
        zel.expval(c, [(1.0, "ZI")])
    # Static circuits ignore the seed and keep their exact state.
    static = zel.Circuit(1)
    static.h(0)
    assert np.array_equal(np.asarray(zel.run(static, seed=3)), np.asarray(zel.run(static)))
