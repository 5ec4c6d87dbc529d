"""zel.qiskit against Qiskit's own simulators: converters (Operator), primitives (Statevector* and Aer)."""
import math
import pickle
import subprocess
import sys

import pytest

qiskit = pytest.importorskip("qiskit")

import numpy as np  # noqa: E402
from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister  # noqa: E402
from qiskit.circuit import Instruction, Parameter, ParameterVector  # noqa: E402
from qiskit.circuit.classical import expr  # noqa: E402
from qiskit.circuit.library import (  # noqa: E402
    CXGate, MCPhaseGate, MCXGate, UnitaryGate, XXPlusYYGate, get_standard_gate_name_mapping)
from qiskit.circuit.random import random_circuit  # noqa: E402
from qiskit.primitives import StatevectorEstimator, StatevectorSampler  # noqa: E402
from qiskit.quantum_info import Operator, SparsePauliOp, random_unitary  # noqa: E402

import zel  # noqa: E402
from zel.qiskit import Estimator, Sampler, from_qiskit, to_qiskit  # noqa: E402


def operator(qc):
    return Operator(qc).data


def assert_same_unitary(a, b, tol=1e-12):
    assert a.shape == b.shape
    assert np.max(np.abs(a - b)) < tol


def every_gate_circuit(seed=0):
    """Every standard gate on shuffled operands with random angles, plus the wider and odder instructions:
    multi-controlled X, an open control, a controlled phase on 4 qubits, unitaries of 1 to 5 qubits, a
    user gate made from a circuit, and a global phase."""
    rng = np.random.default_rng(seed)
    n = 6
    qc = QuantumCircuit(n)
    for name, gate in sorted(get_standard_gate_name_mapping().items()):
        if name in ("measure", "reset", "delay", "barrier"):
            continue
        angles = rng.uniform(-math.pi, math.pi, len(gate.params))
        op = type(gate)(*angles) if gate.params else gate
        qc.append(op, [int(q) for q in rng.permutation(n)[: op.num_qubits]])
    qc.append(MCXGate(3), [4, 0, 2, 1])
    qc.append(MCXGate(4), [1, 3, 5, 0, 2])
    qc.append(CXGate(ctrl_state=0), [2, 5])
    qc.append(MCPhaseGate(0.7, 3), [0, 1, 3, 4])
    for k in range(1, 6):
        qc.append(UnitaryGate(random_unitary(2**k, seed=seed + k)), [int(q) for q in rng.permutation(n)[:k]])
    inner = QuantumCircuit(2, name="mine")
    inner.h(0)
    inner.crz(0.4, 0, 1)
    inner.global_phase = 0.25
    qc.append(inner.to_gate(), [3, 1])
    qc.global_phase = 1.1
    return qc


# ----- converters ---------------------------------------------------------------------------------


