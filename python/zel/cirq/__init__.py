"""Cirq adapter: convert circuits both ways, and drop-in replacements for ``cirq.Simulator()`` and
``cirq.DensityMatrixSimulator()``.

Importing this package does not import Cirq; the first use does, and raises ImportError naming the
extra to install when Cirq is missing.
"""
from typing import Any

from zel.cirq.convert import from_cirq, measurement_keys, to_cirq

__all__ = ["DensityMatrixSimulator", "Simulator", "from_cirq", "measurement_keys", "to_cirq"]


def __getattr__(name: str) -> Any:
    # Simulator subclasses Cirq's interfaces, so it can only be built once Cirq is imported.
    if name in ("Simulator", "DensityMatrixSimulator"):
        from zel.cirq import simulator

        cls = simulator.make_simulator_class() if name == "Simulator" else simulator.make_density_matrix_simulator_class()
        globals()[name] = cls
        return cls
    raise AttributeError(f"module 'zel.cirq' has no attribute {name!r}")


def __dir__() -> list[str]:
    # The lazily built names are not in the module's dictionary until first used; dir() and help()
    # list them all the same.
    return sorted(set(globals()) | set(__all__))
