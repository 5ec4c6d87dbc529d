"""Circuits between Qiskit's QuantumCircuit and zel.Circuit."""
from __future__ import annotations

import functools
import math
import re
import weakref
from typing import Any

import numpy as np

import zel
from zel.qiskit._require import qiskit as _qiskit

# Zel kinds that are Qiskit standard gates of the same name, with the same operand order, angle order
# and matrix (global phase included): name -> number of angles. Every gate of fixed width in Zel's table
# is one, except cu, whose Qiskit namesake takes a fourth angle (a phase); tests compare each with Qiskit.
_SAME = {k.name: k.n_params for k in zel.gate_kinds() if k.unitary and k.n_qubits and k.name != "cu"}
# Qiskit's older names for the same matrices.
_ALIAS = {"u3": "u", "u1": "p", "cu1": "cp", "cu3": "cu"}
# Instructions that leave every state as it is.
_NO_EFFECT = {"id", "delay"}

# Register names and Qiskit Parameter objects of circuits made by from_qiskit, so that to_qiskit gives
# them back; keyed by id and dropped with the circuit (zel.Circuit takes no attributes).
_origins: dict[int, dict[str, Any]] = {}

_PHASE_LABEL = "global_phase"


def _remember(circuit: zel.Circuit, origin: dict[str, Any]) -> None:
    key = id(circuit)
    _origins[key] = origin
    weakref.finalize(circuit, _origins.pop, key, None)


# ---------------------------------------------------------------------------------------------
# Qiskit -> Zel


@functools.cache
def unsupported_error() -> type:
    """The error for an instruction Zel cannot represent: Qiskit code catches QiskitError, and callers that
    caught the ValueError of earlier versions still do."""
    from qiskit.exceptions import QiskitError

    class UnsupportedInstructionError(QiskitError, ValueError):
        """An instruction of a Qiskit circuit that Zel cannot represent."""

    UnsupportedInstructionError.__module__ = "zel.qiskit"
    UnsupportedInstructionError.__qualname__ = "UnsupportedInstructionError"
    return UnsupportedInstructionError


_QUARTER = math.pi / 2


def _snapped(angle: float) -> float:
    """A multiple of π/2 that the transpiler's arithmetic left a few ulps off, made exact again: the
    engines recognise quarter turns (Clifford rotations) only when exact."""
    k = round(angle / _QUARTER)
    exact = k * _QUARTER
    if exact != angle and abs(angle - exact) <= 8 * math.ulp(max(abs(exact), _QUARTER)):
        return exact
    return angle