def test_import_is_lazy_and_a_missing_qiskit_names_the_extra():
    code = (
        "import sys, zel, zel.qiskit\n"
        "assert 'qiskit' not in sys.modules, 'importing zel.qiskit imported qiskit'\n"
        "sys.modules['qiskit'] = None\n"
        "for use in (lambda: zel.qiskit.from_qiskit(None), lambda: zel.qiskit.Sampler,\n"
        "            lambda: zel.qiskit.to_qiskit(zel.Circuit(1))):\n"
        "    try:\n"
        "        use()\n"
        "    except ImportError as e:\n"
        "        assert 'pip install qiskit ' in str(e), e\n"
        "    else:\n"
        "        raise AssertionError('no ImportError')\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
    code = "import sys, zel; assert 'zel.qiskit' not in sys.modules and 'qiskit' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True)


@pytest.mark.parametrize("seed", [0, 1])
def test_every_gate_keeps_its_unitary_both_ways(seed):
    qc = every_gate_circuit(seed)
    z = from_qiskit(qc)
    assert_same_unitary(zel.unitary(z), operator(qc))
    back = to_qiskit(z)
    assert_same_unitary(operator(back), operator(qc))
    # Zel's own kinds are used where they exist (older names become their equals, a cu with a phase on
    # the control is cu then p), the other gates are blocks, and all come back as the same Qiskit gates.
    alias = {"u3": ["u"], "u1": ["p"], "u2": ["u"], "cu1": ["cp"], "cu3": ["cu"], "cu": ["cu", "p"], "id": [],
             "global_phase": []}
    expected = [m for i in qc.data for m in alias.get(i.operation.name, [i.operation.name])]
    # The phase comes first, so that it never stands after a measurement.
    assert [op.label if op.name == "composite" else op.name for op in z] == ["global_phase"] + expected
    assert [i.operation.name for i in back.data] == expected
    assert {"ecr", "iswap", "rzx", "mcx", "unitary", "ccz", "cswap"} <= {op.name for op in z}


def test_random_circuits_keep_their_unitary():
    for seed in range(8):
        qc = random_circuit(5, 8, max_operands=3, seed=seed)
        assert_same_unitary(zel.unitary(from_qiskit(qc)), operator(qc))
        assert_same_unitary(operator(to_qiskit(from_qiskit(qc))), operator(qc))


def zel_every_kind():
    c = zel.Circuit(5)
    angle = iter(np.random.default_rng(4).uniform(-3, 3, 40))
    for name in ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "sx", "sxdg"]:
        getattr(c, name)(3)
    for name in ["ch", "cx", "cy", "cz", "swap", "iswap", "ecr"]:
        getattr(c, name)(4, 1)
    for name in ["rx", "ry", "rz", "p"]:
        getattr(c, name)(2, next(angle))
    for name in ["crx", "cry", "crz", "cp", "rxx", "ryy", "rzz", "rzx"]:
        getattr(c, name)(0, 3, next(angle))
    c.u(1, next(angle), next(angle), next(angle))
    c.cu(3, 0, next(angle), next(angle), next(angle))
    c.ccx(4, 2, 0)
    c.cswap(1, 4, 3)
    c.ccz(0, 3, 2)
    c.mcx([1, 2, 4], 0)
    c.unitary(np.asarray(random_unitary(4, seed=5).data), [3, 1])
    sub = zel.Circuit(2)
    sub.h(0)
    sub.cx(0, 1)
    c.append(sub, [2, 4], name="bell")
    c.barrier([0, 1], label="cut")
    return c


def test_zel_circuits_round_trip_with_their_structure():
    c = zel_every_kind()
    qc = to_qiskit(c)
    assert_same_unitary(operator(qc), zel.unitary(c))
    assert from_qiskit(qc) == c
    assert [i.operation.label for i in qc.data if i.operation.name == "barrier"] == ["cut"]


def test_parameters_and_affine_expressions():
    a, b = Parameter("a"), Parameter("b")
    v = ParameterVector("v", 2)
    qc = QuantumCircuit(3)
    qc.rx(a, 0)
    qc.ry(2 * a - b / 4 + 0.3, 1)
    qc.crz(v[0], 1, 2)
    qc.u(b, -a, v[1] + 1, 2)
    qc.r(a, b, 0)  # through its definition
    qc.append(XXPlusYYGate(v[1], a - 0.5), [1, 0])
    qc.rzz(-v[0], 0, 2)
    z = from_qiskit(qc)
    assert {p.name for p in z.parameters} == {"a", "b", "v[0]", "v[1]"}
    back = to_qiskit(z)
    assert set(back.parameters) == set(qc.parameters)  # the caller's own Parameter objects
    rng = np.random.default_rng(1)
    for _ in range(3):
        point = {p: float(x) for p, x in zip(qc.parameters, rng.uniform(-3, 3, qc.num_parameters))}
        expected = operator(qc.assign_parameters(point))
        assert_same_unitary(zel.unitary(z.bind({p.name: x for p, x in point.items()})), expected)
        assert_same_unitary(operator(back.assign_parameters(point)), expected)
    # A symbolic global phase survives too.
    qc2 = QuantumCircuit(1)
    qc2.h(0)
    qc2.global_phase = a / 2
    back2 = to_qiskit(from_qiskit(qc2))
    assert_same_unitary(operator(back2.assign_parameters({a: 0.9})), operator(qc2.assign_parameters({a: 0.9})))


@pytest.mark.parametrize("angle", ["a*b", "cos(a)", "a**2"])
def test_non_affine_angles_are_refused_naming_the_instruction(angle):
    a, b = Parameter("a"), Parameter("b")
    value = {"a*b": a * b, "cos(a)": a.cos(), "a**2": a * a}[angle]
    qc = QuantumCircuit(1)
    qc.rx(value, 0)
    with pytest.raises(ValueError, match="'rx'.*not affine"):
        from_qiskit(qc)


