"""A PennyLane device backed by Zel: ``qml.device("zel.qubit", wires=n)``.

Importing this package does not import PennyLane; the device class is built on first access.
"""
from __future__ import annotations

from typing import Any

__all__ = ["ZelQubit"]


def __getattr__(name: str) -> Any:
    if name == "ZelQubit":
        try:
            from zel.pennylane.device import ZelQubit
        except ImportError as error:
            if getattr(error, "name", "") and str(error.name).split(".")[0] == "pennylane":
                raise ImportError("zel.pennylane needs PennyLane: pip install zel[pennylane]") from error
            raise
        return ZelQubit
    raise AttributeError(f"module 'zel.pennylane' has no attribute {name!r}")
