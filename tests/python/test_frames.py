"""The Pauli-frame sampler: dynamic Clifford circuits whose conditions hold only Pauli gates."""
import random

import numpy as np
import pytest

import _zelpy as zel

ONE = ("h", "s", "sdg", "x", "y", "z")
TWO = ("cx", "cy", "cz", "swap")


def pauli_block(rng, width):
    b = zel.Circuit(width, "fix")
    for _ in range(rng.randrange(1, 4)):
        getattr(b, rng.choice("xyz"))(rng.randrange(width))
    return b


def random_dynamic(rng, n, ops):
    """Clifford gates with resets, mid-circuit measurements, a measuring block with a clbit map, and Pauli
    corrections conditioned on one or two bits; every qubit measured at the end."""
    c = zel.Circuit(n, dynamic=True)
    nc = n + 1
    for _ in range(ops):
        kind = rng.randrange(10)
        a, b = rng.sample(range(n), 2) if n > 1 else (0, 0)
        if kind < 4:
            getattr(c, rng.choice(ONE))(a)
        elif kind < 6 and n > 1:
            getattr(c, rng.choice(TWO))(a, b)
        elif kind == 6:
            c.reset(a)
        elif kind == 7:
            c.measure(a, rng.randrange(nc))
        elif kind == 8:
            bits = rng.sample(range(nc), rng.randrange(1, 3))
            qubits = [a, b] if n > 1 else [a]
            c.if_test(bits, rng.randrange(1 << len(bits)), pauli_block(rng, len(qubits)), qubits)
        else:
            sub = zel.Circuit(1, "m")
            sub.h(0)
            sub.measure(0, 0)
            c.append(sub, [a], clbits=[rng.randrange(nc)])
    for q in range(n):
        c.measure(q, q)
    return c


def total_variation(a, b, shots):
    return sum(abs(a.get(k, 0) - b.get(k, 0)) for k in set(a) | set(b)) / (2 * shots)


@pytest.mark.parametrize("n", (1, 2, 3, 4))
def test_frames_match_state_vector_trajectories_in_distribution(n):
    rng = random.Random(f"frames {n}")
    shots = 40_000
    for trial in range(5):
        c = random_dynamic(rng, n, 6 * n + 4)
        frames = zel.counts(c, shots, seed=trial, method="stabilizer")
        trajectories = zel.counts(c, shots, seed=trial + 100, method="statevector")
        assert set(frames) == set(trajectories), str(c)
        # At most 2^(n+1) outcomes: sampling noise of the distance stays well below this.
        assert total_variation(frames, trajectories, shots) < 0.025, str(c)


def test_seeded_rows_do_not_depend_on_threads_and_extend_single_shots():
    rng = random.Random(8)
    c = random_dynamic(rng, 40, 400)
    before = zel.num_threads()
    try:
        runs = {}
        for threads in (1, 2, 3):
            zel.set_num_threads(threads)
            runs[threads] = zel.sample_many(c, 3000, seed=5, method="stabilizer")
    finally:
        zel.set_num_threads(before)
    np.testing.assert_array_equal(runs[1], runs[2])
    np.testing.assert_array_equal(runs[1], runs[3])
    rows = runs[1]
    assert rows[0].tolist() == zel.sample(c, seed=5, method="stabilizer")
    np.testing.assert_array_equal(zel.sample_many(c, 129, seed=5), rows[:129])  # auto takes the same path


def repetition_memory(distance, rounds, flip_round=None):
    """Data qubits 0..d-1, ancillas d..2d-2; each round measures the d-1 neighbour parities into fresh bits
    and resets the ancillas. Bit 0 is a fair coin (qubit 2d-1 after h); with flip_round, data qubit 0
    takes an X before that round in the shots where the coin reads 1."""
    d = distance
    c = zel.Circuit(2 * d, dynamic=True)
    c.h(2 * d - 1)
    c.measure(2 * d - 1, 0)
    flip = zel.Circuit(1, "x")
    flip.x(0)
    bit = 1
    for r in range(rounds):
        if r == flip_round:
            c.if_test([0], 1, flip, [0])
        for i in range(d - 1):
            c.cx(i, d + i)
            c.cx(i + 1, d + i)
        for i in range(d - 1):
            c.measure(d + i, bit)
            c.reset(d + i)
            bit += 1
    for i in range(d):
        c.measure(i, bit)
        bit += 1
    return c


def test_repetition_code_rounds_see_exactly_the_conditioned_flip():
    d, rounds, shots = 5, 4, 2000
    quiet = zel.sample_many(repetition_memory(d, rounds), shots, seed=1)
    assert not quiet[:, 1:].any()
    rows = zel.sample_many(repetition_memory(d, rounds, flip_round=2), shots, seed=1)
    coin = rows[:, 0]
    assert 800 < coin.sum() < 1200
    syndromes = rows[:, 1 : 1 + rounds * (d - 1)].reshape(shots, rounds, d - 1)
    expected = np.zeros((shots, rounds, d - 1), dtype=np.uint8)
    expected[:, 2:, 0] = coin[:, None]  # the flip on data qubit 0 trips the first parity from that round on
    np.testing.assert_array_equal(syndromes, expected)
    np.testing.assert_array_equal(rows[:, -d], coin)
    assert not rows[:, -d + 1 :].any()


def test_a_condition_on_a_non_pauli_block_runs_shot_by_shot_with_the_same_distribution():
    c = zel.Circuit(2, dynamic=True)
    c.h(0)
    c.measure(0, 0)
    had = zel.Circuit(1, "h")
    had.h(0)
    c.if_test([0], 1, had, [1])  # a coin decides whether qubit 1 becomes |+⟩
    c.measure(1, 1)
    shots = 40_000
    tableau = zel.counts(c, shots, seed=1, method="stabilizer")
    trajectories = zel.counts(c, shots, seed=2, method="statevector")
    assert set(tableau) == {"00", "01", "11"}
    assert total_variation(tableau, trajectories, shots) < 0.02


@pytest.mark.parametrize("gate", ("sx", "sxdg", "iswap", "ecr"))
def test_dynamic_circuits_with_the_other_clifford_kinds_run_shot_by_shot(gate):
    # The frames take none of these kinds, so the shots run on the tableau, which must know them as the
    # static stabilizer backend does (it used to call them non-Clifford).
    c = zel.Circuit(2, dynamic=True)
    c.h(0)
    c.s(1)
    c.measure(0, 2)
    getattr(c, gate)(*((0, 1) if gate in ("iswap", "ecr") else (0,)))
    getattr(c, gate)(1, 0) if gate in ("iswap", "ecr") else c.sx(1)
    c.measure(0, 0)
    c.measure(1, 1)
    shots = 40_000
    tableau = zel.counts(c, shots, seed=1, method="stabilizer")
    trajectories = zel.counts(c, shots, seed=2, method="statevector")
    assert set(tableau) == set(trajectories)
    assert total_variation(tableau, trajectories, shots) < 0.02
