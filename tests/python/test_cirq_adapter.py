"""zel.cirq: converters and the Simulator, checked against cirq.Simulator (skipped without Cirq)."""
import collections
import subprocess
import sys

import numpy as np
import pytest

cirq = pytest.importorskip("cirq")
sympy = pytest.importorskip("sympy")

import zel  # noqa: E402
from zel.cirq import Simulator, from_cirq, measurement_keys, to_cirq  # noqa: E402


def little_endian(matrix, n):
    """A matrix in Cirq's index order (first qubit most significant) in Zel's, or back."""
    return np.asarray(matrix).reshape((2,) * (2 * n)).transpose(
        list(range(n - 1, -1, -1)) + list(range(2 * n - 1, n - 1, -1))
    ).reshape(2**n, 2**n)


def zel_unitary_in_cirq_order(circuit):
    return little_endian(zel.unitary(circuit), circuit.n_qubits)


def phase_aligned_error(a, b):
    """Largest entry of |a - e^(i phi) b| for the phase that matches the largest entry."""
    i = np.unravel_index(np.argmax(np.abs(a)), a.shape)
    phase = a[i] / b[i]
    assert abs(abs(phase) - 1) < 1e-12
    return np.max(np.abs(a - phase * b))


def tv_distance(a, b):
    na, nb = sum(a.values()), sum(b.values())
    return 0.5 * sum(abs(a.get(k, 0) / na - b.get(k, 0) / nb) for k in set(a) | set(b))


# Numeric gates of every family, with exponents and global shifts: (gate, Zel kind it must become).
NUMERIC = [
    (cirq.X, "x"), (cirq.Y, "y"), (cirq.Z, "z"), (cirq.H, "h"), (cirq.S, "s"), (cirq.S**-1, "sdg"),
    (cirq.T, "t"), (cirq.T**-1, "tdg"), (cirq.X**0.5, "sx"), (cirq.X**-0.5, "sxdg"),
    (cirq.rx(0.3), "rx"), (cirq.ry(-1.1), "ry"), (cirq.rz(2.5), "rz"), (cirq.Z**0.3, "p"),
    (cirq.XPowGate(exponent=0.3, global_shift=0.2), "unitary"), (cirq.YPowGate(exponent=0.7), "unitary"),
    (cirq.ZPowGate(exponent=0.4, global_shift=-0.5), "rz"), (cirq.HPowGate(exponent=0.4), "unitary"),
    (cirq.PhasedXPowGate(exponent=0.3, phase_exponent=0.2), "unitary"),
    (cirq.MatrixGate(cirq.testing.random_unitary(2, random_state=1)), "unitary"),
    (cirq.CNOT, "cx"), (cirq.CZ, "cz"), (cirq.CZ**0.3, "cp"), (cirq.CNOT**0.7, "unitary"),
    (cirq.SWAP, "swap"), (cirq.SWAP**0.3, "unitary"), (cirq.ISWAP, "iswap"), (cirq.ISWAP**0.6, "unitary"),
    (cirq.Y.controlled(), "cy"), (cirq.H.controlled(), "ch"), (cirq.rx(0.4).controlled(), "crx"),
    (cirq.XX**0.3, "unitary"), (cirq.XXPowGate(exponent=0.3, global_shift=-0.5), "rxx"),
    (cirq.FSimGate(0.3, 0.4), "unitary"), (cirq.MatrixGate(cirq.testing.random_unitary(4, random_state=2)), "unitary"),
    (cirq.CCZ, "ccz"), (cirq.CCX, "ccx"), (cirq.CSWAP, "cswap"), (cirq.CCZ**0.3, "unitary"),
    (cirq.CCX**0.5, "unitary"), (cirq.X.controlled(3), "mcx"), (cirq.X.controlled(4), "mcx"),
]


@pytest.mark.parametrize("gate,kind", NUMERIC, ids=[str(g) for g, _ in NUMERIC])
def test_numeric_gates_become_exact_kinds_or_matrices(gate, kind):
    n = cirq.num_qubits(gate)
    qubits = cirq.LineQubit.range(n + 1)
    placed = gate.on(*qubits[::-1][:n])  # reversed, and leaving a qubit idle, to expose bit order
    circuit = from_cirq(cirq.Circuit(placed), qubit_order=qubits)
    assert [op.name for op in circuit] == [kind]
    # Global phase included: the kind or matrix is exactly Cirq's gate.
    expected = cirq.unitary(cirq.Circuit(placed, cirq.I.on_each(*qubits)))
    assert np.max(np.abs(zel_unitary_in_cirq_order(circuit) - expected)) < 1e-12
    assert np.max(np.abs(to_cirq(circuit).unitary(qubit_order=qubits) - expected)) < 1e-12