class _FromQiskit:
    def __init__(self, keep_phase: bool, snap: bool = False):
        self.keep_phase = keep_phase
        self.snap = snap
        self.params: dict[str, Any] = {}  # name -> Qiskit Parameter
        self.phase: Any = 0.0

    def angle(self, value: Any, where: str) -> Any:
        from qiskit.circuit import Parameter, ParameterExpression

        if not isinstance(value, ParameterExpression):
            if isinstance(value, complex) or np.iscomplexobj(value):
                if value.imag != 0:
                    raise ValueError(f"from_qiskit: instruction '{where}' has the complex angle {value}")
                value = value.real
            return _snapped(float(value)) if self.snap else float(value)
        if not value.parameters:
            return float(complex(value).real)
        for p in value.parameters:
            known = self.params.setdefault(p.name, p)
            if known != p:
                raise ValueError(f"from_qiskit: two different parameters are named '{p.name}'")
        if isinstance(value, Parameter):
            return zel.Parameter(value.name)
        total: Any = float(complex(value.bind({p: 0.0 for p in value.parameters})).real)
        for p in sorted(value.parameters, key=lambda q: q.name):
            slope = value.gradient(p)
            if isinstance(slope, ParameterExpression):
                if slope.parameters:
                    raise ValueError(
                        f"from_qiskit: the angle {value} of instruction '{where}' is not affine in its "
                        "parameters; only sums of numbers times parameters are supported"
                    )
                slope = complex(slope)
            slope = complex(slope).real
            total = total + slope * zel.Parameter(p.name)
        return total

    def add_phase(self, phase: Any) -> None:
        from qiskit.circuit import ParameterExpression

        if isinstance(phase, ParameterExpression) and not phase.parameters:
            phase = float(complex(phase).real)
        if isinstance(phase, ParameterExpression) or phase != 0:
            self.phase = self.phase + phase

    def convert(self, zc: zel.Circuit, qc: Any, qmap: list[int], cmap: list[int], dynamic: bool) -> None:
        from qiskit.circuit import ControlFlowOp, ControlledGate, Gate

        index = _bit_index(qc)
        for inst in qc.data:
            qs = [qmap[index[q]] for q in inst.qubits]
            cs = [cmap[index[c]] for c in inst.clbits]
            # Standard gates are read without building their Python objects (most of a large circuit).
            if inst.is_standard_gate() and (target := self.native_named(inst.name, inst.params)) is not None:
                self.add_native(zc, target, qs, inst.name)
                continue
            op = inst.operation
            name = op.name
            if name in _NO_EFFECT:
                continue
            if name == "barrier":
                qs = [q for q in qs if q >= 0]
                if qs:
                    zc.barrier(qs, op.label or "")
            elif name == "measure":
                zc.measure(qs[0], cs[0])
            elif name == "reset":
                zc.reset(qs[0])
            elif name == "global_phase":
                self.add_phase(op.params[0])
            elif name == "if_else":
                self.if_else(zc, qc, inst, qs, cs, cmap)
            elif name == "box":
                body = op.blocks[0]
                self.convert(zc, body, qs, cs, dynamic)
            elif isinstance(op, ControlFlowOp):
                raise unsupported_error()(
                    f"from_qiskit: cannot represent instruction '{name}' (only if_else and box)")
            elif name in _NOISE:
                _add_channels(zc, _noise_circuit(op), qs)
            elif name == "unitary" and len(qs) <= 4:
                zc.unitary(np.asarray(op.params[0], dtype=complex), qs)
            elif (
                isinstance(op, ControlledGate)
                and op.base_gate.name == "x"
                and op.ctrl_state == (1 << op.num_ctrl_qubits) - 1
                and op.num_ctrl_qubits >= 3
            ):
                zc.mcx(qs[:-1], qs[-1])
            elif (target := self.native(op)) is not None:
                self.add_native(zc, target, qs, name)
            elif op.definition is not None:
                definition = op.definition
                if isinstance(op, Gate):
                    sub = zel.Circuit(len(qs))
                    self.convert(sub, definition, list(range(len(qs))), [], False)
                    self.add_phase(definition.global_phase)
                    zc.append(sub, qs, name=name)
                else:  # measurements inside must reach the register, so it is spelled out in place
                    self.add_phase(definition.global_phase)
                    self.convert(zc, definition, qs, cs, dynamic)
            else:
                raise unsupported_error()(
                    f"from_qiskit: cannot represent instruction '{name}' (it has no definition)")

    def add_native(self, zc: zel.Circuit, target: tuple[str, list[Any]], qs: list[int], name: str) -> None:
        kind, angles = target
        angles = [self.angle(a, name) for a in angles]
        if kind == "u2":
            zc.u(qs[0], math.pi / 2, angles[0], angles[1])
        elif kind == "cu4":
            zc.cu(qs[0], qs[1], angles[0], angles[1], angles[2])
            if not (isinstance(angles[3], float) and angles[3] == 0.0):
                zc.p(qs[0], angles[3])
        else:
            getattr(zc, kind)(*qs, *angles)

    @staticmethod
    def native(op: Any) -> tuple[str, list[Any]] | None:
        from qiskit.circuit import ControlledGate

        if isinstance(op, ControlledGate) and op.ctrl_state != (1 << op.num_ctrl_qubits) - 1:
            return None
        return _FromQiskit.native_named(op.name, op.params)

    @staticmethod
    def native_named(name: str, params: Any) -> tuple[str, list[Any]] | None:
        if name == "u2":
            return "u2", list(params)
        if name == "cu":
            return "cu4", list(params)
        kind = _ALIAS.get(name, name)
        if kind in _SAME and len(params) == _SAME[kind]:
            return kind, list(params)
        if kind == "cu" and len(params) == 3:
            return "cu", list(params)
        return None

    def if_else(self, zc: zel.Circuit, qc: Any, inst: Any, qs: list[int], cs: list[int], cmap: list[int]) -> None:
        op = inst.operation
        bits, value = self.condition(qc, op.condition, cmap)
        true_body, false_body = op.blocks[0], (op.blocks[1] if len(op.blocks) > 1 else None)
        local = list(range(len(qs)))

        def block(body: Any) -> zel.Circuit:
            sub = zel.Circuit(len(qs), dynamic=True)
            self.convert(sub, body, local, cs, True)
            return sub

        zc.if_test(bits, value, block(true_body), qs)
        if false_body is None or len(false_body.data) == 0:
            return
        writes = _written_clbits(true_body, cs) | _written_clbits(false_body, cs)
        if writes & set(bits):
            raise ValueError(
                "from_qiskit: instruction 'if_else' with an else branch writes a bit of its own condition"
            )
        if len(bits) > 6:
            raise ValueError("from_qiskit: instruction 'if_else' has an else branch on more than 6 bits")
        other = block(false_body)
        for v in range(1 << len(bits)):
            if v != value:
                zc.if_test(bits, v, other, qs)

    def condition(self, qc: Any, cond: Any, cmap: list[int]) -> tuple[list[int], int]:
        from qiskit.circuit import Clbit, ClassicalRegister

        def index(bit: Any) -> int:
            return cmap[qc.find_bit(bit).index]

        if isinstance(cond, tuple):
            target, value = cond
            if isinstance(target, Clbit):
                return [index(target)], int(value)
            if isinstance(target, ClassicalRegister):
                return [index(b) for b in target], int(value)
        wanted: dict[int, int] = {}
        self.expr_condition(cond, index, wanted)
        bits = list(wanted)
        return bits, sum(wanted[b] << k for k, b in enumerate(bits))

    def expr_condition(self, node: Any, index: Any, wanted: dict[int, int]) -> None:
        from qiskit.circuit import Clbit, ClassicalRegister
        from qiskit.circuit.classical import expr

        def put(bit: int, v: int) -> None:
            if wanted.setdefault(bit, v) != v:
                raise ValueError("from_qiskit: instruction 'if_else' has a condition that is never true")

        def var_value(var: Any, v: int) -> None:
            if isinstance(var.var, Clbit):
                put(index(var.var), int(bool(v)))
            elif isinstance(var.var, ClassicalRegister):
                for k, b in enumerate(var.var):
                    put(index(b), (int(v) >> k) & 1)
            else:
                raise ValueError("from_qiskit: instruction 'if_else' has a condition on a classical variable")

        while isinstance(node, expr.Cast) and node.implicit:
            node = node.operand
        if isinstance(node, expr.Var):
            return var_value(node, 1)
        if isinstance(node, expr.Unary) and node.op in (expr.Unary.Op.LOGIC_NOT, expr.Unary.Op.BIT_NOT):
            inner = node.operand
            if isinstance(inner, expr.Var) and isinstance(inner.var, Clbit):
                return var_value(inner, 0)
        if isinstance(node, expr.Binary):
            if node.op == expr.Binary.Op.LOGIC_AND:
                self.expr_condition(node.left, index, wanted)
                self.expr_condition(node.right, index, wanted)
                return None
            if node.op == expr.Binary.Op.EQUAL:
                left, right = node.left, node.right
                while isinstance(left, expr.Cast):
                    left = left.operand
                while isinstance(right, expr.Cast):
                    right = right.operand
                if isinstance(left, expr.Value):
                    left, right = right, left
                if isinstance(left, expr.Var) and isinstance(right, expr.Value):
                    return var_value(left, int(right.value))
        raise ValueError(f"from_qiskit: instruction 'if_else' has a condition Zel cannot represent: {node}")


