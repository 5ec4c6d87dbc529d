"""Conversion between ``cirq.Circuit`` and ``zel.Circuit``.

Bit order: Zel qubit k is ``qubits[k]`` of the chosen qubit order, and Zel's amplitude index has qubit
0 as its least significant bit, where Cirq's has the first qubit as its most significant bit. Matrices
are converted between the two conventions by reversing the bits of their indices.
"""
from __future__ import annotations

import functools
import math
import weakref
from dataclasses import dataclass, field
from itertools import product
from typing import Any, Sequence

import numpy as np

import zel
from zel.cirq._framework import cirq as _cirq, sympy as _sympy

# A gate whose matrix equals one of Zel's kinds within this bound is written as that kind.
_EXACT = 1e-14
# Conditions are expanded into one if_test per satisfying assignment of the bits they read.
_MAX_CONDITION_BITS = 10
_MAX_CONDITION_BRANCHES = 64


@dataclass
class _Info:
    """What from_cirq remembers about a circuit it made: its qubits and where each key's bits went."""

    qubits: tuple[Any, ...]
    keys: dict[str, list[tuple[int, ...]]] = field(default_factory=dict)


# Circuits compare by value and are unhashable, so the table goes by identity and forgets a circuit
# when it is collected.
_INFO: dict[int, _Info] = {}


def _remember(circuit: zel.Circuit, info: _Info) -> None:
    _INFO[id(circuit)] = info
    weakref.finalize(circuit, _INFO.pop, id(circuit), None)


def _info(circuit: zel.Circuit) -> _Info | None:
    return _INFO.get(id(circuit))


def measurement_keys(circuit: zel.Circuit) -> dict[str, list[tuple[int, ...]]]:
    """The classical bits of each measurement key of a circuit made by `from_cirq`.

    Each key maps to one tuple of classical bits per time it is measured, in the order of the
    measured qubits. A circuit not made by `from_cirq` has one key ``c<k>`` per classical bit.
    """
    info = _info(circuit)
    if info is not None:
        return {k: list(v) for k, v in info.keys.items()}
    return {f"c{b}": [(b,)] for b in range(circuit.n_clbits)}


# ---------------------------------------------------------------------------------------- helpers


class _Unheld(ValueError):
    """A parameterised operation Zel cannot hold as affine angles; Cirq can still resolve it per point."""


def _reverse_bits(matrix: np.ndarray, k: int) -> np.ndarray:
    """A 2^k x 2^k matrix with the bits of its row and column indices reversed (an involution)."""
    return np.asarray(matrix).reshape((2,) * (2 * k)).transpose(
        list(range(k - 1, -1, -1)) + list(range(2 * k - 1, k - 1, -1))
    ).reshape(2**k, 2**k)


def _affine(expr: Any, what: str) -> float | zel.ParameterExpression:
    """A sympy expression (or a number) as a float or an affine Zel parameter expression."""
    sympy = _sympy()
    expr = sympy.sympify(expr)
    symbols = sorted(expr.free_symbols, key=lambda s: s.name)
    if not symbols:
        value = complex(expr)
        if value.imag != 0:
            raise ValueError(f"from_cirq: {what}: complex parameter value {value}")
        return value.real
    try:
        poly = sympy.Poly(sympy.expand(expr), *symbols)
    except sympy.PolynomialError:
        poly = None
    if poly is None or poly.total_degree() > 1:
        raise _Unheld(f"from_cirq: {what}: parameter expression {expr} is not affine in its symbols")
    result: Any = None
    for s in symbols:
        coeff = complex(poly.coeff_monomial(s))
        if coeff.imag != 0:
            raise ValueError(f"from_cirq: {what}: complex coefficient in {expr}")
        term = zel.Parameter(s.name) if coeff.real == 1 else zel.Parameter(s.name) * coeff.real
        result = term if result is None else result + term
    const = complex(poly.coeff_monomial(1))
    if const.imag != 0:
        raise ValueError(f"from_cirq: {what}: complex constant in {expr}")
    return result + const.real if const.real != 0 else result


def _evaluate(expr: zel.ParameterExpression, values: dict[str, float]) -> float:
    probe = zel.Circuit(1)
    probe.rz(0, expr)
    return float(probe.bind({p: values.get(p.name, 0.0) for p in expr.parameters})[0].params[0])


