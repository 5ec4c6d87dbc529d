"""zel.cirq with noise: Simulator(noise=...) and DensityMatrixSimulator against cirq.DensityMatrixSimulator
(skipped without Cirq)."""
import collections

import numpy as np
import pytest

cirq = pytest.importorskip("cirq")
sympy = pytest.importorskip("sympy")

import zel  # noqa: E402
from zel.cirq import DensityMatrixSimulator, Simulator  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

SHOTS = 100_000
Q = cirq.LineQubit.range(4)


class GateNoise(cirq.NoiseModel):
    """A channel of each kind after the gates, by width, as a user's own model would add them."""

    def noisy_operation(self, operation):
        if cirq.is_measurement(operation) or not cirq.has_unitary(operation) or not operation.qubits:
            return operation
        q = operation.qubits
        if len(q) > 2:
            return operation
        if len(q) == 2:
            return [operation, cirq.depolarize(0.03, n_qubits=2).on(*q), cirq.asymmetric_depolarize(
                error_probabilities={"XZ": 0.02, "YY": 0.01, "II": 0.97}).on(*q)]
        return [operation, cirq.generalized_amplitude_damp(0.3, 0.05).on(*q), cirq.phase_damp(0.04).on(*q),
                cirq.bit_flip(0.01).on(*q), cirq.phase_flip(0.02).on(*q), cirq.asymmetric_depolarize(0.01, 0.02, 0.0).on(*q)]


def kraus_channel():
    rng = np.random.default_rng(5)
    a = rng.normal(size=(8, 4)) + 1j * rng.normal(size=(8, 4))
    iso, _ = np.linalg.qr(a)  # an isometry 4 -> 8 gives two Kraus operators with sum K^dag K = I
    return cirq.KrausChannel([iso[:4], iso[4:]])


NOISE = {
    "none": None,
    "channel": cirq.depolarize(0.02),
    "constant": cirq.ConstantQubitNoiseModel(cirq.amplitude_damp(0.05)),
    "gates": GateNoise(),
}


def noisy_circuit(seed=3):
    """Gates of several widths and channels placed in the circuit (a reset, a 2-qubit Kraus set), so
    that noise of the model and of the circuit meet. (No global phase: Cirq's own density-matrix
    simulator fails on one.)"""
    rng = np.random.default_rng(seed)
    ops = []
    for layer in range(4):
        for q in Q:
            ops.append(cirq.PhasedXZGate(x_exponent=rng.uniform(), z_exponent=rng.uniform(),
                                         axis_phase_exponent=rng.uniform()).on(q))
        for i in range(layer % 2, 3, 2):
            ops.append((cirq.ISWAP**0.5 if layer % 2 else cirq.CZ**0.7).on(Q[i], Q[i + 1]))
    ops += [cirq.CCX(*Q[:3]), kraus_channel().on(Q[1], Q[3]), cirq.reset(Q[2]), cirq.H(Q[2])]
    return cirq.Circuit(ops)


def exact_register_distribution(circuit, noise):
    """The distribution of all the circuit's measured bits, in order of appearance, by Cirq's density
    matrix with the measurements deferred onto ancillas, so that mid-circuit measurements and
    conditions are exact too. A circuit whose one measurement is its last moment is read directly."""
    def without_measurements(c):
        return cirq.Circuit(cirq.Moment(op for op in m if not cirq.is_measurement(op)) for m in c)

    if circuit.are_all_measurements_terminal() and len(circuit[-1]) == 1:
        noisy = circuit[:-1].with_noise(noise) if noise is not None else circuit[:-1]
        measured = list(circuit[-1].operations[0].qubits)
    else:
        noisy = cirq.defer_measurements(circuit.with_noise(noise) if noise is not None else circuit)
        measured = [q for op in noisy.all_operations() if cirq.is_measurement(op) for q in op.qubits]
    rest = sorted(set(noisy.all_qubits()) - set(measured))
    rho = cirq.DensityMatrixSimulator(dtype=np.complex128).simulate(
        without_measurements(noisy), qubit_order=measured + rest).final_density_matrix
    p = np.real(np.diag(rho)).reshape(2 ** len(measured), -1).sum(axis=1)
    k = len(measured)
    return {tuple((i >> (k - 1 - j)) & 1 for j in range(k)): float(w) for i, w in enumerate(p) if w > 1e-15}


