"""Imports Cirq (and sympy, which it depends on) on first use."""
from types import ModuleType


def cirq() -> ModuleType:
    try:
        import cirq as module
    except ImportError as error:
        raise ImportError("zel.cirq needs Cirq: pip install cirq-core (or pip install '.[cirq]' in a Zel checkout)") from error
    return module


def sympy() -> ModuleType:
    cirq()
    import sympy as module

    return module
