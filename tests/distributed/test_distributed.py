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