# Aer's noise instructions and Qiskit's channels as instructions.
_NOISE = {"kraus", "quantum_channel", "superop", "pauli_error"}


def _noise_circuit(op: Any) -> zel.Circuit:
    """The channel of a noise instruction as a Zel circuit on its qubits."""
    from qiskit.quantum_info import Kraus, SuperOp

    from zel.qiskit.noise import error_circuit

    error = getattr(op, "_quantum_error", None)
    if error is not None:
        return error_circuit(error)
    n = op.num_qubits
    if n > 2:
        raise unsupported_error()(f"from_qiskit: cannot represent instruction '{op.name}' on {n} qubits "
                                  "(channels act on at most 2)")
    if op.name == "kraus":
        matrices = [np.asarray(m, dtype=complex) for m in op.params]
    else:
        matrices = Kraus(SuperOp(np.asarray(op.params[0], dtype=complex))).data
    out = zel.Circuit(n)
    out.kraus(list(range(n)), matrices)
    return out


def _add_channels(zc: zel.Circuit, channels: zel.Circuit, qs: list[int]) -> None:
    for op in channels:
        where = [qs[q] for q in op.qubits]
        params = list(op.params)
        if op.name == "kraus":
            d = 1 << len(where)
            flat = np.array(params[0::2]) + 1j * np.array(params[1::2])
            zc.kraus(where, list(flat.reshape(-1, d, d)))
        elif op.name == "pauli_channel_2":
            zc.pauli_channel_2(where[0], where[1], params)
        else:
            getattr(zc, op.name)(*where, *params)


