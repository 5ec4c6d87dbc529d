"""Adjoint gradients against finite differences and the parameter-shift rule."""
import math
import random

import numpy as np
import pytest

import _zelpy as zel

KINDS = {"rx": (1, 1), "ry": (1, 1), "rz": (1, 1), "u": (1, 3), "crx": (2, 1), "cry": (2, 1), "crz": (2, 1),
         "cu": (2, 3), "cp": (2, 1), "p": (1, 1), "rxx": (2, 1), "ryy": (2, 1), "rzz": (2, 1), "rzx": (2, 1)}
FIXED = ["h", "x", "s", "t", "cx", "cz", "swap", "ccx", "ch", "cy", "sdg"]


@pytest.fixture
def threads():
    before = zel.num_threads()
    yield zel.set_num_threads
    zel.set_num_threads(before)


def random_ansatz(rng, n, gates, shared=True, blocks=True):
    """Every parameterised kind; angles are affine in shared parameters when `shared`, else each angle is a
    parameter of its own. Blocks hold parameterised gates too."""
    params = [zel.Parameter(f"p{i}") for i in range(6)]
    fresh = iter(zel.Parameter(f"q{i}") for i in range(10**6))

    def angle():
        if not shared:
            return next(fresh)
        a, b = rng.sample(params, 2)
        return rng.choice([a, 2 * a - b + 0.25, -a / 3, 0.5 * (a + b), a])

    def fill(circuit, n, count):
        kinds = list(KINDS) + [rng.choice(list(KINDS) + FIXED) for _ in range(count)]
        for kind in kinds:
            arity, n_angles = KINDS.get(kind, (3 if kind == "ccx" else 2 if kind[0] in "cs" and kind not in ("s", "sdg") else 1, 0))
            if arity > n:
                continue
            getattr(circuit, kind)(*rng.sample(range(n), arity), *[angle() for _ in range(n_angles)])

    c = zel.Circuit(n)
    for q in range(n):
        c.h(q)
    fill(c, n, gates // 2)
    if blocks:
        sub = zel.Circuit(3, "block")
        fill(sub, 3, 4)
        c.append(sub, rng.sample(range(n), 3))
        c.barrier()
    fill(c, n, gates // 2)
    c.measure_all()
    return c


def hamiltonian(rng, n):
    terms = [(rng.uniform(-1, 1), "".join(rng.choice("IXYZ") for _ in range(n))) for _ in range(6)]
    return zel.Hamiltonian(terms)


@pytest.mark.parametrize("n", [4, 7, 10, 14, 16])
def test_adjoint_matches_central_differences_and_thread_counts(threads, n):
    rng = random.Random(n)
    c = random_ansatz(rng, n, 24 if n < 14 else 12)  # 16 qubits: several cache blocks and gates above them
    h = hamiltonian(rng, n)
    values = np.array([rng.uniform(-math.pi, math.pi) for _ in c.parameters])
    threads(1)
    grad = zel.gradient(c, h, values)
    threads(2)
    assert zel.gradient(c, h, values).tobytes() == grad.tobytes()
    step = 1e-5
    for k in range(len(values)):
        shift = np.zeros(len(values))
        shift[k] = step
        fd = (zel.expval(c, h, params=values + shift) - zel.expval(c, h, params=values - shift)) / (2 * step)
        assert abs(grad[k] - fd) < 1e-7, (k, grad[k], fd)


def shift_rule(f, theta, controlled):
    """The two-term rule for generators with eigenvalues +-1/2 (or 0, 1), the four-term one with 0, +-1/2."""
    if not controlled:
        return (f(theta + math.pi / 2) - f(theta - math.pi / 2)) / 2
    r2 = math.sqrt(2)
    return ((r2 + 1) / (4 * r2) * (f(theta + math.pi / 2) - f(theta - math.pi / 2))
            - (r2 - 1) / (4 * r2) * (f(theta + 3 * math.pi / 2) - f(theta - 3 * math.pi / 2)))


def test_adjoint_matches_the_parameter_shift_rule(threads):
    rng = random.Random(11)
    c = random_ansatz(rng, 5, 20, shared=False)
    h = hamiltonian(rng, 5)
    values = np.array([rng.uniform(-math.pi, math.pi) for _ in c.parameters])
    kind_of = {}
    for op in c:
        for slot, p in enumerate(op.params):
            if isinstance(p, zel.Parameter):
                kind_of[p.name] = (op.name, slot)
    for t in (1, 2):
        threads(t)
        grad = zel.gradient(c, h, values)
        for k, p in enumerate(c.parameters):
            if p.name not in kind_of:
                continue  # inside the block: covered by the finite differences
            kind, slot = kind_of[p.name]

            def energy(x):
                shifted = values.copy()
                shifted[k] = x
                return zel.expval(c, h, params=shifted)

            # cu's phase angles, cp and p act with eigenvalues 0 and 1 of their generator: two terms suffice.
            controlled = kind in ("crx", "cry", "crz") or (kind == "cu" and slot == 0)
            assert abs(grad[k] - shift_rule(energy, values[k], controlled)) < 1e-12, (kind, slot)


def test_batches_inputs_and_errors():
    rng = random.Random(3)
    c = random_ansatz(rng, 4, 10)
    h = hamiltonian(rng, 4)
    points = np.array([[rng.uniform(-3, 3) for _ in c.parameters] for _ in range(5)])
    batch = zel.gradient(c, h, points)
    assert batch.shape == (5, len(c.parameters))
    for i in range(5):
        assert batch[i].tobytes() == zel.gradient(c, h, points[i]).tobytes()
    as_list = [(coefficient, text) for coefficient, text in h]
    assert zel.gradient(c, as_list, points[0]).tobytes() == batch[0].tobytes()
    assert zel.gradient(c, h, dict(zip(c.parameters, points[0]))).tobytes() == batch[0].tobytes()
    plain = zel.Circuit(2)
    plain.h(0)
    assert zel.gradient(plain, "ZZ", []).shape == (0,)
    with pytest.raises(ValueError, match="expected"):
        zel.gradient(c, h, [0.0])


def test_value_and_gradient_give_the_bits_of_expval_and_gradient():
    rng = random.Random(8)
    c = random_ansatz(rng, 6, 16)
    h = hamiltonian(rng, 6)
    points = np.array([[rng.uniform(-3, 3) for _ in c.parameters] for _ in range(3)])
    value, grad = zel.value_and_gradient(c, h, points[0])
    assert isinstance(value, float)
    assert value == zel.expval(c, h, method="statevector", params=points[0])
    assert grad.tobytes() == zel.gradient(c, h, points[0]).tobytes()
    values, grads = zel.value_and_gradient(c, h, points)
    assert values.shape == (3,) and grads.shape == (3, len(c.parameters))
    assert values.tobytes() == zel.expval(c, h, method="statevector", params=points).tobytes()
    assert grads.tobytes() == zel.gradient(c, h, points).tobytes()
    with pytest.raises(ValueError, match="expected"):
        zel.value_and_gradient(c, h, [0.0])


def test_gradient_takes_wide_fusion_and_refuses_single_precision(threads):
    rng = random.Random(12)
    c = random_ansatz(rng, 9, 30)
    h = hamiltonian(rng, 9)
    points = np.array([[rng.uniform(-3, 3) for _ in c.parameters] for _ in range(2)])
    exact = zel.gradient(c, h, points)
    threads(1)
    wide = zel.gradient(c, h, points, fusion="wide")
    assert np.max(np.abs(wide - exact)) < 1e-11
    threads(2)
    assert zel.gradient(c, h, points, fusion="wide").tobytes() == wide.tobytes()
    value, grad = zel.value_and_gradient(c, h, points[0], fusion="wide")
    assert grad.tobytes() == wide[0].tobytes()
    assert value == pytest.approx(zel.expval(c, h, params=points[0]), abs=1e-12)
    for call in (zel.gradient, zel.value_and_gradient):
        with pytest.raises(ValueError, match="precision=\"single\" is not taken"):
            call(c, h, points[0], precision="single")
        with pytest.raises(ValueError, match="fusion must be 'exact' or 'wide'"):
            call(c, h, points[0], fusion="fast")


def dynamic_variants():
    """The same rotations around a record that collapses, each way a circuit becomes dynamic."""
    t = zel.Parameter("t")
    reset = zel.Circuit(1)
    reset.rx(0, t)
    reset.reset(0)
    reset.rx(0, t)
    measured = zel.Circuit(1, dynamic=True)
    measured.rx(0, t)
    measured.measure(0, 0)
    measured.rx(0, t)
    conditioned = zel.Circuit(1)
    conditioned.rx(0, t)
    conditioned.measure(0, 0)
    body = zel.Circuit(1)
    body.x(0)
    conditioned.if_test([0], 1, body, [0])
    conditioned.rx(0, t)
    in_block = zel.Circuit(1)
    in_block.append(reset, [0])
    return [reset, measured, conditioned, in_block]


@pytest.mark.parametrize("circuit", dynamic_variants(), ids=["reset", "dynamic", "if_test", "block"])
def test_dynamic_circuits_have_no_adjoint_gradient(circuit):
    # Skipping the reset would give -1.683 at 0.5 for the first, where the exact value is -0.479.
    for call in (zel.gradient, zel.value_and_gradient):
        for points in ([0.5], np.array([[0.5], [0.1]]), {"t": 0.5}):
            with pytest.raises(ValueError, match="gradient: the circuit is dynamic"):
                call(circuit, "Z", points)
    # A static circuit measured in the middle keeps its deferred reading, as expval does.
    static = zel.Circuit(1)
    static.rx(0, zel.Parameter("t"))
    static.measure(0, 0)
    static.rx(0, zel.Parameter("t"))
    value, grad = zel.value_and_gradient(static, "Z", [0.5])
    assert value == zel.expval(static, "Z", method="statevector", params=[0.5]) and grad[0] == pytest.approx(-2 * math.sin(1.0), abs=1e-12)
