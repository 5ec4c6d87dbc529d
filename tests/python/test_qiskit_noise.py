"""Noise that Qiskit users bring: Aer's errors and noise models, and a fake device's calibration."""
import math
import os
import subprocess
import sys

import pytest

qiskit = pytest.importorskip("qiskit")

import numpy as np  # noqa: E402
from qiskit import QuantumCircuit, transpile  # noqa: E402
from qiskit.quantum_info import DensityMatrix, Kraus, SuperOp, random_unitary  # noqa: E402

import zel  # noqa: E402
from zel.qiskit import from_qiskit  # noqa: E402
from zel.qiskit.noise import calibrated_error, error_circuit, relaxation_kraus, rules_from_backend  # noqa: E402

# The noise-model rules (per gate and qubit, readout assignment) are a core feature the conversions feed.
needs_rules = pytest.mark.skipif(not hasattr(zel.NoiseModel, "add_gate_error"),
                                 reason="zel.NoiseModel has no per-gate rules yet")

I2 = np.eye(2)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1.0, -1.0]).astype(complex)


def prepared(n, seed):
    """A random pure state as a density matrix and the Zel circuit that makes it."""
    u = random_unitary(2**n, seed=seed).data
    c = zel.Circuit(n)
    c.unitary(u, list(range(n)))
    psi = u[:, 0]
    return c, np.outer(psi, psi.conj())


def apply_kraus(rho, kraus):
    return sum(k @ rho @ k.conj().T for k in kraus)


def zel_channel(channel_circuit, seed=3):
    """rho and the density matrix Zel gives after the circuit of channels, from a random pure state."""
    n = channel_circuit.n_qubits
    prep, rho = prepared(n, seed)
    return rho, np.asarray(zel.run(prep.compose(channel_circuit), method="density_matrix"))


def thermal_textbook(t1, t2, t, p):
    """Thermal relaxation as its action on a density matrix: populations relax towards (1-p, p) at rate
    1/t1, coherences decay as exp(-t/t2)."""
    def channel(rho):
        g = 1 - math.exp(-t / t1)
        out = np.empty_like(rho)
        out[0, 0] = rho[0, 0] * (1 - g * p) + rho[1, 1] * g * (1 - p)
        out[1, 1] = 1 - out[0, 0]
        out[0, 1] = rho[0, 1] * math.exp(-t / t2)
        out[1, 0] = rho[1, 0] * math.exp(-t / t2)
        return out
    return channel