def random_cirq_circuit(qubits, depth, seed):
    rng = np.random.default_rng(seed)
    ops = []
    for _ in range(depth):
        gate, _ = NUMERIC[rng.integers(len(NUMERIC) - 1)]  # not the 5-qubit mcx
        chosen = rng.permutation(len(qubits))[: cirq.num_qubits(gate)]
        ops.append(gate.on(*[qubits[i] for i in chosen]))
    return cirq.Circuit(ops)


@pytest.mark.parametrize("qubits", [cirq.LineQubit.range(4), cirq.GridQubit.rect(2, 2)], ids=["line", "grid"])
def test_round_trips_keep_the_unitary(qubits):
    original = random_cirq_circuit(qubits, 60, seed=3)
    order = qubits[::-1]
    circuit = from_cirq(original, qubit_order=order)
    expected = original.unitary(qubit_order=order)
    assert np.max(np.abs(zel_unitary_in_cirq_order(circuit) - expected)) < 1e-12
    back = to_cirq(circuit)
    assert back.all_qubits() == original.all_qubits()
    assert np.max(np.abs(back.unitary(qubit_order=order) - expected)) < 1e-12


def test_wide_gates_are_decomposed():
    q = cirq.LineQubit.range(5)
    original = cirq.Circuit(cirq.H.on_each(*q), cirq.CCX.controlled(2).on(*q), cirq.rx(0.3).controlled(4).on(*q[::-1]))
    assert np.max(np.abs(zel_unitary_in_cirq_order(from_cirq(original)) - original.unitary())) < 1e-12


def every_zel_kind(params=None):
    a, b = params if params else (0.37, -1.3)
    c = zel.Circuit(4)
    for name in ("x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg"):
        getattr(c, name)(1)
    c.rx(0, a); c.ry(2, b); c.rz(3, a + 0.5); c.p(1, b); c.u(2, a, b, 0.4)
    for name in ("ch", "cx", "cy", "cz", "swap", "iswap", "ecr"):
        getattr(c, name)(3, 1)
    c.crx(0, 2, a); c.cry(2, 0, b); c.crz(1, 3, a); c.cp(3, 0, b); c.cu(0, 3, a, b, 0.2)
    c.rxx(0, 1, a); c.ryy(1, 2, b); c.rzz(2, 3, a); c.rzx(3, 0, b)
    c.ccx(0, 1, 2); c.ccz(3, 1, 0); c.cswap(2, 3, 0); c.mcx([0, 2, 3], 1)
    c.unitary(cirq.testing.random_unitary(4, random_state=5), [2, 0])
    return c


def test_every_zel_kind_reaches_cirq_and_back():
    circuit = every_zel_kind()
    expected = zel_unitary_in_cirq_order(circuit)
    there = to_cirq(circuit)
    assert np.max(np.abs(there.unitary(qubit_order=cirq.LineQubit.range(4)) - expected)) < 1e-12
    back = from_cirq(there)
    assert np.max(np.abs(zel_unitary_in_cirq_order(back) - expected)) < 1e-12


def test_parameters_round_trip_as_affine_expressions():
    t, s = sympy.symbols("t s")
    q = cirq.LineQubit.range(3)
    gates = [
        cirq.rx(2 * t + 1), cirq.ry(t - s / 3), cirq.rz(-s), cirq.XPowGate(exponent=t, global_shift=0.3),
        cirq.YPowGate(exponent=s), cirq.ZPowGate(exponent=0.5 * t), cirq.HPowGate(exponent=s), cirq.CZ**t,
        cirq.CNOT**s, cirq.SWAP**t, cirq.ISWAP**s, cirq.XX**t, cirq.YY**s, cirq.ZZ**t, cirq.CCZ**t,
        cirq.CCX**s, cirq.PhasedXPowGate(exponent=t, phase_exponent=s),
    ]
    original = cirq.Circuit(g.on(*q[: cirq.num_qubits(g)][::-1]) for g in gates)
    circuit = from_cirq(original)
    assert [p.name for p in circuit.parameters] == ["t", "s"]
    back = to_cirq(circuit)
    assert cirq.parameter_names(back) == {"t", "s"}
    for values in ({"t": 0.3, "s": -0.7}, {"t": -1.9, "s": 2.2}):
        expected = cirq.resolve_parameters(original, values).unitary()
        assert phase_aligned_error(zel_unitary_in_cirq_order(circuit.bind(values)), expected) < 1e-12
        assert phase_aligned_error(cirq.resolve_parameters(back, values).unitary(), expected) < 1e-12

    # Zel's own symbolic kinds reach Cirq as sympy expressions.
    a, b = zel.Parameter("a"), zel.Parameter("b")
    symbolic = every_zel_kind((a * 2 - 0.5, b / 3 + a))
    there = to_cirq(symbolic)
    resolved = cirq.resolve_parameters(there, {"a": 0.4, "b": -1.1})
    expected = zel_unitary_in_cirq_order(symbolic.bind({"a": 0.4, "b": -1.1}))
    assert phase_aligned_error(resolved.unitary(qubit_order=cirq.LineQubit.range(4)), expected) < 1e-12
    back = from_cirq(there).bind({"a": 0.4, "b": -1.1})
    assert phase_aligned_error(zel_unitary_in_cirq_order(back), expected) < 1e-12


