"""`from_stim`: a Stim circuit as a Zel circuit, with its detectors and observables as measurement-record sets."""
from __future__ import annotations

from dataclasses import dataclass, field
from functools import cache
from typing import Any

import _zelpy

from zel.stim._require import require_stim

# Stim gates with a Zel kind of the same matrix: the tableau's own primitives (the kinds that are one step
# of Zel's Clifford decompositions), under Stim's names. Every other unitary Stim gate is rebuilt from the
# H, S and CX that Stim's own tableau decomposition gives (the same Clifford up to a global phase).
_DIRECT = {
    kind.name.upper().replace("DG", "_DAG"): kind.name
    for kind in _zelpy.gate_kinds()
    if kind.unitary and [step[0] for step in kind.clifford_steps] == [kind.name]
}
# Identities, and shifts (which flattened() has already folded into the coordinates).
_SKIPPED = {"I", "II", "I_ERROR", "II_ERROR", "SHIFT_COORDS"}
# Two-qubit gates that are a Pauli on one side controlled by Z on the other: (position of the Z side,
# the Pauli). A measurement record on the Z side makes them a classically controlled Pauli.
_FEEDBACK = {"CX": (0, "x"), "CY": (0, "y"), "CZ": (0, "z"), "XCZ": (1, "x"), "YCZ": (1, "y")}
_BASIS = {"M": "Z", "MX": "X", "MY": "Y", "MR": "Z", "MRX": "X", "MRY": "Y", "R": "Z", "RX": "X", "RY": "Y"}
_SINGLE_NOISE = {"X_ERROR": "x_error", "Y_ERROR": "y_error", "Z_ERROR": "z_error", "DEPOLARIZE1": "depolarize1"}
_PAULI_INDEX = {"X": 1, "Y": 2, "Z": 3}


@dataclass(frozen=True, eq=False)
class StimProgram:
    """A converted Stim circuit.

    Measurement k of the Stim circuit (in record order, REPEAT blocks unrolled) writes classical bit k of
    `circuit`, which also holds the detectors and observables as operations (for `zel.sample_detectors` and
    `zel.detector_error_model`). `detectors[i]` and `observables[j]` list the record indices whose parity they are (indices
    that occur twice cancel). `noiseless` is `circuit` without its channels and readout flips: its parities
    are the reference that detection events are measured against, as in Stim.
    """

    circuit: _zelpy.Circuit
    detectors: tuple[tuple[int, ...], ...]
    observables: tuple[tuple[int, ...], ...]
    detector_coords: tuple[tuple[float, ...], ...] = ()
    qubit_coords: dict[int, tuple[float, ...]] = field(default_factory=dict)
    noiseless: _zelpy.Circuit | None = None

    @property
    def num_measurements(self) -> int:
        return self.circuit.n_clbits

    def __repr__(self) -> str:
        return (f"StimProgram({self.circuit.n_qubits} qubits, {self.num_measurements} measurements, "
                f"{len(self.detectors)} detectors, {len(self.observables)} observables)")


@cache
def _decomposition(name: str) -> tuple[tuple[str, tuple[int, ...]], ...]:
    stim = require_stim()
    steps = []
    for op in stim.Tableau.from_named_gate(name).to_circuit("elimination"):
        gate = {"H": "h", "S": "s", "CX": "cx"}[op.name]  # the elimination method only writes these
        targets = [t.value for t in op.targets_copy()]
        width = 2 if gate == "cx" else 1
        steps += [(gate, tuple(targets[i:i + width])) for i in range(0, len(targets), width)]
    return tuple(steps)


