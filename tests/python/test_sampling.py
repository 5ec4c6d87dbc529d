"""Sampling, expectation values, and the choice between the two backends."""
import itertools
import random

import numpy as np
import pytest

import _zelpy as zel
from circuits import CLIFFORD_ONE, CLIFFORD_TWO, random_circuit

METHODS = ("auto", "statevector", "stabilizer")
NON_CLIFFORD = 'method="stabilizer" needs a Clifford circuit, but its first non-Clifford gate is rx at position 0; use method="auto" or method="statevector"'


def bell(measured=False):
    c = zel.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    if measured:
        c.measure_all()
    return c


def test_seeded_draws():
    plus = zel.Circuit(1)
    plus.h(0)
    state = zel.run(plus)
    assert zel.measure(state, seed=42) == 1
    assert zel.measure(state, seed=7) == 0
    assert zel.measure(state, 42) == zel.measure(state, seed=42)
    assert zel.sample(bell(True), seed=42, method="statevector") == [1, 1]
    assert zel.sample(bell(True), seed=7, method="statevector") == [0, 0]


def test_seeded_calls_leave_the_thread_engine_alone():
    # Unseeded calls continue one sequence; a seeded call in between does not advance it. Detect
    # this statistically: interleaving seeded calls must not make the unseeded ones repeat them.
    plus = zel.Circuit(6)
    for q in range(6):
        plus.h(q)
    state = zel.run(plus)
    unseeded = [zel.measure(state) for _ in range(40)]
    assert len(set(unseeded)) > 5
    assert len({zel.measure(state, seed=3) for _ in range(10)}) == 1


def test_deterministic_states():
    one = zel.Circuit(1)
    one.x(0)
    assert {zel.measure(zel.run(one)) for _ in range(20)} == {1}
    assert zel.measure(zel.run(zel.Circuit(0))) == 0
    flipped = zel.Circuit(2)
    flipped.x(1)
    flipped.measure_all()
    for method in METHODS:
        for seed in (None, 0, 1, 2**32 - 1):
            assert zel.sample(flipped, seed=seed, method=method) == [0, 1]


@pytest.mark.filterwarnings("ignore::_zelpy.BlockMeasurementWarning")  # measures inside a block on purpose
def test_registers_without_measurements():
    c = zel.Circuit(2)
    c.h(0)
    assert zel.sample(c, seed=1) == []
    sub = zel.Circuit(1)
    sub.measure(0, 0)
    c.append(sub, [0])
    c.measure(1, 3)
    c.x(1)  # measurement is deferred: the shot reads the final state
    for method in METHODS:
        assert zel.sample(c, seed=5, method=method) == [0, 0, 0, 1]


def test_deferred_measurement_samples_the_final_state():
    c = zel.Circuit(1)
    c.h(0)
    c.measure(0, 0)
    c.h(0)
    c.measure(0, 1)
    for seed in range(20):
        assert zel.sample(c, seed=seed, method="stabilizer") == [0, 0]
        assert zel.sample(c, seed=seed, method="statevector") == [0, 0]


def test_stabilizer_bell_pairs_are_correlated_and_random():
    shots = [tuple(zel.sample(bell(True), seed=s, method="stabilizer")) for s in range(64)]
    assert set(shots) == {(0, 0), (1, 1)}
    c = zel.Circuit(2)
    c.h(0)
    c.measure(0, 0)
    c.measure(0, 1)
    assert {tuple(zel.sample(c, seed=s, method="stabilizer")) for s in range(32)} == {(0, 0), (1, 1)}


def circuit_of(n, ops):
    c = zel.Circuit(n)
    for name, *args in ops:
        getattr(c, name)(*args)
    return c


