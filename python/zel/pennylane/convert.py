"""PennyLane tapes to Zel circuits and PennyLane observables to Zel Hamiltonians.

Wire i of the order given (the device's wires) becomes Zel qubit n-1-i, so Zel's amplitude index is
PennyLane's (wire 0 the most significant bit) and states need no transposition.
"""
from __future__ import annotations

import cmath
from collections.abc import Sequence
from typing import Any

import numpy as np

import zel

# PennyLane name -> Zel kind; operands in the operator's wire order.
_KINDS = {
    "Hadamard": "h", "PauliX": "x", "PauliY": "y", "PauliZ": "z", "S": "s", "T": "t", "SX": "sx",
    "Adjoint(S)": "sdg", "Adjoint(T)": "tdg", "Adjoint(SX)": "sxdg",
    "RX": "rx", "RY": "ry", "RZ": "rz", "PhaseShift": "p", "U3": "u",
    "CNOT": "cx", "CY": "cy", "CZ": "cz", "CH": "ch", "SWAP": "swap",
    "ISWAP": "iswap", "Toffoli": "ccx", "CSWAP": "cswap", "CCZ": "ccz",
    "CRX": "crx", "CRY": "cry", "CRZ": "crz", "ControlledPhaseShift": "cp",
    "IsingXX": "rxx", "IsingYY": "ryy", "IsingZZ": "rzz",
}
_ANGLES = {kind.name: kind.n_params for kind in zel.gate_kinds()}
# PennyLane name -> (Zel builder, number of angles), the angle counts read from Zel's table of kinds.
GATES: dict[str, tuple[str, int]] = {name: (kind, _ANGLES[kind]) for name, kind in _KINDS.items()}
# Kinds the other operations are written with; QubitUnitary and MultiControlledX have no angle.
OTHER = {"QubitUnitary", "MultiControlledX", "GlobalPhase", "Identity"}
SUPPORTED = frozenset(GATES) | OTHER
# Kinds whose angles Zel's gradient differentiates.
DIFFERENTIABLE = frozenset(name for name, (_, angles) in GATES.items() if angles) | {"GlobalPhase", "Identity"}


# The widest dense unitary Zel's circuits hold.
DENSE_WIRES = 4


def matrix_only(op: Any) -> bool:
    """An operation PennyLane gives a matrix but no decomposition: Zel runs it as a dense unitary."""
    return op.name not in SUPPORTED and op.has_matrix and not op.has_decomposition


# PennyLane's Pauli channels whose definition is Zel's: p/3 of each Pauli for the depolarizing one.
PAULI_CHANNELS = {"BitFlip": "x_error", "PhaseFlip": "z_error", "DepolarizingChannel": "depolarize1"}


def qml_requires_grad(x: Any) -> bool:
    return bool(getattr(x, "requires_grad", False))


# The widest channel Zel's circuits hold (as Kraus operators).
CHANNEL_WIRES = 2


def is_channel(op: Any) -> bool:
    return callable(getattr(op, "kraus_matrices", None))  # what every PennyLane channel has


def supports_operation(op: Any) -> bool:
    if is_channel(op):
        return len(op.wires) <= CHANNEL_WIRES
    if op.name == "MultiControlledX":
        return all(bool(v) for v in op.hyperparameters.get("control_values", ()) or ())
    if op.name == "QubitUnitary" or matrix_only(op):
        # A wider QubitUnitary is decomposed by PennyLane; a wider matrix-only operation is refused
        # by the device's checks before anything runs.
        return len(op.wires) <= DENSE_WIRES
    return op.name in SUPPORTED


def _scalar(x: Any) -> float:
    return float(np.real(np.asarray(x)))


class Converted:
    """A Zel circuit, the global phase it leaves out, and the tape parameter indices it made symbolic."""

    def __init__(self, circuit: zel.Circuit, phase: complex, symbolic: list[int], values: list[float]):
        self.circuit = circuit
        self.phase = phase
        self.symbolic = symbolic  # tape parameter index of each Zel parameter, in Zel's order
        self.values = values  # their values