class _Builder:
    """Records Zel builder calls, so that the circuit is made once it is known whether it must be dynamic."""

    def __init__(self) -> None:
        self.ops: list[tuple[str, tuple[Any, ...], bool]] = []  # (method, arguments, is noise)
        self.measured: set[int] = set()
        self.dynamic = False
        self.bits = 0

    def touch(self, qubits: tuple[int, ...] | list[int]) -> None:
        if not self.dynamic and any(q in self.measured for q in qubits):
            self.dynamic = True

    def gate(self, name: str, *qubits: int) -> None:
        self.touch(qubits)
        self.ops.append((name, qubits, False))

    def noise(self, name: str, qubits: tuple[int, ...], *args: Any) -> None:
        self.touch(qubits)
        self.ops.append((name, (*qubits, *args), True))

    def reset(self, q: int) -> None:
        self.dynamic = True
        self.ops.append(("reset", (q,), False))

    def measure_product(self, paulis: list[tuple[str, int]], inverted: bool, flip: float) -> None:
        """Measures a Pauli product into the next record bit: rotate each factor to Z, gather the parity on
        the last qubit with CX, measure it, and undo, which leaves the state projected as the product's
        measurement would."""
        qubits = [q for _, q in paulis]
        for p, q in paulis:
            if p == "X":
                self.gate("h", q)
            elif p == "Y":
                self.gate("sdg", q)
                self.gate("h", q)
        last = qubits[-1]
        for q in qubits[:-1]:
            self.gate("cx", q, last)
        if inverted:
            self.gate("x", last)
        self.touch([last])
        self.ops.append(("measure", (last, self.bits, flip if flip > 0 else None), False))
        self.bits += 1
        self.measured.add(last)
        if inverted:
            self.gate("x", last)
        for q in reversed(qubits[:-1]):
            self.gate("cx", q, last)
        for p, q in paulis:
            if p == "X":
                self.gate("h", q)
            elif p == "Y":
                self.gate("h", q)
                self.gate("s", q)

    def prepare(self, basis: str, q: int) -> None:
        self.reset(q)
        if basis in "XY":
            self.gate("h", q)
        if basis == "Y":
            self.gate("s", q)

    def build(self, n_qubits: int, noise: bool) -> _zelpy.Circuit:
        circuit = _zelpy.Circuit(n_qubits, dynamic=self.dynamic)
        feedback: dict[str, _zelpy.Circuit] = {}
        for name, args, is_noise in self.ops:
            if is_noise and not noise:
                continue
            if name == "measure" and not noise:
                args = (args[0], args[1], None)
            if name == "if":
                pauli, bit, q = args
                if pauli not in feedback:
                    feedback[pauli] = _zelpy.Circuit(1)
                    getattr(feedback[pauli], pauli)(0)
                circuit.if_test([bit], 1, feedback[pauli], [q])
            elif name == "barrier":
                circuit.barrier()
            else:
                getattr(circuit, name)(*args)
        return circuit


# REPEAT blocks are unrolled, so a short text can stand for more operations than memory holds; a circuit
# that unrolls to more targets than this is refused before anything is built.
MAX_UNROLLED_TARGETS = 10_000_000


def _unrolled_targets(circuit: Any, stim: Any, limit: int) -> int:
    """The number of targets (at least one per instruction) of the circuit with its REPEAT blocks unrolled,
    counted on the compact form; the count stops growing once it passes `limit`."""
    total = 0
    for item in circuit:
        if isinstance(item, stim.CircuitRepeatBlock):
            body = _unrolled_targets(item.body_copy(), stim, limit)
            total += item.repeat_count * body
        else:
            total += max(1, len(item.targets_copy()))
        if total > limit:
            return total
    return total


def _refuse(name: str, why: str) -> ValueError:
    return ValueError(f"from_stim: {name} is not supported: {why}")


def _record(name: str, target: Any, bits: int) -> int:
    index: int = bits + target.value
    if index < 0:
        raise ValueError(f"from_stim: {name} refers to rec[{target.value}] before the first measurement")
    return index


