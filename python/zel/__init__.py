"""Zel: a quantum computing library.

Everything public of the extension module ``_zelpy`` is here, together with the helpers written in
Python (plots).
"""
from importlib import metadata as _metadata

import _zelpy

# A star import takes every public name the extension has, whatever it gains later, and type
# checkers follow it into the extension's stub.
from _zelpy import *  # noqa: F401,F403
from zel.noise import NoiseModel as NoiseModel
from zel.plot import plot_counts as plot_counts, plot_probabilities as plot_probabilities

# The other name variational toolkits use for a sum of Pauli terms.
PauliSum = _zelpy.Hamiltonian

try:
    __version__ = _metadata.version("zel")
except _metadata.PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = sorted(name for name in vars(_zelpy) if not name.startswith("_")) + [
    "NoiseModel", "PauliSum", "plot_counts", "plot_probabilities"
]
