"""Noise channels: builders, validation, the record's views, and trajectories against an exact density matrix."""
import copy
import math
import pickle

import numpy as np
import pytest

import _zelpy as zel

SHOTS = 100_000

I2 = np.eye(2, dtype=complex)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]], dtype=complex)
Z = np.diag([1, -1]).astype(complex)
PAULIS = [I2, X, Y, Z]


# ---------------------------------------------------------------- exact oracle (numpy, Kraus sums)

def gate_matrix(name, params):
    if name == "h":
        return np.array([[1, 1], [1, -1]], dtype=complex) / math.sqrt(2)
    if name in ("x", "y", "z"):
        return {"x": X, "y": Y, "z": Z}[name]
    if name == "s":
        return np.diag([1, 1j])
    if name == "t":
        return np.diag([1, np.exp(1j * math.pi / 4)])
    if name == "rx":
        c, s = math.cos(params[0] / 2), math.sin(params[0] / 2)
        return np.array([[c, -1j * s], [-1j * s, c]])
    if name == "ry":
        c, s = math.cos(params[0] / 2), math.sin(params[0] / 2)
        return np.array([[c, -s], [s, c]], dtype=complex)
    if name == "cx":  # local index: bit 0 control, bit 1 target
        m = np.eye(4, dtype=complex)
        m[[1, 3]] = m[[3, 1]]
        return m
    if name == "cz":
        return np.diag([1, 1, 1, -1]).astype(complex)
    raise KeyError(name)


