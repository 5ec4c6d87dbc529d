"""The density-matrix method: channels against textbook Kraus sums, sampling against trajectories and
frames, exact noisy expectation values, and the DensityMatrix object."""
import copy
import math
import pickle
import textwrap

import numpy as np
import pytest

import _zelpy as zel
from test_noise import (
    build,
    channel_kraus,
    embed,
    exact_distribution,
    random_clifford_noisy_ops,
    random_kraus,
    random_noisy_ops,
    total_variation,
)

SHOTS = 100_000


def random_unitary(rng, d):
    q, r = np.linalg.qr(rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d)))
    return q * (np.diag(r) / abs(np.diag(r)))


def dm(circuit):
    return np.asarray(zel.run(circuit, method="density_matrix"))


def random_input(rng, n, mixed):
    """A circuit preparing a random pure state, or a random mixed one (a damping between two unitaries)."""
    c = zel.Circuit(n)
    c.unitary(random_unitary(rng, 1 << n), list(range(n)))
    if mixed:
        c.amplitude_damp(1, 0.35)
        c.depolarize1(0, 0.2)
        c.unitary(random_unitary(rng, 1 << n), list(range(n)))
    return c


CHANNELS = [
    ("x_error", [2], [0.3]),
    ("y_error", [0], [0.15]),
    ("z_error", [1], [0.7]),
    ("pauli_channel_1", [2], [0.1, 0.2, 0.3]),
    ("depolarize1", [1], [0.4]),
    ("pauli_channel_2", [2, 0], [0.008 * k for k in range(1, 16)]),
    ("depolarize2", [0, 2], [0.6]),
    ("amplitude_damp", [0], [0.45]),
    ("phase_damp", [2], [0.8]),
    ("kraus", [1], None),
    ("kraus", [2, 1], None),
]


@pytest.mark.parametrize("name,qubits,params", CHANNELS)
@pytest.mark.parametrize("mixed", [False, True])
def test_each_channel_is_the_textbook_kraus_sum(name, qubits, params, mixed):
    rng = np.random.default_rng(len(name) * 7 + len(qubits) + mixed)
    n = 3
    prep = random_input(rng, n, mixed)
    before = dm(prep)
    kraus = random_kraus(rng, len(qubits), 3) if name == "kraus" else channel_kraus(name, params)
    c = prep.copy()
    if name == "kraus":
        c.kraus(qubits, kraus)
    elif name == "pauli_channel_2":
        c.pauli_channel_2(*qubits, params)
    else:
        getattr(c, name)(*qubits, *params)
    expected = sum(embed(k, qubits, n) @ before @ embed(k, qubits, n).conj().T for k in kraus)
    assert np.max(np.abs(dm(c) - expected)) <= 1e-13


def test_noiseless_density_matrix_is_the_projector_of_the_state():
    rng = np.random.default_rng(5)
    c = zel.Circuit(4)
    for layer in range(3):
        for q in range(4):
            c.u(q, *rng.uniform(-3, 3, size=3))
        c.cx(layer % 4, (layer + 1) % 4)
        c.rzz(0, 3, float(rng.uniform(-3, 3)))
        c.cswap(3, 1, 2)
    psi = np.asarray(zel.run(c))
    assert np.max(np.abs(dm(c) - np.outer(psi, psi.conj()))) <= 1e-13


