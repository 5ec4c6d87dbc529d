"""Noise that Qiskit users bring: Aer's noise models and errors, and a device's calibration."""
from __future__ import annotations

import math
import weakref
from typing import Any

import numpy as np

import zel
from zel.qiskit._require import qiskit as _qiskit

# Pauli letters in the order of Zel's Pauli channels (I, X, Y, Z).
_PAULI_INDEX = {"I": 0, "X": 1, "Y": 2, "Z": 3}
_PAULI_GATES = {"id": "I", "x": "X", "y": "Y", "z": "Z"}
_PAULIS = [np.eye(2, dtype=complex), np.array([[0, 1], [1, 0]], dtype=complex),
           np.array([[0, -1j], [1j, 0]], dtype=complex), np.diag([1.0, -1.0]).astype(complex)]
# Qiskit's older names of Zel's kinds, whose rules follow the kind.
_GATE_NAMES = {"u3": "u", "u1": "p", "cu1": "cp", "cu3": "cu", "u2": "u"}
# Instructions a converted circuit does not keep (they have no effect), so neither do their errors.
_DROPPED = {"id", "delay"}


def _pauli_labels(error: Any) -> list[tuple[float, str]] | None:
    """Each term of a QuantumError as (probability, label with qubit 0 leftmost), or None when some term
    is not a product of Paulis."""
    n = error.num_qubits
    out = []
    for qc, p in zip(error.circuits, error.probabilities):
        letters = ["I"] * n
        for inst in qc.data:
            op = inst.operation
            qs = [qc.find_bit(q).index for q in inst.qubits]
            if op.name in _PAULI_GATES:
                ops = [_PAULI_GATES[op.name]]
            elif op.name == "pauli":
                ops = list(reversed(op.params[0]))  # Qiskit's label has qubit 0 rightmost
            elif op.name == "barrier":
                continue
            else:
                return None
            for q, letter in zip(qs, ops):
                letters[q] = _multiply(letters[q], letter)
        out.append((float(p), "".join(letters)))
    return out


def _multiply(a: str, b: str) -> str:
    # A product of Paulis up to its phase, which a mixture of conjugations never sees.
    if a == "I":
        return b
    if b == "I" or a == b:
        return "I" if a == b else a
    return ({"X", "Y", "Z"} - {a, b}).pop()


def error_circuit(error: Any) -> zel.Circuit:
    """A Zel circuit of channels on the error's qubits that is the same channel as an Aer
    ``QuantumError``: a mixture of Pauli products becomes a Pauli channel (which the frame sampler runs),
    any other error one Kraus channel of the same superoperator."""
    from qiskit.quantum_info import Kraus, SuperOp

    n = error.num_qubits
    if n > 2:
        raise ValueError(f"noise_model_from_aer: an error on {n} qubits cannot be represented (at most 2)")
    out = zel.Circuit(n)
    terms = _pauli_labels(error)
    if terms is not None:
        probs = np.zeros(4**n)
        for p, label in terms:
            index = 0
            for letter in label:  # qubit 0 is the high digit of Zel's pair index
                index = 4 * index + _PAULI_INDEX[letter]
            probs[index] += p
        rest = [min(1.0, max(0.0, float(p))) for p in probs[1:]]
        if n == 1:
            out.pauli_channel_1(0, *rest)
        else:
            out.pauli_channel_2(0, 1, rest)
        return out
    matrices = Kraus(SuperOp(error.to_quantumchannel())).data
    out.kraus(list(range(n)), [np.asarray(m, dtype=complex) for m in matrices])
    return out


def readout_matrix(error: Any) -> np.ndarray:
    """The 2x2 assignment matrix (row: prepared, column: read) of a one-qubit Aer ``ReadoutError``."""
    probs = np.asarray(error.probabilities, dtype=float)
    if probs.shape != (2, 2):
        raise ValueError(
            f"noise_model_from_aer: a readout error on {error.number_of_qubits} qubits cannot be represented; "
            "give one readout error per qubit")
    return probs


# The rules each model made here came from, by the model's id, so that a circuit laid out on a large
# device gets the rules of its own qubits only.
_rules_of: dict[int, "Rules"] = {}


def _remember(model: zel.NoiseModel, rules: "Rules") -> zel.NoiseModel:
    key = id(model)
    _rules_of[key] = rules
    weakref.finalize(model, _rules_of.pop, key, None)
    return model


def rules_of(model: Any) -> "Rules | None":
    """The rules a model made by noise_model_from_aer or noise_model_from_backend came from."""
    return _rules_of.get(id(model))


