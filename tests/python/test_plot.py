"""Bar charts of counts and of the largest probabilities of a state."""
import random
import sys

import numpy as np
import pytest

import zel

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def bars(ax):
    return [tick.get_text() for tick in ax.get_xticklabels()], [patch.get_height() for patch in ax.patches]


def test_plot_counts_draws_sorted_outcomes_and_renders_a_png(tmp_path):
    ax = zel.plot_counts({"11": 480, "00": 512, "01": 8})
    assert isinstance(ax, matplotlib.axes.Axes)
    assert bars(ax) == (["00", "01", "11"], [512, 8, 480])
    path = tmp_path / "counts.png"
    ax.figure.savefig(path)
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 1000


def test_plot_counts_draws_into_a_given_axes():
    _, ax = plt.subplots()
    assert zel.plot_counts({"0": 1}, ax=ax) is ax
    assert bars(ax) == (["0"], [1])


def random_state(rng, n):
    c = zel.Circuit(n)
    for _ in range(4 * n):
        c.u(rng.randrange(n), rng.uniform(0, 3), rng.uniform(0, 6), rng.uniform(0, 6))
        a, b = rng.sample(range(n), 2)
        c.cx(a, b)
    return zel.run(c)


@pytest.mark.parametrize("n, top", [(5, 7), (3, 32), (6, 1)])
def test_plot_probabilities_shows_the_largest_in_basis_order(n, top):
    state = random_state(random.Random(n * 100 + top), n)
    probabilities = [abs(state[i]) ** 2 for i in range(len(state))]
    by_size = sorted(range(len(state)), key=lambda i: -probabilities[i])
    largest = sorted(i for i in by_size[:top] if probabilities[i] > 0)
    labels, heights = bars(zel.plot_probabilities(state, top=top))
    assert labels == [format(i, f"0{n}b") for i in largest]
    assert np.allclose(heights, [probabilities[i] for i in largest], rtol=0, atol=1e-15)


def test_plot_probabilities_shows_only_possible_outcomes_with_qubit_zero_rightmost():
    c = zel.Circuit(3)
    c.x(0)
    c.h(2)
    labels, heights = bars(zel.plot_probabilities(zel.run(c)))
    assert labels == ["001", "101"]
    assert heights == pytest.approx([0.5, 0.5])
    with pytest.raises(ValueError):
        zel.plot_probabilities(zel.run(c), top=0)


def test_plots_without_matplotlib_say_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    for call in (lambda: zel.plot_counts({"0": 1}), lambda: zel.plot_probabilities(zel.run(zel.Circuit(1)))):
        with pytest.raises(ImportError, match=r"pip install matplotlib "):
            call()


def test_plot_probabilities_runs_a_circuit_and_refuses_other_values_clearly():
    c = zel.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    assert bars(zel.plot_probabilities(c)) == bars(zel.plot_probabilities(zel.run(c)))
    for wrong in ([0.5, 0.5], {"00": 1}, "00"):
        with pytest.raises(TypeError, match="^plot_probabilities expects a State or a Circuit"):
            zel.plot_probabilities(wrong)
