"""zel.qiskit.ZelSimulator, a Qiskit backend, against Qiskit's conventions and Aer's simulator."""
import math

import pytest

qiskit = pytest.importorskip("qiskit")

import numpy as np  # noqa: E402
from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister, transpile  # noqa: E402
from qiskit.circuit import Parameter  # noqa: E402
from qiskit.circuit.random import random_circuit  # noqa: E402
from qiskit.primitives import BackendSamplerV2  # noqa: E402
from qiskit.providers import BackendV2  # noqa: E402
from qiskit.result import Result  # noqa: E402

import zel  # noqa: E402
from zel.qiskit import ZelSimulator  # noqa: E402


def registers_circuit():
    """Two classical registers, one bit never written, qubits measured out of order."""
    alpha, beta = ClassicalRegister(2, "alpha"), ClassicalRegister(3, "beta")
    qc = QuantumCircuit(QuantumRegister(3, "q"), alpha, beta)
    qc.h(0)
    qc.cx(0, 1)
    qc.x(2)
    qc.measure(0, beta[2])
    qc.measure(2, alpha[0])
    qc.measure(1, beta[0])
    return qc


def test_counts_and_memory_use_qiskits_keys():
    backend = ZelSimulator()
    assert isinstance(backend, BackendV2) and backend.max_circuits >= 1
    qc = registers_circuit()
    result = backend.run(qc, shots=200, seed_simulator=3, memory=True).result()
    assert isinstance(result, Result) and result.success
    # Registers in reverse order of declaration, separated by spaces; bit 0 of each is rightmost.
    counts = result.get_counts()
    assert set(counts) == {"000 01", "101 01"} and sum(counts.values()) == 200
    memory = result.get_memory()
    assert len(memory) == 200 and {m: memory.count(m) for m in set(memory)} == counts
    again = backend.run([qc, qc], shots=200, seed_simulator=3).result()
    assert again.get_counts(0) == counts and len(again.get_counts()) == 2
    # Without memory=True there is none; options set on the backend are the defaults of run.
    with pytest.raises(qiskit.exceptions.QiskitError):
        backend.run(qc, shots=10).result().get_memory()
    backend.set_options(shots=17)
    assert sum(backend.run(qc).result().get_counts().values()) == 17


def test_transpile_keeps_native_gates_and_threads_change_no_seeded_bit():
    backend = ZelSimulator()
    qc = QuantumCircuit(3, 3)
    qc.h(0)
    qc.rzz(0.3, 0, 1)
    qc.ecr(1, 2)
    qc.cp(0.2, 2, 0)
    qc.measure([0, 1, 2], [0, 1, 2])
    with qc.if_test((qc.clbits[0], 1)):
        qc.x(1)
    qc.reset(2)
    qc.measure(1, 1)
    out = transpile(qc, backend, optimization_level=0)  # higher levels may merge gates, not translate them
    assert {"rzz", "ecr", "cp", "h", "if_else", "reset"} <= set(out.count_ops())
    # Every method takes it, and each gives the distribution the others give.
    static = transpile(registers_circuit(), backend)
    for method in ("automatic", "statevector", "stabilizer", "density_matrix", "matrix_product_state"):
        counts = backend.run(static, shots=400, seed_simulator=1, method=method).result().get_counts()
        assert set(counts) == {"000 01", "101 01"} and 120 < counts["000 01"] < 280, (method, counts)
    one = backend.run(out, shots=500, seed_simulator=11, memory=True, max_parallel_threads=1).result()
    every = backend.run(out, shots=500, seed_simulator=11, memory=True, max_parallel_threads=0).result()
    assert one.get_memory() == every.get_memory()


@pytest.mark.parametrize("options, message", [
    ({"method": "tensor_network"}, "method"), ({"precision": "half"}, "precision"), ({"fusion": "yes"}, "fusion"),
    ({"shots": 0}, "shots"), ({"colour": 1}, "colour"), ({"max_parallel_threads": -1}, "max_parallel_threads"),
])
def test_bad_options_are_refused_by_name(options, message):
    qc = QuantumCircuit(1, 1)
    qc.measure(0, 0)
    with pytest.raises(ValueError, match=message):
        ZelSimulator().run(qc, **options)


def test_unbound_parameters_are_refused():
    qc = QuantumCircuit(1, 1)
    qc.rx(Parameter("a"), 0)
    qc.measure(0, 0)
    with pytest.raises(ValueError, match="unbound"):
        ZelSimulator().run(qc)