def _to_sympy(angle: Any) -> Any:
    """A Zel angle (float or affine expression) as a float or a sympy expression."""
    if not isinstance(angle, zel.ParameterExpression):
        return float(angle)
    sympy = _sympy()
    names = [p.name for p in angle.parameters]
    offset = _evaluate(angle, {})
    result = sympy.Float(offset) if offset != 0 else sympy.Integer(0)
    for name in names:
        coeff = _evaluate(angle, {name: 1.0}) - offset
        result += (sympy.Integer(1) if coeff == 1 else sympy.Float(coeff)) * sympy.Symbol(name)
    return result


def _over_pi(angle: Any) -> Any:
    """A Zel angle in radians as a Cirq exponent (angle / pi)."""
    value = _to_sympy(angle)
    return value / math.pi if isinstance(value, float) else value / _sympy().pi


# ------------------------------------------------------------------------------------- from_cirq

# Zel kinds without angles tried against a numeric gate's matrix, by number of qubits.
_FIXED: dict[int, list[tuple[str, tuple[int, ...]]]] = {
    1: [(n, (0,)) for n in ("x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg")],
    2: [(n, q) for n in ("cx", "cy", "ch", "ecr") for q in ((0, 1), (1, 0))]
    + [("cz", (0, 1)), ("swap", (0, 1)), ("iswap", (0, 1))],
    3: [("ccx", (0, 1, 2)), ("ccx", (0, 2, 1)), ("ccx", (1, 2, 0)), ("ccz", (0, 1, 2))]
    + [("cswap", (0, 1, 2)), ("cswap", (1, 0, 2)), ("cswap", (2, 0, 1))],
}


def _angle_candidates(gate: Any) -> list[tuple[str, tuple[int, ...], tuple[float, ...]]]:
    cirq = _cirq()
    if isinstance(gate, cirq.EigenGate):
        theta = math.pi * float(gate.exponent)
        if isinstance(gate, cirq.XPowGate):
            return [("rx", (0,), (theta,))]
        if isinstance(gate, cirq.YPowGate):
            return [("ry", (0,), (theta,))]
        if isinstance(gate, cirq.ZPowGate):
            return [("rz", (0,), (theta,)), ("p", (0,), (theta,))]
        if isinstance(gate, cirq.CZPowGate):
            return [("cp", (0, 1), (theta,)), ("crz", (0, 1), (theta,))]
        if isinstance(gate, cirq.XXPowGate):
            return [("rxx", (0, 1), (theta,))]
        if isinstance(gate, cirq.YYPowGate):
            return [("ryy", (0, 1), (theta,))]
        if isinstance(gate, cirq.ZZPowGate):
            return [("rzz", (0, 1), (theta,))]
    if isinstance(gate, cirq.ControlledGate) and gate.num_controls() == 1:
        names = {cirq.Rx: "crx", cirq.Ry: "cry", cirq.Rz: "crz"}
        name = names.get(type(gate.sub_gate))
        if name and list(gate.control_values.expand()) == [(1,)]:
            return [(name, (0, 1), (float(gate.sub_gate._rads),))]
    return []


def _zel_matrix(k: int, recipe: tuple[str, tuple[int, ...], tuple[float, ...]]) -> np.ndarray:
    probe = zel.Circuit(k)
    name, qubits, params = recipe
    getattr(probe, name)(*qubits, *params)
    return zel.unitary(probe)


@functools.cache
def _fixed_matrix(k: int, name: str, qubits: tuple[int, ...]) -> np.ndarray:
    return _zel_matrix(k, (name, qubits, ()))


def _numeric_recipe(gate: Any, k: int) -> tuple[str, tuple[int, ...], tuple[Any, ...]] | None:
    """The Zel record for a numeric unitary gate on local qubits 0..k-1, or None if none fits."""
    cirq = _cirq()
    if (
        isinstance(gate, cirq.ControlledGate)
        and gate.sub_gate == cirq.X
        and list(gate.control_values.expand()) == [(1,) * gate.num_controls()]
        and k > 3
    ):
        return ("mcx", (tuple(range(k - 1)), k - 1), ())
    if k > 4:
        return None
    matrix = _reverse_bits(cirq.unitary(gate), k)
    for name, qubits in _FIXED.get(k, []):
        if np.max(np.abs(_fixed_matrix(k, name, qubits) - matrix)) <= _EXACT:
            return (name, qubits, ())
    for recipe in _angle_candidates(gate):
        if np.max(np.abs(_zel_matrix(k, recipe) - matrix)) <= _EXACT:
            return recipe
    return ("unitary", (), (matrix, tuple(range(k))))