def test_measurement_keys_are_kept():
    q = cirq.GridQubit.rect(1, 3)
    original = cirq.Circuit(
        cirq.X(q[2]), cirq.measure(q[2], q[0], key="pair"), cirq.H(q[1]),
        cirq.measure(q[1], key="one"), cirq.measure(q[1], q[2], key="pair"),
    )
    circuit = from_cirq(original)
    assert circuit.dynamic  # a qubit is measured twice
    assert measurement_keys(circuit) == {"pair": [(0, 1), (3, 4)], "one": [(2,)]}
    assert [(op.qubits[0], op.clbit) for op in circuit if op.name == "measure"] == [(2, 0), (0, 1), (1, 2), (1, 3), (2, 4)]
    back = to_cirq(circuit)
    assert [(str(op.gate.key), op.qubits) for op in back.all_operations() if cirq.is_measurement(op)] == [
        (str(op.gate.key), op.qubits) for op in original.all_operations() if cirq.is_measurement(op)
    ]
    # A Zel circuit gets one key per classical bit.
    plain = zel.Circuit(2)
    plain.measure(1, 0)
    assert measurement_keys(plain) == {"c0": [(0,)]}
    assert [str(k) for k in cirq.measurement_key_names(to_cirq(plain))] == ["c0"]


def superoperator(kraus_ops):
    return sum(np.kron(k, k.conj()) for k in kraus_ops)


CHANNELS = [
    (cirq.bit_flip(0.1), "x_error"), (cirq.phase_flip(0.2), "z_error"), (cirq.depolarize(0.05), "depolarize1"),
    (cirq.depolarize(0.07, n_qubits=2), "depolarize2"), (cirq.asymmetric_depolarize(0.1, 0.02, 0.03), "pauli_channel_1"),
    (cirq.asymmetric_depolarize(error_probabilities={"II": 0.8, "XZ": 0.15, "YI": 0.05}), "pauli_channel_2"),
    (cirq.amplitude_damp(0.3), "amplitude_damp"), (cirq.phase_damp(0.4), "phase_damp"),
    (cirq.KrausChannel([np.sqrt(0.9) * np.eye(2), np.sqrt(0.1) * np.array([[0, 1j], [1, 0]]) @ np.diag([1, -1j])]), "kraus"),
    (cirq.ResetChannel(), "reset"),
]


@pytest.mark.parametrize("channel,kind", CHANNELS, ids=[k for _, k in CHANNELS])
def test_noise_channels(channel, kind):
    q = cirq.LineQubit.range(2)
    placed = channel.on(*q[::-1][: cirq.num_qubits(channel)])
    circuit = from_cirq(cirq.Circuit(placed))
    assert [op.name for op in circuit] == [kind]
    back = list(to_cirq(circuit).all_operations())
    assert len(back) == 1 and back[0].qubits == placed.qubits
    assert np.allclose(superoperator(cirq.kraus(back[0])), superoperator(cirq.kraus(placed)), atol=1e-12)


REFUSED = [
    (cirq.Circuit(cirq.generalized_amplitude_damp(0.1, 0.2)(cirq.LineQubit(0))), "GeneralizedAmplitudeDamping"),
    (cirq.Circuit(cirq.MatrixGate(np.eye(32)).on(*cirq.LineQubit.range(5))), "more than 4 qubits"),
    (cirq.Circuit(cirq.IdentityGate(qid_shape=(3,)).on(cirq.LineQid(0, 3))), "dimension 2"),
    (cirq.Circuit(cirq.rx(sympy.Symbol("t") ** 2)(cirq.LineQubit(0))), "not affine"),
    (cirq.Circuit(cirq.rx(sympy.sin(sympy.Symbol("t")))(cirq.LineQubit(0))), "not affine"),
    (cirq.Circuit(cirq.CZ(*cirq.LineQubit.range(2)) ** (sympy.Symbol("a") * sympy.Symbol("b"))), "not affine"),
    (cirq.Circuit(cirq.X(cirq.LineQubit(0)).with_classical_controls("m"), cirq.measure(cirq.LineQubit(0), key="m")), "before it is measured"),
    (cirq.Circuit(cirq.measure(cirq.LineQubit(0), key="m", confusion_map={(0,): np.array([[0.9, 0.1], [0.3, 0.7]])})), "confusion"),
]


@pytest.mark.parametrize("circuit,message", REFUSED, ids=[m for _, m in REFUSED])
def test_from_cirq_refuses_what_zel_cannot_hold(circuit, message):
    with pytest.raises(ValueError, match=message):
        from_cirq(circuit)


