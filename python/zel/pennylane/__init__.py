"""PennyLane devices backed by Zel: ``qml.device("zel.qubit", wires=n)`` and ``qml.device("zel.mixed", wires=n)``.

Importing this package does not import PennyLane; the device class is built on first access.
"""
from __future__ import annotations

from typing import Any

__all__ = ["ZelMixed", "ZelQubit"]


def __getattr__(name: str) -> Any:
    if name in ("ZelQubit", "ZelMixed"):
        try:
            from zel.pennylane import device
        except ImportError as error:
            if getattr(error, "name", "") and str(error.name).split(".")[0] == "pennylane":
                raise ImportError("zel.pennylane needs PennyLane: pip install pennylane (or pip install '.[pennylane]' in a Zel checkout)") from error
            raise
        return getattr(device, name)
    raise AttributeError(f"module 'zel.pennylane' has no attribute {name!r}")


def __dir__() -> list[str]:
    # The lazily built names are not in the module's dictionary until first used; dir() and help()
    # list them all the same.
    return sorted(set(globals()) | set(__all__))