def _symbolic_recipes(gate: Any, what: str) -> list[tuple[str, tuple[int, ...], tuple[Any, ...]]]:
    """Zel records equal to a parameterised gate up to a global phase."""
    cirq = _cirq()
    sympy = _sympy()
    if isinstance(gate, cirq.Rx):
        return [("rx", (0,), (_affine(gate._rads, what),))]
    if isinstance(gate, cirq.Ry):
        return [("ry", (0,), (_affine(gate._rads, what),))]
    if isinstance(gate, cirq.Rz):
        return [("rz", (0,), (_affine(gate._rads, what),))]
    if isinstance(gate, cirq.PhasedXPowGate):
        phase = _affine(sympy.pi * sympy.sympify(gate.phase_exponent), what)
        return [
            ("p", (0,), (-phase,)),
            ("rx", (0,), (_affine(sympy.pi * sympy.sympify(gate.exponent), what),)),
            ("p", (0,), (phase,)),
        ]
    if isinstance(gate, cirq.ControlledGate) and list(gate.control_values.expand()) == [(1,)]:
        name = {cirq.Rx: "crx", cirq.Ry: "cry", cirq.Rz: "crz"}.get(type(gate.sub_gate))
        if name:
            return [(name, (0, 1), (_affine(gate.sub_gate._rads, what),))]
    if not isinstance(gate, cirq.EigenGate):
        raise _Unheld(f"from_cirq: {what}: parameters are supported only on rotation and power gates")
    t = _affine(sympy.pi * sympy.sympify(gate.exponent), what)
    quarter = math.pi / 4
    table: dict[type, list[tuple[str, tuple[int, ...], tuple[Any, ...]]]] = {
        cirq.XPowGate: [("rx", (0,), (t,))],
        cirq.YPowGate: [("ry", (0,), (t,))],
        cirq.ZPowGate: [("p", (0,), (t,))],
        # H = Ry(pi/4) Z Ry(-pi/4), so H^t = Ry(pi/4) Z^t Ry(-pi/4).
        cirq.HPowGate: [("ry", (0,), (-quarter,)), ("p", (0,), (t,)), ("ry", (0,), (quarter,))],
        cirq.CZPowGate: [("cp", (0, 1), (t,))],
        cirq.CXPowGate: [("h", (1,), ()), ("cp", (0, 1), (t,)), ("h", (1,), ())],
        # SWAP^t = CX(a,b) CX(b,a)^t CX(a,b).
        cirq.SwapPowGate: [
            ("cx", (0, 1), ()), ("h", (0,), ()), ("cp", (1, 0), (t,)), ("h", (0,), ()), ("cx", (0, 1), ())
        ],
        # iSWAP^t = exp(i t pi/4 (XX + YY)).
        cirq.ISwapPowGate: [("rxx", (0, 1), (t * -0.5,)), ("ryy", (0, 1), (t * -0.5,))],
        cirq.XXPowGate: [("rxx", (0, 1), (t,))],
        cirq.YYPowGate: [("ryy", (0, 1), (t,))],
        cirq.ZZPowGate: [("rzz", (0, 1), (t,))],
    }
    # A doubly controlled phase: cp(b,c,t/2) cx(a,b) cp(b,c,-t/2) cx(a,b) cp(a,c,t/2).
    ccp = [
        ("cp", (1, 2), (t * 0.5,)), ("cx", (0, 1), ()), ("cp", (1, 2), (t * -0.5,)),
        ("cx", (0, 1), ()), ("cp", (0, 2), (t * 0.5,)),
    ]
    table[cirq.CCZPowGate] = ccp
    table[cirq.CCXPowGate] = [("h", (2,), ())] + ccp + [("h", (2,), ())]
    for cls in type(gate).__mro__:
        if cls in table:
            return table[cls]
    raise _Unheld(f"from_cirq: {what}: parameters are not supported on {type(gate).__name__}")