class Rules:
    """Noise rules in a device's qubit indices, from which a ``zel.NoiseModel`` is made for the qubits a
    circuit uses (renumbered as the converted circuit numbers them)."""

    def __init__(self) -> None:
        # (kind, gate name or None, qubits or None, error circuit or assignment matrix)
        self.rules: list[tuple[str, str | None, tuple[int, ...] | None, Any]] = []

    def add(self, kind: str, name: str | None, qubits: Any, error: Any) -> None:
        self.rules.append((kind, name, None if qubits is None else tuple(int(q) for q in qubits), error))

    def model(self, active: list[int] | None = None) -> zel.NoiseModel:
        """The rules as a ``zel.NoiseModel``; with `active`, only those on these qubits, qubit
        ``active[k]`` becoming qubit k."""
        where = None if active is None else {q: k for k, q in enumerate(active)}
        out = zel.NoiseModel()
        for kind, name, qubits, error in self.rules:
            if name in _DROPPED:
                continue
            if qubits is not None and where is not None:
                if not all(q in where for q in qubits):
                    continue
                qubits = tuple(where[q] for q in qubits)
            qs = None if qubits is None else list(qubits)
            if kind == "gate":
                out.add_gate_error(error, gates=[_GATE_NAMES.get(name, name)], qubits=qs)
            elif kind == "reset":
                out.add_reset_error(error, qubits=None if qubits is None else list(qubits))
            else:
                out.add_readout_error(error, qubits=None if qubits is None else list(qubits))
        return out


def rules_from_aer(noise_model: Any) -> Rules:
    """The rules of an Aer ``NoiseModel`` (see ``noise_model_from_aer``)."""
    out = Rules()
    defaults = dict(getattr(noise_model, "_default_quantum_errors", {}))
    local = {name: dict(rules) for name, rules in getattr(noise_model, "_local_quantum_errors", {}).items()}
    for name in sorted(set(defaults) | set(local)):
        kind = "reset" if name == "reset" else "gate"
        for qubits, error in sorted(local.get(name, {}).items()):
            out.add(kind, name, qubits, error_circuit(error))
        if name in defaults:
            out.add(kind, name, None, error_circuit(defaults[name]))
    default_readout = getattr(noise_model, "_default_readout_error", None)
    local_readout = dict(getattr(noise_model, "_local_readout_errors", {}))
    for qubits, error in sorted(local_readout.items()):
        if len(qubits) != 1:
            raise ValueError(f"noise_model_from_aer: the correlated readout error on qubits {list(qubits)} "
                             "cannot be represented")
        out.add("readout", None, qubits, readout_matrix(error))
    if default_readout is not None:
        out.add("readout", None, None, readout_matrix(default_readout))
    return out


def noise_model_from_aer(noise_model: Any) -> zel.NoiseModel:
    """A ``zel.NoiseModel`` with the rules of an Aer ``NoiseModel``, one for one: each all-qubit and
    each local quantum error of an instruction name (after a gate or a reset, before a measurement),
    and each readout error, all-qubit or per qubit. As in Aer, a local rule replaces the all-qubit
    rule of its name on its qubits. Errors that are mixtures of Pauli products stay Pauli channels;
    every other error is the Kraus channel of the same superoperator.

    Raises ValueError naming what cannot be represented: an error on more than 2 qubits or a
    correlated readout error on several qubits."""
    _qiskit()
    rules = rules_from_aer(noise_model)
    return _remember(rules.model(), rules)


# ---------------------------------------------------------------------------------------------
# A device's calibration


def relaxation_kraus(t1: float, t2: float, time: float, excited_population: float = 0.0) -> list[np.ndarray]:
    """Kraus matrices of thermal relaxation for `time` (generalised amplitude damping towards the thermal
    state, then the dephasing that makes coherences decay as exp(-time/t2)); t2 at most 2 t1."""
    p = excited_population
    g = 1.0 - math.exp(-time / t1) if t1 != math.inf else 0.0
    damp = [math.sqrt(1 - p) * np.diag([1.0, math.sqrt(1 - g)]),
            math.sqrt(1 - p) * np.array([[0.0, math.sqrt(g)], [0.0, 0.0]]),
            math.sqrt(p) * np.diag([math.sqrt(1 - g), 1.0]),
            math.sqrt(p) * np.array([[0.0, 0.0], [math.sqrt(g), 0.0]])]
    coherence = math.exp(-time / t2) if t2 != math.inf else 1.0
    keep = min(1.0, coherence**2 / (1 - g)) if g < 1 else 1.0
    dephase = [np.diag([1.0, math.sqrt(keep)]), np.diag([0.0, math.sqrt(1 - keep)])]
    out = [a @ b for a in dephase for b in damp]
    return [m.astype(complex) for m in out if np.any(m)]


