"""A noise model: rules that turn a circuit a user already has into a noisy one."""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

import _zelpy

# The gates the rules follow, by width, from the operation table.
_ONE_QUBIT_GATES = frozenset(k.name for k in _zelpy.gate_kinds() if k.unitary and k.n_qubits == 1)
_TWO_QUBIT_GATES = frozenset(k.name for k in _zelpy.gate_kinds() if k.unitary and k.n_qubits == 2)


_IDLE_CHANNELS = frozenset({"depolarize1", "x_error", "y_error", "z_error", "amplitude_damp", "phase_damp"})


def _check(name: str, p: float) -> float:
    p = float(p)
    if not 0.0 <= p <= 1.0:  # also refuses NaN
        raise ValueError(f"NoiseModel: {name} must be a probability in [0, 1], got {p}")
    return p


@dataclass(frozen=True)
class NoiseModel:
    """Depolarizing noise after gates, readout errors at measurements, and noise on idle qubits.

    after_1q: depolarize1(p) after every single-qubit gate; after_2q: depolarize2(p) after every
    two-qubit gate; before_measure: every measurement reports the wrong bit with probability p
    (combined with a flip the measurement already has); after_reset: x_error(p) after every reset;
    idle: the channel `idle_channel` with parameter p on every qubit that no operation acts on in a
    layer of the circuit's as-soon-as-possible layering (the layers `Circuit.depth` counts).
    A rule of 0 adds nothing. Blocks and conditional blocks get the same rules inside them.
    """

    after_1q: float = 0.0
    after_2q: float = 0.0
    before_measure: float = 0.0
    after_reset: float = 0.0
    idle: float = 0.0
    idle_channel: str = "depolarize1"

    def __post_init__(self) -> None:
        for name in ("after_1q", "after_2q", "before_measure", "after_reset", "idle"):
            object.__setattr__(self, name, _check(name, getattr(self, name)))
        if self.idle_channel not in _IDLE_CHANNELS:
            raise ValueError(
                f"NoiseModel: idle_channel must be one of {', '.join(sorted(_IDLE_CHANNELS))}, got {self.idle_channel!r}"
            )

    def apply(self, circuit: _zelpy.Circuit) -> _zelpy.Circuit:
        """Return a noisy copy of the circuit; the circuit itself is unchanged."""
        if circuit.parameters:
            raise ValueError("NoiseModel.apply: bind the circuit's parameters first")
        out = _zelpy.Circuit(circuit.n_qubits, circuit.name, dynamic=circuit.dynamic)
        if not self.idle:
            for op in circuit:
                self._add(out, op)
            return out
        # Each record takes the layer after the last one of its qubits (and, for a measurement, its
        # classical bit), as Circuit.depth counts. A qubit's idle channels for the layers it skips
        # go just before its next record, so that the order of the records themselves is kept.
        # Nothing follows a qubit's final measurement: a static circuit defers its measurements to
        # the end, where noise after them would corrupt the readout.
        qubit_layer = [0] * circuit.n_qubits
        measured_last = [False] * circuit.n_qubits
        clbit_layer: dict[int, int] = {}
        for op in circuit:
            if op.name in ("barrier", "probe"):
                self._add(out, op)
                continue
            layer = max((qubit_layer[q] for q in op.qubits), default=0)
            if op.name == "measure":
                layer = max(layer, clbit_layer.get(op.clbit, 0))
            layer += 1
            for q in op.qubits:
                self._idle(out, q, qubit_layer[q], layer - 1)
                qubit_layer[q] = layer
                measured_last[q] = op.name == "measure"
            if op.name == "measure":
                clbit_layer[op.clbit] = layer
            self._add(out, op)
        depth = max(qubit_layer, default=0)
        depth = max([depth, *clbit_layer.values()])
        for q in range(circuit.n_qubits):
            if not measured_last[q]:
                self._idle(out, q, qubit_layer[q], depth)
        return out

    def _idle(self, out: _zelpy.Circuit, qubit: int, busy: int, until: int) -> None:
        """The idle channel on `qubit` once for each layer after `busy` and before `until + 1`."""
        for _ in range(busy, until):
            getattr(out, self.idle_channel)(qubit, self.idle)

    def _add(self, out: _zelpy.Circuit, op: _zelpy.Operation) -> None:
        name, qubits, params = op.name, list(op.qubits), list(op.params)
        if name == "measure":
            flip = op.flip or 0.0
            p = flip * (1 - self.before_measure) + self.before_measure * (1 - flip)
            out.measure(qubits[0], op.clbit, flip=p if (op.flip is not None or self.before_measure) else None)
        elif name == "barrier":
            out.barrier(qubits, op.label)
        elif name == "probe":
            out.probe(op.label)
        elif name == "reset":
            out.reset(qubits[0])
            if self.after_reset:
                out.x_error(qubits[0], self.after_reset)
        elif name == "composite":
            sub = self.apply(op.sub)
            if op.sub.n_clbits:
                out.append(sub, qubits, list(op.clbits), op.label)
            else:
                out.append(sub, qubits, op.label)
        elif name == "if_test":
            out.if_test(list(op.clbits), op.value, self.apply(op.sub), qubits, op.label)
        elif name == "kraus":
            d = 1 << len(qubits)
            flat = np.array(params[0::2]) + 1j * np.array(params[1::2])
            out.kraus(qubits, list(flat.reshape(-1, d, d)))
        elif name == "mcx":
            out.mcx(qubits[:-1], qubits[-1])
        elif name == "unitary":
            out.unitary(op.matrix, qubits)
            if len(qubits) == 1 and self.after_1q:
                out.depolarize1(qubits[0], self.after_1q)
            elif len(qubits) == 2 and self.after_2q:
                out.depolarize2(qubits[0], qubits[1], self.after_2q)
        elif name == "pauli_channel_2":
            out.pauli_channel_2(qubits[0], qubits[1], params)
        else:
            getattr(out, name)(*qubits, *params)
            if name in _ONE_QUBIT_GATES and self.after_1q:
                out.depolarize1(qubits[0], self.after_1q)
            elif name in _TWO_QUBIT_GATES and self.after_2q:
                out.depolarize2(qubits[0], qubits[1], self.after_2q)


__all__ = ["NoiseModel"]