def _symbolic_phase(gate: Any, what: str) -> float | zel.ParameterExpression:
    """The global phase angle by which a parameterised gate exceeds its `_symbolic_recipes`."""
    cirq = _cirq()
    sympy = _sympy()
    if isinstance(gate, (cirq.Rx, cirq.Ry, cirq.Rz, cirq.ControlledGate)):
        return 0.0  # the rotations are Zel's own, and a control makes no global phase
    # An eigen gate's matrix is e^(i pi t s) times its matrix without global shift s; X^t, Y^t and
    # the two-qubit Pauli powers exceed Zel's rotations by e^(i pi t / 2) besides.
    base = sympy.Rational(1, 2) if isinstance(gate, (
        cirq.PhasedXPowGate, cirq.XPowGate, cirq.YPowGate, cirq.XXPowGate, cirq.YYPowGate, cirq.ZZPowGate,
    )) else 0
    shift = sympy.sympify(getattr(gate, "global_shift", 0))
    angle = sympy.pi * sympy.sympify(gate.exponent) * (base + shift)
    return 0.0 if angle == 0 else _affine(angle, what)


def _add_phase(target: zel.Circuit, angle: float | zel.ParameterExpression, qubit: int) -> None:
    """e^(i angle) on the whole state: rz(-2a) p(2a) is diag(e^(ia), e^(ia)) on any one qubit."""
    if isinstance(angle, zel.ParameterExpression) or angle != 0:
        target.rz(qubit, angle * -2.0)
        target.p(qubit, angle * 2.0)


def _add(target: zel.Circuit, recipe: tuple[str, tuple[int, ...], tuple[Any, ...]], qubits: Sequence[int]) -> None:
    name, local, params = recipe
    if name == "unitary":
        matrix, on = params
        target.unitary(matrix, [qubits[j] for j in on])
    elif name == "mcx":
        controls, tgt = local
        target.mcx([qubits[j] for j in controls], qubits[tgt])
    else:
        getattr(target, name)(*(qubits[j] for j in local), *params)