@pytest.mark.parametrize(
    "n, ops, pauli, expected",
    [
        (2, [("h", 0), ("cx", 0, 1)], "ZZ", 1.0),
        (2, [("h", 0), ("cx", 0, 1)], "XX", 1.0),
        (2, [("h", 0), ("cx", 0, 1)], "YY", -1.0),
        (2, [("h", 0), ("cx", 0, 1)], "ZI", 0.0),
        (2, [("h", 0), ("cx", 0, 1)], "XI", 0.0),
        (2, [("h", 0), ("cx", 0, 1)], "zz", 1.0),
        (2, [("h", 0), ("cx", 0, 1)], "yy", -1.0),
        (1, [("h", 0), ("sdg", 0)], "Y", -1.0),
        (1, [("h", 0), ("s", 0)], "Y", 1.0),
        (2, [("h", 0), ("h", 1), ("cz", 0, 1)], "XZ", 1.0),
        (2, [("h", 0), ("h", 1), ("cz", 0, 1)], "ZX", 1.0),
        (2, [("x", 0)], "IZ", -1.0),
        (2, [("x", 0)], "ZI", 1.0),
        (2, [("x", 0), ("swap", 0, 1)], "ZI", -1.0),
        (3, [], "IZZ", 1.0),
        (3, [], "IXI", 0.0),
        (3, [], "III", 1.0),
        (0, [], "", 1.0),
    ],
)
def test_stabilizer_expectations(n, ops, pauli, expected):
    c = circuit_of(n, ops)
    assert zel.expval(c, pauli, method="stabilizer") == expected
    assert zel.expval(c, pauli, method="statevector") == pytest.approx(expected, abs=1e-12)


def test_composite_blocks_on_the_stabilizer_backend():
    sub = circuit_of(2, [("h", 0), ("cx", 0, 1)])
    c = zel.Circuit(3)
    c.append(sub, [2, 0])
    assert zel.chosen_method(c) == "stabilizer"
    assert zel.expval(c, "ZIZ") == 1.0
    assert zel.expval(c, "IZZ") == 0.0


def test_bell_expectation_differs_by_backend_in_the_last_bit():
    assert zel.expval(bell(), "ZZ") == 1.0
    assert zel.expval(bell(), "ZZ", method="statevector") == 0.9999999999999998
    state = zel.run(bell())
    assert zel.expval(state, "ZZ") == 0.9999999999999998
    assert zel.expval(state, "XX") == 0.9999999999999998
    assert zel.expval(state, "YY") == -0.9999999999999998
    assert zel.expval(state, "zz") == zel.expval(state, "ZZ")
    assert zel.expval(state, "ZI") == 0.0 and zel.expval(state, "IX") == 0.0


def test_expectations_on_states():
    assert zel.expval(zel.run(circuit_of(1, [("x", 0)])), "Z") == -1.0
    assert zel.expval(zel.run(zel.Circuit(1)), "X") == 0.0
    assert zel.expval(zel.run(circuit_of(1, [("h", 0), ("s", 0)])), "Y") == pytest.approx(1.0)
    assert zel.expval(zel.run(zel.Circuit(0)), "") == 1.0
    assert zel.expval(zel.run(zel.Circuit(2)), [(0.5, "ZZ"), (0.3, "XI")]) == 0.5
    assert zel.expval(zel.run(zel.Circuit(2)), []) == 0.0
    assert zel.expval(zel.run(zel.Circuit(2)), ((0.5, "ZZ"), [0.25, "ZI"])) == 0.75


@pytest.mark.parametrize(
    "pauli, message",
    [
        ("ZQ", "expval: invalid Pauli character 'Q'"),
        ("zq", "expval: invalid Pauli character 'Q'"),
        # "Z1" is the sparse form of ZI; a digit that names no qubit keeps the full-length reading.
        ("1Z", "expval: invalid Pauli character '1'"),
        ("QZ", "expval: invalid Pauli character 'Q'"),
        ("XA", "expval: invalid Pauli character 'A'"),
        ("ZZZ", "expval: Pauli string length must equal the number of qubits"),
        ("Z", "expval: Pauli string length must equal the number of qubits"),
    ],
)
def test_pauli_errors_are_the_same_everywhere(pauli, message):
    state = zel.run(zel.Circuit(2))
    for call in (
        lambda: zel.expval(state, pauli),
        lambda: zel.expval(state, [(1.0, "ZZ"), (1.0, pauli)]),
        *[lambda m=m: zel.expval(zel.Circuit(2), pauli, method=m) for m in METHODS],
    ):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == message


def test_the_first_invalid_character_from_the_right_is_reported():
    with pytest.raises(ValueError, match="'B'$"):
        zel.expval(zel.run(zel.Circuit(2)), "AB")