def dynamic_circuit():
    q, anc = QuantumRegister(2, "data"), QuantumRegister(1, "anc")
    syn, out = ClassicalRegister(2, "syn"), ClassicalRegister(3, "out")
    qc = QuantumCircuit(q, anc, syn, out)
    qc.h(q[0])
    qc.ry(1.1, q[1])
    qc.cx(q[0], anc[0])
    qc.measure(anc[0], syn[0])
    with qc.if_test((syn[0], 1)) as else_:
        qc.x(q[1])
    with else_:
        qc.h(q[1])
    qc.reset(anc[0])
    qc.cx(q[1], anc[0])
    qc.measure(anc[0], syn[1])
    with qc.if_test((syn, 2)):
        qc.ry(0.4, q[0])
    with qc.if_test(expr.logic_and(syn[0], expr.logic_not(syn[1]))):
        qc.x(anc[0])
    qc.barrier()
    qc.measure([q[0], q[1], anc[0]], out)
    return qc


def counts_of(result, name):
    return result[0].data[name].get_counts()


def total_variation(a, b):
    sa, sb = sum(a.values()), sum(b.values())
    return 0.5 * sum(abs(a.get(k, 0) / sa - b.get(k, 0) / sb) for k in set(a) | set(b))


def test_dynamic_circuits_and_registers():
    aer = pytest.importorskip("qiskit_aer.primitives")
    qc = dynamic_circuit()
    z = from_qiskit(qc)
    assert z.dynamic
    back = to_qiskit(z)
    assert [(r.name, r.size) for r in back.qregs] == [("data", 2), ("anc", 1)]
    assert [(r.name, r.size) for r in back.cregs] == [("syn", 2), ("out", 3)]
    shots = 20_000
    ref = aer.SamplerV2(seed=5).run([qc], shots=shots).result()
    for circuit in (qc, back):
        ours = Sampler(seed=5).run([circuit], shots=shots).result()
        for reg in ("syn", "out"):
            assert total_variation(counts_of(ours, reg), counts_of(ref, reg)) < 0.03


def test_mid_circuit_measurement_collapses_and_final_measurements_stay_static():
    qc = QuantumCircuit(1, 2)
    qc.h(0)
    qc.measure(0, 0)
    qc.h(0)
    qc.measure(0, 1)
    assert from_qiskit(qc).dynamic
    counts = Sampler(seed=1).run([qc], shots=4000).result()[0].data.c.get_counts()
    assert set(counts) == {"00", "01", "10", "11"}
    static = QuantumCircuit(2, 2)
    static.h(0)
    static.measure([0, 1], [0, 1])
    assert not from_qiskit(static).dynamic


def test_parameter_sweeps_of_dynamic_circuits_collapse_at_every_point():
    theta = Parameter("θ")
    rotations = QuantumCircuit(1, 2)
    rotations.rx(theta, 0)
    rotations.measure(0, 0)
    rotations.rx(theta, 0)
    rotations.measure(0, 1)
    conditioned = QuantumCircuit(2, 2)
    conditioned.h(0)
    conditioned.measure(0, 0)
    with conditioned.if_test((conditioned.clbits[0], 1)):
        conditioned.rx(theta, 1)
    conditioned.measure(1, 1)
    shots = 20_000
    s = math.sin(0.6) ** 2
    exact = [
        # Deferring the first measurement gave 01 and 10 none of the shots at 1.2.
        (rotations, [{"00": 1.0}, {"00": (1 - s) ** 2, "01": s * s, "10": (1 - s) * s, "11": s * (1 - s)}]),
        # The body's angle was NaN, which sampled as '11' whenever it ran.
        (conditioned, [{"00": 0.5, "01": 0.5}, {"00": 0.5, "01": 0.5 * (1 - s), "11": 0.5 * s}]),
    ]
    for qc, distributions in exact:
        result = Sampler(seed=8).run([(qc, [[0.0], [1.2]])], shots=shots).result()[0]
        for point, expected in enumerate(distributions):
            got = result.data.c[point].get_counts()
            assert set(got) <= set(expected), got
            for key, p in expected.items():
                assert abs(got.get(key, 0) / shots - p) < 5 * math.sqrt(p * (1 - p) / shots) + 1e-12, (key, got)