class _FromCirq:
    def __init__(self, qubits: Sequence[Any], global_phase: bool = False) -> None:
        self.qubits = tuple(qubits)
        self.global_phase = global_phase
        self.index = {q: i for i, q in enumerate(self.qubits)}
        self.keys: dict[str, list[tuple[int, ...]]] = {}
        self.n_clbits = 0
        self.cache: dict[Any, Any] = {}

    def where(self, op: Any) -> list[int]:
        missing = [q for q in op.qubits if q not in self.index]
        if missing:
            raise ValueError(f"from_cirq: {op}: qubit {missing[0]} is not in qubit_order")
        return [self.index[q] for q in op.qubits]

    def append(self, target: zel.Circuit, op: Any) -> None:
        cirq = _cirq()
        op = op.untagged
        what = str(op)
        for q in op.qubits:
            if q.dimension != 2:
                raise ValueError(f"from_cirq: {what}: only qubits (dimension 2) are supported")
        if isinstance(op, cirq.ClassicallyControlledOperation):
            self.append_conditional(target, op, what)
            return
        gate = op.gate
        if gate is None:
            raise ValueError(f"from_cirq: {what}: an operation without a gate cannot be converted")
        qubits = self.where(op)
        if isinstance(gate, cirq.MeasurementGate):
            self.append_measurement(target, gate, qubits, what)
        elif isinstance(gate, cirq.ResetChannel):
            target.reset(qubits[0])
        elif isinstance(gate, cirq.IdentityGate):
            pass
        elif isinstance(gate, cirq.GlobalPhaseGate):
            # No effect on any probability; kept on request where the circuit has a qubit to hold it.
            if self.global_phase and target.n_qubits:
                if cirq.is_parameterized(gate):
                    raise _Unheld(f"from_cirq: {what}: a symbolic global phase is not affine in its symbols")
                _add_phase(target, float(np.angle(complex(gate.coefficient))), 0)
        elif self.append_channel(target, gate, qubits, what):
            pass
        elif cirq.is_parameterized(gate):
            for recipe in _symbolic_recipes(gate, what):
                _add(target, recipe, qubits)
            if self.global_phase:
                _add_phase(target, _symbolic_phase(gate, what), qubits[0])
        elif cirq.has_unitary(gate):
            recipe = self.cache.get(gate)
            if recipe is None:
                recipe = _numeric_recipe(gate, len(qubits))
                if recipe is None:
                    parts = cirq.decompose_once(op, default=None)
                    if parts is None:
                        raise ValueError(f"from_cirq: {what}: unitary on more than 4 qubits without a decomposition")
                    for part in parts:
                        self.append(target, part)
                    return
                self.cache[gate] = recipe
            _add(target, recipe, qubits)
        else:
            raise ValueError(f"from_cirq: {what}: {type(gate).__name__} has no counterpart in Zel")

    def append_measurement(self, target: zel.Circuit, gate: Any, qubits: list[int], what: str) -> None:
        flips = [None] * len(qubits)
        for where, matrix in gate.confusion_map.items():
            m = np.asarray(matrix, dtype=float)
            if len(where) != 1 or m.shape != (2, 2) or m[0, 1] != m[1, 0] or not np.allclose(m.sum(axis=1), 1):
                raise ValueError(
                    f"from_cirq: {what}: only symmetric single-qubit confusion matrices become readout errors"
                )
            flips[where[0]] = float(m[0, 1])
        mask = gate.full_invert_mask()
        bits = tuple(range(self.n_clbits, self.n_clbits + len(qubits)))
        self.n_clbits += len(qubits)
        self.keys.setdefault(str(gate.mkey), []).append(bits)
        for q, b, invert, flip in zip(qubits, bits, mask, flips):
            # An inverted bit is measured between two X gates: the record flips, the state does not.
            if invert:
                target.x(q)
            target.measure(q, b, flip=flip)
            if invert:
                target.x(q)

    def append_channel(self, target: zel.Circuit, gate: Any, qubits: list[int], what: str) -> bool:
        cirq = _cirq()
        channels = (
            cirq.BitFlipChannel, cirq.PhaseFlipChannel, cirq.DepolarizingChannel,
            cirq.AsymmetricDepolarizingChannel, cirq.AmplitudeDampingChannel, cirq.PhaseDampingChannel,
            cirq.KrausChannel,
        )
        if not isinstance(gate, channels):
            return False
        if cirq.is_parameterized(gate):
            raise ValueError(f"from_cirq: {what}: channels with symbolic probabilities are not supported")
        q = qubits
        if isinstance(gate, cirq.BitFlipChannel):
            target.x_error(q[0], float(gate.p))
        elif isinstance(gate, cirq.PhaseFlipChannel):
            target.z_error(q[0], float(gate.p))
        elif isinstance(gate, cirq.DepolarizingChannel):
            if gate.n_qubits == 1:
                target.depolarize1(q[0], float(gate.p))
            elif gate.n_qubits == 2:
                target.depolarize2(q[0], q[1], float(gate.p))
            else:
                raise ValueError(f"from_cirq: {what}: depolarizing channels act on 1 or 2 qubits in Zel")
        elif isinstance(gate, cirq.AsymmetricDepolarizingChannel):
            probs = gate.error_probabilities
            if len(q) == 1:
                target.pauli_channel_1(q[0], probs.get("X", 0.0), probs.get("Y", 0.0), probs.get("Z", 0.0))
            elif len(q) == 2:
                order = [a + b for a in "IXYZ" for b in "IXYZ"][1:]
                target.pauli_channel_2(q[0], q[1], [float(probs.get(p, 0.0)) for p in order])
            else:
                raise ValueError(f"from_cirq: {what}: Pauli channels act on 1 or 2 qubits in Zel")
        elif isinstance(gate, cirq.AmplitudeDampingChannel):
            target.amplitude_damp(q[0], float(gate.gamma))
        elif isinstance(gate, cirq.PhaseDampingChannel):
            target.phase_damp(q[0], float(gate.gamma))
        else:
            if len(q) > 2:
                raise ValueError(f"from_cirq: {what}: Kraus channels act on 1 or 2 qubits in Zel")
            target.kraus(q, [_reverse_bits(k, len(q)) for k in cirq.kraus(gate)])
        return True

    def append_conditional(self, target: zel.Circuit, op: Any, what: str) -> None:
        cirq = _cirq()
        inner = op.without_classical_controls()
        local = self.where(inner)
        sub = zel.Circuit(len(local))
        helper = _FromCirq(inner.qubits, self.global_phase)
        helper.append(sub, inner)
        if helper.n_clbits:
            raise ValueError(f"from_cirq: {what}: measurements inside a classically controlled operation")
        # The bits a condition reads: the latest record of each key it names (or the one it indexes).
        reads: list[tuple[Any, int, tuple[int, ...]]] = []
        for condition in op.classical_controls:
            index = getattr(condition, "index", -1)
            for key in condition.keys:
                measured = self.keys.get(str(key))
                if not measured or not -len(measured) <= index < len(measured):
                    raise ValueError(f"from_cirq: {what}: condition on key {key} before it is measured")
                reads.append((key, index % len(measured), measured[index % len(measured)]))
        bits = sorted({b for _, _, record in reads for b in record})
        if len(bits) > _MAX_CONDITION_BITS:
            raise ValueError(f"from_cirq: {what}: condition reads more than {_MAX_CONDITION_BITS} bits")
        branches = []
        for assignment in product((0, 1), repeat=len(bits)):
            value_of = dict(zip(bits, assignment))
            records: dict[Any, list[tuple[int, ...]]] = {}
            for key, i, record in reads:
                instances = records.setdefault(key, [tuple(0 for _ in r) for r in self.keys[str(key)]])
                instances[i] = tuple(value_of[b] for b in record)
            store = cirq.ClassicalDataDictionaryStore(_records=records)
            if all(condition.resolve(store) for condition in op.classical_controls):
                branches.append(sum(v << j for j, v in enumerate(assignment)))
        if len(branches) > _MAX_CONDITION_BRANCHES:
            raise ValueError(f"from_cirq: {what}: condition holds for too many values of its bits")
        # The branches are mutually exclusive values of the same bits, so at most one runs.
        for value in branches:
            target.if_test(bits, value, sub, local)


