"""The simulation options the primitives and the backend share, and the noise they bring."""
from __future__ import annotations

import contextlib
from dataclasses import dataclass
from typing import Any, Iterator

import zel

# Qiskit's names for the methods, Zel's own names, and Aer's name for the choice by circuit.
METHODS = {"automatic": "auto", "auto": "auto", "statevector": "statevector", "stabilizer": "stabilizer",
           "density_matrix": "density_matrix", "matrix_product_state": "mps", "mps": "mps"}
_KEYS = ("noise_model", "method", "fusion", "precision", "max_parallel_threads")


@dataclass
class SimulationOptions:
    """noise_model: a zel.NoiseModel or an Aer NoiseModel; method: "automatic" or one of Zel's methods;
    fusion: "exact" or "wide"; precision: "double" or "single"; max_parallel_threads: 0 for every core."""

    noise_model: Any = None
    method: str = "automatic"
    fusion: str = "exact"
    precision: str = "double"
    max_parallel_threads: int = 0

    def __post_init__(self) -> None:
        if self.method not in METHODS:
            raise ValueError(f"method must be one of {', '.join(METHODS)}, not {self.method!r}")
        if self.fusion not in ("exact", "wide"):
            raise ValueError(f"fusion must be 'exact' or 'wide', not {self.fusion!r}")
        if self.precision not in ("double", "single"):
            raise ValueError(f"precision must be 'double' or 'single', not {self.precision!r}")
        if int(self.max_parallel_threads) < 0:
            raise ValueError(f"max_parallel_threads must be 0 or more, not {self.max_parallel_threads}")
        self._noise: Any = None

    @classmethod
    def from_arguments(cls, options: dict[str, Any] | None, **given: Any) -> "SimulationOptions":
        """The options of keyword arguments and of Aer's ``options={"backend_options": {...}}``."""
        merged: dict[str, Any] = {}
        for key, value in ((options or {}).get("backend_options") or {}).items():
            if key not in _KEYS:
                raise ValueError(f"unknown backend option '{key}' (known: {', '.join(_KEYS)})")
            merged[key] = value
        unknown = sorted(set(options or {}) - {"backend_options"})
        if unknown:
            raise ValueError(f"unknown option '{unknown[0]}'")
        merged.update({k: v for k, v in given.items() if v is not None})
        return cls(**merged)

    @property
    def zel_method(self) -> str:
        return METHODS[self.method]

    def noise(self) -> Any:
        """(zel.NoiseModel, its rules or None), or None without noise; an Aer model is converted once."""
        from zel.qiskit.noise import noise_model_from_aer, rules_of

        model = self.noise_model
        if model is None:
            return None
        if self._noise is None or self._noise[0] is not model:
            if isinstance(model, zel.NoiseModel):
                converted = model
            elif hasattr(model, "_local_quantum_errors"):
                converted = noise_model_from_aer(model)
            else:
                raise TypeError(f"noise_model must be a zel.NoiseModel or an Aer NoiseModel, "
                                f"not {type(model).__name__}")
            self._noise = (model, converted, rules_of(converted))
        return self._noise[1], self._noise[2]

    @contextlib.contextmanager
    def threads(self) -> Iterator[None]:
        before = zel.num_threads()
        zel.set_num_threads(int(self.max_parallel_threads))
        try:
            yield
        finally:
            zel.set_num_threads(before)


def noisy(circuit: zel.Circuit, active: list[int], noise: Any, full: Any = None) -> zel.Circuit:
    """The circuit with the noise of its qubits: a device's rules renumbered for the qubits kept, or a
    Zel model of unknown rules on the circuit `full()` converted with every qubit."""
    if noise is None:
        return circuit
    model, rules = noise
    if rules is not None:
        return rules.model(active).apply(circuit)
    if full is not None and len(active) != circuit.n_qubits:
        return model.apply(full())
    return model.apply(circuit)


# The widest circuit whose shots of a noisy or dynamic circuit come from one density matrix (4^12 entries,
# 256 MiB) rather than one trajectory each.
_DENSITY_QUBITS = 12
_CHANNELS = frozenset(k.name for k in zel.gate_kinds() if k.channel)


def has_channels(circuit: zel.Circuit) -> bool:
    return any(op.name in _CHANNELS or (op.sub is not None and has_channels(op.sub)) for op in circuit)


def sampling_method(circuit: zel.Circuit, method: str, shots: int) -> str:
    """Zel's method for sampling: as asked, or for "auto" the core's choice, except that a noisy or
    dynamic circuit the core would run a trajectory per shot is run once as a density matrix when that is
    cheaper (2^n at most the shots) and fits, as Aer chooses."""
    if method != "auto":
        return method
    chosen = zel.chosen_method(circuit)
    n = circuit.n_qubits
    if (chosen == "statevector" and n <= _DENSITY_QUBITS and (1 << n) <= shots
            and (circuit.dynamic or has_channels(circuit))):
        return "density_matrix"
    return chosen