def test_parameters_bind_by_position_in_qiskits_order():
    a, b = Parameter("a"), Parameter("b")
    v = ParameterVector("v", 11)
    qc = QuantumCircuit(2)
    qc.ry(b, 0)
    qc.rz(a, 0)
    qc.rx(v[10] + 2 * v[2], 1)  # Qiskit puts v[2] before v[10]
    qc.crz(v[0], 0, 1)
    qc.rzz(v[1] - v[3], 0, 1)
    for k in range(4, 10):
        qc.ry(v[k], k % 2)
    qc.global_phase = a / 3
    values = np.random.default_rng(3).uniform(-3, 3, qc.num_parameters)
    expected = StatevectorEstimator().run([(qc, SparsePauliOp("XZ"), values)]).result()[0].data.evs
    z = from_qiskit(qc)
    assert [p.name for p in z.parameters] == [p.name for p in qc.parameters]
    assert zel.expval(z, "XZ", params=values) == pytest.approx(float(expected), abs=1e-12)
    assert_same_unitary(zel.unitary(z.bind(values)), operator(qc.assign_parameters(values)))
    # A pickle (a process pool's copy) and a partial bind keep the order.
    assert [p.name for p in pickle.loads(pickle.dumps(z)).parameters] == [p.name for p in qc.parameters]
    # A partial bind keeps the order of the parameters it leaves.
    rest = z.bind({"a": values[0]})
    assert [p.name for p in rest.parameters] == [p.name for p in qc.parameters][1:]
    assert_same_unitary(zel.unitary(rest.bind(values[1:])), operator(qc.assign_parameters(values)))
    # The case, and circuits built in Zel keep their order of first appearance.
    small = QuantumCircuit(1)
    small.ry(b, 0)
    small.rz(a, 0)
    assert zel.expval(from_qiskit(small), "X", params=[0.3, 1.2]) == pytest.approx(0.8904109481157689, abs=1e-12)
    native = zel.Circuit(1)
    native.ry(0, zel.Parameter("b"))
    native.rz(0, zel.Parameter("a"))
    assert [p.name for p in native.parameters] == ["b", "a"]
    with pytest.raises(ValueError):
        native.order_parameters(["a"])
    native.order_parameters([zel.Parameter("a"), "b"])
    assert [p.name for p in native.parameters] == ["a", "b"]


def test_global_phase_stands_before_the_measurements():
    import warnings

    qc = QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure([0, 1], [0, 1])
    qc.global_phase = 0.7
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a phase block after the measurements warned about deferral
        z = from_qiskit(qc)
        counts = zel.counts(z, 400, seed=2)
    assert z[0].label == "global_phase"
    assert set(counts) == {"00", "11"}
    unitary = QuantumCircuit(2)
    unitary.h(0)
    unitary.global_phase = 0.7
    assert_same_unitary(zel.unitary(from_qiskit(unitary)), operator(unitary))


def test_what_cannot_be_represented_is_refused_by_name():
    qc = QuantumCircuit(1, 1)
    with qc.for_loop(range(2)):
        qc.x(0)
    # Qiskit code catches QiskitError; callers of earlier versions caught ValueError.
    from qiskit.exceptions import QiskitError

    for error in (QiskitError, ValueError):
        with pytest.raises(error, match="for_loop"):
            from_qiskit(qc)
    qc = QuantumCircuit(1)
    qc.append(Instruction("mystery", 1, 0, []), [0])
    with pytest.raises(QiskitError, match="mystery"):
        from_qiskit(qc)
    qc = QuantumCircuit(1, 1)
    qc.measure(0, 0)
    with qc.if_test((qc.clbits[0], 1)) as else_:
        qc.measure(0, 0)
    with else_:
        qc.x(0)
    with pytest.raises(ValueError, match="if_else"):
        from_qiskit(qc)
    for build in (lambda c: c.x_error(0, 0.1), lambda c: c.probe("p"), lambda c: c.measure(0, 0, flip=0.1)):
        c = zel.Circuit(1)
        build(c)
        with pytest.raises(ValueError, match="to_qiskit: cannot represent"):
            to_qiskit(c)


# ----- Sampler ------------------------------------------------------------------------------------