def _flatten(circuit: Any) -> Any:
    cirq = _cirq()
    if any(isinstance(op.untagged, cirq.CircuitOperation) for op in circuit.all_operations()):
        try:
            return cirq.unroll_circuit_op(circuit, deep=True, tags_to_check=None)
        except ValueError as error:
            if cirq.is_parameterized(circuit):  # symbolic repetitions unroll once resolved
                raise _Unheld(f"from_cirq: {error}") from error
            raise
    return circuit


def _needs_collapse(circuit: Any) -> bool:
    """Whether measurements must collapse where they stand (inverted bits are measured between X gates)."""
    cirq = _cirq()
    return not circuit.are_all_measurements_terminal() or any(
        isinstance(op.gate, cirq.MeasurementGate) and any(op.gate.full_invert_mask())
        for op in circuit.all_operations()
    )


def from_cirq(circuit: Any, qubit_order: Any = None, *, global_phase: bool = False) -> zel.Circuit:
    """A ``cirq.Circuit`` as a ``zel.Circuit``.

    Zel qubit k is the k-th qubit of ``qubit_order`` (``cirq.QubitOrder.DEFAULT``, sorted, when
    ``None``). Each measurement key gets classical bits in order of appearance; `measurement_keys`
    tells which. Anything without an exact counterpart raises ValueError naming the operation.
    The result equals the circuit up to a global phase; with ``global_phase=True`` it equals it
    exactly, each phase held by an ``rz`` and a ``p`` on one qubit.
    """
    cirq = _cirq()
    order = cirq.QubitOrder.as_qubit_order(cirq.QubitOrder.DEFAULT if qubit_order is None else qubit_order)
    qubits = order.order_for(circuit.all_qubits())  # before unrolling, which drops zero repetitions
    circuit = _flatten(circuit)
    converter = _FromCirq(qubits, global_phase)
    result = zel.Circuit(len(qubits), dynamic=_needs_collapse(circuit))
    for op in circuit.all_operations():
        converter.append(result, op)
    _remember(result, _Info(tuple(qubits), converter.keys))
    return result


# --------------------------------------------------------------------------------------- to_cirq


def _matrix_of(op: zel.Operation) -> np.ndarray:
    k = len(op.qubits)
    probe = zel.Circuit(k)
    if op.name == "mcx":
        probe.mcx(list(range(k - 1)), k - 1)
    else:
        getattr(probe, op.name)(*range(k), *op.params)
    return _reverse_bits(zel.unitary(probe), k)


