"""Bar charts of measurement counts and of the largest probabilities of a state (needs matplotlib)."""
import numpy as np

_INSTALL_HINT = "zel plots need matplotlib: pip install 'zel[plot]' (or pip install matplotlib)"


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError(_INSTALL_HINT) from error
    return plt


def _bars(labels, heights, ylabel, ax):
    if ax is None:
        _, ax = _pyplot().subplots(figsize=(max(4.0, 0.45 * len(labels) + 1.5), 3.5), layout="constrained")
    positions = np.arange(len(labels))
    ax.bar(positions, heights)
    ax.set_xticks(positions, labels, rotation=90 if len(labels) > 8 else 0, family="monospace")
    ax.set_xlabel("outcome")
    ax.set_ylabel(ylabel)
    return ax


def plot_counts(counts, ax=None):
    """Draw a bar chart of a dict of bit-string to count, outcomes in sorted order; returns the Axes."""
    keys = sorted(counts)
    return _bars(keys, [counts[k] for k in keys], "count", ax)


def _amplitudes(state):
    # Without a copy when the state exposes its amplitudes to numpy, otherwise item by item.
    amplitudes = np.asarray(state, dtype=np.complex128)
    if amplitudes.ndim != 1:
        raise TypeError("plot_probabilities expects a State")
    return amplitudes


def plot_probabilities(state, top=32, ax=None):
    """Draw the `top` largest non-zero probabilities of a state with their bit-strings (qubit 0
    rightmost), in basis order; returns the Axes."""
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