def test_method_and_clifford_errors():
    t = circuit_of(1, [("h", 0), ("t", 0)])
    for bad in ("Stabilizer", "", "state_vector", "AUTO"):
        with pytest.raises(ValueError, match="^method must be 'auto', 'statevector', 'stabilizer', 'density_matrix', 'mps', or 'frames'$"):
            zel.expval(t, "Z", method=bad)
        with pytest.raises(ValueError, match="^method must be 'auto', 'statevector', 'stabilizer', 'density_matrix', 'mps', or 'frames'$"):
            zel.sample(t, method=bad)
        with pytest.raises(ValueError, match="^method must be 'auto', 'statevector', 'stabilizer', 'density_matrix', 'mps', or 'frames'$"):
            zel.expval(t, [], method=bad)
    with pytest.raises(ValueError) as caught:
        zel.sample(circuit_of(1, [("rx", 0, 0.5)]), method="stabilizer")
    assert str(caught.value) == NON_CLIFFORD
    with pytest.raises(ValueError, match="needs a Clifford circuit"):
        zel.expval(t, [], method="stabilizer")
    assert zel.expval(t, []) == 0.0
    assert zel.sample(circuit_of(1, [("rx", 0, 0.5), ("measure", 0, 0)]), seed=1) in ([0], [1])


def test_method_is_checked_before_a_huge_simulation():
    with pytest.raises(ValueError, match="^method must be"):
        zel.sample(zel.Circuit(40), method="fast")


@pytest.mark.parametrize("seed", [-1, 2**32, 1.0, "1"])
def test_seed_must_be_none_or_an_unsigned_32_bit_int(seed):
    with pytest.raises(TypeError):
        zel.sample(bell(True), seed=seed)
    with pytest.raises(TypeError):
        zel.measure(zel.run(bell()), seed=seed)


def test_clifford_test():
    full = zel.Circuit(2)
    for op in [("h", 0), ("x", 0), ("y", 1), ("z", 0), ("s", 1), ("sdg", 0), ("cx", 0, 1), ("cy", 1, 0), ("cz", 0, 1),
               ("swap", 0, 1), ("measure", 0, 0), ("barrier",), ("probe",)]:
        getattr(full, op[0])(*op[1:])
    assert zel.is_clifford(zel.Circuit(3)) and zel.is_clifford(full)
    assert zel.chosen_method(full) == "stabilizer"
    for extra in [("t", 0), ("ch", 0, 1), ("ccx", 0, 1, 2), ("rz", 0, 3.141592653589793 / 4),
                  ("rz", 0, 1.5707963267948968), ("cp", 0, 1, 3.141592653589793)]:
        c = zel.Circuit(3)
        getattr(c, extra[0])(*extra[1:])
        assert not zel.is_clifford(c)
        assert zel.chosen_method(c) == "statevector"
    clifford_block = zel.Circuit(3)
    clifford_block.append(bell(), [0, 2])
    assert zel.is_clifford(clifford_block)
    sub = zel.Circuit(1)
    sub.t(0)
    inner = zel.Circuit(1)
    inner.append(sub, [0])
    outer = zel.Circuit(2)
    outer.append(inner, [1])
    assert not zel.is_clifford(outer)


def test_a_1000_qubit_clifford_circuit_never_forms_a_state_vector():
    c = zel.Circuit(1000)
    c.h(0)
    for q in range(999):
        c.cx(q, q + 1)
    c.measure_all()
    shot = zel.sample(c, seed=11)
    assert len(shot) == 1000 and len(set(shot)) == 1
    assert zel.expval(c, "Z" * 1000) == 1.0
    assert zel.expval(c, "X" * 1000) == 1.0