class _ToCirq:
    def __init__(self, info: _Info | None) -> None:
        self.info = info
        self.where: dict[int, tuple[str, int, int]] = {}  # clbit -> key, record, position
        if info is not None:
            for key, records in info.keys.items():
                for r, bits in enumerate(records):
                    for pos, b in enumerate(bits):
                        self.where[b] = (key, r, pos)
        self.seen: dict[str, int] = {}  # key -> records written so far

    def key_of(self, clbit: int) -> tuple[str, int, int, int]:
        """Key, record number, position and width of a classical bit."""
        if clbit in self.where:
            key, r, pos = self.where[clbit]
            return key, r, pos, len(self.info.keys[key][r])  # type: ignore[union-attr]
        return f"c{clbit}", 0, 0, 1

    def convert(self, ops: Sequence[zel.Operation], qubits: Sequence[Any], out: list[Any]) -> None:
        i = 0
        while i < len(ops):
            i += self.one(ops, i, qubits, out)

    def one(self, ops: Sequence[zel.Operation], i: int, qubits: Sequence[Any], out: list[Any]) -> int:
        cirq = _cirq()
        sympy = _sympy()
        op = ops[i]
        name = op.name
        q = [qubits[j] for j in op.qubits]
        p = op.params
        if name == "measure":
            key, record, pos, width = self.key_of(op.clbit)
            group = [op]
            if pos == 0 and width > 1:
                bits = self.info.keys[key][record]  # type: ignore[union-attr]
                for j in range(1, width):
                    nxt = ops[i + j] if i + j < len(ops) else None
                    if nxt is None or nxt.name != "measure" or nxt.clbit != bits[j]:
                        group = []
                        break
                    group.append(nxt)
            if not group or (width > 1 and len(group) != width):
                raise ValueError(f"to_cirq: measure to bit {op.clbit}: the measurements of key '{key}' are split")
            # Row: the true value; readout is (p(1|0), p(0|1)).
            confusion = {
                (j,): np.array([[1 - m.readout[0], m.readout[0]], [m.readout[1], 1 - m.readout[1]]])
                for j, m in enumerate(group) if m.readout and any(m.readout)
            }
            targets = [qubits[m.qubits[0]] for m in group]
            out.append(cirq.MeasurementGate(len(targets), key=key, confusion_map=confusion).on(*targets))
            self.seen[key] = self.seen.get(key, 0) + 1
            return len(group)
        if name in ("barrier", "probe"):
            return 1  # no effect on the state or the record
        if name == "reset":
            out.append(cirq.ResetChannel().on(*q))
        elif name == "if_test":
            out.extend(self.conditional(op, qubits))
        elif op.sub is not None:
            if any(o.name == "measure" for o in op.sub):
                raise ValueError(f"to_cirq: block '{name}': measurements inside a block")
            self.convert(list(op.sub), q, out)
        elif name in _CHANNELS:
            out.append(_channel(name, p).on(*q))
        elif name == "thermal_relaxation":
            out.append(cirq.KrausChannel(list(op.kraus)).on(*q))
        elif name == "kraus":
            k = len(q)
            size = 2**k
            values = np.asarray(p, dtype=float)
            mats = (values[0::2] + 1j * values[1::2]).reshape(-1, size, size)
            out.append(cirq.KrausChannel([_reverse_bits(m, k) for m in mats]).on(*q))
        elif name == "unitary":
            out.append(cirq.MatrixGate(_reverse_bits(op.matrix, len(q))).on(*q))
        elif name in _fixed_to_cirq():
            out.append(_fixed_to_cirq()[name].on(*q))
        elif name in ("rx", "ry", "rz"):
            out.append(getattr(cirq, name)(_to_sympy(p[0])).on(*q))
        elif name in ("crx", "cry", "crz"):
            out.append(getattr(cirq, name[1:])(_to_sympy(p[0])).controlled().on(*q))
        elif name == "p":
            out.append(cirq.ZPowGate(exponent=_over_pi(p[0])).on(*q))
        elif name == "cp":
            out.append(cirq.CZPowGate(exponent=_over_pi(p[0])).on(*q))
        elif name in ("rxx", "ryy", "rzz"):
            cls = {"rxx": cirq.XXPowGate, "ryy": cirq.YYPowGate, "rzz": cirq.ZZPowGate}[name]
            out.append(cls(exponent=_over_pi(p[0]), global_shift=-0.5).on(*q))
        elif name == "mcx":
            out.append(cirq.X.controlled(len(q) - 1).on(*q))
        elif not any(isinstance(v, zel.ParameterExpression) for v in p):
            out.append(cirq.MatrixGate(_matrix_of(op), name=name).on(*q))
        elif name == "u":
            # u(theta, phi, lam) = e^(i(phi+lam)/2) Rz(phi) Ry(theta) Rz(lam)
            theta, phi, lam = (_to_sympy(v) for v in p)
            out += [cirq.rz(lam).on(*q), cirq.ry(theta).on(*q), cirq.rz(phi).on(*q)]
        elif name == "cu":
            theta, phi, lam = (_to_sympy(v) for v in p)
            c, t = q
            out += [
                cirq.ZPowGate(exponent=(phi + lam) / (2 * sympy.pi)).on(c),
                cirq.rz(lam).controlled().on(c, t), cirq.ry(theta).controlled().on(c, t),
                cirq.rz(phi).controlled().on(c, t),
            ]
        elif name == "rzx":
            out += [cirq.H(q[1]), cirq.ZZPowGate(exponent=_over_pi(p[0]), global_shift=-0.5).on(*q), cirq.H(q[1])]
        else:
            raise ValueError(f"to_cirq: {name}: no Cirq counterpart for this operation with parameters")
        return 1

    def conditional(self, op: zel.Operation, qubits: Sequence[Any]) -> list[Any]:
        cirq = _cirq()
        sympy = _sympy()
        inner: list[Any] = []
        sub = op.sub
        assert sub is not None
        if any(o.name in ("measure", "if_test") for o in sub):
            raise ValueError("to_cirq: if_test: measurements or conditions inside a condition")
        self.convert(list(sub), [qubits[j] for j in op.qubits], inner)
        terms = []
        for j, bit in enumerate(op.clbits):
            key, record, pos, width = self.key_of(bit)
            if self.seen.get(key, 0) != record + 1:
                raise ValueError(f"to_cirq: if_test: bit {bit} is not from the latest measurement of '{key}'")
            symbol = sympy.Symbol(key)
            want = (op.value >> j) & 1
            shift = width - 1 - pos  # Cirq reads a key as a big-endian integer
            value = symbol if width == 1 else sympy.Mod(sympy.floor(symbol / 2**shift), 2)
            terms.append(sympy.Eq(value, want))
        condition = cirq.SympyCondition(sympy.And(*terms))
        return [o.with_classical_controls(condition) for o in inner]