def _written_clbits(qc: Any, cmap: list[int]) -> set[int]:
    out: set[int] = set()
    for inst in qc.data:
        cs = [cmap[qc.find_bit(c).index] for c in inst.clbits]
        if inst.operation.name == "measure":
            out.update(cs)
        for body in getattr(inst.operation, "blocks", ()):
            out |= _written_clbits(body, cs)
        if inst.operation.name not in ("measure",) and not getattr(inst.operation, "blocks", ()):
            definition = getattr(inst.operation, "definition", None) if inst.clbits else None
            if definition is not None:
                out |= _written_clbits(definition, cs)
    return out


def _needs_dynamic(qc: Any, qmap: list[int], measured: set[int]) -> bool:
    """Whether the circuit resets, branches, or acts on a qubit after measuring it (then measurements must
    collapse where they stand, as Qiskit's simulators do)."""
    from qiskit.circuit import ControlFlowOp, Gate

    index = _bit_index(qc)
    for inst in qc.data:
        qs = [qmap[index[q]] for q in inst.qubits]
        if inst.is_standard_gate():
            if measured.intersection(qs):
                return True
            continue
        op = inst.operation
        if op.name in ("reset",) or isinstance(op, ControlFlowOp) and op.name != "box":
            return True
        if op.name == "measure":
            measured.update(qs)
        elif op.name == "box":
            if _needs_dynamic(op.blocks[0], qs, measured):
                return True
        elif op.name in ("barrier",) or op.name in _NO_EFFECT:
            continue
        elif not isinstance(op, Gate) and op.definition is not None:
            if _needs_dynamic(op.definition, qs, measured):
                return True
        elif measured.intersection(qs):
            return True
    return False


def _phase_block(phase: Any) -> zel.Circuit:
    # p(φ)·X·p(φ)·X is e^{iφ} times the identity: a global phase the circuit can carry, symbolic or not.
    block = zel.Circuit(1)
    block.p(0, phase)
    block.x(0)
    block.p(0, phase)
    block.x(0)
    return block


def active_qubits(qc: Any) -> list[int]:
    """The qubits some instruction acts on, in order; barriers, delays and identities act on none."""
    used: set[int] = set()
    index = _bit_index(qc)
    for inst in qc.data:
        if inst.name not in _NO_EFFECT and inst.name != "barrier":
            used.update(index[q] for q in inst.qubits)
    return sorted(used)