def tv(counts, exact):
    total = sum(counts.values())
    keys = set(counts) | set(exact)
    return 0.5 * sum(abs(counts.get(k, 0) / total - exact.get(k, 0.0)) for k in keys)


@pytest.mark.parametrize("noise", NOISE.values(), ids=NOISE.keys())
def test_density_matrices_match_cirq(noise):
    circuit = noisy_circuit()
    ours = DensityMatrixSimulator(noise=noise, dtype=np.complex128)
    theirs = cirq.DensityMatrixSimulator(noise=noise, dtype=np.complex128)
    rng = np.random.default_rng(2)
    mixed = cirq.testing.random_density_matrix(16, random_state=4)
    for kwargs in ({}, {"qubit_order": Q[::-1]}, {"initial_state": 5},
                   {"initial_state": cirq.testing.random_superposition(16, random_state=rng.integers(99))},
                   {"initial_state": mixed}):
        got = ours.simulate(circuit, **kwargs).final_density_matrix
        want = theirs.simulate(circuit, **kwargs).final_density_matrix
        assert got.dtype == np.complex128
        assert np.max(np.abs(got - want)) < 1e-10, kwargs
    steps = zip(ours.simulate_moment_steps(circuit), theirs.simulate_moment_steps(circuit))
    for mine, cirqs in steps:  # Cirq's steps share a buffer: compare each as it comes
        assert np.max(np.abs(mine.density_matrix() - cirqs.density_matrix())) < 1e-10
    observables = [cirq.Z(Q[0]) * cirq.Z(Q[3]) + 0.5 * cirq.X(Q[1]), cirq.Y(Q[2]) - 2.0 * cirq.X(Q[0]) * cirq.Y(Q[1])]
    assert np.allclose(ours.simulate_expectation_values(circuit, observables),
                       theirs.simulate_expectation_values(circuit, observables), rtol=0, atol=1e-10)


def test_symbolic_noisy_sweeps_match_cirq_at_every_point():
    t = sympy.Symbol("t")
    circuit = cirq.Circuit(cirq.rx(t).on(Q[0]), cirq.CNOT(Q[0], Q[1]), cirq.amplitude_damp(0.2).on(Q[1]),
                           cirq.ry(2 * t + 0.1).on(Q[1]))
    sweep = cirq.Linspace("t", 0, 3, 4)
    noise = cirq.depolarize(0.05)
    got = DensityMatrixSimulator(noise=noise, dtype=np.complex128).simulate_sweep(circuit, sweep)
    want = cirq.DensityMatrixSimulator(noise=noise, dtype=np.complex128).simulate_sweep(circuit, sweep)
    for a, b in zip(got, want):
        assert a.params == b.params
        assert np.max(np.abs(a.final_density_matrix - b.final_density_matrix)) < 1e-10
    with pytest.raises(ValueError, match="symbols were not specified"):
        DensityMatrixSimulator().simulate(circuit)


def measured(circuit):
    return circuit + cirq.measure(*Q, key="m")


def mid_circuit():
    """A measurement read by a condition, then more gates and a final measurement under one key."""
    return cirq.Circuit(
        cirq.H(Q[0]), cirq.CNOT(Q[0], Q[1]), cirq.ry(0.7).on(Q[2]), cirq.measure(Q[0], key="a"),
        cirq.X(Q[2]).with_classical_controls("a"), cirq.H(Q[0]), cirq.CZ(Q[1], Q[2]), cirq.H(Q[3]),
        cirq.measure(*Q, key="m"),
    )


