"""progress= on long calls: it shows how far a call has come and never changes what the call returns."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zel


def ansatz(n=6, layers=3):
    c = zel.Circuit(n)
    for layer in range(layers):
        for q in range(n):
            c.ry(q, zel.Parameter(f"t{layer}_{q}"))
        for q in range(n - 1):
            c.cx(q, q + 1)
    return c


def noisy_circuit(measured=True):
    c = zel.Circuit(3)
    c.h(0)
    c.cx(0, 1)
    c.t(2)
    c.depolarize1(2, 0.05)
    if measured:
        c.measure_all()
    return c


H = zel.Hamiltonian([(1.0, "Z0 Z1"), (0.5, "X2")])
POINTS = np.random.default_rng(5).uniform(-1, 1, (7, 18))

# Each call, its arguments, and the total its progress must reach.
CASES = [
    ("counts", lambda **kw: zel.counts(noisy_circuit(), 50_000, seed=3, **kw), 50_000),
    ("sample_many", lambda **kw: zel.sample_many(noisy_circuit(), 20_000, seed=3, **kw), 20_000),
    ("counts over points", lambda **kw: zel.counts(measured_ansatz(), 1000, seed=2, params=POINTS, **kw), 7000),
    ("expval over points", lambda **kw: zel.expval(ansatz(), H, params=POINTS, **kw), 7),
    ("expval over trajectories", lambda **kw: zel.expval(noisy_circuit(measured=False), H, shots=3000, seed=4, **kw),
     3000),
    ("run over points", lambda **kw: [s.probabilities() for s in zel.run(ansatz(), params=POINTS, **kw)], 7),
    ("gradient over points", lambda **kw: zel.gradient(ansatz(), H, POINTS, **kw), 7),
    ("value_and_gradient at one point", lambda **kw: zel.value_and_gradient(ansatz(), H, POINTS[0], **kw), None),
]


def measured_ansatz():
    c = ansatz()
    c.measure_all()
    return c


def same(a, b):
    if isinstance(a, (tuple, list)):
        return all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b)
    return a == b


@pytest.mark.parametrize("name, call, total", CASES, ids=[case[0] for case in CASES])
def test_progress_reaches_the_total_and_changes_no_result(name, call, total):
    seen = []
    with_progress = call(progress=lambda done, total: seen.append((done, total)))
    assert same(with_progress, call()) and same(with_progress, call(progress=False))
    assert seen, "the display was never called"
    done = [d for d, _ in seen]
    assert done == sorted(done), seen
    final_done, final_total = seen[-1]
    assert final_done == final_total and final_total > 0
    if total is not None:
        assert final_total == total
    else:
        # One point counts the steps of the backward sweep: at least one per parameterised gate.
        assert final_total >= 18


def test_an_exception_in_the_display_stops_the_call_and_the_next_call_works():
    c = zel.Circuit(12)
    for q in range(12):
        c.h(q)
    c.measure_all()

    def stop(done, total):
        if done < total:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        zel.counts(c, 10**9, seed=1, progress=stop)  # hours without the stop
    assert sum(zel.counts(c, 100, seed=1).values()) == 100


def test_progress_takes_none_a_bool_or_a_callable():
    with pytest.raises(TypeError, match="progress must be None, True, False or a callable"):
        zel.counts(noisy_circuit(), 10, progress="yes")


SCRIPT = textwrap.dedent(
    """
    import sys
    if sys.argv[1] == "no tqdm":
        sys.modules["tqdm"] = None
    import zel
    c = zel.Circuit(2)
    c.h(0)
    c.measure_all()
    zel.counts(c, 5000, seed=1, progress=None if sys.argv[2] == "None" else True)
    """
)


@pytest.mark.parametrize("tqdm, progress, shown", [
    ("tqdm", "None", False),      # standard error is a pipe here, not a terminal: nothing by default
    ("tqdm", "True", True),
    ("no tqdm", "True", True),    # the one-line display
])
def test_displays_on_standard_error(tqdm, progress, shown):
    if tqdm == "tqdm":
        pytest.importorskip("tqdm")
    out = subprocess.run([sys.executable, "-c", SCRIPT, tqdm, progress], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""
    if not shown:
        assert out.stderr == ""
    elif tqdm == "tqdm":
        assert "counts" in out.stderr and "5000/5000" in out.stderr
    else:
        assert out.stderr.endswith("counts: 5000 of 5000 shots (100%)\n"), out.stderr