def test_density_matrix_object():
    c = zel.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    c.amplitude_damp(1, 0.5)
    rho = zel.run(c, method="density_matrix")
    assert isinstance(rho, zel.DensityMatrix)
    assert rho.n_qubits == 2 and repr(rho) == "<zel.DensityMatrix of 2 qubits, diagonal |00⟩: 0.5, |01⟩: 0.25, |11⟩: 0.25>"
    view = np.asarray(rho)
    assert view.shape == (4, 4) and view.dtype == np.complex128 and not view.flags.writeable
    assert np.allclose(view, view.conj().T) and math.isclose(np.trace(view).real, 1.0)
    # Row and column index bit k is qubit k: |11> decays to |01> (qubit 1 cleared).
    assert np.allclose(rho.probabilities(), [0.5, 0.25, 0.0, 0.25])
    z1 = np.kron(np.diag([1, -1]), np.eye(2))
    assert math.isclose(rho.expval("ZI"), np.trace(view @ z1).real, abs_tol=1e-15)
    assert math.isclose(rho.expval([(2.0, "ZI"), (1.0, "XX")]), rho.expval(zel.Hamiltonian({"Z1": 2.0, "XX": 1.0})))
    for clone in (pickle.loads(pickle.dumps(rho)), copy.deepcopy(rho), copy.copy(rho)):
        assert clone.n_qubits == 2 and np.array_equal(np.asarray(clone), view)
    with pytest.raises(TypeError):
        rho.__setstate__(rho.__getstate__())  # the numpy view above must not dangle
    blank = zel.DensityMatrix.__new__(zel.DensityMatrix)
    with pytest.raises(ValueError, match="not a pickled DensityMatrix"):
        blank.__setstate__(rho.__getstate__()[:-1])
    with pytest.raises(ValueError, match="at most 14 qubits"):
        zel.run(zel.Circuit(15), method="density_matrix")
    with pytest.raises(ValueError, match="method must be"):
        zel.run(c, method="stabilizer")


@pytest.mark.parametrize("seed", [3, 4])
def test_a_run_continues_from_an_initial_density_matrix(seed):
    """Running the second half from the first half's matrix, in each form it takes, gives the whole run."""
    rng = np.random.default_rng(seed)
    first, second = random_noisy_ops(rng, 3, 12), random_noisy_ops(rng, 3, 12)
    whole = dm(build(3, first + second))
    middle = zel.run(build(3, first), method="density_matrix")
    tail = build(3, second)
    for start in (middle, np.asarray(middle)):
        got = np.asarray(zel.run(tail, initial_state=start, method="density_matrix"))
        assert np.allclose(got, whole, rtol=0, atol=1e-13)
    psi = random_unitary(rng, 8)[:, 0]
    for pure in (psi, zel.State.from_numpy(psi)):
        got = np.asarray(zel.run(tail, initial_state=pure, method="density_matrix"))
        want = np.asarray(zel.run(tail, initial_state=np.outer(psi, psi.conj()), method="density_matrix"))
        assert np.allclose(got, want, rtol=0, atol=1e-14)


@pytest.mark.parametrize("start,match", [
    (np.eye(4), "trace 1"),
    (np.eye(3) / 3, "power-of-two"),
    (np.array([[0.5, 1.0], [0.0, 0.5]]), "Hermitian"),
    (np.diag([0.5, np.nan]), "Hermitian"),
    (np.eye(8) / 8, "3 qubits, the circuit 2"),
    ([1, 1, 0, 0], "normalised|norm"),
])
def test_initial_density_matrices_that_are_not_states_are_refused(start, match):
    c = zel.Circuit(2)
    c.depolarize1(0, 0.1)
    with pytest.raises(ValueError, match=match):
        zel.run(c, initial_state=start, method="density_matrix")


def register_distribution(rho, n_clbits, measures):
    """The register distribution of a static circuit: deferred measurements of ρ's diagonal, then flips."""
    out = {}
    for index, p in enumerate(np.real(np.diag(rho))):
        dist = {(0,) * n_clbits: p}
        for q, clbit, flip in measures:
            nxt = {}
            for bits, w in dist.items():
                for f, wf in ((0, 1 - (flip or 0.0)), (1, flip or 0.0)):
                    b = list(bits)
                    b[clbit] = ((index >> q) & 1) ^ f
                    nxt[tuple(b)] = nxt.get(tuple(b), 0.0) + w * wf
            dist = nxt
        for bits, w in dist.items():
            key = "".join(map(str, reversed(bits)))
            out[key] = out.get(key, 0.0) + w
    return out


@pytest.mark.parametrize("seed", [1, 2])
def test_sampling_the_density_matrix_agrees_with_trajectories(seed):
    rng = np.random.default_rng(seed)
    n = 3
    ops = random_noisy_ops(rng, n, 14)
    measures = [(0, 0, 0.1), (1, 1, None), (2, 2, 0.05)]
    c = build(n, ops + [("measure", *m) for m in measures])
    exact = register_distribution(dm(c), n, measures)
    assert total_variation(exact, zel.counts(c, SHOTS, seed=seed, method="density_matrix"), SHOTS) <= 0.01
    assert total_variation(exact, zel.counts(c, SHOTS, seed=seed, method="statevector"), SHOTS) <= 0.01