@pytest.mark.parametrize("noise", [NOISE["channel"], NOISE["gates"]], ids=["channel", "gates"])
@pytest.mark.parametrize("simulator", [Simulator, DensityMatrixSimulator], ids=["Simulator", "DensityMatrixSimulator"])
def test_noisy_samples_follow_the_exact_distribution(simulator, noise):
    for circuit in (measured(noisy_circuit()), mid_circuit()):
        exact = exact_register_distribution(circuit, noise)
        result = simulator(noise=noise, seed=11).run(circuit, repetitions=SHOTS)
        rows = result.records["m"][:, -1, :] if "a" in result.records else result.measurements["m"]
        counts = collections.Counter(tuple(int(b) for b in row) for row in rows)
        if "a" in result.records:  # the deferred register: measurement a first, then m
            counts = collections.Counter(
                (int(a),) + tuple(int(b) for b in m)
                for a, m in zip(result.records["a"][:, 0, 0], rows)
            )
        assert tv(counts, exact) < 0.01


def test_simulate_collapses_at_measurements_as_cirq_does():
    """The final matrix of each seeded simulate is Cirq's for the same measurement record."""
    circuit = mid_circuit().with_noise(cirq.depolarize(0.03))
    theirs = [cirq.DensityMatrixSimulator(dtype=np.complex128, seed=s).simulate(circuit) for s in range(24)]
    by_record = {tuple(np.concatenate([r.measurements["a"], r.measurements["m"]])): r.final_density_matrix
                 for r in theirs}
    seen = set()
    for seed in range(24):
        mine = DensityMatrixSimulator(dtype=np.complex128, seed=seed).simulate(circuit)
        record = tuple(np.concatenate([mine.measurements["a"], mine.measurements["m"]]))
        seen.add(record)
        if record in by_record:
            assert np.max(np.abs(mine.final_density_matrix - by_record[record])) < 1e-10
        rho = mine.final_density_matrix
        assert abs(np.trace(rho) - 1) < 1e-12 and np.allclose(rho, rho.conj().T)
    assert len(seen & set(by_record)) >= 3


def test_a_noisy_simulate_is_one_trajectory_run_by_zel():
    circuit = cirq.Circuit(cirq.H(Q[0]), cirq.CNOT(Q[0], Q[1]), cirq.X(Q[2]))
    # A certain error gives an exact state: every qubit's |1> decays to |0>.
    decayed = Simulator(noise=cirq.amplitude_damp(1.0), seed=1).simulate(circuit).final_state_vector
    assert np.allclose(decayed, np.eye(8)[0], atol=1e-7)
    # Trajectories average to the density matrix.
    sim = Simulator(noise=cirq.depolarize(0.2), seed=3, dtype=np.complex128)
    rho = cirq.DensityMatrixSimulator(noise=cirq.depolarize(0.2), dtype=np.complex128).simulate(circuit).final_density_matrix
    mean = sum(np.outer(v, v.conj()) for v in (sim.simulate(circuit).final_state_vector for _ in range(4000))) / 4000
    assert np.max(np.abs(mean - rho)) < 0.03
    assert Simulator(noise=cirq.depolarize(0.2)).noise == cirq.NoiseModel.from_noise_model_like(cirq.depolarize(0.2))


def test_options_and_refusals():
    circuit = noisy_circuit()
    clean = cirq.Circuit(op for op in circuit.all_operations() if cirq.has_unitary(op))
    want = cirq.Simulator(dtype=np.complex128).simulate(clean).final_state_vector
    for kwargs in ({"fusion": "wide"}, {"precision": "single"}, {"threads": 2}):
        got = Simulator(dtype=np.complex128, **kwargs).simulate(clean).final_state_vector
        assert np.max(np.abs(got - want)) < (1e-5 if "precision" in kwargs else 1e-12), kwargs
    with pytest.raises(ValueError, match="fusion"):
        Simulator(fusion="fast")
    with pytest.raises(ValueError, match="threads"):
        Simulator(threads=-1)
    with pytest.raises(ValueError, match="complex64 or complex128"):
        DensityMatrixSimulator(dtype=np.complex256 if hasattr(np, "complex256") else np.float32)
    wide = cirq.Circuit(cirq.X.on_each(*cirq.LineQubit.range(15)))
    with pytest.raises(ValueError, match="at most 14 qubits"):  # before any 4^15 entries are made
        DensityMatrixSimulator().simulate(wide)
    with pytest.raises(ValueError, match="at most 14 qubits"):
        DensityMatrixSimulator().run(wide + cirq.measure(*cirq.LineQubit.range(15)))