def _bit_index(qc: Any) -> dict[Any, int]:
    """Each qubit's and clbit's index in the circuit (what find_bit gives, at a dictionary's cost)."""
    out = {q: k for k, q in enumerate(qc.qubits)}
    out.update({c: k for k, c in enumerate(qc.clbits)})
    return out


def from_qiskit(circuit: Any, *, _keep_phase: bool = True, _active: list[int] | None = None,
                _snap: bool = False) -> zel.Circuit:
    """Convert a Qiskit ``QuantumCircuit`` to a ``zel.Circuit``.

    The bit order is the same in both libraries: qubit k is bit k of an amplitude index and classical
    bit k is the rightmost character of a counts key. Gates Zel has as kinds (h, x, cx, rz, sx, rzz,
    u, cu, mcx with closed controls, unitary on 1 to 4 qubits, ...) become those kinds with equal
    matrices and global phases; any other gate becomes a composite block labelled with its name and
    built from its definition. ``Parameter`` objects and affine parameter expressions become
    ``zel.Parameter`` expressions of the same names, in Qiskit's order (``QuantumCircuit.parameters``),
    so values bind by position as they do in Qiskit. The global phase is kept as a one-qubit block
    labelled ``global_phase`` at the start of the circuit. ``measure``, ``reset``, ``barrier``,
    ``if_else`` and ``box`` convert (conditions make the circuit dynamic); registers are kept for
    ``to_qiskit`` and ``to_qasm``. Noise instructions on 1 or 2 qubits become Zel channels of the same
    superoperator: Aer's errors (``pauli_error`` and the other QuantumErrors appended to a circuit,
    ``quantum_channel``) and Qiskit's ``Kraus`` and ``SuperOp`` (``kraus``, ``superop``); mixtures of
    Pauli products stay Pauli channels.

    Raises ValueError naming the instruction for a non-affine parameter expression or two different
    parameters with one name; an instruction Zel cannot represent (other control flow, an instruction
    without a definition) raises an error that is both a ``QiskitError`` and a ValueError; ImportError
    when Qiskit is missing.
    """
    _qiskit()
    from qiskit import QuantumCircuit

    if not isinstance(circuit, QuantumCircuit):
        raise TypeError(f"from_qiskit expects a qiskit QuantumCircuit, not {type(circuit).__name__}")
    if circuit.num_vars or circuit.num_stretches:
        raise ValueError("from_qiskit: classical variables and stretches cannot be represented")
    n = circuit.num_qubits
    # The primitives drop idle qubits: qubit active[k] becomes qubit k, the others are none (-1).
    qmap = list(range(n))
    if _active is not None:
        qmap = [-1] * n
        for k, q in enumerate(_active):
            qmap[q] = k
        n = len(_active)
    dynamic = _needs_dynamic(circuit, qmap, set())
    # Qiskit names unnamed circuits "circuit-<counter>"; such a name is not the user's.
    name = "" if re.fullmatch(r"circuit-\d+", circuit.name or "") else circuit.name
    cmap = list(range(circuit.num_clbits))
    conv = _FromQiskit(_keep_phase, _snap)
    zc = zel.Circuit(n, name=name, dynamic=dynamic)
    conv.convert(zc, circuit, qmap, cmap, dynamic)
    conv.add_phase(circuit.global_phase)
    if _keep_phase and n > 0:
        phase = conv.phase
        if not isinstance(phase, float) or math.remainder(phase, 2 * math.pi) != 0.0:
            # The phase goes first: after the measurements it would be a gate on a measured qubit. The
            # definitions' phases are known only once they are converted, so the circuit is made again.
            conv = _FromQiskit(_keep_phase, _snap)
            zc = zel.Circuit(n, name=name, dynamic=dynamic)
            zc.append(_phase_block(conv.angle(phase, "global_phase")), [0], name=_PHASE_LABEL)
            conv.convert(zc, circuit, qmap, cmap, dynamic)
    own = {p.name for p in zc.parameters}
    order = [p.name for p in circuit.parameters if p.name in own]
    if order != [p.name for p in zc.parameters]:
        zc.order_parameters(order)
    _remember(
        zc,
        {
            "n_qubits": n,
            "n_clbits": circuit.num_clbits,
            "qregs": [(r.name, [circuit.find_bit(b).index for b in r]) for r in circuit.qregs]
            if _active is None else [],
            "cregs": [(r.name, [circuit.find_bit(b).index for b in r]) for r in circuit.cregs],
            "params": dict(conv.params),
            "metadata": dict(circuit.metadata or {}),
        },
    )
    return zc