def _fidelity(kraus: list[np.ndarray]) -> float:
    # Average gate fidelity: (d F_process + 1) / (d + 1), F_process = sum |tr K|^2 / d^2.
    d = kraus[0].shape[0]
    process = sum(abs(np.trace(k)) ** 2 for k in kraus) / d**2
    return float((d * process + 1) / (d + 1))


def _kron_all(per_qubit: list[list[np.ndarray]]) -> list[np.ndarray]:
    out = [np.eye(1, dtype=complex)]
    for ks in per_qubit:  # qubit k is index bit k
        out = [np.kron(k, o) for k in ks for o in out]
    return out


def calibrated_error(t1s: list[float | None], t2s: list[float | None], duration: float | None,
                     error: float | None) -> zel.Circuit | None:
    """The error after a gate of the given duration and reported error on qubits of the given T1 and T2:
    depolarizing chosen so that, followed by each qubit's thermal relaxation for the gate's duration, the
    average gate infidelity is the reported error. None when there is no error at all."""
    n = len(t1s)
    d = 2**n
    relax: list[list[np.ndarray]] = []
    times: list[tuple[float, float] | None] = []
    if duration:
        for t1, t2 in zip(t1s, t2s):
            if t1 is None and t2 is None:
                relax.append([np.eye(2, dtype=complex)])
                times.append(None)
                continue
            t1 = math.inf if t1 is None else float(t1)
            t2 = 2 * t1 if t2 is None else min(float(t2), 2 * t1)
            relax.append(relaxation_kraus(t1, t2, float(duration)))
            times.append((t1, t2))
    fidelity = _fidelity(_kron_all(relax)) if relax else 1.0
    depolarizing = 0.0
    if error:
        # Depolarizing in the convention (1 - l) rho + l I/d; Zel's p is l (d^2 - 1) / d^2.
        depolarizing = d * (error - (1 - fidelity)) / (d * fidelity - 1)
        depolarizing = min(max(depolarizing, 0.0), d * d / (d * d - 1))
    out = zel.Circuit(n)
    if depolarizing > 0:
        p = depolarizing * (d * d - 1) / (d * d)
        if n == 1:
            out.depolarize1(0, p)
        elif n == 2:
            out.depolarize2(0, 1, p)
        else:
            raise ValueError(f"from_backend: a gate on {n} qubits has an error Zel cannot represent")
    for q, (ks, t) in enumerate(zip(relax, times)):
        if t is not None and math.isfinite(t[0]):
            out.thermal_relaxation(q, t[0], t[1], float(duration))
        elif len(ks) > 1:
            out.kraus([q], ks)
    return out if len(out) else None


def rules_from_backend(backend: Any) -> Rules:
    """The rules of a ``BackendV2``'s calibration (see ``noise_model_from_backend``)."""
    target = backend.target
    props = target.qubit_properties or [None] * target.num_qubits

    def times(qs: tuple[int, ...]) -> tuple[list[float | None], list[float | None]]:
        return ([getattr(props[q], "t1", None) for q in qs], [getattr(props[q], "t2", None) for q in qs])

    out = Rules()
    for name in sorted(target.operation_names):
        if name in ("measure", "delay", "barrier"):
            continue
        qargs = target.qargs_for_operation_name(name)
        if qargs is None:  # a global instruction (control flow) has no calibration
            continue
        for qs in sorted(qargs):
            inst = target[name][qs]
            if inst is None:
                continue
            t1s, t2s = times(qs)
            circuit = calibrated_error(t1s, t2s, inst.duration, inst.error)
            if circuit is not None:
                out.add("reset" if name == "reset" else "gate", name, qs, circuit)
    if "measure" in target.operation_names:
        for qs, inst in sorted(target["measure"].items()):
            if inst is not None and inst.error:
                e = float(inst.error)
                out.add("readout", None, qs, np.array([[1 - e, e], [e, 1 - e]]))
    return out


def noise_model_from_backend(backend: Any) -> zel.NoiseModel:
    """A ``zel.NoiseModel`` from a ``BackendV2``'s calibration: after each gate on each of its qubit
    tuples, depolarizing chosen to match the reported gate error followed by thermal relaxation of
    each qubit for the gate's duration (from its T1 and T2, T2 at most 2 T1); the same after a reset;
    and each qubit's readout error as a symmetric assignment matrix from the measurement's error."""
    _qiskit()
    rules = rules_from_backend(backend)
    return _remember(rules.model(), rules)
