"""params= on run, expval, sample_many and counts: one point, or a 2-D array of points."""
import numpy as np
import pytest

import _zelpy as zel


@pytest.fixture
def threads():
    before = zel.num_threads()
    yield zel.set_num_threads
    zel.set_num_threads(before)


def ansatz(n, depth):
    c = zel.Circuit(n)
    for d in range(depth):
        for q in range(n):
            c.ry(q, zel.Parameter(f"y{d}.{q}"))
            c.rz(q, zel.Parameter(f"z{d}.{q}") / 2 + 0.1)
        for q in range(n - 1):
            c.cx(q, q + 1)
    c.measure_all()
    return c


H = zel.Hamiltonian([(1.0, "Z0 Z1"), (1.0, "Z1 Z2"), (1.0, "Z2 Z3"), (0.7, "X0"), (0.7, "X1"), (0.7, "X2"), (0.7, "X3")])
H_LIST = [(c, t) for c, t in zip([1.0, 1.0, 1.0, 0.7, 0.7, 0.7, 0.7], ["IIZZ", "IZZI", "ZZII", "IIIX", "IIXI", "IXII", "XIII"])]


def test_a_200_point_sweep_equals_200_single_evaluations(threads):
    c = ansatz(4, 3)
    points = np.random.default_rng(2).uniform(-np.pi, np.pi, (200, len(c.parameters)))
    singles = [c.bind(list(p)) for p in points]
    expected = np.array([zel.expval(b, H) for b in singles])
    for t in (1, 2):
        threads(t)
        for h in (H, H_LIST, "ZZII"):
            swept = zel.expval(c, h, params=points)
            assert swept.shape == (200,)
            assert swept.tobytes() == np.array([zel.expval(b, h) for b in singles]).tobytes()
        assert zel.expval(c, H, params=points).tobytes() == expected.tobytes()
        states = zel.run(c, params=points[:20])
        assert [np.asarray(s).tobytes() for s in states] == [np.asarray(zel.run(b)).tobytes() for b in singles[:20]]
    rows = zel.sample_many(c, 50, seed=9, params=points[:10])
    assert rows.shape == (10, 50, 4)
    for i in range(10):
        assert np.array_equal(rows[i], zel.sample_many(singles[i], 50, seed=9))
    assert zel.counts(c, 100, seed=4, params=points[:5]) == [zel.counts(b, 100, seed=4) for b in singles[:5]]


@pytest.mark.parametrize("fusion, precision", [("wide", "double"), ("exact", "single"), ("wide", "single")])
def test_sweeps_take_the_fast_options_point_by_point(threads, fusion, precision):
    c = ansatz(4, 3)
    points = np.random.default_rng(5).uniform(-np.pi, np.pi, (12, len(c.parameters)))
    options = {"fusion": fusion, "precision": precision}
    for t in (1, 2):
        threads(t)
        states = zel.run(c, params=points, **options)
        assert all(isinstance(s, zel.SingleState if precision == "single" else zel.State) for s in states)
        assert [np.asarray(s).tobytes() for s in states] == [
            np.asarray(zel.run(c, params=p, **options)).tobytes() for p in points]
        values = zel.expval(c, H_LIST, params=points, **options)
        assert values.tobytes() == np.array([zel.expval(c, H_LIST, params=p, **options) for p in points]).tobytes()
        assert np.allclose(values, zel.expval(c, H, params=points), atol=1e-5)
        rows = zel.sample_many(c, 20, seed=3, params=points[:3], **options)
        for i in range(3):
            assert np.array_equal(rows[i], zel.sample_many(c, 20, seed=3, params=points[i], **options))


def test_one_point_as_a_dict_or_a_sequence():
    c = ansatz(4, 1)
    values = np.linspace(-1, 1, len(c.parameters))
    bound = c.bind(list(values))
    by_name = {p: v for p, v in zip(c.parameters, values)}
    for point in (values, list(values), by_name, {p.name: v for p, v in by_name.items()}):
        assert zel.expval(c, H, params=point) == zel.expval(bound, H)
        assert np.asarray(zel.run(c, params=point)).tobytes() == np.asarray(zel.run(bound)).tobytes()
        assert np.array_equal(zel.sample_many(c, 8, seed=1, params=point), zel.sample_many(bound, 8, seed=1))
    assert zel.expval(bound, H, params=[]) == zel.expval(bound, H)
    assert zel.expval(c, H, params=np.zeros((0, len(c.parameters)))).shape == (0,)


@pytest.mark.parametrize("params, match", [
    ([0.1], "expected 8 values"),
    (np.zeros((3, 2)), "expected rows of 8 values"),
    (np.zeros((2, 2, 8)), "3-D"),
    ({"y0.0": 1.0}, "no value for parameter 'z0.0'"),
    ({"nope": 1.0}, "no parameter 'nope'"),
])
def test_bad_points(params, match):
    with pytest.raises(ValueError, match=match):
        zel.expval(ansatz(4, 1), H, params=params)