def test_to_cirq_refusals():
    c = zel.Circuit(2)
    fix = zel.Circuit(1)
    fix.x(0)
    c.if_test([0], 1, fix, [1])  # reads a bit never measured
    with pytest.raises(ValueError, match="latest measurement"):
        to_cirq(c)
    with pytest.raises(ValueError, match="3 qubits given"):
        to_cirq(zel.Circuit(2), qubits=cirq.LineQubit.range(3))


def test_importing_needs_no_cirq_and_a_missing_cirq_names_the_extra():
    code = (
        "import sys, zel, zel.cirq; assert 'cirq' not in sys.modules and 'sympy' not in sys.modules\n"
        "sys.modules['cirq'] = None\n"
        "for use in (lambda: zel.cirq.from_cirq(None), lambda: zel.cirq.Simulator):\n"
        "    try: use()\n"
        "    except ImportError as e: assert 'pip install cirq-core ' in str(e), e\n"
        "    else: raise SystemExit('no ImportError')\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


# ------------------------------------------------------------------------------------ Simulator


def asymmetric_circuit(qubits):
    q = qubits
    return cirq.Circuit(
        cirq.X(q[0]), cirq.ry(0.7)(q[1]), cirq.CNOT(q[1], q[2]), cirq.rz(0.3)(q[2]), cirq.H(q[3]),
        cirq.ISWAP(q[3], q[0]) ** 0.3, cirq.T(q[3]), cirq.PhasedXPowGate(exponent=0.2, phase_exponent=0.6)(q[2]),
    )


@pytest.mark.parametrize("qubits", [cirq.LineQubit.range(4), cirq.GridQubit.rect(2, 2)], ids=["line", "grid"])
@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
def test_simulate_matches_cirq(qubits, dtype):
    circuit = asymmetric_circuit(qubits)
    vector = cirq.testing.random_superposition(16, random_state=4).astype(np.complex64)
    order = [qubits[2], qubits[0], qubits[3], qubits[1]]
    atol = 1e-6 if dtype == np.complex64 else 1e-12
    for kwargs in ({}, {"qubit_order": order}, {"initial_state": 5}, {"initial_state": vector, "qubit_order": order}):
        ours = Simulator(dtype=dtype).simulate(circuit, **kwargs)
        theirs = cirq.Simulator(dtype=dtype).simulate(circuit, **kwargs)
        assert ours.final_state_vector.dtype == theirs.final_state_vector.dtype
        assert ours.qubit_map == theirs.qubit_map
        np.testing.assert_allclose(ours.final_state_vector, theirs.final_state_vector, atol=atol)


def test_simulate_sweeps_with_parameters():
    t = sympy.Symbol("t")
    q = cirq.LineQubit.range(2)
    circuit = cirq.Circuit(cirq.rx(t)(q[0]), cirq.CNOT(q[0], q[1]), cirq.ZPowGate(exponent=t / 2)(q[1]))
    sweep = cirq.Linspace("t", -1, 2, 4)
    for initial in (None, 2):
        ours = Simulator().simulate_sweep(circuit, sweep, initial_state=initial)
        theirs = cirq.Simulator().simulate_sweep(circuit, sweep, initial_state=initial)
        for a, b in zip(ours, theirs, strict=True):
            assert a.params == b.params
            np.testing.assert_allclose(a.final_state_vector, b.final_state_vector, atol=1e-6)
    with pytest.raises(ValueError, match="symbols were not specified"):
        Simulator().simulate(circuit)
    # Parameters Zel cannot hold are resolved by Cirq, point by point.
    squared = cirq.Circuit(cirq.rx(t**2)(q[0]), cirq.CNOT(q[0], q[1]))
    for a, b in zip(Simulator().simulate_sweep(squared, sweep), cirq.Simulator().simulate_sweep(squared, sweep)):
        np.testing.assert_allclose(a.final_state_vector, b.final_state_vector, atol=1e-6)
    measured = squared + cirq.measure(*q, key="m")
    assert [r.params for r in Simulator().run_sweep(measured, sweep, repetitions=5)] == list(cirq.to_resolvers(sweep))


def test_unresolved_symbols_are_refused_on_every_path():
    t = sympy.Symbol("t")
    q = cirq.LineQubit.range(2)
    # Measured mid-circuit, so the final state is built step by step; it came back as NaNs.
    stepped = cirq.Circuit(cirq.rx(t)(q[0]), cirq.measure(q[0], key="a"), cirq.CNOT(q[0], q[1]))
    for program, params in [(stepped, [{}]), (stepped, [{"s": 1.0}]), (stepped, None),
                            (cirq.Circuit(cirq.rx(t)(q[0])), [{}])]:
        for call in (lambda: Simulator().simulate_sweep(program, params),
                     lambda: Simulator().run_sweep(program + cirq.measure(*q, key="m"), params)):
            # Cirq's kind and text, which its users (and its own tests) match.
            with pytest.raises(ValueError, match="symbols were not specified in the parameter sweep"):
                call()


def test_a_sweep_of_mid_circuit_measurements_collapses_at_each_point():
    t = sympy.Symbol("t")
    q = cirq.LineQubit(0)
    circuit = cirq.Circuit(cirq.rx(t)(q), cirq.measure(q, key="a"), cirq.rx(t)(q), cirq.measure(q, key="b"))
    sweep = cirq.Points("t", [0.0, 1.2])
    shots = 20000
    s = np.sin(0.6) ** 2
    expected = {(0, 0): (1 - s) ** 2, (1, 0): s * s, (0, 1): (1 - s) * s, (1, 1): s * (1 - s)}
    at_zero, at_one_two = Simulator(seed=3).run_sweep(circuit, sweep, repetitions=shots)
    assert at_zero.multi_measurement_histogram(keys=["a", "b"]) == {(0, 0): shots}
    got = at_one_two.multi_measurement_histogram(keys=["a", "b"])
    for key, p in expected.items():
        assert abs(got[key] / shots - p) < 5 * np.sqrt(p * (1 - p) / shots), (key, got)


def histograms(result):
    return {k: collections.Counter(map(tuple, result.records[k].reshape(result.records[k].shape[0], -1)))
            for k in result.records}


DYNAMIC = {
    "terminal": lambda q: cirq.Circuit(
        cirq.H(q[0]), cirq.ry(1.1)(q[1]), cirq.CNOT(q[0], q[2]), cirq.measure(q[2], q[0], key="a"),
        cirq.measure(q[1], key="b")),
    "mid-circuit, repeated key, inverted bit": lambda q: cirq.Circuit(
        cirq.H(q[0]), cirq.measure(q[0], q[2], key="m"), cirq.H(q[0]), cirq.CNOT(q[0], q[1]),
        cirq.measure(q[0], q[1], key="m", invert_mask=(True,)), cirq.measure(q[2], key="z")),
    "conditions and reset": lambda q: cirq.Circuit(
        cirq.ry(1.0)(q[0]), cirq.H(q[1]), cirq.measure(q[0], q[1], key="ab"),
        cirq.X(q[2]).with_classical_controls(sympy.Eq(sympy.Symbol("ab"), 2)),
        cirq.H(q[0]).with_classical_controls("ab"), cirq.reset(q[1]),
        cirq.X(q[1]).with_classical_controls(cirq.BitMaskKeyCondition("ab", bitmask=1, target_value=1, equal_target=True)),
        cirq.ry(0.4)(q[1]),
        cirq.measure(*q, key="all")),
    "noise": lambda q: cirq.Circuit(
        cirq.H(q[0]), cirq.depolarize(0.2)(q[0]), cirq.CNOT(q[0], q[1]), cirq.amplitude_damp(0.3)(q[1]),
        cirq.bit_flip(0.1)(q[2]), cirq.measure(*q, key="all", confusion_map={(1,): np.array([[0.8, 0.2], [0.2, 0.8]])})),
}


@pytest.mark.parametrize("name", list(DYNAMIC))
def test_run_matches_cirq(name):
    q = [cirq.GridQubit(1, 0), cirq.LineQubit(3), cirq.GridQubit(0, 2)] if name == "terminal" else cirq.LineQubit.range(3)
    circuit = DYNAMIC[name](q)
    # Cirq runs these shot by shot, so it gets fewer shots; the bound leaves about 4 standard deviations.
    ours = Simulator(seed=11).run(circuit, repetitions=20000)
    theirs = cirq.Simulator(seed=12).run(circuit, repetitions=1500)
    assert ours.records.keys() == theirs.records.keys()
    for key in theirs.records:
        assert ours.records[key].shape[1:] == theirs.records[key].shape[1:]
        assert ours.records[key].dtype == theirs.records[key].dtype
    ours_h, theirs_h = histograms(ours), histograms(theirs)
    for key in theirs_h:
        assert tv_distance(ours_h[key], theirs_h[key]) < 0.07, (key, ours_h[key], theirs_h[key])
    # The same seed gives the same records.
    again = Simulator(seed=11).run(circuit, repetitions=20000)
    assert all(np.array_equal(again.records[k], ours.records[k]) for k in ours.records)
    # simulate collapses as Cirq does: the same keys and shapes, and a state of unit norm.
    one, ref = Simulator(seed=1).simulate(circuit), cirq.Simulator(seed=1).simulate(circuit)
    assert {k: (v.shape, v.dtype) for k, v in one.measurements.items()} == {
        k: (v.shape, v.dtype) for k, v in ref.measurements.items()}
    assert abs(np.linalg.norm(one.final_state_vector) - 1) < 1e-6


def test_simulate_collapses_to_the_measured_outcome():
    q = cirq.LineQubit.range(3)
    circuit = cirq.Circuit(cirq.H(q[0]), cirq.CNOT(q[0], q[1]), cirq.measure(q[1], key="m"), cirq.CNOT(q[1], q[2]))
    seen = set()
    for seed in range(8):
        result = Simulator(seed=seed).simulate(circuit)
        bit = int(result.measurements["m"][0])
        seen.add(bit)
        expected = np.zeros(8)
        expected[0b111 if bit else 0] = 1
        np.testing.assert_allclose(np.abs(result.final_state_vector), expected, atol=1e-7)
    assert seen == {0, 1}


def test_run_sweep_and_edge_cases_match_cirq():
    t = sympy.Symbol("t")
    q = cirq.LineQubit.range(2)
    circuit = cirq.Circuit(cirq.rx(t)(q[0]), cirq.CNOT(q[0], q[1]), cirq.X(q[1]), cirq.measure(*q, key="m"))
    sweep = cirq.Linspace("t", 0, np.pi, 3)
    ours = Simulator(seed=2).run_sweep(circuit, sweep, repetitions=3000)
    theirs = cirq.Simulator(seed=2).run_sweep(circuit, sweep, repetitions=3000)
    for a, b in zip(ours, theirs, strict=True):
        assert a.params == b.params
        assert a.measurements["m"].shape == b.measurements["m"].shape
        assert tv_distance(a.histogram(key="m"), b.histogram(key="m")) < 0.04
    assert Simulator().run(circuit, {"t": 1.0}, repetitions=0).measurements["m"].shape == (0, 2)
    with pytest.raises(ValueError, match="no measurements"):
        Simulator().run(cirq.Circuit(cirq.X(q[0])))
    assert isinstance(Simulator(), cirq.SimulatesSamples) and isinstance(Simulator(), cirq.SimulatesFinalState)


def test_a_subcircuit_repeated_zero_times_keeps_its_qubits():
    q = cirq.LineQubit.range(2)
    sub = cirq.CircuitOperation(cirq.FrozenCircuit(cirq.X(q[0]), cirq.CNOT(q[0], q[1])))
    for op in (sub.repeat(0), sub**0):
        circuit = cirq.Circuit(cirq.H(q[1]), op)
        ours = Simulator(dtype=np.complex128).simulate(circuit)
        assert ours.qubit_map == {q[0]: 0, q[1]: 1}
        np.testing.assert_allclose(ours.final_state_vector, cirq.Simulator(dtype=np.complex128).simulate(circuit).final_state_vector, atol=1e-12)
        assert from_cirq(cirq.Circuit(op)).n_qubits == 2


T, U = sympy.Symbol("t"), sympy.Symbol("u")
A, B, C = cirq.LineQubit.range(3)
# Symbolic operations, each simulated at two points: (operation, whether Zel holds it with parameters).
SYMBOLIC = [
    (cirq.X(A) ** T, True), (cirq.Y(A) ** T, True), (cirq.Z(A) ** T, True), (cirq.H(A) ** T, True),
    (cirq.XPowGate(exponent=T, global_shift=0.3)(A), True), (cirq.rx(T)(A), True),
    (cirq.PhasedXPowGate(phase_exponent=U, exponent=T)(A), True),
    (cirq.PhasedXPowGate(phase_exponent=0.2, exponent=T, global_shift=-0.4)(A), True),
    (cirq.CZ(A, B) ** T, True), (cirq.CNOT(A, B) ** T, True), (cirq.SWAP(A, B) ** T, True),
    (cirq.ISWAP(A, B) ** T, True), (cirq.XX(A, B) ** T, True), (cirq.YY(A, B) ** T, True),
    (cirq.ZZ(A, B) ** (2 * T - U), True), (cirq.CCZ(A, B, C) ** T, True), (cirq.CCX(A, B, C) ** T, True),
    (cirq.rz(T).controlled()(A, B), True),
    # No affine form in Zel: resolved by Cirq at each point.
    (cirq.FSimGate(T, 0.1)(A, B), False), (cirq.PhasedFSimGate(T, U, 0.2, -0.3, 0.4)(A, B), False),
    (cirq.PhasedISwapPowGate(phase_exponent=U, exponent=T)(A, B), False), (cirq.givens(T)(A, B), False),
    (cirq.PhasedXZGate(x_exponent=T, z_exponent=U, axis_phase_exponent=0.3)(A), False),
    ((cirq.Y**T).controlled()(A, B), False), ((cirq.H**T).controlled()(A, B), False),
    (cirq.PauliStringPhasor(cirq.X(A) * cirq.Y(B) * cirq.Z(C), exponent_neg=T, exponent_pos=U), False),
    (cirq.X(A) ** (T * T), False),
]


@pytest.mark.parametrize("op,held", SYMBOLIC, ids=[str(op) for op, _ in SYMBOLIC])
def test_symbolic_gates_run_with_cirqs_global_phase(op, held):
    circuit = cirq.Circuit(cirq.H.on_each(A, B, C), op, cirq.global_phase_operation(np.exp(0.7j)))
    sweep = [{"t": 0.37, "u": -1.3}, {"t": 1.0, "u": 0.5}]
    ours = Simulator(dtype=np.complex128).simulate_sweep(circuit, sweep)
    theirs = cirq.Simulator(dtype=np.complex128).simulate_sweep(circuit, sweep)
    for a, b in zip(ours, theirs, strict=True):
        # Exactly Cirq's state, not up to a phase.
        np.testing.assert_allclose(a.final_state_vector, b.final_state_vector, atol=1e-12)
    measured = circuit + cirq.measure(A, B, C, key="m")
    assert [r.params for r in Simulator().run_sweep(measured, sweep, repetitions=3)] == list(cirq.to_resolvers(sweep))
    if held:
        converted = from_cirq(cirq.Circuit(op), qubit_order=[A, B, C], global_phase=True)
        assert converted.parameters
        point = cirq.ParamResolver(sweep[0])
        bound = converted.bind({p: float(point.value_of(p.name)) for p in converted.parameters})
        want = cirq.resolve_parameters(cirq.Circuit(op, cirq.I(C)), point).unitary(qubit_order=[A, B, C])
        np.testing.assert_allclose(zel_unitary_in_cirq_order(bound), want, atol=1e-12)


def test_global_phase_is_kept_only_where_asked():
    q = cirq.LineQubit(0)
    circuit = cirq.Circuit(cirq.H(q), cirq.global_phase_operation(1j))
    assert len(from_cirq(circuit)) == 1
    np.testing.assert_allclose(zel.run(from_cirq(circuit, global_phase=True)), [0.5**0.5 * 1j] * 2, atol=1e-15)
    np.testing.assert_allclose(Simulator().simulate(circuit).final_state_vector, [0.5**0.5 * 1j] * 2, atol=1e-7)
    # Without a qubit, the state is the phase itself.
    phases = cirq.Circuit(cirq.global_phase_operation(1j), cirq.global_phase_operation(np.exp(0.3j)))
    want = cirq.Simulator().simulate(phases).final_state_vector
    np.testing.assert_allclose(Simulator().simulate(phases).final_state_vector, want, atol=1e-7)
    np.testing.assert_allclose(list(Simulator().simulate_moment_steps(phases))[-1].state_vector(), want, atol=1e-7)


def test_expectation_values_and_amplitudes_match_cirq():
    t = sympy.Symbol("t")
    q = cirq.LineQubit.range(3)
    circuit = cirq.Circuit(cirq.H(q[0]), cirq.CNOT(q[0], q[1]), cirq.ry(t)(q[2]), cirq.X(q[1]) ** 0.3,
                           cirq.FSimGate(t, 0.2)(q[2], q[0]))
    observables = [cirq.Z(q[0]) * cirq.Z(q[1]) + 0.5 * cirq.X(q[2]), 2 * cirq.X(q[0]) * cirq.Y(q[2]),
                   cirq.PauliSum.from_pauli_strings([3 * cirq.PauliString()])]
    sweep = cirq.Linspace("t", -0.4, 1.1, 3)
    order = [q[2], q[0], q[1]]
    for kwargs in ({}, {"qubit_order": order}):
        ours = Simulator(dtype=np.complex128).simulate_expectation_values_sweep(circuit, observables, sweep, **kwargs)
        theirs = cirq.Simulator(dtype=np.complex128).simulate_expectation_values_sweep(circuit, observables, sweep, **kwargs)
        np.testing.assert_allclose(ours, theirs, atol=1e-12)
        bits = [0, 1, 3, 6, 7]  # read from the qubit order, first qubit most significant
        ours = Simulator(dtype=np.complex128).compute_amplitudes_sweep(circuit, bits, sweep, **kwargs)
        theirs = cirq.Simulator(dtype=np.complex128).compute_amplitudes_sweep(circuit, bits, sweep, **kwargs)
        np.testing.assert_allclose(ours, theirs, atol=1e-12)
    assert Simulator().simulate_expectation_values(circuit, cirq.Z(q[1]), {"t": 0.1})[0] == pytest.approx(
        cirq.Simulator().simulate_expectation_values(circuit, cirq.Z(q[1]), {"t": 0.1})[0].real, abs=1e-6)
    measured = circuit + cirq.measure(q[0], key="m")
    with pytest.raises(ValueError, match="terminal measurements"):
        Simulator().simulate_expectation_values(measured, cirq.Z(q[0]), {"t": 0.1})
    collapsed = Simulator().simulate_expectation_values(measured, cirq.Z(q[0]), {"t": 0.1}, permit_terminal_measurements=True)
    assert collapsed[0] in (pytest.approx(1.0), pytest.approx(-1.0))
    with pytest.raises(NotImplementedError, match="non-Hermitian"):
        Simulator().simulate_expectation_values(circuit, 1j * cirq.Z(q[0]), {"t": 0.1})
    with pytest.raises(ValueError, match="not in the circuit"):
        Simulator().simulate_expectation_values(circuit, cirq.Z(cirq.LineQubit(9)), {"t": 0.1})
    with pytest.raises(ValueError, match="1-dimensional"):
        Simulator().compute_amplitudes(circuit, np.zeros((2, 2), dtype=int), {"t": 0.1})


def test_moment_steps_follow_cirq():
    q = cirq.LineQubit.range(2)
    circuit = cirq.Circuit(cirq.H(q[0]), cirq.measure(q[0], key="m"), cirq.X(q[1]).with_classical_controls("m"),
                           cirq.CZ(*q) ** 0.5, cirq.measure(q[1], key="n"))
    steps = list(Simulator(seed=5).simulate_moment_steps(circuit))
    assert len(steps) == len(circuit)
    np.testing.assert_allclose(steps[0].state_vector(), [0.5**0.5, 0, 0.5**0.5, 0], atol=1e-7)
    m = steps[1].measurements["m"][0]
    # Each later step holds Cirq's state for the outcome drawn, and the record so far.
    final = cirq.Simulator(dtype=np.complex128).simulate(cirq.Circuit(cirq.X(q[0]) ** m, cirq.X(q[1]) ** m,
                                                                       cirq.CZ(*q) ** 0.5)).final_state_vector
    np.testing.assert_allclose(steps[3].state_vector(), final, atol=1e-7)
    assert steps[4].measurements == {"m": [m], "n": [m]}
    assert [s.measurements for s in steps[:2]] == [{}, {"m": [m]}]
    # simulate() is the last step, through Cirq's SimulatesIntermediateState interface.
    assert isinstance(Simulator(), cirq.SimulatesIntermediateState)
    empty = list(Simulator().simulate_moment_steps(cirq.Circuit()))
    assert len(empty) == 1 and np.array_equal(empty[0].state_vector(), [1])


def test_symbolic_repetitions_unroll_at_each_point():
    q = cirq.LineQubit(0)
    op = cirq.CircuitOperation(cirq.FrozenCircuit(cirq.X(q) ** 0.5)) ** sympy.Symbol("a")
    circuit = cirq.Circuit(op)
    sweep = [{"a": 0}, {"a": 1}, {"a": 3}, {"a": -1}]
    for a, b in zip(Simulator().simulate_sweep(circuit, sweep), cirq.Simulator().simulate_sweep(circuit, sweep), strict=True):
        np.testing.assert_allclose(a.final_state_vector, b.final_state_vector, atol=1e-7)
    counts = Simulator(seed=1).run(circuit + cirq.measure(q, key="m"), {"a": 2}, repetitions=10).histogram(key="m")
    assert counts == {1: 10}
    with pytest.raises(ValueError, match="symbols were not specified"):
        Simulator().simulate(circuit)


def test_an_operation_without_unitary_or_channel_is_cirqs_type_error():
    class Opaque(cirq.testing.SingleQubitGate):
        pass

    q = cirq.LineQubit(0)
    for call in (lambda: Simulator().run(cirq.Circuit(Opaque()(q), cirq.measure(q))),
                 lambda: Simulator().simulate(cirq.Circuit(Opaque()(q))),
                 lambda: Simulator().simulate(cirq.Circuit(cirq.measure(q), Opaque()(q)))):
        with pytest.raises(TypeError, match="Simulator doesn't support"):
            call()


def test_to_cirq_writes_an_asymmetric_readout_as_its_confusion_matrix():
    c = zel.Circuit(2)
    c.x(1)
    c.measure(0, 0, readout=(0.1, 0.3))
    c.measure(1, 1, flip=0.2)
    measurements = [op for op in to_cirq(c).all_operations() if cirq.is_measurement(op)]
    confusions = [m.gate.confusion_map for m in measurements]
    matrices = [v for cm in confusions for v in cm.values()]
    assert any(np.allclose(m, [[0.9, 0.1], [0.3, 0.7]]) for m in matrices), confusions
    assert any(np.allclose(m, [[0.8, 0.2], [0.2, 0.8]]) for m in matrices), confusions


def test_to_cirq_writes_thermal_relaxation_as_its_kraus_channel():
    c = zel.Circuit(1)
    c.ry(0, 1.1)
    c.thermal_relaxation(0, 30, 45, 12, excited_population=0.2)
    theirs = cirq.DensityMatrixSimulator().simulate(to_cirq(c)).final_density_matrix
    assert np.allclose(theirs, np.asarray(zel.run(c, method="density_matrix")), atol=1e-6)