def from_stim(circuit: Any) -> StimProgram:
    """Converts a `stim.Circuit` into a Zel circuit and its detector and observable definitions.

    REPEAT blocks are unrolled and coordinates shifted as Stim's `flattened()` does. Instructions Zel cannot
    represent raise ValueError naming the instruction.
    """
    stim = require_stim()
    if not isinstance(circuit, stim.Circuit):
        raise TypeError(f"from_stim expects a stim.Circuit, not {type(circuit).__name__}")
    unrolled = _unrolled_targets(circuit, stim, MAX_UNROLLED_TARGETS)
    if unrolled > MAX_UNROLLED_TARGETS:
        raise ValueError(f"from_stim: the circuit unrolls to more than {MAX_UNROLLED_TARGETS:,} targets (REPEAT blocks "
                         f"are unrolled); this converter takes at most {MAX_UNROLLED_TARGETS:,}")
    b = _Builder()
    detectors: list[tuple[int, ...]] = []
    detector_coords: list[tuple[float, ...]] = []
    observables: dict[int, set[int]] = {}
    qubit_coords: dict[int, tuple[float, ...]] = {}
    for op in circuit.flattened():
        name = op.name
        targets = op.targets_copy()
        args = op.gate_args_copy()
        if name in _SKIPPED:
            continue
        if name == "QUBIT_COORDS":
            for t in targets:
                qubit_coords[t.value] = tuple(args)
        elif name == "TICK":
            b.ops.append(("barrier", (), False))
        elif name == "DETECTOR":
            parity: set[int] = set()
            for t in targets:
                parity ^= {_record(name, t, b.bits)}
            detectors.append(tuple(sorted(parity)))
            detector_coords.append(tuple(args))
            b.ops.append(("detector", ([t.value for t in targets], tuple(args)), False))
        elif name == "OBSERVABLE_INCLUDE":
            if any(not t.is_measurement_record_target for t in targets):
                raise _refuse(name, "only measurement records can be included in an observable")
            parity = observables.setdefault(int(args[0]), set())
            for t in targets:
                parity ^= {_record(name, t, b.bits)}
            b.ops.append(("observable_include", (int(args[0]), [t.value for t in targets]), False))
        elif name in _BASIS:
            basis = _BASIS[name]
            flip = args[0] if args else 0.0
            for t in targets:
                if not name.startswith("R") or name.startswith("MR"):
                    b.measure_product([(basis, t.value)], t.is_inverted_result_target, flip)
                if name.startswith("R") or name.startswith("MR"):
                    b.prepare(basis, t.value)
        elif name in ("MPP", "MXX", "MYY", "MZZ"):
            flip = args[0] if args else 0.0
            if name == "MPP":
                products: list[list[tuple[str, int, bool]]] = []
                join = False
                for t in targets:
                    if t.is_combiner:
                        join = True
                        continue
                    factor = (t.pauli_type, t.value, t.is_inverted_result_target)
                    if join:
                        products[-1].append(factor)
                    else:
                        products.append([factor])
                    join = False
            else:
                products = [[(name[1], t.value, t.is_inverted_result_target) for t in targets[i:i + 2]]
                            for i in range(0, len(targets), 2)]
            for product in products:
                qubits = [q for _, q, _ in product]
                if len(set(qubits)) != len(qubits):
                    raise _refuse(name, f"a product acts twice on one qubit ({qubits})")
                inverted = sum(inv for _, _, inv in product) % 2 == 1
                b.measure_product([(p, q) for p, q, _ in product], inverted, flip)
        elif name in _SINGLE_NOISE:
            for t in targets:
                b.noise(_SINGLE_NOISE[name], (t.value,), args[0])
        elif name == "PAULI_CHANNEL_1":
            for t in targets:
                b.noise("pauli_channel_1", (t.value,), *args)
        elif name in ("PAULI_CHANNEL_2", "DEPOLARIZE2"):
            values = list(args) if name == "PAULI_CHANNEL_2" else args[0]
            method = "pauli_channel_2" if name == "PAULI_CHANNEL_2" else "depolarize2"
            for i in range(0, len(targets), 2):
                b.noise(method, (targets[i].value, targets[i + 1].value), values)
        elif name == "E":
            paulis = [(t.pauli_type, t.value) for t in targets]
            if len(paulis) == 1:
                probabilities = [0.0, 0.0, 0.0]
                probabilities[_PAULI_INDEX[paulis[0][0]] - 1] = args[0]
                b.noise("pauli_channel_1", (paulis[0][1],), *probabilities)
            elif len(paulis) == 2 and paulis[0][1] != paulis[1][1]:
                probabilities = [0.0] * 15
                probabilities[4 * _PAULI_INDEX[paulis[0][0]] + _PAULI_INDEX[paulis[1][0]] - 1] = args[0]
                b.noise("pauli_channel_2", (paulis[0][1], paulis[1][1]), probabilities)
            else:
                raise _refuse(name, "a correlated error on more than two qubits has no Zel channel")
        elif name in _DIRECT or name in _FEEDBACK or stim.gate_data(name).is_unitary:
            if name == "SPP" or name == "SPP_DAG":
                raise _refuse(name, "Pauli-product rotations are not converted")
            width = 2 if stim.gate_data(name).is_two_qubit_gate else 1
            for i in range(0, len(targets), width):
                pair = targets[i:i + width]
                if any(t.is_sweep_bit_target for t in pair):
                    raise _refuse(name, "sweep bits have no Zel counterpart")
                records = [t.is_measurement_record_target for t in pair]
                if any(records):
                    _feedback(b, name, pair, records)
                elif name in _DIRECT:
                    b.gate(_DIRECT[name], *(t.value for t in pair))
                else:
                    for gate, local in _decomposition(name):
                        b.gate(gate, *(pair[k].value for k in local))
        else:
            raise _refuse(name, "Zel has no such operation")
    n_observables = max(observables) + 1 if observables else 0
    return StimProgram(
        circuit=b.build(circuit.num_qubits, noise=True),
        detectors=tuple(detectors),
        observables=tuple(tuple(sorted(observables.get(k, ()))) for k in range(n_observables)),
        detector_coords=tuple(detector_coords),
        qubit_coords=qubit_coords,
        noiseless=b.build(circuit.num_qubits, noise=False),
    )


def _feedback(b: _Builder, name: str, pair: list[Any], records: list[bool]) -> None:
    if name not in _FEEDBACK or all(records):
        raise _refuse(name, "only a Pauli controlled by one measurement record is a Zel classical condition")
    side, pauli = _FEEDBACK[name]
    if name == "CZ" and records[1]:
        side = 1
    if not records[side]:
        raise _refuse(name, "a measurement record can only be the control of a Pauli")
    bit = _record(name, pair[side], b.bits)
    q = pair[1 - side].value
    b.dynamic = True
    b.touch([q])
    b.ops.append(("if", (pauli, bit, q), False))
