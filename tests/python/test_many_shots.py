"""Many shots from one simulation: sample_many and counts."""
import math
import random

import numpy as np
import pytest

import _zelpy as zel
from circuits import CLIFFORD_ONE, CLIFFORD_TWO, UNITARY_KINDS, random_circuit

NON_CLIFFORD = 'method="stabilizer" needs a Clifford circuit, but its first non-Clifford gate is t at position 0; use method="auto" or method="statevector"'
LAYOUTS = ("subset", "repeated qubit", "clbit written twice", "inside block", "none")


def measured(rng, n, clifford, layout):
    """A random circuit with its measurements laid out as named, and its top-level (qubit, clbit) records."""
    kinds = CLIFFORD_ONE + CLIFFORD_TWO if clifford else UNITARY_KINDS
    c = random_circuit(rng, n, 8 * n, kinds, blocks=1)
    records = {
        "subset": [(q, q // 2) for q in range(0, n, 2)],
        "repeated qubit": [(n - 1, 0), (0, 1), (n - 1, 2)],
        "clbit written twice": [(0, 1), (n - 1, 1), (n // 2, 0)],
        "inside block": [(n - 1, 3)],
        "none": [],
    }[layout]
    if layout == "inside block":
        sub = zel.Circuit(1)
        sub.h(0)
        sub.measure(0, 2)  # never reaches the register
        c.append(sub, [0])
    for qubit, clbit in records:
        c.measure(qubit, clbit)
    random_tail = random_circuit(rng, n, n, kinds, extras=False)
    c.append(random_tail, list(range(n)))
    return c, records


def engine_outputs(seed, count):
    # RandomState seeded with an int uses the standard MT19937 initialisation, and 32-bit draws over
    # the full range are its raw outputs.
    return np.random.RandomState(seed).randint(0, 2**32, size=count, dtype=np.uint32).astype(np.uint64)


def reference_rows(c, records, shots, seed):
    """Consecutive single state-vector shots from one engine, written out from the sampling rule."""
    x = engine_outputs(seed, 2 * shots)
    r = ((x[1::2] << np.uint64(21)) | (x[0::2] >> np.uint64(11))).astype(np.float64) * 2.0**-53
    cumulative, total = [], 0.0
    for a in zel.run(c):
        total += a.real * a.real + a.imag * a.imag
        cumulative.append(total)
    index = np.minimum(np.searchsorted(np.array(cumulative), r, side="right"), len(cumulative) - 1)
    rows = np.zeros((shots, c.n_clbits), dtype=np.uint8)
    for qubit, clbit in records:
        rows[:, clbit] = (index >> qubit) & 1
    return rows


@pytest.mark.filterwarnings("ignore::_zelpy.BlockMeasurementWarning")  # measures inside a block on purpose
@pytest.mark.parametrize("layout", LAYOUTS)
def test_state_vector_rows_are_consecutive_single_shots(layout):
    rng = random.Random(layout)
    for n in (1, 3, 7, 10):
        c, records = measured(rng, n, False, layout)
        seed = rng.getrandbits(32)
        rows = zel.sample_many(c, 200, seed=seed, method="statevector")
        assert rows.dtype == np.uint8 and rows.shape == (200, c.n_clbits)
        np.testing.assert_array_equal(rows, reference_rows(c, records, 200, seed))
        assert rows[0].tolist() == zel.sample(c, seed=seed, method="statevector")


def test_state_vector_rows_across_many_batches():
    rng = random.Random(3)
    c, records = measured(rng, 3, False, "repeated qubit")
    np.testing.assert_array_equal(zel.sample_many(c, 300_001, seed=9), reference_rows(c, records, 300_001, 9))


@pytest.mark.filterwarnings("ignore::_zelpy.BlockMeasurementWarning")  # measures inside a block on purpose
@pytest.mark.parametrize("layout", LAYOUTS)
def test_stabilizer_rows_start_with_sample_and_extend_consistently(layout):
    # The full loop-of-shots oracle is the C++ unit test; here the Python surface must agree with it.
    rng = random.Random("stabilizer " + layout)
    for n in (1, 4, 10, 40):
        c, _ = measured(rng, n, True, layout)
        seed = rng.getrandbits(32)
        rows = zel.sample_many(c, 200, seed=seed)
        assert rows.shape == (200, c.n_clbits)
        assert rows[0].tolist() == zel.sample(c, seed=seed, method="stabilizer")
        np.testing.assert_array_equal(zel.sample_many(c, 37, seed=seed, method="stabilizer"), rows[:37])
        assert set(np.unique(rows)) <= {0, 1}


def test_results_do_not_depend_on_the_thread_count():
    rng = random.Random(16)
    circuits = [measured(rng, 16, False, "subset")[0], measured(rng, 30, True, "clbit written twice")[0]]
    before = zel.num_threads()
    try:
        results = {}
        for threads in (1, 2, 3):
            zel.set_num_threads(threads)
            results[threads] = [(zel.sample_many(c, 3000, seed=5), zel.counts(c, 3000, seed=6)) for c in circuits]
    finally:
        zel.set_num_threads(before)
    for threads in (2, 3):
        for (rows, histogram), (rows1, histogram1) in zip(results[threads], results[1]):
            np.testing.assert_array_equal(rows, rows1)
            assert histogram == histogram1


@pytest.mark.parametrize("method", ("statevector", "stabilizer"))
def test_counts_tally_the_rows_of_sample_many(method):
    rng = random.Random(method)
    c, _ = measured(rng, 6, True, "repeated qubit")
    rows = zel.sample_many(c, 5000, seed=12, method=method)
    expected = {}
    for row in rows:
        key = "".join(str(bit) for bit in reversed(row.tolist()))
        expected[key] = expected.get(key, 0) + 1
    histogram = zel.counts(c, 5000, seed=12, method=method)
    assert histogram == expected
    assert sum(histogram.values()) == 5000 and all(v > 0 for v in histogram.values())


@pytest.mark.parametrize("method", ("statevector", "stabilizer"))
def test_classical_bit_0_is_rightmost(method):
    c = zel.Circuit(2)
    c.x(0)
    c.measure(0, 0)
    c.measure(1, 1)
    assert zel.counts(c, 10, method=method) == {"01": 10}
    assert zel.sample_many(c, 2, method=method).tolist() == [[1, 0], [1, 0]]


def chi_square_p_value(statistic, dof):
    # Upper tail of the chi-square distribution: 1 - P(dof/2, statistic/2), with P's power series.
    s, x = dof / 2, statistic / 2
    term = total = 1.0 / s
    k = 1
    while term > 1e-17 * total:
        term *= x / (s + k)
        total += term
        k += 1
    return 1.0 - math.exp(s * math.log(x) - x - math.lgamma(s)) * total


def test_frequencies_follow_the_born_rule():
    rng = random.Random(5)
    c = random_circuit(rng, 5, 40, UNITARY_KINDS)
    c.measure_all()
    probabilities = [abs(a) ** 2 for a in zel.run(c)]
    shots = 100_000
    histogram = zel.counts(c, shots, seed=2024)
    observed = [histogram.get(format(i, "05b"), 0) for i in range(32)]
    # Outcomes expected fewer than 5 times are pooled, as the test requires.
    bins, pooled = [], [0.0, 0]
    for p, o in zip(probabilities, observed):
        if p * shots >= 5:
            bins.append((p * shots, o))
        else:
            pooled[0] += p * shots
            pooled[1] += o
    if pooled[0] > 0:
        bins.append(tuple(pooled))
    statistic = sum((o - e) ** 2 / e for e, o in bins)
    assert len(bins) > 10
    assert chi_square_p_value(statistic, len(bins) - 1) > 0.001
    assert chi_square_p_value(61.098, 31) == pytest.approx(0.001, rel=1e-3)


@pytest.mark.parametrize("method", ("auto", "statevector", "stabilizer"))
def test_empty_shapes(method):
    c = zel.Circuit(3)
    c.h(0)
    c.measure(0, 4)
    assert zel.sample_many(c, 0, seed=1, method=method).shape == (0, 5)
    assert zel.sample_many(c, 0, method=method).dtype == np.uint8
    assert zel.counts(c, 0, method=method) == {}
    bare = zel.Circuit(2)
    bare.h(0)
    assert zel.counts(bare, 25, method=method) == {"": 25}
    assert zel.sample_many(bare, 4, seed=3, method=method).shape == (4, 0)


@pytest.mark.parametrize(
    "shots, error, message",
    [
        (-1, ValueError, "shots must be a non-negative integer, not -1"),
        (-(2**70), ValueError, "shots must be a non-negative integer"),
        (1.0, TypeError, "shots must be a non-negative integer, not float"),
        ("3", TypeError, "shots must be a non-negative integer, not str"),
        (None, TypeError, "shots must be a non-negative integer, not NoneType"),
    ],
)
def test_bad_shot_counts(shots, error, message):
    c = zel.Circuit(1)
    c.measure(0, 0)
    for function in (zel.sample_many, zel.counts):
        with pytest.raises(error, match="^" + message):
            function(c, shots)


def test_integer_like_shot_counts():
    c = zel.Circuit(1)
    c.x(0)
    c.measure(0, 0)
    assert zel.sample_many(c, np.int64(3)).tolist() == [[1]] * 3
    assert zel.counts(c, shots=np.uint8(4), seed=None, method="auto") == {"1": 4}


def test_errors_come_before_any_work():
    # A 40-qubit state vector cannot be allocated, so only an error raised first can come out.
    huge = zel.Circuit(40)
    huge.t(0)
    huge.measure_all()
    for function in (zel.sample_many, zel.counts):
        with pytest.raises(ValueError, match="^method must be 'auto', 'statevector', 'stabilizer', 'density_matrix', or 'mps'$"):
            function(huge, 10, method="Auto")
        with pytest.raises(ValueError) as caught:
            function(huge, 10, seed=1, method="stabilizer")
        assert str(caught.value) == NON_CLIFFORD
        with pytest.raises(ValueError, match="non-negative"):
            function(huge, -5)
    with pytest.raises(MemoryError, match="^sample_many: cannot allocate 18446744073709551616 shots of 40 classical bits$"):
        zel.sample_many(huge, 2**64)
    with pytest.raises(MemoryError):
        zel.sample_many(huge, 2**60)
    with pytest.raises(MemoryError):
        zel.sample_many(huge, 10**13)
    with pytest.raises(ValueError, match="^shots must be less than 2\\*\\*64$"):
        zel.counts(huge, 2**64)


NOISY_STABILIZER = ('method="stabilizer" needs a Clifford circuit with Pauli noise only (no amplitude_damp, phase_damp, '
                    "thermal_relaxation or kraus, which zel.pauli_twirl approximates by Pauli channels; no channel "
                    "inside a condition, and no qubit used after its measurement unless "
                    'dynamic); use method="auto" or method="statevector"')


def noise_after_measurement():
    c = zel.Circuit(2)
    c.h(0)
    c.measure(0, 0)
    c.x_error(0, 0.1)
    c.measure(0, 1)
    return c


def channel_in_condition():
    body = zel.Circuit(1)
    body.x_error(0, 0.1)
    c = zel.Circuit(1, dynamic=True)
    c.h(0)
    c.measure(0, 0)
    c.if_test([0], 1, body, [0])
    c.measure(0, 1)
    return c


@pytest.mark.filterwarnings("ignore::_zelpy.DeferredMeasurementWarning")
@pytest.mark.parametrize("build", [noise_after_measurement, channel_in_condition])
def test_noise_the_frames_cannot_take_is_refused_before_the_rows_are_allocated(build):
    # 2^40 rows of two bits would be 2 TiB: the refusal must come first.
    c = build()
    for call in (lambda: zel.sample_many(c, 2**40, method="stabilizer"), lambda: zel.counts(c, 5, method="stabilizer"),
                 lambda: zel.sample(c, method="stabilizer")):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == NOISY_STABILIZER
    assert sum(zel.counts(c, 5, seed=1).values()) == 5


def test_zero_points_of_many_shots_allocate_nothing():
    t = zel.Parameter("t")
    c = zel.Circuit(1)
    c.rx(0, t)
    c.measure(0, 2)
    empty = zel.sample_many(c, 10**12, params=np.zeros((0, 1)))
    assert empty.shape == (0, 10**12, 3) and empty.dtype == np.uint8
    assert zel.sample_many(c, 4, seed=2, params=np.zeros((2, 1))).shape == (2, 4, 3)
    with pytest.raises(MemoryError):
        zel.sample_many(c, 2**62, params=np.zeros((2, 1)))