def test_backend_sampler_runs_on_the_backend():
    sampler = BackendSamplerV2(backend=ZelSimulator(), options={"seed_simulator": 5})
    result = sampler.run([registers_circuit()], shots=300).result()[0]
    assert result.data.alpha.get_counts() == {"01": 300}
    beta = result.data.beta.get_counts()
    assert set(beta) == {"000", "101"} and sum(beta.values()) == 300


def test_idle_qubits_of_a_large_layout_are_dropped():
    qc = QuantumCircuit(127, 2)
    qc.h(100)
    qc.cx(100, 7)
    qc.barrier()
    qc.measure([100, 7], [0, 1])
    result = ZelSimulator().run(qc, shots=100, seed_simulator=1).result()
    assert set(result.get_counts()) == {"00", "11"}
    assert result.results[0].metadata["num_qubits"] == 2


def test_counts_agree_with_aer_within_statistics():
    aer = pytest.importorskip("qiskit_aer")
    backend, reference = ZelSimulator(), aer.AerSimulator()
    shots = 20_000
    for seed in range(6):
        qc = random_circuit(5, 6, max_operands=3, measure=True, seed=seed)
        ours = backend.run(transpile(qc, backend), shots=shots, seed_simulator=seed).result().get_counts()
        theirs = reference.run(transpile(qc, reference), shots=shots, seed_simulator=seed).result().get_counts()
        # Two samples of one distribution over at most 32 outcomes: total variation about 0.02 at most.
        keys = set(ours) | set(theirs)
        tv = 0.5 * sum(abs(ours.get(k, 0) - theirs.get(k, 0)) for k in keys) / shots
        assert tv < 0.06, (seed, tv)


def test_a_transpiled_200_qubit_ghz_runs_on_the_stabilizer_path():
    # h becomes rz(pi/2) sx rz(pi/2) and the transpiler adds a global phase: both must stay Clifford.
    qc = QuantumCircuit(200)
    qc.h(0)
    for q in range(199):
        qc.cx(q, q + 1)
    qc.measure_all()
    out = transpile(qc, basis_gates=["rz", "sx", "cx"], optimization_level=1)
    assert "rz" in out.count_ops()
    result = ZelSimulator().run(out, shots=200, seed_simulator=2).result()
    assert set(result.get_counts()) == {"0" * 200, "1" * 200}
    assert result.results[0].metadata["method"] == "stabilizer"
    from zel.qiskit import Sampler

    counts = Sampler(seed=3).run([out], shots=100).result()[0].data.meas.get_counts()
    assert set(counts) == {"0" * 200, "1" * 200}
    assert zel.chosen_method(zel.qiskit.from_qiskit(out, _keep_phase=False)) == "stabilizer"


def saving_circuit():
    """Aer's cheap save instructions before and after a measurement, on qubits out of order."""
    from qiskit.quantum_info import SparsePauliOp, random_unitary

    qc = QuantumCircuit(4, 1)
    qc.append(random_unitary(8, seed=1), [0, 1, 3])
    qc.save_expectation_value(SparsePauliOp(["ZX", "XI", "YY"], [0.5, -0.25, 0.3]), [3, 0])
    qc.save_probabilities_dict([1])
    qc.save_probabilities([3, 0], label="pair")
    qc.save_statevector()
    qc.save_density_matrix([3, 1], label="rho")
    qc.measure(0, 0)
    qc.save_probabilities([0, 3], label="after")
    qc.save_density_matrix([3, 0], label="rho_after")
    return qc


def test_save_instructions_give_aers_values():
    aer = pytest.importorskip("qiskit_aer")
    from qiskit.quantum_info import DensityMatrix, Statevector, partial_trace

    qc = saving_circuit()
    ours = ZelSimulator().run(qc, shots=10, seed_simulator=1).result().data()
    reference = aer.AerSimulator().run(transpile(qc, aer.AerSimulator()), shots=10).result().data()
    for key in ("expectation_value", "pair", "statevector", "rho"):
        assert np.max(np.abs(np.asarray(getattr(ours[key], "data", ours[key]))
                             - np.asarray(getattr(reference[key], "data", reference[key])))) < 1e-12, key
    assert ours["probabilities"] == pytest.approx(reference["probabilities"], abs=1e-12)
    assert isinstance(ours["statevector"], Statevector) and isinstance(ours["rho"], DensityMatrix)
    # After the measurement, the state averaged over its outcomes (Aer gives one shot's, or a mean of them).
    rho = DensityMatrix(reference["statevector"]).data
    keep = np.diag(np.tile([1, -1], 8))
    dephased = DensityMatrix(0.5 * (rho + keep @ rho @ keep))
    assert np.max(np.abs(ours["after"] - dephased.probabilities([0, 3]))) < 1e-12
    assert np.max(np.abs(ours["rho_after"].data - partial_trace(dephased, [1, 2]).reverse_qargs().data)) < 1e-12