def channel_kraus(name, params):
    """Textbook Kraus operators; two-qubit local index bit k is the record's qubit k."""
    if name in ("x_error", "y_error", "z_error"):
        p = params[0]
        return [math.sqrt(1 - p) * I2, math.sqrt(p) * {"x_error": X, "y_error": Y, "z_error": Z}[name]]
    if name == "pauli_channel_1":
        probs = [1 - sum(params), *params]
        return [math.sqrt(p) * P for p, P in zip(probs, PAULIS)]
    if name == "depolarize1":
        return channel_kraus("pauli_channel_1", [params[0] / 3] * 3)
    if name in ("pauli_channel_2", "depolarize2"):
        probs = list(params) if name == "pauli_channel_2" else [params[0] / 15] * 15
        probs = [1 - sum(probs), *probs]
        return [math.sqrt(probs[k]) * np.kron(PAULIS[k % 4], PAULIS[k // 4]) for k in range(16)]
    if name == "amplitude_damp":
        g = params[0]
        return [np.array([[1, 0], [0, math.sqrt(1 - g)]], dtype=complex), np.array([[0, math.sqrt(g)], [0, 0]], dtype=complex)]
    if name == "phase_damp":
        lam = params[0]
        return [np.array([[1, 0], [0, math.sqrt(1 - lam)]], dtype=complex), np.array([[0, 0], [0, math.sqrt(lam)]], dtype=complex)]
    if name == "thermal_relaxation":
        # Generalized amplitude damping towards the excited population, then the dephasing that is left.
        t1, t2, time, p1 = params
        g = 1 - math.exp(-time / t1)
        lam = 1 - math.exp(-2 * time / t2) / math.exp(-time / t1)
        gad = [math.sqrt(1 - p1) * np.array([[1, 0], [0, math.sqrt(1 - g)]]), math.sqrt(1 - p1) * np.array([[0, math.sqrt(g)], [0, 0]]),
               math.sqrt(p1) * np.array([[math.sqrt(1 - g), 0], [0, 1]]), math.sqrt(p1) * np.array([[0, 0], [math.sqrt(g), 0]])]
        return [d @ k for d in channel_kraus("phase_damp", [max(lam, 0.0)]) for k in gad]
    raise KeyError(name)


def embed(m, qubits, n):
    """The 2^n matrix of m acting on `qubits` (local index bit k = qubits[k]); qubit 0 is the low bit."""
    dim = 1 << n
    mask = sum(1 << q for q in qubits)
    local = [sum(((i >> q) & 1) << k for k, q in enumerate(qubits)) for i in range(dim)]
    full = np.zeros((dim, dim), dtype=complex)
    for i in range(dim):
        for j in range(dim):
            if i & ~mask == j & ~mask:
                full[i, j] = m[local[i], local[j]]
    return full


def random_kraus(rng, n_qubits, n_ops):
    d = 1 << n_qubits
    a = rng.normal(size=(d * n_ops, d)) + 1j * rng.normal(size=(d * n_ops, d))
    v, _ = np.linalg.qr(a)  # orthonormal columns: sum of K†K is the identity
    return [v[k * d:(k + 1) * d] for k in range(n_ops)]


def exact_distribution(n, n_clbits, ops):
    """Branches of (register, unnormalised ρ); measurements collapse, flips act on the record."""
    rho = np.zeros((1 << n, 1 << n), dtype=complex)
    rho[0, 0] = 1
    branches = {(0,) * n_clbits: rho}

    def evolve(branches, ops):
        for op in ops:
            kind = op[0]
            out = {}
            for bits, r in branches.items():
                if kind == "gate":
                    u = embed(gate_matrix(op[1], op[3]), op[2], n)
                    nxt = {bits: u @ r @ u.conj().T}
                elif kind == "channel":
                    ks = op[3] if op[1] == "kraus" else channel_kraus(op[1], op[3])
                    acc = sum(embed(k, op[2], n) @ r @ embed(k, op[2], n).conj().T for k in ks)
                    nxt = {bits: acc}
                elif kind in ("measure", "reset"):
                    q = op[1]
                    nxt = {}
                    for o in (0, 1):
                        proj = embed(np.diag([1 - o, o]).astype(complex), [q], n)
                        part = proj @ r @ proj
                        if kind == "reset":
                            if o:
                                flip = embed(X, [q], n)
                                part = flip @ part @ flip
                            nxt[bits] = nxt.get(bits, 0) + part
                            continue
                        # A readout error: a flip (symmetric) or (p(1|0), p(0|1)).
                        c, p = op[2], op[3] or 0.0
                        p = p[o] if isinstance(p, tuple) else p
                        for f, w in ((0, 1 - p), (1, p)):
                            if w == 0:
                                continue
                            b = list(bits)
                            b[c] = o ^ f
                            nxt[tuple(b)] = nxt.get(tuple(b), 0) + w * part
                elif kind == "if":
                    _, clbits, value, sub = op
                    holds = all(bits[c] == (value >> k) & 1 for k, c in enumerate(clbits))
                    nxt = evolve({bits: r}, sub) if holds else {bits: r}
                for b, part in nxt.items():
                    out[b] = out.get(b, 0) + part
            branches = out
        return branches

    final = evolve(branches, ops)
    return {"".join(map(str, reversed(b))): float(np.real(np.trace(r))) for b, r in final.items()}


def build(n, ops, dynamic=False):
    c = zel.Circuit(n, dynamic=dynamic)
    for op in ops:
        kind = op[0]
        if kind == "gate":
            getattr(c, op[1])(*op[2], *op[3])
        elif kind == "channel":
            if op[1] == "kraus":
                c.kraus(op[2], op[3])
            elif op[1] == "pauli_channel_2":
                c.pauli_channel_2(*op[2], op[3])
            else:
                getattr(c, op[1])(*op[2], *op[3])
        elif kind == "measure":
            if isinstance(op[3], tuple):
                c.measure(op[1], op[2], readout=op[3])
            else:
                c.measure(op[1], op[2], flip=op[3])
        elif kind == "reset":
            c.reset(op[1])
        elif kind == "if":
            _, clbits, value, sub = op
            block = build(n, sub)
            c.if_test(clbits, value, block, list(range(n)))
    return c


def total_variation(p, counts, shots):
    keys = set(p) | set(counts)
    return 0.5 * sum(abs(p.get(k, 0.0) - counts.get(k, 0) / shots) for k in keys)


def random_noisy_ops(rng, n, depth):
    ops = []
    for _ in range(depth):
        q = int(rng.integers(n))
        a, b = (int(v) for v in rng.choice(n, 2, replace=False))
        choice = rng.integers(14)
        if choice < 5:
            name = ["h", "s", "t", "rx", "ry"][choice]
            ops.append(("gate", name, [q], [float(rng.uniform(0, 2 * math.pi))] if name in ("rx", "ry") else []))
        elif choice < 7:
            ops.append(("gate", ["cx", "cz"][choice - 5], [a, b], []))
        else:
            p = float(rng.uniform(0.05, 0.3))
            name = ["x_error", "y_error", "depolarize1", "amplitude_damp", "phase_damp", "pauli_channel_1", "kraus"][choice - 7]
            if name == "pauli_channel_1":
                ops.append(("channel", name, [q], [p / 2, p / 3, p / 4]))
            elif name == "kraus":
                qubits = [q] if rng.integers(2) else [a, b]
                ops.append(("channel", "kraus", qubits, random_kraus(rng, len(qubits), int(rng.integers(1, 4)))))
            else:
                ops.append(("channel", name, [q], [p]))
        if rng.integers(4) == 0:
            probs = rng.dirichlet(np.ones(16))[1:] * 0.4
            ops.append(("channel", "pauli_channel_2", [a, b], [float(x) for x in probs]))
        if rng.integers(5) == 0:
            ops.append(("channel", "depolarize2", [a, b], [float(rng.uniform(0, 0.5))]))
    return ops


# ---------------------------------------------------------------- trajectories against the oracle

@pytest.mark.parametrize("seed", [1, 2, 3])
def test_static_random_noisy_circuits_match_the_density_matrix(seed):
    rng = np.random.default_rng(seed)
    n = 3
    ops = random_noisy_ops(rng, n, 14)
    ops += [("measure", q, q, [None, 0.1, 0.25][q]) for q in range(n)]
    exact = exact_distribution(n, n, ops)
    counts = zel.counts(build(n, ops), SHOTS, seed=seed)
    assert total_variation(exact, counts, SHOTS) <= 0.01


def test_dynamic_noisy_circuit_with_flips_conditions_and_reset_matches_the_density_matrix():
    rng = np.random.default_rng(7)
    ops = [
        ("gate", "h", [0], []),
        ("gate", "cx", [0, 1], []),
        ("channel", "depolarize2", [0, 1], [0.2]),
        ("measure", 0, 0, 0.15),  # the condition below reads the flipped bit
        ("if", [0], 1, [("gate", "x", [1], []), ("channel", "amplitude_damp", [2], [0.6])]),
        ("gate", "ry", [2], [1.2]),
        ("channel", "kraus", [1, 2], random_kraus(rng, 2, 3)),
        ("reset", 0),
        ("channel", "phase_damp", [1], [0.4]),
        ("gate", "h", [1], []),
        ("measure", 1, 1, None),
        ("gate", "h", [0], []),
        ("channel", "y_error", [0], [0.3]),
        ("measure", 0, 2, 0.05),
        ("measure", 2, 3, None),
    ]
    exact = exact_distribution(3, 4, ops)
    counts = zel.counts(build(3, ops, dynamic=True), SHOTS, seed=3)
    assert total_variation(exact, counts, SHOTS) <= 0.01


def test_noisy_sampling_is_reproducible_and_the_same_for_every_thread_count():
    c = zel.Circuit(15)  # above the size where the kernels split the state across threads
    for q in range(15):
        c.h(q)
        c.depolarize1(q, 0.2)
    for q in range(14):
        c.cx(q, q + 1)
        c.amplitude_damp(q + 1, 0.1)
    c.measure_all()
    before = zel.num_threads()
    try:
        zel.set_num_threads(1)
        one = zel.sample_many(c, 40, seed=9)
        zel.set_num_threads(2)
        two = zel.sample_many(c, 40, seed=9)
    finally:
        zel.set_num_threads(before)
    assert np.array_equal(one, two)
    assert list(one[0]) == zel.sample(c, seed=9)
    assert len({tuple(r) for r in one}) > 1


def test_noiseless_results_are_unchanged_by_a_zero_probability_channel_and_run_draws_a_trajectory():
    ideal = zel.Circuit(2)
    ideal.h(0)
    ideal.cx(0, 1)
    ideal.measure_all()
    c = zel.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    c.x_error(1, 1.0)
    c.measure_all()
    assert zel.counts(c, 2000, seed=4).keys() == {"10", "01"}
    assert zel.counts(ideal, 2000, seed=4).keys() == {"00", "11"}
    # Static noisy run: a trajectory; the X error is certain, so the state is exact.
    assert np.allclose(np.asarray(zel.run(c, seed=1)), [0, 1 / math.sqrt(2), 1 / math.sqrt(2), 0])
    # expval is exact through the density matrix; the state vector alone refuses, naming the ways.
    assert zel.expval(c, "ZZ") == pytest.approx(-1.0, abs=1e-15)
    with pytest.raises(ValueError, match="density_matrix.*shots="):
        zel.expval(c, "ZZ", method="statevector")


def random_clifford_noisy_ops(rng, n, depth):
    ops = []
    for _ in range(depth):
        q = int(rng.integers(n))
        a, b = (int(v) for v in rng.choice(n, 2, replace=False))
        choice = int(rng.integers(11))
        p = float(rng.uniform(0.02, 0.25))
        if choice < 2:
            ops.append(("gate", ["h", "s"][choice], [q], []))
        elif choice < 4:
            ops.append(("gate", ["cx", "cz"][choice - 2], [a, b], []))
        elif choice == 4:
            ops.append(("channel", ["x_error", "y_error", "z_error"][int(rng.integers(3))], [q], [p]))
        elif choice == 5:
            ops.append(("channel", "depolarize1", [q], [p]))
        elif choice == 6:
            ops.append(("channel", "pauli_channel_1", [q], [p / 2, p / 4, p / 3]))
        elif choice == 7:
            ops.append(("channel", "depolarize2", [a, b], [p]))
        elif choice == 8:
            ops.append(("channel", "pauli_channel_2", [a, b], [float(x) for x in rng.dirichlet(np.ones(15)) * p]))
        elif choice == 9:
            ops.append(("reset", q))
        else:
            ops.append(("measure", q, int(rng.integers(n)), [None, p][int(rng.integers(2))]))
    return ops


@pytest.mark.parametrize("seed", [11, 12, 13, 14])
def test_frame_sampler_with_pauli_noise_matches_the_density_matrix(seed):
    rng = np.random.default_rng(seed)
    n = 3
    ops = [("gate", "h", [q], []) for q in range(n)] + random_clifford_noisy_ops(rng, n, 24)
    ops += [("measure", q, q, 0.05) for q in range(n)]
    c = build(n, ops, dynamic=True)
    assert zel.chosen_method(c) == "stabilizer"
    exact = exact_distribution(n, n, ops)
    counts = zel.counts(c, SHOTS, seed=seed, method="stabilizer")
    assert total_variation(exact, counts, SHOTS) <= 0.01
    rows = zel.sample_many(c, 200, seed=seed, method="stabilizer")
    assert list(rows[0]) == zel.sample(c, seed=seed, method="stabilizer")


def test_noisy_circuits_go_to_the_engine_that_can_run_them():
    pauli = zel.Circuit(2)
    pauli.h(0)
    pauli.depolarize1(0, 0.1)
    pauli.measure(0, 0, flip=0.1)
    assert zel.chosen_method(pauli) == "stabilizer"
    pauli.h(0)  # static and used after its measurement: deferral needs the state vector
    assert zel.chosen_method(pauli) == "statevector"
    # Refused before anything runs, so the deferral warning of a run never comes.
    with pytest.raises(ValueError, match="Pauli noise"):
        zel.sample(pauli, seed=1, method="stabilizer")
    damped = zel.Circuit(1)
    damped.amplitude_damp(0, 0.1)
    damped.measure(0, 0)
    assert zel.chosen_method(damped) == "statevector"


# ---------------------------------------------------------------- builders, validation and views

def test_refused_probabilities_are_printed_with_every_digit():
    for call, text in [(lambda c: c.x_error(0, 1.0000000000001), "each probability must be a probability in [0, 1], got 1.0000000000001"),
                       (lambda c: c.measure(0, 0, flip=-1e-300), "got -1e-300"),
                       (lambda c: c.pauli_channel_1(0, 0.5, 0.5, 1e-9), "the probabilities sum to 1.000000001, above 1"),
                       (lambda c: c.kraus([0], [np.eye(2) * (1 + 1e-9)]), "identity by 2.000000165480742e-09)")]:
        with pytest.raises(ValueError) as caught:
            call(zel.Circuit(1))
        assert text in str(caught.value)


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.x_error(0, -0.1),
        lambda c: c.y_error(0, 1.5),
        lambda c: c.z_error(0, math.nan),
        lambda c: c.pauli_channel_1(0, 0.5, 0.4, 0.2),
        lambda c: c.pauli_channel_1(0, 0.1, math.nan, 0.2),
        lambda c: c.pauli_channel_2(0, 1, [0.1] * 15),
        lambda c: c.pauli_channel_2(0, 1, [0.01] * 14),
        lambda c: c.depolarize1(0, 1.01),
        lambda c: c.depolarize2(0, 1, -1e-9),
        lambda c: c.amplitude_damp(0, 2.0),
        lambda c: c.phase_damp(0, math.nan),
        lambda c: c.kraus([0], [np.eye(2) * 0.9]),  # not trace preserving
        lambda c: c.kraus([0], [np.eye(4)]),  # wrong size
        lambda c: c.kraus([0, 1, 2], [np.eye(8)]),
        lambda c: c.kraus([0], []),
        lambda c: c.measure(0, 0, flip=1.2),
        lambda c: c.measure(0, 0, flip=math.nan),
    ],
)
def test_invalid_channels_raise_value_error_and_leave_the_circuit_unchanged(call):
    c = zel.Circuit(3)
    c.h(0)
    with pytest.raises(ValueError):
        call(c)
    assert len(c) == 1 and c.n_clbits == 0


def noisy_circuit():
    c = zel.Circuit(2)
    c.h(0)
    c.x_error(0, 0.1)
    c.pauli_channel_1(1, 0.1, 0.2, 0.3)
    c.pauli_channel_2(0, 1, [0.005 * k for k in range(1, 16)])
    c.depolarize2(1, 0, 0.05)
    c.amplitude_damp(0, 0.25)
    c.kraus([1], [np.sqrt(0.5) * I2, np.sqrt(0.5) * Z])
    c.measure(0, 0, flip=0.125)
    c.measure(1, 1)
    return c


def test_operations_show_channels_and_flips_and_survive_pickle_and_copy():
    c = noisy_circuit()
    assert [op.name for op in c] == ["h", "x_error", "pauli_channel_1", "pauli_channel_2", "depolarize2",
                                     "amplitude_damp", "kraus", "measure", "measure"]
    assert c[2].params == (0.1, 0.2, 0.3) and c[4].qubits == (1, 0)
    assert c[7].flip == 0.125 and c[8].flip is None and c[0].flip is None
    assert len(c[6].params) == 16  # two 2x2 matrices, real and imaginary parts interleaved
    for clone in (pickle.loads(pickle.dumps(c)), copy.deepcopy(c)):
        assert clone == c
        assert clone[7].flip == 0.125
    other = noisy_circuit()
    assert other == c
    a, b, d = zel.Circuit(1), zel.Circuit(1), zel.Circuit(1)
    a.measure(0, 0, flip=0.125)
    b.measure(0, 0)
    d.measure(0, 0, flip=0.25)
    assert a != b and a != d and a[0] != b[0]  # the flip is part of the record
    # An ideal circuit pickles to the bytes it always had: no flip field.
    plain = zel.Circuit(1)
    plain.measure(0, 0)
    assert pickle.loads(pickle.dumps(plain))[0].flip is None


def test_to_qasm_names_the_first_channel_and_drop_writes_the_ideal_circuit():
    c = noisy_circuit()
    # The writer's prefix, as every to_qasm refusal has.
    with pytest.raises(ValueError, match=r"^to_qasm: OpenQASM 2 has no noise, but the circuit holds x_error on "
                                         r"qubit 0.*noise=\"drop\""):
        zel.to_qasm(c)
    ideal = zel.Circuit(2)
    ideal.h(0)
    ideal.measure(0, 0)
    ideal.measure(1, 1)
    assert zel.to_qasm(c, noise="drop") == zel.to_qasm(ideal)
    flipped = zel.Circuit(1)
    flipped.measure(0, 0, flip=0.1)
    with pytest.raises(ValueError, match="measure with flip on qubit 0"):
        zel.to_qasm(flipped)
    block = zel.Circuit(1)
    block.depolarize1(0, 0.1)
    outer = zel.Circuit(2)
    outer.append(block, [1])
    with pytest.raises(ValueError, match="depolarize1 on qubit 0"):
        zel.to_qasm(outer)
    with pytest.raises(ValueError, match="noise"):
        zel.to_qasm(c, noise="keep")


def test_drawing_shows_each_channel_with_its_parameters():
    text = str(noisy_circuit())
    for label in ("x_error(0.1)", "pauli_channel_1(0.1,0.2,0.3)", "pauli_channel_2", "depolarize2(0.05)",
                  "amplitude_damp(0.25)", "kraus"):
        assert label in text, text


# ---------------------------------------------------------------- the noise model

def test_noise_model_adds_its_rules_inside_blocks_and_pickles():
    import zel as package

    block = zel.Circuit(2)
    block.cx(0, 1)
    fix = zel.Circuit(1)
    fix.x(0)
    c = zel.Circuit(3)
    c.h(0)
    c.append(block, [0, 1])
    c.ccx(0, 1, 2)  # three-qubit gates have no rule
    c.measure(0, 0)
    c.if_test([0], 1, fix, [2])
    c.reset(1)
    c.measure(2, 1, flip=0.5)
    model = package.NoiseModel(after_1q=0.01, after_2q=0.02, before_measure=0.1, after_reset=0.03)
    noisy = model.apply(c)
    assert [op.name for op in noisy] == ["h", "depolarize1", "composite", "ccx", "measure", "if_test", "reset",
                                         "x_error", "measure"]
    assert [op.name for op in noisy[2].sub] == ["cx", "depolarize2"]
    assert [op.name for op in noisy[5].sub] == ["x", "depolarize1"]
    assert noisy[4].flip == pytest.approx(0.1) and noisy[8].flip == pytest.approx(0.5)
    assert noisy.dynamic and len(c) == 7  # the original is untouched
    assert pickle.loads(pickle.dumps(model)) == model
    assert package.NoiseModel().apply(c) == c  # no rule, no change
    toolkit = zel.Circuit(3)
    toolkit.sx(0)
    toolkit.rzz(0, 1, 0.3)
    toolkit.mcx([0, 1], 2)
    toolkit.unitary(np.eye(4)[[1, 0, 3, 2]], [2, 0])
    noisy = package.NoiseModel(after_1q=0.01, after_2q=0.02).apply(toolkit)
    assert [op.name for op in noisy] == ["sx", "depolarize1", "rzz", "depolarize2", "mcx", "unitary", "depolarize2"]
    assert np.array_equal(noisy[5].matrix, toolkit[3].matrix)
    # Channels already present are kept, Kraus matrices included.
    k = zel.Circuit(1)
    k.kraus([0], [np.sqrt(0.5) * I2, np.sqrt(0.5) * Z])
    assert package.NoiseModel().apply(k) == k
    symbolic = zel.Circuit(1)
    symbolic.rx(0, zel.Parameter("a"))
    with pytest.raises(ValueError, match="bind"):
        model.apply(symbolic)
    for bad in ({"after_1q": -0.1}, {"after_2q": math.nan}, {"before_measure": 2}):
        with pytest.raises(ValueError):
            package.NoiseModel(**bad)


def test_noise_model_idle_rule_fills_the_layers_each_qubit_skips():
    import zel as package

    c = zel.Circuit(4)
    c.h(0)          # layer 1
    c.cx(0, 1)      # layer 2: qubit 1 skipped layer 1
    c.barrier([0, 1, 2])
    c.h(0)          # layer 3
    c.x(2)          # layer 1
    c.measure(2, 0)  # layer 2: qubit 2 measured last, so nothing after it
    model = package.NoiseModel(idle=0.01, idle_channel="z_error", after_1q=0.02)
    noisy = model.apply(c)
    assert [(op.name, list(op.qubits)) for op in noisy] == [
        ("h", [0]), ("depolarize1", [0]),
        ("z_error", [1]), ("cx", [0, 1]),
        ("barrier", [0, 1, 2]),
        ("h", [0]), ("depolarize1", [0]),
        ("x", [2]), ("depolarize1", [2]),
        ("measure", [2]),
        ("z_error", [1]),                                   # qubit 1 idles in layer 3
        ("z_error", [3]), ("z_error", [3]), ("z_error", [3]),  # qubit 3 never acts: every layer
    ]
    assert all(list(op.params) == [0.01] for op in noisy if op.name == "z_error")
    assert pickle.loads(pickle.dumps(model)) == model

    # On random circuits every unmeasured qubit is busy or idle exactly once per layer of depth().
    rng = np.random.default_rng(3)
    for _ in range(20):
        r = zel.Circuit(5)
        for _ in range(int(rng.integers(1, 30))):
            a, b, t = (int(v) for v in rng.choice(5, 3, replace=False))
            kind = int(rng.integers(0, 4))
            if kind == 0:
                r.h(a)
            elif kind == 1:
                r.cx(a, b)
            elif kind == 2:
                r.ccx(a, b, t)
            else:
                r.barrier([a, b])
        noisy = package.NoiseModel(idle=0.1, idle_channel="amplitude_damp").apply(r)
        for q in range(5):
            busy = sum(1 for op in r if q in op.qubits and op.name != "barrier")
            idle = sum(1 for op in noisy if op.name == "amplitude_damp" and list(op.qubits) == [q])
            assert busy + idle == r.depth(), (q, busy, idle)


def test_noise_model_idle_rule_leaves_measured_qubits_alone_and_checks_its_arguments():
    import zel as package

    # Static circuits defer their measurements: idle noise after a final measurement would flip it.
    c = zel.Circuit(2)
    c.x(0)
    c.measure(0, 0)
    for _ in range(5):
        c.h(1)
    noisy = package.NoiseModel(idle=1.0, idle_channel="x_error").apply(c)
    assert [op.name for op in noisy].count("x_error") == 0  # not 3 on qubit 0, which would flip its bit
    assert zel.counts(noisy, 200, seed=1) == {"1": 200}
    for bad in ({"idle": 1.5}, {"idle": math.nan}, {"idle": 0.1, "idle_channel": "kraus"}, {"idle_channel": "h"}):
        with pytest.raises(ValueError):
            package.NoiseModel(**bad)


@pytest.mark.parametrize(
    "call",
    [
        lambda c: zel.run(c, fusion="wide"),
        lambda c: zel.run_with_probes(c, precision="single"),
        lambda c: zel.unitary(c),
        lambda c: c.inverse(),
    ],
)
def test_operations_that_need_one_final_state_refuse_noise(call):
    c = zel.Circuit(2)
    c.h(0)
    c.depolarize1(0, 0.1)
    c.cx(0, 1)
    with pytest.raises(ValueError, match="noisy.*depolarize1 on qubit 0"):
        call(c)


# ---------------------------------------------------------------- thermal relaxation and asymmetric readout

THERMAL_CASES = [  # T2 below, at and above T1 up to 2 T1, a hot bath, a long wait, no time
    (50.0, 20.0, 7.0, 0.0), (50.0, 50.0, 7.0, 0.0), (50.0, 90.0, 7.0, 0.0), (50.0, 100.0, 7.0, 0.2),
    (30.0, 45.0, 400.0, 0.3), (30.0, 10.0, 0.0, 0.5), (math.inf, 40.0, 5.0, 0.0),
]


@pytest.mark.parametrize("t1, t2, time, p1", THERMAL_CASES)
def test_thermal_relaxation_on_the_density_matrix_decays_as_t1_and_t2_say(t1, t2, time, p1):
    c = zel.Circuit(1)
    c.ry(0, 1.1)
    c.s(0)  # a complex coherence
    before = np.asarray(zel.run(c, method="density_matrix")).copy()
    c.thermal_relaxation(0, t1, t2, time, p1)
    after = np.asarray(zel.run(c, method="density_matrix"))
    e1, e2 = math.exp(-time / t1), math.exp(-time / t2)
    excited = p1 * (1 - e1) + e1 * before[1, 1].real
    expected = np.array([[1 - excited, e2 * before[0, 1]], [e2 * before[1, 0], excited]])
    assert np.abs(after - expected).max() < 1e-12
    # The textbook form (generalized amplitude damping, then dephasing) is the same channel.
    ks = channel_kraus("thermal_relaxation", [t1, t2, time, p1])
    assert np.abs(sum(k @ before @ k.conj().T for k in ks) - expected).max() < 1e-12


def test_thermal_relaxation_checks_its_times_and_stays_off_the_frame_sampler():
    c = zel.Circuit(1)
    for bad in [(0, 1, 1), (10, 20.5, 1), (10, 5, -1), (10, math.nan, 1)]:
        with pytest.raises(ValueError, match="thermal_relaxation"):
            c.thermal_relaxation(0, *bad)
    with pytest.raises(ValueError, match="excited_population"):
        c.thermal_relaxation(0, 10, 5, 1, excited_population=1.5)
    assert len(c) == 0
    c.h(0)
    c.thermal_relaxation(0, 10, 15, 1, excited_population=0.1)
    c.measure(0, 0)
    assert c[1].name == "thermal_relaxation" and list(c[1].params) == [10, 15, 1, 0.1]
    assert zel.chosen_method(c) == "statevector"  # Clifford gates, but the channel is not a Pauli channel
    with pytest.raises(ValueError):
        zel.sample(c, seed=1, method="stabilizer")
    assert pickle.loads(pickle.dumps(c)) == c
    assert "thermal_relaxation(10,15,1,0.1)" in c.draw()


@pytest.mark.parametrize("seed", [21, 22])
def test_thermal_relaxation_and_asymmetric_readout_sample_as_the_oracle_says(seed):
    rng = np.random.default_rng(seed)
    n = 3
    ops = random_noisy_ops(rng, n, 10)
    # T2 > T1 runs as Kraus operators, T2 <= T1 as its mixture of nothing, Z and resets.
    for q in range(n):
        ops.insert(int(rng.integers(len(ops) + 1)), ("channel", "thermal_relaxation", [q], [40.0, 60.0, 15.0, 0.1 * q]))
        ops.insert(int(rng.integers(len(ops) + 1)), ("channel", "thermal_relaxation", [q], [30.0, 20.0, 25.0, 0.3]))
    ops += [("measure", 0, 0, (0.02, 0.2)), ("measure", 1, 1, (0.3, 0.0)), ("measure", 2, 2, 0.1)]
    exact = exact_distribution(n, n, ops)
    c = build(n, ops)
    for method in ("statevector", "density_matrix"):
        assert total_variation(exact, zel.counts(c, SHOTS, seed=seed, method=method), SHOTS) <= 0.01, method
    # Dynamic: collapse at each measurement, the readout read by a later condition.
    dyn = ops[:-3] + [("measure", 0, 0, (0.05, 0.25)), ("if", [0], 1, [("gate", "x", [1], [])]),
                      ("measure", 1, 1, (0.1, 0.3)), ("measure", 2, 2, None)]
    exact = exact_distribution(n, n, dyn)
    for method in ("statevector", "density_matrix"):
        counts = zel.counts(build(n, dyn, dynamic=True), SHOTS, seed=seed, method=method)
        assert total_variation(exact, counts, SHOTS) <= 0.01, method


@pytest.mark.parametrize("seed", [31, 32])
def test_asymmetric_readout_on_the_frame_sampler_matches_the_oracle(seed):
    rng = np.random.default_rng(seed)
    n = 3
    ops = [("gate", "h", [q], []) for q in range(n)] + random_clifford_noisy_ops(rng, n, 20)
    ops = [(*op[:3], (op[3], 0.4 - op[3]) if op[3] else (0.0, 0.3)) if op[0] == "measure" else op for op in ops]
    # A condition reads a recorded bit that the error may have set.
    ops += [("measure", 2, 0, (0.35, 0.0)), ("if", [0], 1, [("gate", "x", [1], [])])]
    ops += [("measure", 0, 0, (0.05, 0.3)), ("measure", 1, 1, (0.4, 0.1)), ("measure", 2, 2, (0.0, 0.25))]
    c = build(n, ops, dynamic=True)
    assert zel.chosen_method(c) == "stabilizer"
    exact = exact_distribution(n, n, ops)
    assert total_variation(exact, zel.counts(c, SHOTS, seed=seed, method="stabilizer"), SHOTS) <= 0.01


def test_asymmetric_readout_is_exact_on_the_density_matrix_and_symmetric_readout_is_a_flip():
    # The recorded bit steers an ancilla, so the density matrix holds the confusion exactly.
    c = zel.Circuit(2, dynamic=True)
    c.ry(0, 0.9)
    c.measure(0, 0, readout=(0.07, 0.31))
    block = zel.Circuit(1)
    block.x(0)
    c.if_test([0], 1, block, [1])
    p1 = math.sin(0.45) ** 2
    recorded_one = (1 - p1) * 0.07 + p1 * (1 - 0.31)
    rho = np.asarray(zel.run(c, method="density_matrix"))
    assert abs(np.trace(rho.reshape(2, 2, 2, 2), axis1=1, axis2=3)[1, 1] - recorded_one) < 1e-12
    # readout=(p, p) is flip=p: equal records, the same seeded bits.
    a, b = zel.Circuit(2), zel.Circuit(2)
    for c in (a, b):
        c.h(0)
        c.cx(0, 1)
    a.measure(0, 0, flip=0.2)
    b.measure(0, 0, readout=(0.2, 0.2))
    for c in (a, b):
        c.measure(1, 1, readout=(0.1, 0.4))
    assert a == b and a[2].flip == 0.2 and a[2].readout == (0.2, 0.2)
    assert a[3].flip is None and a[3].readout == (0.1, 0.4)
    for method in ("statevector", "density_matrix", "stabilizer"):
        assert np.array_equal(zel.sample_many(a, 50, seed=5, method=method), zel.sample_many(b, 50, seed=5, method=method))
    other = zel.Circuit(2)
    other.h(0)
    other.cx(0, 1)
    other.measure(0, 0, flip=0.2)
    other.measure(1, 1, readout=(0.1, 0.41))
    assert other != a
    back = pickle.loads(pickle.dumps(a))
    assert back == a and back[3].readout == (0.1, 0.4)
    with pytest.raises(ValueError, match="not both"):
        a.measure(0, 0, flip=0.1, readout=(0.1, 0.2))
    with pytest.raises(ValueError, match="readout"):
        a.measure(0, 0, readout=(0.1, 1.2))
    with pytest.raises(ValueError, match="noise"):
        zel.to_qasm(a)
    assert "measure" in zel.to_qasm(a, noise="drop")


def test_pauli_twirl_keeps_the_pauli_diagonal_and_runs_on_frames():
    g = 0.3
    c = zel.Circuit(2)
    c.h(0)
    c.amplitude_damp(0, g)
    c.cx(0, 1)
    c.kraus([0, 1], random_kraus(np.random.default_rng(4), 2, 2))
    c.thermal_relaxation(1, 20, 30, 5)
    c.depolarize1(1, 0.1)
    c.measure_all()
    twirled = zel.pauli_twirl(c)
    assert [op.name for op in twirled] == ["h", "pauli_channel_1", "cx", "pauli_channel_2", "pauli_channel_1",
                                           "depolarize1", "measure", "measure"]
    px, py, pz = twirled[1].params
    assert (px, py) == pytest.approx((g / 4, g / 4), abs=1e-15)
    assert pz == pytest.approx((1 - math.sqrt(1 - g)) ** 2 / 4, abs=1e-15)
    assert zel.chosen_method(c) == "statevector" and zel.chosen_method(twirled) == "stabilizer"
    exact = zel.run(twirled, method="density_matrix").probabilities()
    counts = zel.counts(twirled, SHOTS, seed=6, method="stabilizer")
    assert total_variation({format(i, "02b"): float(p) for i, p in enumerate(exact)}, counts, SHOTS) <= 0.01
    assert c[1].name == "amplitude_damp"  # the original is untouched


# ---------------------------------------------------------------- noise-model rules

def _error(n, name, *args):
    e = zel.Circuit(n)
    getattr(e, name)(*args)
    return e


def _ops(c):
    return [(op.name, tuple(op.qubits)) for op in c]


def _model_cases():
    import zel as package

    cx34 = package.NoiseModel()
    cx34.add_gate_error(_error(2, "depolarize2", 0, 1, 0.1), gates=["cx"], qubits=(3, 4))
    sx_all = package.NoiseModel()
    sx_all.add_gate_error(_error(1, "thermal_relaxation", 0, 50, 40, 0.1), gates=["sx"])
    local = package.NoiseModel(after_1q=0.01, after_2q=0.02)
    local.add_gate_error(_error(2, "x_error", 1, 0.3), gates=["cx"], qubits=(4, 3))  # error qubit 1 is the gate's 3
    local.add_gate_error(_error(2, "z_error", 0, 0.2), qubits=(0, 1))  # any two-qubit gate on (0, 1)
    width = package.NoiseModel(after_1q=0.01)
    width.add_gate_error(_error(1, "phase_damp", 0, 0.1))  # every one-qubit gate: replaces after_1q
    width.add_gate_error(_error(1, "amplitude_damp", 0, 0.2), gates=["h"])  # more specific for h
    measure = package.NoiseModel()
    measure.add_gate_error(_error(1, "x_error", 0, 0.1), gates=["measure"], qubits=[2])
    resets = package.NoiseModel(after_reset=0.05)
    resets.add_reset_error(_error(1, "y_error", 0, 0.1), qubits=1)
    resets.add_gate_error(_error(1, "z_error", 0, 0.1), gates=["reset", "h"], qubits=[2])  # a reset rule too
    return [
        # A rule on cx(3, 4) only: not cx(4, 3), not cz(3, 4).
        (cx34, lambda c: (c.cx(3, 4), c.cx(4, 3), c.cz(3, 4)),
         [("cx", (3, 4)), ("depolarize2", (3, 4)), ("cx", (4, 3)), ("cz", (3, 4))]),
        (sx_all, lambda c: (c.sx(0), c.sx(4), c.x(1)),
         [("sx", (0,)), ("thermal_relaxation", (0,)), ("sx", (4,)), ("thermal_relaxation", (4,)), ("x", (1,))]),
        # The local rules replace the uniform ones where they match, mapped onto the gate's qubits.
        (local, lambda c: (c.cx(4, 3), c.cx(3, 4), c.swap(0, 1), c.cx(1, 0), c.h(2)),
         [("cx", (4, 3)), ("x_error", (3,)), ("cx", (3, 4)), ("depolarize2", (3, 4)), ("swap", (0, 1)),
          ("z_error", (0,)), ("cx", (1, 0)), ("depolarize2", (1, 0)), ("h", (2,)), ("depolarize1", (2,))]),
        (width, lambda c: (c.h(0), c.s(1), c.cx(0, 1)),
         [("h", (0,)), ("amplitude_damp", (0,)), ("s", (1,)), ("phase_damp", (1,)), ("cx", (0, 1))]),
        # Errors on measure come before it, where a deferred measurement still sees them.
        (measure, lambda c: (c.measure(2, 0), c.measure(1, 1)),
         [("x_error", (2,)), ("measure", (2,)), ("measure", (1,))]),
        (resets, lambda c: (c.reset(1), c.reset(0), c.reset(2), c.h(2)),
         [("reset", (1,)), ("y_error", (1,)), ("reset", (0,)), ("x_error", (0,)), ("reset", (2,)), ("z_error", (2,)),
          ("h", (2,)), ("z_error", (2,))]),
    ]


@pytest.mark.parametrize("case", range(6))
def test_noise_model_rules_match_by_kind_and_qubits_and_the_specific_ones_win(case):
    model, add, expected = _model_cases()[case]
    c = zel.Circuit(5)
    add(c)
    assert _ops(model.apply(c)) == expected
    assert pickle.loads(pickle.dumps(model)) == model and copy.deepcopy(model) == model


def test_noise_model_rules_on_qubits_follow_blocks_to_the_outer_qubits():
    import zel as package

    model = package.NoiseModel()
    model.add_gate_error(_error(2, "depolarize2", 0, 1, 0.1), gates=["cx"], qubits=(3, 4))
    model.add_readout_error([[0.9, 0.1], [0.3, 0.7]], qubits=[4])
    block = zel.Circuit(2)
    block.cx(0, 1)
    block.measure(1, 0)
    c = zel.Circuit(5)
    c.append(block, [3, 4], [0])   # the block's cx(0, 1) is cx(3, 4)
    c.append(block, [1, 2], [1])   # and here cx(1, 2): no rule
    noisy = model.apply(c)
    assert _ops(noisy[0].sub) == [("cx", (0, 1)), ("depolarize2", (0, 1)), ("measure", (1,))]
    assert noisy[0].sub[2].readout == (0.1, 0.3)
    assert _ops(noisy[1].sub) == [("cx", (0, 1)), ("measure", (1,))] and noisy[1].sub[1].readout is None


def test_noise_model_readout_rules_compose_and_every_engine_sees_them():
    import zel as package

    model = package.NoiseModel(before_measure=0.05)
    model.add_readout_error([[0.9, 0.1], [0.2, 0.8]], qubits=0)
    model.add_readout_error([[0.95, 0.05], [0.0, 1.0]], qubits=0)  # composes with the one before
    c = zel.Circuit(2)
    c.x(1)
    c.measure(0, 0, flip=0.1)
    c.measure(1, 1)
    noisy = model.apply(c)
    # The record's own flip, then each rule in order: p(1|0) and p(0|1) of the whole.
    a = 0.1 * (1 - 0.2) + 0.1 * (1 - 0.1)
    b = 0.1 * (1 - 0.1) + 0.2 * (1 - 0.1)
    p10, p01 = a * (1 - 0.0) + 0.05 * (1 - a), b * (1 - 0.05) + 0.0 * (1 - b)
    assert noisy[1].readout == pytest.approx((p10, p01), abs=1e-15)
    assert noisy[2].flip == 0.05  # qubit 1 keeps the uniform rate
    exact = {"00": (1 - p10) * 0.05, "01": p10 * 0.05, "10": (1 - p10) * 0.95, "11": p10 * 0.95}
    for method in ("statevector", "density_matrix", "stabilizer"):
        assert total_variation(exact, zel.counts(noisy, SHOTS, seed=8, method=method), SHOTS) <= 0.01, method


def test_noise_model_refuses_rules_it_cannot_honour():
    import zel as package

    model = package.NoiseModel()
    measuring = zel.Circuit(1)
    measuring.measure(0, 0)
    symbolic = zel.Circuit(1)
    symbolic.rx(0, zel.Parameter("a"))
    for call, match in [
        (lambda: model.add_gate_error(measuring), "unitaries, channels and resets"),
        (lambda: model.add_gate_error(symbolic), "unbound"),
        (lambda: model.add_gate_error(_error(1, "x_error", 0, 0.1), gates=["cx"]), "cx acts on 2 qubits"),
        (lambda: model.add_gate_error(_error(1, "x_error", 0, 0.1), gates=["nope"]), "unknown kind 'nope'"),
        (lambda: model.add_gate_error(_error(1, "x_error", 0, 0.1), gates=["barrier"]), "not barrier"),
        (lambda: model.add_gate_error(_error(2, "depolarize2", 0, 1, 0.1), qubits=(3,)), "1 qubits given"),
        (lambda: model.add_gate_error(_error(2, "depolarize2", 0, 1, 0.1), qubits=(3, 3)), "distinct"),
        (lambda: model.add_reset_error(_error(2, "depolarize2", 0, 1, 0.1)), "reset acts on 1 qubit"),
        (lambda: model.add_readout_error([[0.9, 0.2], [0.1, 0.9]]), "sum to 1"),
        (lambda: model.add_readout_error(np.eye(4)), "correlated readout errors"),
        (lambda: model.add_readout_error([[0.9, 0.1], [0.1, 0.9]], qubits=(0, 1)), "for 1 qubit"),
    ]:
        with pytest.raises(ValueError, match=match):
            call()
    assert model == package.NoiseModel()  # a refused rule is not kept


def test_depolarizing_from_aer_converts_the_maximally_mixed_convention():
    import zel as package

    c = zel.Circuit(2)
    c.cx(0, 1)
    c.depolarize2(0, 1, 0.3)
    assert zel.run(c, method="density_matrix").probabilities()[0] == pytest.approx(0.760, abs=1e-12)
    c = zel.Circuit(2)
    c.cx(0, 1)
    c.depolarize2(0, 1, package.NoiseModel.depolarizing_from_aer(0.3, 2))
    assert zel.run(c, method="density_matrix").probabilities()[0] == pytest.approx(0.775, abs=1e-12)
    assert package.NoiseModel.depolarizing_from_aer(0.4, 1) == pytest.approx(0.3)
    with pytest.raises(ValueError):
        package.NoiseModel.depolarizing_from_aer(0.1, 3)


def test_mps_runs_csx_which_it_once_took_for_a_channel():
    c = zel.Circuit(2)
    c.h(0)
    c.csx(0, 1)
    assert np.allclose(np.asarray(zel.run(c, method="mps").to_statevector()), np.asarray(zel.run(c)), atol=1e-12)


@pytest.mark.parametrize("dynamic", [False, True])
def test_matrix_product_states_honour_readout_errors(dynamic):
    rng = np.random.default_rng(41)
    n = 3
    ops = [op for op in random_noisy_ops(rng, n, 16) if op[0] == "gate"]
    ops += [("measure", 0, 0, (0.05, 0.3)), ("measure", 1, 1, 0.1), ("measure", 2, 2, None), ("measure", 0, 2, (0.2, 0.0))]
    c = build(n, ops, dynamic=dynamic)
    exact = exact_distribution(n, n, ops)
    assert total_variation(exact, zel.counts(c, SHOTS, seed=2, method="mps"), SHOTS) <= 0.01
    rows = zel.sample_many(c, 30, seed=3, method="mps")
    assert list(rows[0]) == zel.sample(c, seed=3, method="mps")


def _superoperator(ks):
    return sum(np.kron(k, k.conj()) for k in ks)


def test_each_channel_has_its_textbook_kraus_form():
    rng = np.random.default_rng(51)
    ops = [("x_error", [0], [0.1]), ("y_error", [0], [0.2]), ("z_error", [0], [0.3]),
           ("pauli_channel_1", [0], [0.1, 0.2, 0.05]), ("depolarize1", [0], [0.4]), ("depolarize2", [0, 1], [0.3]),
           ("pauli_channel_2", [0, 1], [float(x) for x in rng.dirichlet(np.ones(15)) * 0.5]),
           ("amplitude_damp", [0], [0.25]), ("phase_damp", [0], [0.6]),
           *[("thermal_relaxation", [0], list(case)) for case in THERMAL_CASES]]
    for name, qubits, params in ops:
        c = build(2, [("channel", name, qubits, params)])
        ks = [np.asarray(k) for k in c[0].kraus]
        d = 1 << len(qubits)
        assert np.abs(sum(k.conj().T @ k for k in ks) - np.eye(d)).max() < 1e-12, name
        assert np.abs(_superoperator(ks) - _superoperator(channel_kraus(name, params))).max() < 1e-12, (name, params)
    mats = random_kraus(rng, 2, 3)
    c = build(2, [("channel", "kraus", [0, 1], mats)])
    assert all(np.array_equal(np.asarray(a), b) for a, b in zip(c[0].kraus, mats))
    assert build(1, [("gate", "h", [0], [])])[0].kraus is None
