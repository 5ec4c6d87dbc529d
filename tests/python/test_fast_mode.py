"""The opt-in fast mode: the fusion= and precision= keywords of the calls that simulate a circuit."""
import math
import random

import numpy as np
import pytest

import _zelpy as zel
from circuits import random_circuit

OPTIONS = [("wide", "double", 1e-12), ("exact", "single", 1e-5), ("wide", "single", 1e-5)]


def amplitudes(state):
    return np.asarray(state).astype(np.complex128)


@pytest.fixture
def circuit():
    c = random_circuit(random.Random(4), 12, 300, blocks=2)
    for q in range(12):
        c.measure(q, q)
    return c


@pytest.mark.parametrize(
    "call",
    [
        lambda c, **kw: zel.run(c, **kw),
        lambda c, **kw: zel.run_with_probes(c, **kw),
        lambda c, **kw: zel.sample(c, seed=1, method="statevector", **kw),
        lambda c, **kw: zel.sample_many(c, 3, seed=1, method="statevector", **kw),
        lambda c, **kw: zel.counts(c, 3, seed=1, method="statevector", **kw),
        lambda c, **kw: zel.expval(c, "Z" * c.n_qubits, **kw),
        lambda c, **kw: zel.expval(c, [(0.5, "X" * c.n_qubits)], **kw),
    ],
)
@pytest.mark.parametrize(
    "options, message",
    [
        ({"fusion": "fast"}, "fusion must be 'exact' or 'wide'"),
        ({"fusion": "Wide"}, "fusion must be 'exact' or 'wide'"),
        ({"precision": "float"}, "precision must be 'double' or 'single'"),
        ({"precision": ""}, "precision must be 'double' or 'single'"),
    ],
)
def test_every_call_checks_the_options_before_simulating(call, options, message):
    huge = zel.Circuit(62)  # any simulation would fail to allocate
    huge.h(0)
    with pytest.raises(ValueError, match=message):
        call(huge, **options)


def test_the_options_are_keywords_and_default_to_the_exact_mode(circuit):
    with pytest.raises(TypeError):
        zel.run(circuit, "wide")
    exact = zel.run(circuit)
    same = zel.run(circuit, fusion="exact", precision="double")
    assert np.asarray(exact).tobytes() == np.asarray(same).tobytes()
    assert zel.counts(circuit, 500, seed=3) == zel.counts(circuit, 500, seed=3, fusion="exact", precision="double")


@pytest.mark.parametrize("fusion, precision, tolerance", OPTIONS)
def test_fast_results_agree_with_the_exact_mode(circuit, fusion, precision, tolerance):
    exact = zel.run_with_probes(circuit)
    fast = zel.run_with_probes(circuit, fusion=fusion, precision=precision)
    assert isinstance(fast, zel.SingleProbeRun if precision == "single" else zel.ProbeRun)
    assert [label for label, _ in fast.probes] == [label for label, _ in exact.probes]
    for (_, a), (_, b) in zip(fast.probes + [("", fast.final)], exact.probes + [("", exact.final)]):
        assert np.max(np.abs(amplitudes(a) - amplitudes(b))) <= tolerance
    hamiltonian = [(0.7, "Z" * 12), (-0.2, "XY" + "I" * 10), (1.5, "I" * 11 + "X")]
    value = zel.expval(circuit, hamiltonian, fusion=fusion, precision=precision)
    assert value == pytest.approx(zel.expval(circuit, hamiltonian), abs=10 * tolerance)


def test_single_precision_state_is_a_complex64_view(circuit):
    state = zel.run(circuit, precision="single")
    assert isinstance(state, zel.SingleState)
    view = np.asarray(state)
    assert view.dtype == np.complex64 and view.shape == (1 << 12,)
    assert not view.flags.writeable
    assert np.shares_memory(view, np.asarray(state))
    assert len(state) == 1 << 12 and state[5] == complex(view[5])
    with pytest.raises(IndexError):
        state[1 << 12]
    probabilities = state.probabilities()
    assert probabilities.dtype == np.float64
    wide = view.astype(np.complex128)
    assert np.array_equal(probabilities, wide.real * wide.real + wide.imag * wide.imag)  # squared in double
    assert math.fsum(probabilities) == pytest.approx(1.0, abs=1e-5)
    assert repr(state).startswith("<zel.SingleState of 12 qubits: |")
    assert state.print().count("\n") == 1 << 12


def test_single_precision_state_level_calls(circuit):
    state = zel.run(circuit, precision="single")
    assert zel.expval(state, "Z" * 12) == zel.expval(circuit, "Z" * 12, precision="single")
    assert zel.expval(state, [(2.0, "Z" * 12)]) == 2.0 * zel.expval(state, "Z" * 12)
    assert zel.measure(state, seed=9) == zel.measure(state, seed=9)
    assert 0 <= zel.measure(state) < len(state)


@pytest.mark.parametrize("fusion, precision, tolerance", OPTIONS)
def test_seeded_shots_are_reproducible_and_consistent(circuit, fusion, precision, tolerance):
    rows = zel.sample_many(circuit, 2000, seed=5, method="statevector", fusion=fusion, precision=precision)
    again = zel.sample_many(circuit, 2000, seed=5, method="statevector", fusion=fusion, precision=precision)
    assert np.array_equal(rows, again)
    assert list(rows[0]) == zel.sample(circuit, seed=5, method="statevector", fusion=fusion, precision=precision)
    tally = zel.counts(circuit, 2000, seed=5, method="statevector", fusion=fusion, precision=precision)
    assert sum(tally.values()) == 2000
    # The exact mode draws the same numbers: the shots differ only where a draw falls within the
    # rounding of the cumulative probabilities, which is rare.
    exact = zel.sample_many(circuit, 2000, seed=5, method="statevector")
    assert np.mean(np.all(rows == exact, axis=1)) > 0.99


def test_clifford_circuits_on_the_tableau_stay_exact():
    c = zel.Circuit(3)
    c.h(0)
    c.cx(0, 1)
    c.cx(1, 2)
    assert zel.expval(c, "ZZI", precision="single", fusion="wide") == 1.0


def test_single_precision_results_are_the_same_for_every_thread_count(circuit):
    saved = zel.num_threads()
    try:
        big = random_circuit(random.Random(8), 16, 200, blocks=1)
        results = []
        for threads in (1, 2):
            zel.set_num_threads(threads)
            results.append([np.asarray(zel.run(big, fusion=f, precision=p)).tobytes() for f, p, _ in OPTIONS])
        assert results[0] == results[1]
    finally:
        zel.set_num_threads(saved)