def test_unsupported_and_single_shot_saves_are_refused_by_name():
    pytest.importorskip("qiskit_aer")
    qc = QuantumCircuit(1, 1)
    qc.h(0)
    qc.save_amplitudes([0])
    with pytest.raises(qiskit.exceptions.QiskitError, match="save_amplitudes"):
        ZelSimulator().run(qc)
    qc = QuantumCircuit(1, 1)
    qc.measure(0, 0)
    qc.save_statevector()
    with pytest.raises(qiskit.exceptions.QiskitError, match="save_density_matrix"):
        ZelSimulator().run(qc)


def test_parameter_binds_run_each_set_of_values():
    a, b = Parameter("a"), Parameter("b")
    qc = QuantumCircuit(1, 1)
    qc.rx(a, 0)
    qc.rx(b, 0)
    qc.measure(0, 0)
    binds = [{a: [0.0, math.pi, 0.5], b: [0.0, 0.0, math.pi - 0.5]}]
    result = ZelSimulator().run(qc, shots=50, parameter_binds=binds, seed_simulator=1).result()
    assert [result.get_counts(k) for k in range(3)] == [{"0": 50}, {"1": 50}, {"1": 50}]
    with pytest.raises(ValueError, match="parameter_binds"):
        ZelSimulator().run([qc, qc], parameter_binds=binds)
    with pytest.raises(ValueError, match="length"):
        ZelSimulator().run(qc, parameter_binds=[{a: [0.0, 1.0], b: [0.0]}])


def test_from_backend_takes_the_devices_target():
    fake = pytest.importorskip("qiskit_ibm_runtime.fake_provider")
    device = fake.FakeManilaV2()
    backend = ZelSimulator.from_backend(device, noise_model=None)
    assert backend.num_qubits == 5 and "fake_manila" in backend.name
    assert set(backend.coupling_map.get_edges()) == set(device.coupling_map.get_edges())
    qc = QuantumCircuit(3, 3)
    qc.h(0)
    qc.cx(0, 2)
    qc.measure([0, 1, 2], [0, 1, 2])
    isa = transpile(qc, backend, seed_transpiler=1)
    assert set(isa.count_ops()) <= set(device.operation_names)
    counts = backend.run(isa, shots=300, seed_simulator=1).result().get_counts()
    assert set(counts) == {"000", "101"}


def test_an_aer_noise_model_of_the_wrong_type_is_refused():
    qc = QuantumCircuit(1, 1)
    qc.measure(0, 0)
    with pytest.raises(TypeError, match="noise_model"):
        ZelSimulator().run(qc, noise_model="depolarizing")


def test_a_transpiled_clifford_circuit_with_ulp_off_quarter_turns_stays_clifford():
    # The transpiler's synthesis writes some quarter turns a few ulps off (-1.5707963267948968).
    fake = pytest.importorskip("qiskit_ibm_runtime.fake_provider")
    device = fake.FakeSherbrooke()
    rng = np.random.default_rng(3)
    n = 40
    qc = QuantumCircuit(n)
    for _ in range(4):
        for q in range(n):
            getattr(qc, ("h", "s", "sx", "x")[rng.integers(4)])(q)
        order = rng.permutation(n)
        for a, b in zip(order[::2], order[1::2]):
            qc.cx(int(a), int(b))
    qc.measure_all()
    isa = transpile(qc, device, optimization_level=1, seed_transpiler=3)
    quarter = math.pi / 2
    angles = [float(i.operation.params[0]) for i in isa.data if i.operation.name == "rz"]
    assert any(a != round(a / quarter) * quarter for a in angles)  # the fixture shows the fault
    result = ZelSimulator().run(isa, shots=100, seed_simulator=1).result()
    assert result.results[0].metadata["method"] == "stabilizer"
    assert sum(result.get_counts().values()) == 100