def asymmetric_sampler_circuit():
    """Qubit 0 flips with parameter a, qubit 2 always reads 1, qubit 1 with parameter b; their bits land
    in two registers in scrambled order, and one register bit is never written."""
    a, b = Parameter("a"), Parameter("b")
    alpha, beta = ClassicalRegister(2, "alpha"), ClassicalRegister(3, "beta")
    qc = QuantumCircuit(QuantumRegister(3, "q"), alpha, beta)
    qc.rx(a, 0)
    qc.x(2)
    qc.ry(b, 1)
    qc.measure(0, beta[2])
    qc.measure(2, alpha[0])
    qc.measure(1, beta[0])
    return qc


def test_sampler_bits_shapes_and_registers_match_qiskits_sampler():
    qc = asymmetric_sampler_circuit()
    # Angles 0 and pi make every shot deterministic, so the packed arrays must be equal byte for byte.
    values = np.pi * np.array([[[0, 0], [1, 0], [0, 1]], [[1, 1], [0, 0], [1, 1]]])
    ours = Sampler(seed=1).run([(qc, values)], shots=7).result()
    ref = StatevectorSampler(seed=1).run([(qc, values)], shots=7).result()
    assert ours[0].data.shape == ref[0].data.shape == (2, 3)
    for reg in ("alpha", "beta"):
        mine, theirs = ours[0].data[reg], ref[0].data[reg]
        assert (mine.num_bits, mine.num_shots, mine.array.dtype) == (theirs.num_bits, theirs.num_shots,
                                                                     theirs.array.dtype)
        np.testing.assert_array_equal(mine.array, theirs.array)
    assert ours[0].metadata == ref[0].metadata
    assert ours.metadata == ref.metadata


def test_sampler_distributions_seeds_and_shots():
    aer = pytest.importorskip("qiskit_aer.primitives")
    qc = asymmetric_sampler_circuit()
    values = np.array([[0.7, 2.0], [2.5, 1.0]])
    shots = 20_000
    ours = Sampler(seed=3).run([(qc, values)], shots=shots).result()[0]
    ref = aer.SamplerV2(seed=3).run([(qc, values)], shots=shots).result()[0]
    for i in range(2):
        assert total_variation(ours.data.beta.get_counts(loc=i), ref.data.beta.get_counts(loc=i)) < 0.02
    again = Sampler(seed=3).run([(qc, values)], shots=shots).result()[0]
    np.testing.assert_array_equal(again.data.beta.array, ours.data.beta.array)
    other = Sampler(seed=4).run([(qc, values)], shots=shots).result()[0]
    assert not np.array_equal(other.data.beta.array, ours.data.beta.array)
    # Shots: the run's, then the PUB's own.
    res = Sampler(default_shots=11).run([(qc, values[0]), (qc, values[0], 5)]).result()
    assert [r.data.beta.num_shots for r in res] == [11, 5]


def test_sampler_refuses_a_pub_without_measurements():
    qc = QuantumCircuit(2)
    qc.h(0)
    with pytest.raises(ValueError, match="no measurements"):
        Sampler().run([qc])
    qc.add_register(ClassicalRegister(2, "c"))
    with pytest.raises(ValueError, match="1-th pub"):
        Sampler().run([asymmetric_sampler_circuit().assign_parameters([0, 0]), qc])


def test_sampler_sweeps_in_one_call(monkeypatch):
    calls = []
    real = zel.sample_many
    monkeypatch.setattr(zel, "sample_many", lambda *a, **k: calls.append(1) or real(*a, **k))
    qc = asymmetric_sampler_circuit()
    Sampler(seed=0).run([(qc, np.zeros((10, 4, 2)))], shots=3).result()
    assert len(calls) == 1


# ----- Estimator ----------------------------------------------------------------------------------


def estimator_circuit():
    a, b = Parameter("a"), Parameter("b")
    qc = QuantumCircuit(3)
    qc.x(0)  # makes Z on qubit 0 read -1: qubit order shows in the values
    qc.ry(a, 1)
    qc.rx(b, 2)
    qc.cx(1, 2)
    qc.rzz(a - b, 0, 2)
    qc.s(1)
    return qc


OBSERVABLES = [SparsePauliOp("IIZ"), SparsePauliOp("ZII"), SparsePauliOp(["XYI", "IYZ", "ZZZ"], [0.5, -1.0, 2.0]),
               SparsePauliOp("III", 3.0)]


