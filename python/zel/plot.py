"""Bar charts of measurement counts and of the largest probabilities of a state (needs matplotlib)."""
from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

import _zelpy

if TYPE_CHECKING:
    from matplotlib.axes import Axes
else:
    Axes = Any

_INSTALL_HINT = "zel plots need matplotlib: pip install matplotlib (or pip install '.[plot]' in a Zel checkout)"


def _pyplot() -> Any:
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError(_INSTALL_HINT) from error
    return plt


def _bars(labels: Sequence[str], heights: Any, ylabel: str, ax: Axes | None) -> Axes:
    if ax is None:
        _, ax = _pyplot().subplots(figsize=(max(4.0, 0.45 * len(labels) + 1.5), 3.5), layout="constrained")
    positions = np.arange(len(labels))
    ax.bar(positions, heights)
    ax.set_xticks(positions, labels, rotation=90 if len(labels) > 8 else 0, family="monospace")
    ax.set_xlabel("outcome")
    ax.set_ylabel(ylabel)
    return ax


def plot_counts(counts: Mapping[str, int], ax: Axes | None = None) -> Axes:
    """Draw a bar chart of a dict of bit-string to count, outcomes in sorted order; returns the Axes."""
    if not isinstance(counts, Mapping):
        raise TypeError(f"plot_counts expects a dict of bit-string to count (as counts returns), not {type(counts).__name__}")
    keys = sorted(counts)
    return _bars(keys, [counts[k] for k in keys], "count", ax)


def _amplitudes(state: _zelpy.State | _zelpy.Circuit) -> npt.NDArray[np.complex128]:
    if isinstance(state, _zelpy.Circuit):
        state = _zelpy.run(state)
    if not isinstance(state, _zelpy.State):
        raise TypeError(f"plot_probabilities expects a State or a Circuit (which it runs), not {type(state).__name__}")
    # Without a copy: a State exposes its amplitudes to numpy.
    return np.asarray(state, dtype=np.complex128)


def plot_probabilities(state: _zelpy.State | _zelpy.Circuit, top: int = 32, ax: Axes | None = None) -> Axes:
    """Draw the `top` largest non-zero probabilities of a state, or of a circuit's final state (the
    circuit is run), with their bit-strings (qubit 0 rightmost), in basis order; returns the Axes."""
    if top < 1:
        raise ValueError("plot_probabilities: top must be at least 1")
    amplitudes = _amplitudes(state)
    probabilities = amplitudes.real * amplitudes.real + amplitudes.imag * amplitudes.imag
    n_qubits = max(len(probabilities) - 1, 0).bit_length()
    # Stable sort on the negated values: equal probabilities keep basis order. Outcomes that cannot
    # occur are left out, so a sparse state shows only its support.
    chosen = np.argsort(-probabilities, kind="stable")[:top]
    chosen = np.sort(chosen[probabilities[chosen] > 0])
    labels = [format(int(i), f"0{n_qubits}b") if n_qubits else "" for i in chosen]
    return _bars(labels, probabilities[chosen], "probability", ax)
