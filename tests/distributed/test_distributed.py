"""The distributed state vector from Python. Run under `mpirun -n R python -m pytest tests/distributed`:
every rank runs every test, and the single-process engine on the same rank is the oracle."""
import pathlib
import random
import struct
import sys

import numpy as np
import pytest

import _zelpy as zel

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from circuits import random_circuit  # noqa: E402


def smallest_n():
    ranks = zel.run_distributed(zel.Circuit(8)).n_ranks
    return max(1, ranks.bit_length())


def bits(x):
    return struct.pack("<d", x)


def measured(circuit, rng):
    for q in rng.sample(range(circuit.n_qubits), rng.randint(1, circuit.n_qubits)):
        circuit.measure(q, rng.randrange(circuit.n_qubits + 2))
    return circuit


@pytest.mark.parametrize("seed", range(4))
def test_slices_and_gathered_state_equal_run(seed):
    rng = random.Random(seed)
    n = rng.randint(max(10, smallest_n()), 13)
    circuit = measured(random_circuit(rng, n, 80, blocks=2), rng)
    state = zel.run_distributed(circuit)
    full = zel.run(circuit)
    expected = np.array([full[i] for i in range(len(full))], dtype=np.complex128)
    mine = state.amplitudes
    assert state.offset == state.rank * len(state)
    assert len(state) * state.n_ranks == len(full)
    assert mine.tobytes() == expected[state.offset:state.offset + len(state)].tobytes()
    gathered = state.gather()
    assert [bits(gathered[i].real) + bits(gathered[i].imag) for i in range(len(full))] == \
        [bits(a.real) + bits(a.imag) for a in expected]


@pytest.mark.parametrize("seed", range(3))
def test_expectation_values_equal_the_single_process_ones(seed):
    rng = random.Random(100 + seed)
    n = rng.randint(max(8, smallest_n()), 12)
    circuit = random_circuit(rng, n, 60, blocks=1)
    state = zel.run_distributed(circuit)
    full = zel.run(circuit)
    paulis = ["".join(rng.choice("IXYZ") for _ in range(n)) for _ in range(6)] + ["X" * n, "y" * n]
    for pauli in paulis:
        assert bits(zel.expval(state, pauli)) == bits(zel.expval(full, pauli)), pauli
    hamiltonian = [(rng.uniform(-1, 1), p) for p in paulis]
    assert bits(zel.expval(state, hamiltonian)) == bits(zel.expval(full, hamiltonian))
    assert bits(zel.expval(state, zel.Hamiltonian(hamiltonian))) == bits(zel.expval(full, hamiltonian))


def test_seeded_samples_equal_the_single_process_ones():
    rng = random.Random(7)
    n = max(9, smallest_n())
    circuit = measured(random_circuit(rng, n, 60, blocks=1), rng)
    state = zel.run_distributed(circuit)
    for seed in (0, 7, 42, 2**32 - 1):
        first = zel.sample(circuit, seed=seed, method="statevector")
        assert zel.sample(state, seed=seed) == first
        rows = zel.sample_many(state, 300, seed=seed)
        assert rows.dtype == np.uint8 and rows.shape == (300, circuit.n_clbits)
        assert rows[0].tolist() == first
        assert np.array_equal(zel.sample_many(circuit, 300, seed=seed, method="statevector"), rows)
        counts = zel.counts(state, 300, seed=seed)
        assert list(counts.items()) == list(zel.counts(circuit, 300, seed=seed, method="statevector").items())


def test_amplitudes_are_a_read_only_view_that_keeps_its_state():
    state = zel.run_distributed(zel.Circuit(max(4, smallest_n())))
    view = state.amplitudes
    with pytest.raises(ValueError):
        view[0] = 1
    del state
    assert view.sum() in (0, 1)


def test_errors_are_raised_on_every_rank_and_leave_the_ranks_in_step():
    n = smallest_n()
    state = zel.run_distributed(zel.Circuit(n + 1))
    with pytest.raises(ValueError, match="Pauli string length"):
        zel.expval(state, "Z" * (n + 2))
    with pytest.raises(ValueError, match="invalid Pauli character 'Q'"):
        zel.expval(state, "q" + "Z" * n)
    if state.n_ranks > 1:
        with pytest.raises(ValueError, match=f"{state.n_ranks} ranks need at least {n} qubits"):
            zel.run_distributed(zel.Circuit(n - 1))
    for shots, error in [(-1, ValueError), (1.5, TypeError), (2**64, ValueError)]:
        with pytest.raises(error, match="shots must be"):
            zel.counts(state, shots)
    with pytest.raises(MemoryError, match="sample_many: cannot allocate"):
        zel.sample_many(state, 2**63)
    assert zel.expval(state, "Z" * (n + 1)) == 1.0


