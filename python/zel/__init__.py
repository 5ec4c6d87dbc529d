"""Zel: a quantum computing library.

Everything public of the extension module ``_zelpy`` is here, together with the helpers written in
Python (plots).
"""
import os as _os
from importlib import metadata as _metadata

# The matrix-product states' linear algebra (OpenBLAS, pinned to one thread so that its sums keep their
# order) starts a pool of idle threads when it loads, each reserving its buffers: 2 GB of address space
# on a 15-core machine, which makes a process under an address-space limit fail its first allocation.
# Loading it with one thread avoids that. numpy is loaded first, so that its own BLAS keeps the user's
# setting, and the user's environment is restored at once.
import numpy as _numpy  # noqa: F401

_blas_threads = _os.environ.get("OPENBLAS_NUM_THREADS")
_os.environ["OPENBLAS_NUM_THREADS"] = "1"
try:
    import _zelpy
finally:
    if _blas_threads is None:
        del _os.environ["OPENBLAS_NUM_THREADS"]
    else:
        _os.environ["OPENBLAS_NUM_THREADS"] = _blas_threads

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