@pytest.mark.parametrize("param_shape, obs_shape", [
    ((), ()), ((5,), ()), ((), (4,)), ((4, 1), (1, 4)), ((2, 4), (4,)), ((4,), (4,)), ((3, 1, 2), (4, 1)),
])
def test_estimator_broadcasting_matches_qiskits_estimator(param_shape, obs_shape):
    qc = estimator_circuit()
    rng = np.random.default_rng(sum(param_shape) + 10 * sum(obs_shape))
    values = rng.uniform(-np.pi, np.pi, param_shape + (2,))
    picks = rng.integers(0, len(OBSERVABLES), obs_shape)
    obs = np.empty(obs_shape, dtype=object)
    for idx in np.ndindex(*obs_shape):
        obs[idx] = OBSERVABLES[picks[idx]]
    obs = obs.tolist() if obs_shape else OBSERVABLES[int(picks)]
    ours = Estimator().run([(qc, obs, values)]).result()
    ref = StatevectorEstimator().run([(qc, obs, values)]).result()
    assert ours[0].data.evs.shape == ref[0].data.evs.shape == np.broadcast_shapes(param_shape, obs_shape)
    assert ours[0].data.evs.dtype == ours[0].data.stds.dtype == np.float64
    np.testing.assert_allclose(ours[0].data.evs, ref[0].data.evs, rtol=0, atol=1e-12)
    assert not np.any(ours[0].data.stds)
    assert ours[0].metadata == ref[0].metadata and ours.metadata == ref.metadata


def test_estimator_exact_values_are_zels_and_match_aer():
    aer = pytest.importorskip("qiskit_aer.primitives")
    qc = estimator_circuit()
    values = np.random.default_rng(2).uniform(-3, 3, (6, 2))
    obs = SparsePauliOp(["XYI", "IYZ", "ZZZ"], [0.5, -1.0, 2.0])
    ours = Estimator().run([(qc, obs, values)], precision=0).result()[0].data.evs
    theirs = aer.EstimatorV2().run([(qc, obs, values)], precision=0).result()[0].data.evs
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-12)
    h = zel.Hamiltonian([(0.5, "XYI"), (-1.0, "IYZ"), (2.0, "ZZZ")])
    z = from_qiskit(qc)
    exact = [zel.expval(z.bind({"a": p[0], "b": p[1]}), h) for p in values]
    assert ours.tolist() == exact  # bit for bit
    # Several observables read from one state per point: the same bits again.
    two = Estimator().run([(qc, [[obs], ["IZI"]], values)]).result()[0].data.evs
    assert two[0].tolist() == exact
    assert two[1].tolist() == [zel.expval(z.bind({"a": p[0], "b": p[1]}), "IZI") for p in values]


def test_estimator_precision_adds_seeded_noise():
    qc = estimator_circuit()
    values = np.random.default_rng(3).uniform(-3, 3, (400, 2))
    exact = Estimator().run([(qc, "ZZI", values)]).result()[0].data.evs
    noisy = Estimator(seed=9).run([(qc, "ZZI", values)], precision=0.01).result()[0]
    assert np.all(noisy.data.stds == 0.01)
    z = (noisy.data.evs - exact) / 0.01
    assert abs(z.mean()) < 0.25 and 0.85 < z.std() < 1.15
    again = Estimator(seed=9).run([(qc, "ZZI", values)], precision=0.01).result()[0]
    np.testing.assert_array_equal(again.data.evs, noisy.data.evs)
    with pytest.raises(ValueError):
        Estimator().run([(qc, "ZZI", values)], precision=-1.0)


def test_estimator_sweeps_in_one_call_per_observable(monkeypatch):
    calls = []
    real = zel.expval
    monkeypatch.setattr(zel, "expval", lambda *a, **k: calls.append(a[0]) or real(*a, **k))
    qc = estimator_circuit()
    Estimator().run([(qc, "ZZI", np.zeros((50, 2)))]).result()
    assert len(calls) == 1