def aer_errors():
    aer = pytest.importorskip("qiskit_aer.noise")
    g, lam = 0.3, 0.2
    cases = [
        ("pauli", aer.pauli_error([("X", 0.1), ("Y", 0.05), ("I", 0.85)]), "pauli_channel_1",
         lambda r: 0.85 * r + 0.1 * X @ r @ X + 0.05 * Y @ r @ Y),
        ("pauli pair, qubit 0 rightmost", aer.pauli_error([("XZ", 0.1), ("II", 0.9)]), "pauli_channel_2",
         lambda r: 0.9 * r + 0.1 * np.kron(X, Z) @ r @ np.kron(X, Z)),
        ("depolarizing (Aer's parameter)", aer.depolarizing_error(0.2, 1), "pauli_channel_1",
         lambda r: 0.8 * r + 0.2 * np.trace(r) * I2 / 2),
        ("two-qubit depolarizing", aer.depolarizing_error(0.3, 2), "pauli_channel_2",
         lambda r: 0.7 * r + 0.3 * np.trace(r) * np.eye(4) / 4),
        ("amplitude damping", aer.amplitude_damping_error(g), "kraus",
         lambda r: apply_kraus(r, [np.diag([1, math.sqrt(1 - g)]), np.array([[0, math.sqrt(g)], [0, 0]])])),
        ("phase damping", aer.phase_damping_error(lam), "kraus",
         lambda r: apply_kraus(r, [np.diag([1, math.sqrt(1 - lam)]), np.diag([0, math.sqrt(lam)])])),
        ("thermal relaxation, t2 < t1", aer.thermal_relaxation_error(1e-4, 5e-5, 3e-6), "kraus",
         thermal_textbook(1e-4, 5e-5, 3e-6, 0.0)),
        ("thermal relaxation, t1 < t2 < 2 t1, excited", aer.thermal_relaxation_error(1e-4, 1.7e-4, 9e-6, 0.1),
         "kraus", thermal_textbook(1e-4, 1.7e-4, 9e-6, 0.1)),
        ("reset to 0 or 1", aer.reset_error(0.1, 0.05), "kraus",
         lambda r: 0.85 * r + np.trace(r) * (0.1 * np.diag([1, 0]) + 0.05 * np.diag([0, 1]))),
        ("coherent unitary", aer.coherent_unitary_error(random_unitary(4, seed=1)), "kraus",
         lambda r: random_unitary(4, seed=1).data @ r @ random_unitary(4, seed=1).data.conj().T),
        ("mixed unitary", aer.mixed_unitary_error([(random_unitary(2, seed=2).data, 0.3), (I2, 0.7)]), "kraus",
         lambda r: 0.7 * r + 0.3 * random_unitary(2, seed=2).data @ r @ random_unitary(2, seed=2).data.conj().T),
        ("Kraus on two qubits", aer.kraus_error(Kraus(aer.amplitude_damping_error(g).tensor(
            aer.phase_damping_error(lam))).data), "kraus",
         lambda r: apply_kraus(r, [np.kron(a, b) for a in [np.diag([1, math.sqrt(1 - g)]),
                                                           np.array([[0, math.sqrt(g)], [0, 0]])]
                                   for b in [np.diag([1, math.sqrt(1 - lam)]), np.diag([0, math.sqrt(lam)])]])),
    ]
    return cases


def test_each_error_kind_is_its_textbook_channel():
    for name, error, kind, textbook in aer_errors():
        circuit = error_circuit(error)
        # Pauli mixtures stay Pauli channels, so the frame sampler can run them.
        assert [op.name for op in circuit] == [kind], name
        rho, out = zel_channel(circuit)
        assert np.max(np.abs(out - textbook(rho))) < 1e-12, name


def test_errors_zel_cannot_hold_are_refused_by_name():
    aer = pytest.importorskip("qiskit_aer.noise")
    with pytest.raises(ValueError, match="3 qubits"):
        error_circuit(aer.depolarizing_error(0.1, 3))
    from zel.qiskit.noise import readout_matrix

    with pytest.raises(ValueError, match="2 qubits"):
        readout_matrix(aer.ReadoutError([[0.9, 0.1, 0, 0], [0.1, 0.9, 0, 0], [0, 0, 0.9, 0.1], [0, 0, 0.1, 0.9]]))
    assert np.array_equal(readout_matrix(aer.ReadoutError([[0.9, 0.1], [0.25, 0.75]])), [[0.9, 0.1], [0.25, 0.75]])


def test_noise_instructions_inside_circuits_convert_exactly():
    aer = pytest.importorskip("qiskit_aer")
    from qiskit_aer import noise

    qc = QuantumCircuit(2)
    qc.h(0)
    qc.cx(0, 1)
    qc.append(noise.pauli_error([("XZ", 0.1), ("II", 0.9)]), [0, 1])
    qc.append(noise.amplitude_damping_error(0.3), [1])
    qc.append(Kraus(noise.phase_damping_error(0.2)), [0])
    qc.append(SuperOp(noise.reset_error(0.1, 0.2)), [1])
    qc.ry(0.3, 1)
    zc = from_qiskit(qc)
    assert [op.name for op in zc] == ["h", "cx", "pauli_channel_2", "kraus", "kraus", "kraus", "ry"]
    reference = qc.copy()
    reference.save_density_matrix()
    expected = aer.AerSimulator(method="density_matrix").run(reference).result().data()["density_matrix"]
    assert np.max(np.abs(np.asarray(zel.run(zc, method="density_matrix")) - expected.data)) < 1e-12