@pytest.mark.parametrize("seed", [3, 4])
def test_dynamic_noisy_circuits_sample_the_joint_distribution(seed):
    rng = np.random.default_rng(seed)
    n = 3
    ops = random_noisy_ops(rng, n, 6)
    ops += [("measure", 0, 0, 0.1), ("if", [0], 1, [("gate", "h", [1], []), ("channel", "amplitude_damp", [2], [0.3])])]
    ops += random_noisy_ops(rng, n, 4) + [("reset", 2), ("gate", "ry", [2], [0.9])]
    ops += [("measure", 1, 1, None), ("measure", 2, 2, 0.2)]
    c = build(n, ops, dynamic=True)
    exact = exact_distribution(n, n, ops)
    assert total_variation(exact, zel.counts(c, SHOTS, seed=seed, method="density_matrix"), SHOTS) <= 0.01
    assert total_variation(exact, zel.counts(c, SHOTS, seed=seed, method="statevector"), SHOTS) <= 0.01


@pytest.mark.parametrize("seed", [21, 22, 23])
def test_frame_sampler_agrees_with_the_density_matrix(seed):
    rng = np.random.default_rng(seed)
    n = 3
    ops = [("gate", "h", [q], []) for q in range(n)] + random_clifford_noisy_ops(rng, n, 24)
    ops += [("measure", q, q, 0.05) for q in range(n)]
    c = build(n, ops, dynamic=True)
    exact = zel.counts(c, 10 * SHOTS, seed=seed, method="density_matrix")
    exact = {k: v / (10 * SHOTS) for k, v in exact.items()}
    assert total_variation(exact, zel.counts(c, SHOTS, seed=seed, method="stabilizer"), SHOTS) <= 0.01


def test_seeded_sampling_is_reproducible_and_rows_are_consecutive_samples():
    c = zel.Circuit(8)
    for q in range(8):
        c.ry(q, 0.3 + q)
        c.depolarize1(q, 0.05)
    for q in range(7):
        c.cx(q, q + 1)
        c.amplitude_damp(q + 1, 0.1)
    c.measure_all()
    rows = zel.sample_many(c, 50, seed=9, method="density_matrix")
    assert [list(r) for r in rows[:3]] != [zel.sample(c, seed=9, method="density_matrix")] * 3
    assert list(rows[0]) == zel.sample(c, seed=9, method="density_matrix")
    before = zel.num_threads()
    try:
        results = []
        for threads in (1, 2):
            zel.set_num_threads(threads)
            results.append((zel.counts(c, 5000, seed=4, method="density_matrix"), np.asarray(zel.run(c, method="density_matrix")).copy()))
    finally:
        zel.set_num_threads(before)
    assert results[0][0] == results[1][0]
    assert np.array_equal(results[0][1], results[1][1])