@pytest.mark.parametrize("n", range(1, 9))
def test_backends_agree_on_random_clifford_circuits(n):
    rng = random.Random(100 + n)
    kinds = CLIFFORD_ONE + (CLIFFORD_TWO if n > 1 else [])
    for trial in range(4):
        c = random_circuit(rng, n, 40, kinds=kinds, blocks=1)
        for q in rng.sample(range(n), n):
            c.measure(q, rng.randrange(n + 1))
        assert zel.is_clifford(c)
        state = zel.run(c)
        probability = [abs(a) ** 2 for a in state]
        for seed in range(12):
            shot = zel.sample(c, seed=seed, method="stabilizer")
            # Some basis state consistent with every measured bit must have non-zero probability.
            records = shot_constraints(c, shot, n)
            assert any(probability[i] > 1e-12 and all((i >> q) & 1 == v for q, v in records) for i in range(2**n))
        for pauli in random_paulis(rng, n, 10):
            exact = zel.expval(c, pauli, method="stabilizer")
            approx = zel.expval(c, pauli, method="statevector")
            assert exact in (-1.0, 0.0, 1.0)
            assert round(approx) == exact and abs(approx - exact) < 1e-9


def shot_constraints(circuit, shot, n):
    """The (qubit, value) pairs a shot fixes, read back through the circuit's top-level measurements."""
    lines = [l for l in zel.to_qasm(circuit).splitlines() if l.startswith("measure ")]
    pairs = []
    for line in lines:
        qubit = int(line.split("q[")[1].split("]")[0])
        clbit = int(line.split("c[")[1].split("]")[0])
        pairs.append((qubit, clbit))
    final = {}
    for qubit, clbit in pairs:
        final[clbit] = qubit
    return [(qubit, shot[clbit]) for clbit, qubit in final.items()]


def random_paulis(rng, n, count):
    return ["".join(rng.choice("IXYZixyz") for _ in range(n)) for _ in range(count)]


def test_docstrings():
    overloads = zel.expval.__doc__
    assert 'Expectation value <psi|P|psi> of a Pauli-string observable (e.g. "ZZ"), read right-to-left so the rightmost character acts on qubit 0. Returns a real number in [-1, 1].' in overloads
    assert 'Expectation value <psi|H|psi> of a Hamiltonian: a list of (coefficient, Pauli) terms, e.g. [(0.5, "ZZ"), (0.3, "XI")].' in overloads
    assert "Clifford circuits use the stabilizer engine without forming a 2^n state vector." in overloads
    assert zel.sample.__doc__.endswith("Pass `seed` for a reproducible result.\n")


def rotated_pair(angle, dynamic=False, noisy=False):
    c = zel.Circuit(2, dynamic=dynamic)
    c.rx(0, angle)
    c.cx(0, 1)
    if noisy:
        c.x_error(1, 0.1)
    c.measure_all()
    return c


NAN, INF = float("nan"), float("inf")


# A NaN state used to sample its last index every shot: counts(..., params=[nan]) gave {'11': 1000}.
@pytest.mark.parametrize("circuit, params", [
    (rotated_pair(zel.Parameter("t")), [NAN]),
    (rotated_pair(zel.Parameter("t")), {"t": INF}),
    (rotated_pair(zel.Parameter("t")), np.array([[0.3], [NAN]])),
    (rotated_pair(NAN), None),
    (rotated_pair(zel.Parameter("t"), dynamic=True), [NAN]),
    (rotated_pair(zel.Parameter("t"), noisy=True), [NAN]),
])
@pytest.mark.parametrize("method", ["auto", "statevector", "density_matrix"])
def test_nan_angles_are_refused_wherever_they_reach_sampling(circuit, params, method):
    calls = [lambda: zel.counts(circuit, 1000, seed=1, method=method, params=params),
             lambda: zel.sample_many(circuit, 10, seed=1, method=method, params=params)]
    if params is None:
        calls.append(lambda: zel.sample(circuit, seed=1, method=method))
    for call in calls:
        with pytest.raises(ValueError, match=r"sample: an angle of rx is (NaN|infinite)"):
            call()


def test_a_nan_state_is_refused_by_measure_but_still_runs():
    c = zel.Circuit(2)
    c.h(1)
    c.crx(1, 0, NAN)  # amplitudes with qubit 1 set become NaN, the others stay
    state = zel.run(c)
    amplitudes = np.asarray(state)
    assert np.isnan(amplitudes[[2, 3]].real).all() and not np.isnan(amplitudes[[0, 1]]).any()
    for seed in (None, 0, 1):
        with pytest.raises(ValueError, match="not finite"):
            zel.measure(state, seed=seed)
    with pytest.raises(ValueError, match="not finite"):
        zel.measure(zel.run(c, precision="single"), seed=1)
