"""Zel for Qiskit users: circuit converters, the V2 Sampler and Estimator primitives, a backend and
noise models from Aer's and from a device's calibration.

Importing this package does not import Qiskit; the first use does (``pip install qiskit``).
"""
from typing import Any

from zel.qiskit.convert import from_qiskit, to_qiskit
from zel.qiskit.noise import noise_model_from_aer, noise_model_from_backend

__all__ = ["Estimator", "Sampler", "UnsupportedInstructionError", "ZelSimulator", "from_qiskit",
           "noise_model_from_aer", "noise_model_from_backend", "to_qiskit"]


def __getattr__(name: str) -> Any:
    # The primitives subclass Qiskit's base classes, so they are built when first asked for.
    if name == "Sampler":
        from zel.qiskit.sampler import sampler_class

        return sampler_class()
    if name == "Estimator":
        from zel.qiskit.estimator import estimator_class

        return estimator_class()
    if name == "UnsupportedInstructionError":
        from zel.qiskit.convert import unsupported_error

        return unsupported_error()
    if name == "ZelSimulator":
        from zel.qiskit.backend import simulator_class

        return simulator_class()
    raise AttributeError(f"module 'zel.qiskit' has no attribute {name!r}")


def __dir__() -> list[str]:
    # The lazily built names are not in the module's dictionary until first used; dir() and help()
    # list them all the same.
    return sorted(set(globals()) | set(__all__))