def to_zel(tape: Any, wire_order: Sequence[Any], trainable: frozenset[int] = frozenset()) -> Converted:
    """The tape's operations as a Zel circuit; tape parameters whose index is in `trainable` become
    Zel parameters (one per index), the others floats."""
    n = len(wire_order)
    index = {w: n - 1 - i for i, w in enumerate(wire_order)}
    circuit = zel.Circuit(n)
    phase = 1.0 + 0.0j
    symbolic: list[int] = []
    values: list[float] = []
    g = 0  # index of the operation's first parameter among the tape's parameters

    def angle(k: int, value: Any) -> Any:
        if g + k in trainable:
            symbolic.append(g + k)
            values.append(_scalar(value))
            return zel.Parameter(f"t{g + k}")
        return _scalar(value)

    for op in tape.operations:
        name = op.name
        qubits = [index[w] for w in op.wires]
        if name in GATES:
            builder, n_angles = GATES[name]
            getattr(circuit, builder)(*qubits, *[angle(k, op.data[k]) for k in range(n_angles)])
        elif name in PAULI_CHANNELS and not any(qml_requires_grad(d) for d in op.data):
            # Pauli channels by name, so that shots take Zel's grouped Pauli trajectories.
            getattr(circuit, PAULI_CHANNELS[name])(*qubits, _scalar(op.data[0]))
        elif is_channel(op):
            # Any channel by its Kraus operators, each laid out as a unitary is: the last wire first.
            circuit.kraus(qubits[::-1], [np.asarray(k, dtype=complex) for k in op.kraus_matrices()])
        elif name == "QubitUnitary" or matrix_only(op):
            matrix = np.asarray(op.matrix(), dtype=complex)
            circuit.unitary(matrix, qubits[::-1])  # local bit j is operand j: the last wire first
        elif name == "MultiControlledX" and supports_operation(op):
            circuit.mcx(qubits[:-1], qubits[-1])
        elif name == "GlobalPhase":
            phase *= cmath.exp(-1j * _scalar(op.data[0]))
        elif name == "Identity":
            pass
        else:
            raise ValueError(f"zel.qubit cannot run the operation {name}")
        g += len(op.data)
    return Converted(circuit, phase, symbolic, values)


def to_hamiltonian(observable: Any, wire_order: Sequence[Any]) -> zel.Hamiltonian:
    """A Pauli-sum observable as a Zel Hamiltonian; ValueError for one without a Pauli form or with a
    complex coefficient."""
    sentence = observable.pauli_rep
    if sentence is None:
        raise ValueError(f"zel.qubit cannot write the observable {observable.name} as a sum of Pauli words")
    n = len(wire_order)
    index = {w: n - 1 - i for i, w in enumerate(wire_order)}
    terms = []
    for word, coefficient in sentence.items():
        c = complex(_complex(coefficient))
        if c.imag != 0.0:
            raise ValueError(f"zel.qubit: the observable {observable.name} has a complex coefficient {c}")
        text = " ".join(f"{pauli}{index[w]}" for w, pauli in word.items())
        terms.append((c.real, text))
    if not terms:
        terms.append((0.0, ""))
    return zel.Hamiltonian(terms)


def _complex(x: Any) -> complex:
    return complex(np.asarray(x).item())


def has_pauli_form(observable: Any) -> bool:
    try:
        return observable.pauli_rep is not None
    except Exception:  # noqa: BLE001 - PennyLane raises several kinds for operators without one
        return False



def is_mid_measure(op: Any) -> bool:
    return type(op).__name__ in ("MidMeasure", "MidMeasureMP")


def is_conditional(op: Any) -> bool:
    return type(op).__name__ == "Conditional"


def to_zel_dynamic(tape: Any, wire_order: Sequence[Any], final_wires: Sequence[Any],
                   dynamic: bool = True) -> tuple[zel.Circuit, list[Any]]:
    """A tape with mid-circuit measurements as a dynamic Zel circuit: each measurement records its own
    classical bit (then resets its qubit when asked), each `qml.cond` is an if_test on the bits its
    condition reads (one per value of those bits for which it holds), and the wires `final_wires` are
    measured at the end, after the mid-circuit bits (a tape without mid-circuit measurements may
    ask for a static circuit, whose shots Zel draws from one final state). Returns the circuit and
    the measurements in the order of their bits. Postselection is left to the caller: the bit is recorded as drawn. Global
    phases are dropped, under conditions too: branches differ in their classical bits, so a phase
    between them is never seen."""

    class _Ops:
        def __init__(self, operations: list[Any]) -> None:
            self.operations = operations

    n = len(wire_order)
    index = {w: n - 1 - i for i, w in enumerate(wire_order)}
    circuit = zel.Circuit(n, dynamic=dynamic)
    mcms: list[Any] = []
    bit_of: dict[Any, int] = {}
    pending: list[Any] = []

    def flush() -> None:
        if pending:
            block = to_zel(_Ops(list(pending)), wire_order).circuit
            if len(block):
                circuit.append(block, list(range(n)))
            pending.clear()

    for op in tape.operations:
        if is_mid_measure(op):
            flush()
            q = index[op.wires[0]]
            bit_of[op] = len(mcms)
            mcms.append(op)
            circuit.measure(q, bit_of[op])
            if op.reset:
                circuit.reset(q)
        elif is_conditional(op):
            flush()
            mv = op.hyperparameters["meas_val"]
            wires = list(op.base.wires)
            sub = to_zel(_Ops([op.base]), wires).circuit  # its wire i is qubit len-1-i, as below
            bits = [bit_of[m] for m in mv.measurements]
            for branch, holds in mv.items():
                if holds:
                    circuit.if_test(bits, sum(int(b) << j for j, b in enumerate(branch)), sub,
                                    [index[w] for w in wires[::-1]])
        else:
            pending.append(op)
    flush()
    for k, w in enumerate(final_wires):
        circuit.measure(index[w], len(mcms) + k)
    return circuit, mcms
