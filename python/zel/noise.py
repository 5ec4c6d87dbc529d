"""A noise model: rules that turn a circuit a user already has into a noisy one."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Sequence

import numpy as np

import _zelpy


_IDLE_CHANNELS = frozenset({"depolarize1", "x_error", "y_error", "z_error", "amplitude_damp", "phase_damp"})


def _check(name: str, p: float) -> float:
    p = float(p)
    if not 0.0 <= p <= 1.0:  # also refuses NaN
        raise ValueError(f"NoiseModel: {name} must be a probability in [0, 1], got {p}")
    return p


def _qubits(qubits: Any) -> tuple[int, ...] | None:
    if qubits is None:
        return None
    if isinstance(qubits, (int, np.integer)):
        return (int(qubits),)
    return tuple(int(q) for q in qubits)


@dataclass(frozen=True)
class NoiseModel:
    """Errors after gates, at resets and at measurements, and noise on idle qubits.

    after_1q: depolarize1(p) after every single-qubit gate; after_2q: depolarize2(p) after every
    two-qubit gate; before_measure: every measurement reports the wrong bit with probability p
    (combined with a flip the measurement already has); after_reset: x_error(p) after every reset;
    idle: the channel `idle_channel` with parameter p on every qubit that no operation acts on in a
    layer of the circuit's as-soon-as-possible layering (the layers `Circuit.depth` counts).
    A rule of 0 adds nothing. Blocks and conditional blocks get the same rules inside them.

    Rules added with `add_gate_error`, `add_reset_error` and `add_readout_error` are more specific
    than these uniform rates: for each operation only the most specific matching rules apply.
    """

    after_1q: float = 0.0
    after_2q: float = 0.0
    before_measure: float = 0.0
    after_reset: float = 0.0
    idle: float = 0.0
    idle_channel: str = "depolarize1"
    # The rules in the order they were added: ("gate", error, gates, qubits), ("reset", error, qubit) and
    # ("readout", p1_given_0, p0_given_1, qubit). Compared, but never hashed: circuits have no hash.
    _rules: tuple = field(default=(), repr=False, hash=False)

    def __post_init__(self) -> None:
        for name in ("after_1q", "after_2q", "before_measure", "after_reset", "idle"):
            object.__setattr__(self, name, _check(name, getattr(self, name)))
        if self.idle_channel not in _IDLE_CHANNELS:
            raise ValueError(
                f"NoiseModel: idle_channel must be one of {', '.join(sorted(_IDLE_CHANNELS))}, got {self.idle_channel!r}"
            )
        self._core()  # checks the rules of a copy or an unpickled model

    def _core(self) -> Any:
        core = _zelpy._NoiseModel(self.after_1q, self.after_2q, self.before_measure, self.after_reset, self.idle,
                                  self.idle_channel)
        for rule in self._rules:
            if rule[0] == "gate":
                core.add_gate_error(rule[1], None if rule[2] is None else list(rule[2]),
                                    None if rule[3] is None else list(rule[3]))
            elif rule[0] == "reset":
                core.add_reset_error(rule[1], rule[2])
            else:
                core.add_readout_error(rule[1], rule[2], rule[3])
        return core

    def _add(self, rule: tuple) -> None:
        previous = self._rules
        object.__setattr__(self, "_rules", previous + (rule,))
        try:
            self._core()
        except Exception:
            object.__setattr__(self, "_rules", previous)
            raise

    def add_gate_error(self, error: _zelpy.Circuit, gates: Sequence[str] | None = None,
                       qubits: Sequence[int] | None = None) -> None:
        """Append `error` after each matching gate, its qubit j on the gate's qubit j.

        `error` is a circuit on k qubits of channels, unitaries and resets (a mixture is written as
        `kraus`). `gates` names the kinds it follows (None: every gate on k qubits; "measure": the
        error comes before the measurement); `qubits` is the exact qubit tuple the gate acts on (None:
        every placement); "reset" among the gates makes it a reset rule too. For each gate only the most specific matching rules apply, in the order
        added: rules on its qubits before rules on every placement, and then rules naming its kind
        before rules for every gate of its width; `after_1q` and `after_2q` are the most general.
        """
        names = None if gates is None else tuple([gates] if isinstance(gates, str) else gates)
        self._add(("gate", error.copy(), names, _qubits(qubits)))

    def add_reset_error(self, error: _zelpy.Circuit, qubits: Sequence[int] | int | None = None) -> None:
        """Append the one-qubit `error` after each reset (of the given qubit only, when given); a rule
        on a qubit replaces the rules for every qubit there, `after_reset` included."""
        where = _qubits(qubits)
        if where is not None and len(where) != 1:
            raise ValueError(f"NoiseModel: add_reset_error: a reset acts on 1 qubit, got {len(where)} qubits")
        self._add(("reset", error.copy(), None if where is None else where[0]))

    def add_readout_error(self, assignment: Any, qubits: Sequence[int] | int | None = None) -> None:
        """Give measurements a readout error. `assignment` is [[p(0|0), p(1|0)], [p(0|1), p(1|1)]]
        (row: the true value; each row sums to 1). On the given qubit only, or on every qubit; a rule
        on a qubit replaces the rules for every qubit there, `before_measure` included. Several rules
        for one qubit compose, after the error the measurement already has. Correlated readout
        errors (a 2^k x 2^k assignment over k qubits) are not supported."""
        m = np.asarray(assignment, dtype=float)
        if m.ndim != 2 or m.shape[0] != m.shape[1] or m.shape[0] < 2 or m.shape[0] & (m.shape[0] - 1):
            raise ValueError(f"NoiseModel: add_readout_error: the assignment must be a 2x2 matrix, got shape {m.shape}")
        if m.shape != (2, 2):
            raise ValueError(
                "NoiseModel: add_readout_error: correlated readout errors over several qubits are not supported; "
                "give a 2x2 assignment for each qubit"
            )
        if not (np.all(m >= 0) and np.all(m <= 1) and np.all(np.abs(m.sum(axis=1) - 1) <= 1e-9)):
            raise ValueError(
                "NoiseModel: add_readout_error: each row of the assignment must hold probabilities that sum to 1"
            )
        where = _qubits(qubits)
        if where is not None and len(where) != 1:
            raise ValueError(f"NoiseModel: add_readout_error: a 2x2 assignment is for 1 qubit, got {len(where)}")
        self._add(("readout", float(m[0, 1]), float(m[1, 0]), None if where is None else where[0]))

    @staticmethod
    def depolarizing_from_aer(p: float, n_qubits: int) -> float:
        """Zel's depolarize1/depolarize2 parameter for the channel another convention calls
        depolarizing with parameter p: the state replaced by the maximally mixed one with probability
        p (the identity among the 4^n Paulis). That is p (4^n - 1) / 4^n: 3/4 p on one qubit, 15/16 p
        on two."""
        if n_qubits not in (1, 2):
            raise ValueError(f"NoiseModel.depolarizing_from_aer: n_qubits must be 1 or 2, got {n_qubits}")
        p = float(p)
        if not 0.0 <= p <= 4**n_qubits / (4**n_qubits - 1):
            raise ValueError(f"NoiseModel.depolarizing_from_aer: p must be in [0, 4^n / (4^n - 1)], got {p}")
        return p * (4**n_qubits - 1) / 4**n_qubits

    @staticmethod
    def from_qiskit(noise_model: Any) -> "NoiseModel":
        """The rules of an Aer ``NoiseModel`` as a Zel model (``zel.qiskit.noise_model_from_aer``);
        imports Qiskit only when called."""
        from zel.qiskit.noise import noise_model_from_aer

        return noise_model_from_aer(noise_model)

    def apply(self, circuit: _zelpy.Circuit) -> _zelpy.Circuit:
        """Return a noisy copy of the circuit; the circuit itself is unchanged."""
        return self._core().apply(circuit)


__all__ = ["NoiseModel"]