def exact_expval(rho, pauli):
    mats = {"I": np.eye(2), "X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]), "Z": np.diag([1, -1])}
    full = np.array([[1.0]])
    for ch in pauli:  # leftmost character on the highest qubit
        full = np.kron(full, mats[ch])
    return float(np.trace(rho @ full).real)


def test_noisy_expval_is_exact_where_it_fits_and_estimated_with_shots():
    rng = np.random.default_rng(8)
    c = build(3, random_noisy_ops(rng, 3, 12))
    rho = dm(c)
    h = [(0.5, "ZXI"), (-1.25, "IYY"), (2.0, "ZZZ")]
    exact = sum(w * exact_expval(rho, p) for w, p in h)
    assert zel.chosen_method(c, exact=True) == "density_matrix"
    assert math.isclose(zel.expval(c, h), exact, abs_tol=1e-13)
    assert zel.expval(c, h) == zel.expval(c, h, method="density_matrix")
    assert math.isclose(zel.expval(c, "ZZZ"), exact_expval(rho, "ZZZ"), abs_tol=1e-13)
    assert math.isclose(zel.expval(c, zel.Hamiltonian(h)), exact, abs_tol=1e-13)
    mean, error = zel.expval(c, h, shots=4000, seed=3)
    assert 0 < error < 0.1 and abs(mean - exact) <= 4 * error
    assert zel.expval(c, h, shots=4000, seed=3) == (mean, error)
    one = zel.expval(c, "ZZZ", shots=1, seed=3)
    assert math.isnan(one[1])
    with pytest.raises(ValueError, match="shots"):
        zel.expval(c, h, method="statevector")
    with pytest.raises(ValueError, match="seed= is taken with shots="):
        zel.expval(c, h, seed=1)
    with pytest.raises(ValueError, match="at least 1"):
        zel.expval(c, h, shots=0)

    big = zel.Circuit(15)
    big.h(0)
    big.rx(3, 0.4)
    big.depolarize1(0, 0.1)
    assert zel.chosen_method(big, exact=True) == "statevector"
    with pytest.raises(ValueError, match="15 qubits.*shots="):
        zel.expval(big, "Z" * 15)
    mean, error = zel.expval(big, "I" * 14 + "Z", shots=2000, seed=1)
    assert abs(mean) <= 4 * error  # <Z> of h|0>, depolarised: 0


def test_auto_keeps_the_engines_of_noiseless_circuits():
    clifford = zel.Circuit(2)
    clifford.h(0)
    clifford.cx(0, 1)
    rotated = zel.Circuit(2)
    rotated.rx(0, 0.3)
    for c in (clifford, rotated):
        assert zel.chosen_method(c, exact=True) == zel.chosen_method(c)
    assert zel.expval(clifford, "ZZ") == 1.0
    # The density matrix of a dynamic noiseless circuit is exact too, on request.
    dynamic = zel.Circuit(2, dynamic=True)
    dynamic.h(0)
    dynamic.measure(0, 0)
    dynamic.cx(0, 1)
    assert math.isclose(zel.expval(dynamic, "ZZ", method="density_matrix"), 1.0, abs_tol=1e-15)
    assert math.isclose(zel.expval(dynamic, "XX", method="density_matrix"), 0.0, abs_tol=1e-15)


def run_child(script, timeout=120, **env):
    import os
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), **env})


def test_many_branches_of_one_qubit_merge_without_a_scan():
    # 2^18 registers; merging by a scan of the branches met so far took minutes.
    result = run_child(
        """
        import _zelpy as zel
        c = zel.Circuit(1, dynamic=True)
        for k in range(18):
            c.h(0)
            c.measure(0, k)
        print([round(float(p), 12) for p in zel.run(c, method="density_matrix").probabilities()])
        print(sum(zel.counts(c, 1000, seed=5, method="density_matrix").values()))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["[0.5, 0.5]", "1000"]


def test_branches_that_cannot_fit_are_refused_before_they_are_made():
    # The address space is capped a little above what the interpreter holds, so the refusal does not
    # depend on the machine; without it the branches grow until an allocation fails.
    result = run_child(
        """
        import resource
        import _zelpy as zel

        def sized(n, measurements):
            c = zel.Circuit(n, dynamic=True)
            for k in range(measurements):
                c.h(k % n)
                c.measure(k % n, k)
            return c

        zel.run(sized(8, 2), method="density_matrix")
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
        # A GHZ state measured qubit by qubit keeps two branches, whatever the width.
        ghz = zel.Circuit(8, dynamic=True)
        ghz.h(0)
        for q in range(1, 8):
            ghz.cx(0, q)
        ghz.measure_all()
        print(sorted(zel.counts(ghz, 100, seed=1, method="density_matrix")))
        try:
            zel.run(sized(8, 12), method="density_matrix")
            print("ran")
        except ValueError as e:
            print(e)
        """,
        ZEL_NUM_THREADS="1",
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "['00000000', '11111111']"
    assert lines[1].startswith('zel: method="density_matrix" would hold 256 branches of the classical register'), lines[1]
    assert lines[1].endswith('sample trajectories with method="statevector" instead')