def test_thermal_relaxation_kraus_is_trace_preserving_and_exact():
    for t1, t2, t, p in [(1e-4, 5e-5, 3e-6, 0.0), (1e-4, 2e-4, 1e-5, 0.0), (5e-5, 6e-5, 2e-4, 0.2),
                         (math.inf, 3e-5, 1e-6, 0.0)]:
        kraus = relaxation_kraus(t1, t2, t, p)
        assert np.max(np.abs(sum(k.conj().T @ k for k in kraus) - I2)) < 1e-12
        _, rho = prepared(1, 5)
        assert np.max(np.abs(apply_kraus(rho, kraus) - thermal_textbook(t1, t2, t, p)(rho))) < 1e-12


@pytest.mark.parametrize("device", ["FakeManilaV2", "FakeKolkataV2"])
def test_calibration_rules_are_aers_noise_model(device):
    # Per gate and qubit tuple, Zel's rule from the calibration is the channel of Aer's model.
    pytest.importorskip("qiskit_aer")
    fake = pytest.importorskip("qiskit_ibm_runtime.fake_provider")
    from qiskit_aer.noise import NoiseModel

    backend = getattr(fake, device)()
    aer = NoiseModel.from_backend(backend)
    rules = rules_from_backend(backend)
    gates = {(name, qs): error for kind, name, qs, error in rules.rules if kind != "readout"}
    expected = {(name, qs) for name, per in aer._local_quantum_errors.items() for qs in per}
    # Aer keeps an error only where the calibration gives one; so do the rules.
    assert set(gates) == expected
    rng = np.random.default_rng(0)
    picked = [sorted(gates)[k] for k in rng.choice(len(gates), size=min(12, len(gates)), replace=False)]
    for k, (name, qs) in enumerate(picked):
        rho, ours = zel_channel(gates[(name, qs)], seed=k)
        theirs = DensityMatrix(rho).evolve(aer._local_quantum_errors[name][qs]).data
        assert np.max(np.abs(ours - theirs)) < 1e-10, (name, qs)
    readout = {qs: m for kind, _, qs, m in rules.rules if kind == "readout"}
    assert set(readout) == set(aer._local_readout_errors)
    for qs, m in readout.items():
        assert np.max(np.abs(m - aer._local_readout_errors[qs].probabilities)) < 1e-15


def test_depolarizing_is_matched_to_the_reported_error_after_relaxation():
    # With no relaxation the reported error is depolarizing's average infidelity, in Aer's parameter.
    circuit = calibrated_error([None], [None], 3.5e-8, 0.001)
    assert [(op.name, op.params[0]) for op in circuit] == [("depolarize1", pytest.approx(0.0015, rel=1e-12))]
    # Relaxation alone already worse than the reported error: no depolarizing is added.
    circuit = calibrated_error([1e-5, 1e-5], [1e-5, 1e-5], 1e-6, 1e-4)
    assert [op.name for op in circuit] == ["thermal_relaxation", "thermal_relaxation"]
    assert calibrated_error([1e-4], [1e-4], None, None) is None


# ----- noise models through the engines -------------------------------------------------------------------