def qiskit_parameters(circuit: zel.Circuit) -> dict[str, Any]:
    """The Qiskit Parameter objects that from_qiskit met, by name."""
    return dict(_origins.get(id(circuit), {}).get("params", {}))


# ---------------------------------------------------------------------------------------------
# Zel -> Qiskit


class _ToQiskit:
    def __init__(self, params: dict[str, Any]):
        self.params = params
        self.cache: dict[Any, Any] = {}

    def parameter(self, name: str) -> Any:
        from qiskit.circuit import Parameter

        if name not in self.params:
            self.params[name] = Parameter(name)
        return self.params[name]

    def angle(self, value: Any) -> Any:
        if not isinstance(value, zel.ParameterExpression):
            return float(value)
        if isinstance(value, zel.Parameter):
            return self.parameter(value.name)
        names = [p.name for p in value.parameters]
        probe = zel.Circuit(1)
        probe.rz(0, value)

        def at(point: list[float]) -> float:
            return float(next(iter(probe.bind(point))).params[0])

        # An affine expression is its value at zero plus one slope per parameter.
        const = at([0.0] * len(names))
        out: Any = const
        for k, name in enumerate(names):
            unit = [0.0] * len(names)
            unit[k] = 1.0
            out = out + (at(unit) - const) * self.parameter(name)
        return out

    def convert(self, qc: Any, zc: zel.Circuit, qmap: list[int], cmap: list[int]) -> None:
        from qiskit.circuit import Barrier, IfElseOp

        qubits = qc.qubits
        clbits = qc.clbits
        for op in zc:
            name = op.name
            qs = [qubits[qmap[q]] for q in op.qubits]
            if name in _SAME:
                getattr(qc, name)(*[self.angle(a) for a in op.params], *qs)
            elif name == "cu":
                theta, phi, lam = (self.angle(a) for a in op.params)
                qc.cu(theta, phi, lam, 0.0, *qs)
            elif name == "mcx":
                qc.mcx(qs[:-1], qs[-1])
            elif name == "unitary":
                qc.unitary(op.matrix, qs)
            elif name == "measure":
                if op.readout is not None:
                    raise ValueError("to_qiskit: cannot represent instruction 'measure' with a readout flip")
                qc.measure(qs[0], clbits[cmap[op.clbit]])
            elif name == "reset":
                qc.reset(qs[0])
            elif name == "barrier":
                qc.append(Barrier(len(qs), label=op.label or None), qs)
            elif name == "composite":
                phase = _phase_of(op)
                if phase is not None:
                    qc.global_phase = qc.global_phase + self.angle(phase)
                    continue
                sub = op.sub
                width = len(op.clbits) if op.clbits else sub.n_clbits
                outer = [cmap[op.clbits[k] if op.clbits else k] for k in range(width)]
                body = self.block(sub, len(qs), width, {k: k for k in range(width)})
                body.name = op.label or "block"
                if body.num_clbits == 0 and not _has_nonunitary(body):
                    qc.append(body.to_gate(), qs)
                else:
                    qc.append(body.to_instruction(), qs, [clbits[c] for c in outer])
            elif name == "if_test":
                used = sorted(set(op.clbits) | _zel_clbits(op.sub))
                local = {c: k for k, c in enumerate(used)}
                body = self.block(op.sub, len(qs), len(used), local)
                cond_bits = [clbits[cmap[c]] for c in op.clbits]
                condition = self.condition(qc, cond_bits, op.value)
                qc.append(IfElseOp(condition, body, None, op.label or None), qs,
                          [clbits[cmap[c]] for c in used])
            else:
                raise ValueError(f"to_qiskit: cannot represent instruction '{name}'")

    def block(self, sub: zel.Circuit, n_qubits: int, n_clbits: int, local: dict[int, int]) -> Any:
        from qiskit import QuantumCircuit

        body = QuantumCircuit(n_qubits, n_clbits)
        cmap = [local.get(c, -1) for c in range(max(local, default=-1) + 1)]
        self.convert(body, sub, list(range(n_qubits)), cmap)
        return body

    @staticmethod
    def condition(qc: Any, bits: list[Any], value: int) -> Any:
        from qiskit.circuit.classical import expr

        for reg in qc.cregs:
            if list(reg) == bits:
                return (reg, value)
        if len(bits) == 1:
            return (bits[0], value)
        terms = [b if (value >> k) & 1 else expr.logic_not(b) for k, b in enumerate(bits)]
        out = expr.lift(terms[0]) if not isinstance(terms[0], expr.Expr) else terms[0]
        for t in terms[1:]:
            out = expr.logic_and(out, t)
        return out