@pytest.mark.parametrize("seed", range(2))
def test_toolkit_kinds_spread_over_ranks_equal_run(seed):
    rng = random.Random(50 + seed)
    n = max(10, smallest_n())
    c = zel.Circuit(n)
    for _ in range(60):
        q = rng.sample(range(n), 5)
        pick = rng.randrange(6)
        if pick == 0:
            c.mcx(q[: rng.randint(1, 4)], q[4])
        elif pick == 1:
            m = np.linalg.qr(np.random.default_rng(rng.randrange(2**32)).normal(size=(8, 8)))[0]
            c.unitary(m, q[:3])
        elif pick == 2:
            c.ccz(q[0], q[1], q[2])
        elif pick == 3:
            c.rzx(q[0], q[1], rng.uniform(-3, 3))
        elif pick == 4:
            c.iswap(q[0], q[1])
        else:
            c.sx(q[0])
    expected = np.asarray(zel.run(c))
    assert np.array_equal(zel.run_distributed(c).gather(), expected)
MISMATCH = "distributed: the ranks are not making the same call"


def test_ranks_that_disagree_get_the_same_error_and_stay_in_step():
    """Each case is one call that differs by rank; every rank must raise, none may hang or abort."""
    n = smallest_n() + 2
    probe = zel.run_distributed(zel.Circuit(n))
    rank, ranks = probe.rank, probe.n_ranks
    if ranks == 1:
        pytest.skip("one rank always agrees with itself")
    same = zel.Circuit(n)
    same.h(0)
    same.measure_all()
    state = zel.run_distributed(same)

    def differing_circuit():
        c = zel.Circuit(n)
        c.h(0)
        c.rz(1, 0.25 if rank == 0 else 0.5)  # same width, same gate kinds, different angle
        return c

    def differing_width():
        return zel.Circuit(n + (rank == 0))

    def differing_block():
        block = zel.Circuit(2)
        block.cx(0, 1) if rank == 0 else block.cx(1, 0)
        c = zel.Circuit(n)
        c.append(block, [0, 1], "b")
        return c

    def differing_record(build):
        c = zel.Circuit(n, dynamic=build == "dynamic" and rank == 0)
        c.h(0)
        if build == "flip":
            c.measure(0, 0, flip=0.25 if rank == 0 else None)
        elif build == "parameter":
            c.rx(1, zel.Parameter("t" if rank == 0 else "u"))
        elif build == "if_test":
            body = zel.Circuit(1)
            body.rx(0, 0.25 if rank == 0 else 0.5)
            c.measure(0, 0)
            c.if_test([0], 1, body, [1])
        elif build == "unitary":
            c.unitary(np.array([[0, 1], [1, 0]]) * (1 if rank == 0 else -1), [1])
        return c

    cases = {
        **{f"different {build}": (lambda build=build: zel.run_distributed(differing_record(build)))
           for build in ("dynamic", "flip", "parameter", "if_test", "unitary")},
        "different collectives": lambda: zel.expval(state, "Z" * n) if rank == 0 else zel.sample(state, seed=1),
        "different circuits": lambda: zel.run_distributed(differing_circuit()),
        "different blocks": lambda: zel.run_distributed(differing_block()),
        "different widths": lambda: zel.run_distributed(differing_width()),
        "different shot counts": lambda: zel.sample_many(state, 10 + rank, seed=1),
        "different counts": lambda: zel.counts(state, 10 + rank, seed=1),
        "different Pauli strings": lambda: zel.expval(state, ("X" if rank else "Z") + "Z" * (n - 1)),
        "different Pauli lengths": lambda: zel.expval(state, "Z" * (n + rank)),
        "different Hamiltonians": lambda: zel.expval(state, [(1.0 + rank, "Z" * n)]),
        "gather against expval": lambda: state.gather() if rank == 0 else zel.expval(state, "Z" * n),
    }
    for name, call in cases.items():
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value).startswith(MISMATCH), name
    # The ranks are still in step: agreeing calls give the single-process answers.
    assert zel.expval(state, "Z" * n) == zel.expval(same, "Z" * n, method="statevector")
    assert zel.counts(state, 50, seed=3) == zel.counts(same, 50, seed=3, method="statevector")


def test_no_classical_bits_answer_at_once_on_every_rank():
    state = zel.run_distributed(zel.Circuit(smallest_n() + 1))
    assert zel.counts(state, 2**64 - 1) == {"": 2**64 - 1}
    assert zel.sample_many(state, 2**62).shape == (2**62, 0)