@functools.cache
def _fixed_to_cirq() -> dict[str, Any]:
    cirq = _cirq()
    return {
        "x": cirq.X, "y": cirq.Y, "z": cirq.Z, "h": cirq.H, "s": cirq.S, "sdg": cirq.S**-1,
        "t": cirq.T, "tdg": cirq.T**-1, "sx": cirq.X**0.5, "sxdg": cirq.X**-0.5,
        "cx": cirq.CNOT, "cz": cirq.CZ, "cy": cirq.Y.controlled(), "ch": cirq.H.controlled(),
        "swap": cirq.SWAP, "iswap": cirq.ISWAP, "ccx": cirq.CCX, "ccz": cirq.CCZ, "cswap": cirq.CSWAP,
    }


def _channel(name: str, p: Sequence[float]) -> Any:
    """Zel's Pauli channels and dampings as Cirq channels (kraus is handled apart)."""
    cirq = _cirq()
    if name == "pauli_channel_2":
        order = [a + b for a in "IXYZ" for b in "IXYZ"][1:]
        probabilities = {k: v for k, v in zip(order, p) if v}
        return cirq.asymmetric_depolarize(error_probabilities={"II": 1 - math.fsum(p), **probabilities})
    table = {
        "x_error": lambda: cirq.bit_flip(p[0]),
        "z_error": lambda: cirq.phase_flip(p[0]),
        "y_error": lambda: cirq.asymmetric_depolarize(p_y=p[0]),
        "pauli_channel_1": lambda: cirq.asymmetric_depolarize(*p),
        "depolarize1": lambda: cirq.depolarize(p[0]),
        "depolarize2": lambda: cirq.depolarize(p[0], n_qubits=2),
        "amplitude_damp": lambda: cirq.amplitude_damp(p[0]),
        "phase_damp": lambda: cirq.phase_damp(p[0]),
    }
    return table[name]()


_CHANNELS = frozenset(
    ("x_error", "y_error", "z_error", "pauli_channel_1", "pauli_channel_2", "depolarize1", "depolarize2",
     "amplitude_damp", "phase_damp")
)


def to_cirq(circuit: zel.Circuit, qubits: Sequence[Any] | None = None) -> Any:
    """A ``zel.Circuit`` as a ``cirq.Circuit``.

    Zel qubit k becomes ``qubits[k]``: by default the qubits `from_cirq` read the circuit with, else
    ``cirq.LineQubit.range(n)``. Measurement keys are those `from_cirq` read (see
    `measurement_keys`), else ``c<k>`` for classical bit k.
    """
    cirq = _cirq()
    info = _info(circuit)
    if qubits is None:
        qubits = info.qubits if info is not None else cirq.LineQubit.range(circuit.n_qubits)
    qubits = list(qubits)
    if len(qubits) != circuit.n_qubits:
        raise ValueError(f"to_cirq: {len(qubits)} qubits given for a circuit of {circuit.n_qubits}")
    out: list[Any] = []
    _ToCirq(info).convert(list(circuit), qubits, out)
    return cirq.Circuit(out)