def _phase_of(op: Any) -> Any:
    """The angle of a global-phase block made by from_qiskit, or None for any other block."""
    if op.label != _PHASE_LABEL or len(op.qubits) != 1:
        return None
    ops = list(op.sub)
    if [o.name for o in ops] != ["p", "x", "p", "x"] or ops[0].params != ops[2].params:
        return None
    return ops[0].params[0]


def _has_nonunitary(qc: Any) -> bool:
    from qiskit.circuit import Gate

    return any(
        not isinstance(inst.operation, Gate) and inst.operation.name != "barrier" for inst in qc.data
    )


def _zel_clbits(zc: zel.Circuit) -> set[int]:
    out: set[int] = set()
    for op in zc:
        if op.name == "measure":
            out.add(op.clbit)
        elif op.name == "if_test":
            out.update(op.clbits)
            out |= _zel_clbits(op.sub)
        elif op.name == "composite":
            inner = _zel_clbits(op.sub)
            out |= {op.clbits[c] for c in inner} if op.clbits else inner
    return out


def to_qiskit(circuit: zel.Circuit) -> Any:
    """Convert a ``zel.Circuit`` to a Qiskit ``QuantumCircuit``.

    Every Zel kind becomes the Qiskit gate of the same matrix; composite blocks become gates with
    their label and a definition; parameters become Qiskit ``Parameter`` objects (the caller's own
    objects again for a circuit that came from ``from_qiskit``), registers and the global phase come
    back. Noise channels, probes and measurements with a readout flip, which Qiskit circuits cannot
    hold, raise ValueError naming the instruction; ImportError when Qiskit is missing.
    """
    _qiskit()
    from qiskit import QuantumCircuit
    from qiskit.circuit import ClassicalRegister, Clbit, QuantumRegister, Qubit

    if not isinstance(circuit, zel.Circuit):
        raise TypeError(f"to_qiskit expects a zel.Circuit, not {type(circuit).__name__}")
    origin = _origins.get(id(circuit))
    n, nc = circuit.n_qubits, circuit.n_clbits
    qc = QuantumCircuit(name=circuit.name or None)
    if origin is not None and origin["n_qubits"] == n and origin["n_clbits"] >= nc:
        qubits = [Qubit() for _ in range(n)]
        clbits = [Clbit() for _ in range(origin["n_clbits"])]
        qc.add_bits(qubits)
        qc.add_bits(clbits)
        for name, idx in origin["qregs"]:
            qc.add_register(QuantumRegister(name=name, bits=[qubits[i] for i in idx]))
        for name, idx in origin["cregs"]:
            qc.add_register(ClassicalRegister(name=name, bits=[clbits[i] for i in idx]))
        qc.metadata = dict(origin["metadata"])
        params = dict(origin["params"])
    else:
        qc.add_register(QuantumRegister(n, "q"))
        if nc:
            qc.add_register(ClassicalRegister(nc, "c"))
        params = {}
    conv = _ToQiskit(params)
    conv.convert(qc, circuit, list(range(n)), list(range(qc.num_clbits)))
    return qc