def aer_model():
    """Every kind of rule an Aer model has: all-qubit and local gate errors (a local one replacing the
    all-qubit one on its qubits), a reset error, an error before measurements and asymmetric readout."""
    from qiskit_aer import noise

    nm = noise.NoiseModel()
    nm.add_all_qubit_quantum_error(noise.depolarizing_error(0.02, 1), ["sx", "x"])
    nm.add_quantum_error(noise.thermal_relaxation_error(5e-5, 4e-5, 1e-6), ["sx"], [1])
    nm.add_all_qubit_quantum_error(noise.depolarizing_error(0.05, 2).compose(
        noise.amplitude_damping_error(0.03).tensor(noise.phase_damping_error(0.02))), ["cx"])
    nm.add_quantum_error(noise.pauli_error([("XZ", 0.04), ("II", 0.96)]), ["cx"], [2, 1])
    nm.add_all_qubit_quantum_error(noise.reset_error(0.03, 0.01), ["reset"])
    nm.add_all_qubit_quantum_error(noise.amplitude_damping_error(0.05), ["rz"])
    nm.add_all_qubit_readout_error(noise.ReadoutError([[0.97, 0.03], [0.08, 0.92]]))
    nm.add_readout_error(noise.ReadoutError([[0.9, 0.1], [0.2, 0.8]]), [0])
    return nm


def random_basis_circuit(n, depth, seed, measure=False):
    qc = transpile(qiskit.circuit.random.random_circuit(n, depth, max_operands=2, seed=seed),
                   basis_gates=["rz", "sx", "x", "cx"], optimization_level=0, seed_transpiler=seed)
    qc.reset(0)
    qc.sx(0)
    # A density matrix does not see the global phase, and its block (p and x gates) would draw noise.
    qc.global_phase = 0
    if measure:
        qc.measure_all()
    return qc


@needs_rules
def test_an_aer_model_gives_aers_density_matrix():
    aer = pytest.importorskip("qiskit_aer")
    from zel.qiskit import noise_model_from_aer

    nm = aer_model()
    model = noise_model_from_aer(nm)
    assert zel.NoiseModel.from_qiskit(nm) == model
    for seed in range(3):
        qc = random_basis_circuit(4, 5, seed)
        reference = qc.copy()
        reference.save_density_matrix()
        expected = aer.AerSimulator(method="density_matrix", noise_model=nm).run(reference).result()
        ours = np.asarray(zel.run(model.apply(from_qiskit(qc)), method="density_matrix"))
        assert np.max(np.abs(ours - expected.data()["density_matrix"].data)) < 1e-10, seed


@needs_rules
def test_asymmetric_readout_is_the_exact_confusion():
    # |+> on qubit 0 and |1> on qubit 1: the per-qubit assignments give each outcome's probability.
    from zel.qiskit import ZelSimulator

    qc = QuantumCircuit(2, 2)
    qc.h(0)
    qc.y(1)  # the model has no error on h or y
    qc.measure([0, 1], [0, 1])
    shots = 200_000
    counts = ZelSimulator(noise_model=aer_model()).run(qc, shots=shots, seed_simulator=7).result().get_counts()
    p0 = 0.5 * np.array([0.9, 0.1]) + 0.5 * np.array([0.2, 0.8])  # qubit 0: local assignment
    p1 = np.array([0.08, 0.92])  # qubit 1 is |1>: the all-qubit assignment's second row
    for key in ("00", "01", "10", "11"):
        exact = p1[int(key[0])] * p0[int(key[1])]
        assert abs(counts.get(key, 0) / shots - exact) < 5 * math.sqrt(exact / shots), key


def total_variation(a, b, shots):
    return 0.5 * sum(abs(a.get(k, 0) - b.get(k, 0)) for k in set(a) | set(b)) / shots


DEVICES = [("FakeManilaV2", 5, 2), ("FakeKolkataV2", 27, 2), ("FakeSherbrooke", 127, 1)]