def test_primitives_drop_idle_qubits_and_keep_the_shape():
    # A 3-qubit circuit laid out on a 127-qubit device: a state of 2^127 cannot be held, so this runs
    # only when the idle qubits are left out. Barriers and delays on every qubit do not make one active.
    qc = QuantumCircuit(127, 3)
    qc.h(40)
    qc.cx(40, 3)
    qc.ry(0.8, 90)
    qc.barrier()
    qc.delay(100, 7)
    qc.measure([40, 3, 90], [0, 1, 2])
    small = QuantumCircuit(3, 3)
    small.h(1)
    small.cx(1, 0)
    small.ry(0.8, 2)
    small.measure([1, 0, 2], [0, 1, 2])
    ours = Sampler(seed=4).run([qc], shots=300).result()[0].data.c
    np.testing.assert_array_equal(ours.array, Sampler(seed=4).run([small], shots=300).result()[0].data.c.array)
    assert ours.num_bits == 3 and ours.num_shots == 300
    # Observables on idle qubits: Z reads +1 there and X or Y reads 0.
    state = qc.remove_final_measurements(inplace=False)
    def label(**paulis):
        chars = ["I"] * 127
        for name, q in paulis.items():
            chars[126 - q] = name[0]
        return "".join(chars)
    observables = [SparsePauliOp(label(Z40=40, Z3=3)), SparsePauliOp(label(Z5=5)),
                   SparsePauliOp([label(X5=5, Z90=90), label(Z90=90, Z8=8)], [2.0, 0.5]),
                   SparsePauliOp(label(Y100=100))]
    evs = Estimator().run([(state, observables)]).result()[0].data.evs
    assert evs.shape == (4,)
    np.testing.assert_allclose(evs, [1.0, 1.0, 0.5 * math.cos(0.8), 0.0], atol=1e-12)


@pytest.mark.parametrize("options, message", [
    ({"method": "tensor_network"}, "method"), ({"fusion": "yes"}, "fusion"), ({"precision": "half"}, "precision"),
    ({"max_parallel_threads": -2}, "max_parallel_threads"),
    ({"options": {"backend_options": {"colour": 1}}}, "colour"), ({"options": {"run_options": {}}}, "run_options"),
])
def test_primitive_options_are_checked_by_name(options, message):
    for primitive in (Sampler, Estimator):
        with pytest.raises(ValueError, match=message):
            primitive(**options)


def test_primitive_options_reach_the_engine_and_threads_change_no_bit():
    qc = random_circuit(8, 6, max_operands=3, measure=True, seed=4)
    runs = [Sampler(seed=9, max_parallel_threads=t).run([qc], shots=300).result()[0].data.c.array
            for t in (1, 2, 0)]
    assert all(np.array_equal(runs[0], r) for r in runs[1:])
    aer_style = Sampler(seed=9, options={"backend_options": {"max_parallel_threads": 1}})
    assert np.array_equal(aer_style.run([qc], shots=300).result()[0].data.c.array, runs[0])
    bare = qc.remove_final_measurements(inplace=False)
    obs = SparsePauliOp(["ZZIIIIII", "IIIXYIII"], [0.7, -0.2])
    exact = Estimator().run([(bare, obs)]).result()[0].data.evs
    for options in ({"method": "density_matrix"}, {"method": "statevector"}, {"fusion": "wide"},
                    {"max_parallel_threads": 1}):
        assert abs(Estimator(**options).run([(bare, obs)]).result()[0].data.evs - exact) < 1e-10, options
    single = Estimator(precision="single").run([(bare, obs)]).result()[0].data.evs
    assert abs(single - exact) < 1e-5


def test_estimator_gives_exact_values_of_dynamic_circuits():
    # A reset and a mid-circuit measurement: qubit 1 copies the measured bit, qubit 0 ends in |+>.
    a = Parameter("a")
    qc = QuantumCircuit(2, 1)
    qc.ry(a, 0)
    qc.measure(0, 0)
    qc.cx(0, 1)
    qc.reset(0)
    qc.h(0)
    obs = [SparsePauliOp("ZI"), SparsePauliOp("IX"), SparsePauliOp("XZ")]
    values = np.array([[0.3], [1.2]])
    pub = (qc, [[o] for o in obs], values)
    exact = Estimator().run([pub]).result()[0]
    expected = np.array([np.cos(values[:, 0]), [1.0, 1.0], [0.0, 0.0]])
    assert exact.data.evs.shape == (3, 2) and exact.data.evs.dtype == np.float64
    assert np.max(np.abs(exact.data.evs - expected)) < 1e-12 and not exact.data.stds.any()
    assert exact.metadata["target_precision"] == 0.0
    sampled = Estimator(seed=4).run([pub], precision=0.02).result()[0]
    stds = sampled.data.stds
    assert np.all(stds[0] > 0) and np.all(stds < 0.03)
    assert np.all(np.abs(sampled.data.evs - expected) <= 5 * np.maximum(stds, 1e-12))