@needs_rules
@pytest.mark.parametrize("device, width, circuits", DEVICES)
def test_from_backend_counts_match_aers_from_backend(device, width, circuits):
    aer = pytest.importorskip("qiskit_aer")
    fake = pytest.importorskip("qiskit_ibm_runtime.fake_provider")
    from zel.qiskit import ZelSimulator

    backend = getattr(fake, device)()
    ours, theirs = ZelSimulator.from_backend(backend), aer.AerSimulator.from_backend(backend)
    shots = 100_000
    # A few circuits in the test command; ZEL_FROM_BACKEND_CIRCUITS=20 for the full comparison.
    circuits = int(os.environ.get("ZEL_FROM_BACKEND_CIRCUITS", circuits))
    worst = 0.0
    for seed in range(circuits):
        n = min(width, 5 + (3 * seed) % 8)  # 5 to 12 active qubits
        qc = qiskit.circuit.random.random_circuit(n, 4, max_operands=2, seed=seed)
        # Four measured qubits keep two samples of one distribution within 0.01 of each other.
        qc.add_register(qiskit.ClassicalRegister(4, "m"))
        qc.measure(range(4), range(4))
        isa = transpile(qc, backend, optimization_level=1, seed_transpiler=seed)
        a = ours.run(isa, shots=shots, seed_simulator=seed).result().get_counts()
        b = theirs.run(isa, shots=shots, seed_simulator=seed).result().get_counts()
        tv = total_variation(a, b, shots)
        worst = max(worst, tv)
        assert tv < 0.01, (device, seed)
    print(f"{device}: {circuits} circuits, largest total variation {worst:.4f}")


@needs_rules
def test_a_small_circuit_on_a_large_device_uses_a_small_state():
    pytest.importorskip("qiskit_ibm_runtime")
    code = (
        "import resource\n"
        "from qiskit import QuantumCircuit, transpile\n"
        "from qiskit_ibm_runtime.fake_provider import FakeSherbrooke\n"
        "from zel.qiskit import ZelSimulator, Sampler\n"
        "backend = FakeSherbrooke()\n"
        "sim = ZelSimulator.from_backend(backend)\n"
        "qc = QuantumCircuit(3)\n"
        "qc.h(0); qc.cx(0, 1); qc.cx(1, 2); qc.measure_all()\n"
        "isa = transpile(qc, backend, seed_transpiler=1)\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "result = sim.run(isa, shots=2000, seed_simulator=1, method='density_matrix').result()\n"
        "assert result.results[0].metadata['num_qubits'] == 3, result.results[0].metadata\n"
        "Sampler.from_backend(backend, seed=1).run([isa], shots=100).result()\n"
        "grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
        "assert grown < 64 * 1024, f'peak memory grew by {grown} KiB'\n"
        "counts = result.get_counts()\n"
        "assert counts.get('000', 0) + counts.get('111', 0) > 1500, counts\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True, timeout=600)


@needs_rules
def test_noisy_primitives_give_exact_and_trajectory_values():
    aer = pytest.importorskip("qiskit_aer")
    from qiskit.quantum_info import SparsePauliOp

    from zel.qiskit import Estimator, Sampler

    nm = aer_model()
    qc = random_basis_circuit(3, 4, seed=5)
    obs = SparsePauliOp(["ZZI", "IXY", "ZII"], [1.0, 0.5, -0.3])
    reference = qc.copy()
    reference.save_expectation_value(obs, range(3))
    expected = aer.AerSimulator(method="density_matrix", noise_model=nm).run(reference).result().data()[
        "expectation_value"]
    exact = Estimator(noise_model=nm).run([(qc, obs)]).result()[0]
    assert abs(float(exact.data.evs) - expected) < 1e-10 and float(exact.data.stds) == 0
    sampled = Estimator(noise_model=nm, seed=2).run([(qc, obs)], precision=0.01).result()[0]
    assert 0 < float(sampled.data.stds) < 0.02
    assert abs(float(sampled.data.evs) - expected) < 5 * float(sampled.data.stds)
    measured = qc.copy()
    measured.measure_all()
    one = Sampler(noise_model=nm, seed=3, max_parallel_threads=1).run([measured], shots=500).result()
    every = Sampler(noise_model=nm, seed=3).run([measured], shots=500).result()
    assert np.array_equal(one[0].data.meas.array, every[0].data.meas.array)
