"""``zel.cirq.Simulator``: Zel's state-vector engine behind Cirq's simulator interfaces."""
from __future__ import annotations

import collections
import functools
from typing import Any, Iterator, Sequence

import numpy as np

import zel
from zel.cirq._framework import cirq as _cirq, sympy as _sympy
from zel.cirq.convert import _FromCirq, _Unheld, _flatten, from_cirq, measurement_keys


_MAX_DENSITY_QUBITS = 14


def _zel_qubits(qubits: Sequence[Any]) -> list[Any]:
    """The qubits in the order Zel numbers them: Cirq's last qubit is Zel's qubit 0, so that Zel's index
    of a basis state (qubit 0 least significant) is Cirq's (first qubit most significant) and no state
    is ever permuted."""
    return list(qubits)[::-1]


def _initial_vector(initial_state: Any, qubits: Sequence[Any]) -> np.ndarray:
    cirq = _cirq()
    n = len(qubits)
    if isinstance(initial_state, cirq.StateVectorSimulationState):
        initial_state = initial_state.target_tensor.reshape(-1)
    vector = cirq.to_valid_state_vector(
        0 if initial_state is None else initial_state, n, qid_shape=(2,) * n, dtype=np.complex128
    )
    # Cirq accepts complex64 vectors normalised to 1e-7; Zel asks for 1e-10, so normalise in double.
    return vector / np.linalg.norm(vector)


def _initial_density_matrix(initial_state: Any, qubits: Sequence[Any]) -> np.ndarray:
    cirq = _cirq()
    n = len(qubits)
    if isinstance(initial_state, cirq.DensityMatrixSimulationState):
        initial_state = initial_state.target_tensor.reshape(2**n, 2**n)
    if isinstance(initial_state, cirq.ProductState):
        vector = _initial_vector(initial_state, qubits)
        return np.outer(vector, vector.conj())
    if isinstance(initial_state, (np.ndarray, list, tuple)):
        initial_state = np.asarray(initial_state).astype(np.complex128)  # Cirq checks the dtype it is given
    rho = cirq.to_valid_density_matrix(
        0 if initial_state is None else initial_state, n, qid_shape=(2,) * n, dtype=np.complex128, atol=1e-6
    )
    # As for vectors: Cirq's tolerance is looser than Zel's, so make it Hermitian of trace 1 in double.
    rho = (rho + rho.conj().T) / 2
    return rho / np.trace(rho).real


def _points(program: Any, circuit: zel.Circuit, resolvers: Sequence[Any]) -> np.ndarray:
    """One row of parameter values per resolver, in the order of ``circuit.parameters``."""
    sympy = _sympy()
    rows = []
    for resolver in resolvers:
        row = []
        for p in circuit.parameters:
            value = resolver.value_of(sympy.Symbol(p.name))
            try:
                row.append(float(value))
            except TypeError:
                _refuse_unresolved(_cirq().resolve_parameters(program, resolver))
                raise
        rows.append(row)
    return np.asarray(rows, dtype=float).reshape(len(resolvers), len(circuit.parameters))


def _refuse_unresolved(program: Any) -> None:
    """The ValueError, with its text, that Cirq's simulators raise for a symbol left unresolved."""
    cirq = _cirq()
    if cirq.is_parameterized(program):
        ops = [op for op in program.all_operations() if cirq.is_parameterized(op)]
        raise ValueError(f"Circuit contains ops whose symbols were not specified in the parameter sweep. Ops: {ops}")


def _refuse_unsupported(op: Any) -> None:
    """The TypeError Cirq's simulator raises for an operation with no unitary, channel or measurement."""
    cirq = _cirq()
    if not (cirq.is_measurement(op) or cirq.is_parameterized(op) or cirq.has_unitary(op) or cirq.has_kraus(op)
            or isinstance(op.gate, cirq.ResetChannel)):
        raise TypeError(f"Simulator doesn't support {op!r}")


def _is_unitary_only(circuit: Any, measurements: bool = False) -> bool:
    """Whether every operation is a gate (or, with ``measurements``, a measurement)."""
    cirq = _cirq()
    for op in circuit.all_operations():
        op = op.untagged
        if isinstance(op, cirq.ClassicallyControlledOperation) or isinstance(op.gate, cirq.ResetChannel):
            return False
        if isinstance(op.gate, cirq.MeasurementGate):
            if not measurements:
                return False
        elif not (cirq.is_parameterized(op) or cirq.has_unitary(op)):
            return False
    return True


def _convert(program: Any, qubits: Sequence[Any] | None) -> zel.Circuit | None:
    """from_cirq with Cirq's global phases, or None for a circuit with parameters Zel cannot hold
    (not affine, or on a gate with no affine form): those are resolved by Cirq point by point."""
    try:
        return from_cirq(program, qubit_order=qubits, global_phase=True)
    except _Unheld:
        return None


def _pauli_terms(pauli_sum: Any, qubits: Sequence[Any]) -> list[tuple[float, str]]:
    """A Hermitian ``cirq.PauliSum`` as a Zel Hamiltonian on ``qubits``; Cirq's refusal otherwise."""
    index = {q: i for i, q in enumerate(qubits)}
    n = len(qubits)
    terms: list[tuple[float, str]] = []
    for term in pauli_sum:
        coefficient = complex(term.coefficient)
        if coefficient.imag:
            raise NotImplementedError(
                f"Cannot compute expectation value of a non-Hermitian PauliString <{pauli_sum}>. "
                "Coefficient must be real."
            )
        chars = ["I"] * n
        for q, pauli in term.items():
            if q not in index:
                raise ValueError(f"Simulator: observable {term} acts on {q}, which is not in the circuit")
            chars[index[q]] = str(pauli)  # Zel's strings end with qubit 0, Cirq's last qubit
        terms.append((coefficient.real, "".join(chars)))
    return terms


def _collapse_vector(prng: Any, vector: np.ndarray, k: int) -> tuple[np.ndarray, int]:
    view = np.asarray(vector).reshape(-1, 2, 2**k)
    p1 = float(np.sum(np.abs(view[:, 1, :]) ** 2))
    bit = int(prng.random() < p1)
    out = np.zeros_like(view)
    out[:, bit, :] = view[:, bit, :] / np.sqrt(p1 if bit else 1.0 - p1)
    return out.reshape(-1), bit


def _collapse_matrix(prng: Any, rho: np.ndarray, k: int) -> tuple[np.ndarray, int]:
    """A density matrix measured on Zel qubit k: the outcome drawn from its diagonal, the block kept."""
    rho = np.asarray(rho)
    reads = (np.arange(rho.shape[0]) >> k) & 1
    p1 = float(np.sum(np.diagonal(rho).real[reads == 1]))
    bit = int(prng.random() < p1)
    keep = reads == bit
    out = np.where(keep[:, None] & keep[None, :], rho, 0) / (p1 if bit else 1.0 - p1)
    return out, bit


class _Base:
    """What both simulators share: noise, seeds, sampling, and the walk of a circuit that collapses at
    each measurement. `_mixed` says whether the state is a density matrix."""

    _mixed = False

    def __init__(self, *, dtype: Any = np.complex64, noise: Any = None, seed: Any = None,
                 split_untangled_states: bool = True) -> None:
        cirq = _cirq()
        # split_untangled_states: how Cirq's simulators keep unentangled qubits apart; Zel's state is
        # whole, so it is accepted for the same constructor and has no effect.
        if np.dtype(dtype).kind != "c":
            raise ValueError(f"dtype must be a complex type, not {dtype}")
        self._dtype = np.dtype(dtype).type
        self._noise = cirq.NoiseModel.from_noise_model_like(noise)
        self._prng = cirq.value.parse_random_generator(seed)

    @property
    def noise(self) -> Any:
        return self._noise

    def _seed(self) -> int:
        return int(self._prng.integers(2**31 - 1))

    def _noisy(self, program: Any, qubits: Sequence[Any] | None = None) -> Any:
        """The circuit with the noise model's operations, moment by moment as Cirq's simulators add them
        (on all the qubits of the simulation, ``qubits``, by default the circuit's)."""
        cirq = _cirq()
        if self._noise is cirq.NO_NOISE:
            return program
        qubits = sorted(program.all_qubits()) if qubits is None else sorted(qubits)
        out = cirq.Circuit()
        for moment in program:
            out += cirq.Circuit(self._noise.noisy_moment(moment, qubits))
        return out

    def _sample_method(self, circuit: zel.Circuit) -> str:
        return "auto"

    # ----------------------------------------------------------------------------- sampling

    def _run(self, circuit: Any, param_resolver: Any, repetitions: int) -> dict[str, np.ndarray]:
        cirq = _cirq()
        return self._sample(circuit, [cirq.ParamResolver(param_resolver)], repetitions)[0]

    def run_sweep_iter(self, program: Any, params: Any, repetitions: int = 1) -> Iterator[Any]:
        """One ``cirq.ResultDict`` per parameter resolver of ``params``, each with ``repetitions``
        samples of every measurement key, as Cirq's ``run_sweep_iter``. The points of a sweep are
        sampled in one batched Zel call where the circuit converts with parameters."""
        cirq = _cirq()
        resolvers = list(cirq.to_resolvers(params))
        for resolver, records in zip(resolvers, self._sample(program, resolvers, repetitions)):
            yield cirq.ResultDict(params=resolver, records=records)

    def _sample(self, program: Any, resolvers: Sequence[Any], repetitions: int) -> list[dict[str, np.ndarray]]:
        cirq = _cirq()
        if not program.has_measurements():
            raise ValueError("Circuit has no measurements to sample.")
        noisy = self._noisy(program)
        if _has_repeat_until(noisy):
            return [self._walked_samples(noisy, resolver, repetitions) for resolver in resolvers]
        try:
            circuit = _convert(noisy, None)
        except ValueError:
            for op in noisy.all_operations():
                if not isinstance(op.untagged, (cirq.ClassicallyControlledOperation, cirq.CircuitOperation)):
                    _refuse_unsupported(op)
            raise
        if circuit is None:  # parameters Zel cannot hold: resolve them in Cirq, one circuit per point
            out = []
            for resolver in resolvers:
                out += self._sample(cirq.resolve_parameters(program, resolver), [resolver], repetitions)
            return out
        keys = measurement_keys(circuit)
        method = self._sample_method(circuit)
        if repetitions == 0:
            rows = [np.zeros((0, circuit.n_clbits), dtype=np.uint8) for _ in resolvers]
        elif circuit.parameters:
            points = _points(noisy, circuit, resolvers)
            rows = list(zel.sample_many(circuit, repetitions, seed=self._seed(), params=points, method=method))
        else:
            rows = [zel.sample_many(circuit, repetitions, seed=self._seed(), method=method) for _ in resolvers]
        # Cirq gives int8 records when it samples a final state, uint8 when it runs each repetition.
        final_only = noisy.are_all_measurements_terminal() and _is_unitary_only(noisy, measurements=True)
        dtype = np.int8 if final_only else np.uint8
        out = []
        for shots in rows:
            out.append({
                key: np.stack([shots[:, list(bits)] for bits in records], axis=1).astype(dtype)
                for key, records in keys.items()
            })
        return out

    def _walked_samples(self, program: Any, resolver: Any, repetitions: int) -> dict[str, np.ndarray]:
        """Samples of a circuit only a run can unroll (a subcircuit repeated until a condition holds):
        each repetition is one walk, with every record of each key, as Cirq's simulators give them."""
        cirq = _cirq()
        resolved = cirq.resolve_parameters(program, resolver)
        _refuse_unresolved(resolved)
        qubits = sorted(resolved.all_qubits())
        body = _unroll(resolved)
        start = self._start(None, qubits)
        records: dict[str, list[Any]] = collections.defaultdict(list)
        for _ in range(repetitions):
            store = cirq.ClassicalDataDictionaryStore()
            self._walk(body, qubits, start, store)
            for key, value in store.records.items():
                records[str(key)].append(value)
        return {key: np.array(value, dtype=np.uint8) for key, value in records.items()}

    # -------------------------------------------------------------------------- final state

    def simulate_sweep_iter(self, program: Any, params: Any, qubit_order: Any = None,
                            initial_state: Any = None) -> Iterator[Any]:
        """One trial result per parameter resolver, with the final state in Cirq's order (first qubit
        of ``qubit_order`` most significant) and the simulator's dtype, from ``initial_state`` (an int
        basis state or a state; the all-zero state by default)."""
        cirq = _cirq()
        qubit_order = cirq.QubitOrder.DEFAULT if qubit_order is None else qubit_order
        qubits, finals = self._final_states(program, params, qubit_order, initial_state)
        for resolver, measurements, state in finals:
            yield self._result(resolver, measurements, state, qubits)

    def _start(self, initial_state: Any, qubits: Sequence[Any]) -> Any:
        if self._mixed:
            if len(qubits) > _MAX_DENSITY_QUBITS:  # before Cirq makes the 4^n entries of the start
                raise ValueError(f"DensityMatrixSimulator: Zel's density matrix takes at most {_MAX_DENSITY_QUBITS} "
                                 f"qubits, this circuit has {len(qubits)}")
            return _initial_density_matrix(initial_state, qubits)
        return _initial_vector(initial_state, qubits)

    def _final_states(self, program: Any, params: Any, qubit_order: Any,
                      initial_state: Any) -> tuple[list[Any], Iterator[tuple[Any, dict[str, np.ndarray], Any]]]:
        """The qubits, and per resolver its measurements and final state (a Zel state, density
        matrix or array, indexed as Cirq indexes it), computed as the iterator is consumed."""
        cirq = _cirq()
        # The qubits of the circuit as given: a subcircuit repeated zero times unrolls to nothing
        # but keeps its qubits in the state, as in Cirq.
        qubits = cirq.QubitOrder.as_qubit_order(qubit_order).order_for(program.all_qubits())
        resolvers = list(cirq.to_resolvers(params))
        if self._mixed and len(qubits) > _MAX_DENSITY_QUBITS:
            self._start(initial_state, qubits)  # its refusal, before any work
        noisy = self._noisy(program)
        try:
            flat = None if _has_repeat_until(noisy) else _flatten(noisy)
        except _Unheld:  # symbolic repetitions: unrolled at each point
            flat = None
        whole = flat is not None and (_is_unitary_only(flat) or (self._mixed and _has_no_records(flat)))
        try:
            circuit = _convert(flat, _zel_qubits(qubits)) if whole else None
        except ValueError:
            for op in flat.all_operations():
                _refuse_unsupported(op)
            raise
        from_zero = initial_state is None or (isinstance(initial_state, (int, np.integer)) and initial_state == 0)
        # The start as a vector or matrix only where it is read: Zel starts from |0...0> by itself.
        start = None if from_zero and circuit is not None and qubits else self._start(initial_state, qubits)

        def whole_runs() -> Iterator[tuple[Any, dict[str, np.ndarray], Any]]:
            assert circuit is not None
            points = _points(flat, circuit, resolvers) if circuit.parameters else None
            if self._mixed:
                begin = None if from_zero else start
                states = ((zel.run(_convert(cirq.resolve_parameters(flat, r), _zel_qubits(qubits)), initial_state=begin,
                                   method="density_matrix") for r in resolvers)
                          if points is not None else [zel.run(circuit, initial_state=begin, method="density_matrix")]
                          * len(resolvers))
            elif points is not None:
                # Each point converted from Cirq's resolved circuit, not bound into the symbolic one:
                # X**t at t = 1 is then Zel's x, exactly, where rx(pi t) leaves a 6e-17 residue.
                states = (zel.run(_convert(cirq.resolve_parameters(flat, r), _zel_qubits(qubits)),
                                  initial_state=None if from_zero else start, **self._fast(from_zero))
                          for r in resolvers)
            elif from_zero:
                states = [self._run_zel(circuit)] * len(resolvers)
            else:
                states = [zel.run(circuit, initial_state=start)] * len(resolvers)
            for resolver, state in zip(resolvers, states):
                yield resolver, {}, state

        def stepped() -> Iterator[tuple[Any, dict[str, np.ndarray], Any]]:
            for resolver in resolvers:
                resolved = cirq.resolve_parameters(noisy, resolver)
                _refuse_unresolved(resolved)
                measurements, state = self._walk(_unroll(resolved), qubits, start)
                yield resolver, measurements, state

        def scalar() -> Iterator[tuple[Any, dict[str, np.ndarray], Any]]:
            # No qubit to hold a global phase: the state is the product of the phases.
            for resolver in resolvers:
                resolved = cirq.resolve_parameters(program, resolver)
                _refuse_unresolved(resolved)
                phase = complex(cirq.unitary(_flatten(resolved))[0, 0])
                yield resolver, {}, (start * abs(phase) ** 2 if self._mixed else np.array([phase * start[0]]))

        if not qubits:
            return [], scalar()
        return list(qubits), whole_runs() if circuit is not None else stepped()

    def _run_zel(self, circuit: zel.Circuit, **kwargs: Any) -> Any:
        return zel.run(circuit, **kwargs)

    def _fast(self, from_zero: bool) -> dict[str, str]:
        """Zel's fast-mode options, which apply to runs from |0...0>."""
        return getattr(self, "_options", {}) if from_zero else {}

    def _walk(self, program: Any, qubits: Sequence[Any], start: Any,
              store: Any = None) -> tuple[dict[str, np.ndarray], Any]:
        """One run that collapses at each measurement, with Cirq's measurement record.

        The gates, channels and resets between two measurements run in Zel as one circuit (noisy
        ones as one trajectory of the state vector, or exactly on the density matrix); the
        measurements themselves, and the conditions, are done here.
        """
        cirq = _cirq()
        n = len(qubits)
        converter = _FromCirq(_zel_qubits(qubits), global_phase=True)
        state = start
        segment = zel.Circuit(n)
        store = cirq.ClassicalDataDictionaryStore() if store is None else store
        measurements: dict[str, np.ndarray] = {}

        def flush() -> Any:
            nonlocal segment
            if not len(segment):
                return state
            if self._mixed:
                result = zel.run(segment, initial_state=state, method="density_matrix")
            else:
                result = zel.run(segment, initial_state=state, seed=self._seed())
            segment = zel.Circuit(n)
            return result

        collapse = _collapse_matrix if self._mixed else _collapse_vector
        for op in program.all_operations():
            op = op.untagged
            if isinstance(op, cirq.ClassicallyControlledOperation):
                if all(c.resolve(store) for c in op.classical_controls):
                    op = op.without_classical_controls()
                else:
                    continue
            if isinstance(op, cirq.CircuitOperation):  # repeated until its condition holds: a do-while
                state = flush()
                body = _unroll(op.replace(repeat_until=None).mapped_circuit(deep=False))
                # The condition with the subcircuit's key mapping and scope, as Cirq resolves it; Cirq
                # has no public name for it.
                until = getattr(op, "_mapped_repeat_until", op.repeat_until)
                while True:
                    inner, state = self._walk(body, qubits, state, store)
                    measurements.update(inner)
                    if until.resolve(store):
                        break
                continue
            gate = op.gate
            if isinstance(gate, cirq.MeasurementGate):
                state = flush()
                bits = []
                for q in op.qubits:
                    state, bit = collapse(self._prng, state, converter.index[q])
                    bits.append(bit)
                recorded = [b ^ int(inv) for b, inv in zip(bits, gate.full_invert_mask())]
                for where, matrix in gate.confusion_map.items():
                    # The same as Cirq: the recorded value of those qubits is drawn from the matrix row.
                    row = int("".join(str(recorded[i]) for i in where), 2)
                    got = self._prng.choice(len(matrix), p=np.asarray(matrix)[row])
                    for j, i in enumerate(where):
                        recorded[i] = (got >> (len(where) - 1 - j)) & 1
                store.record_measurement(gate.mkey, tuple(recorded), op.qubits)
                measurements[str(gate.mkey)] = np.array(recorded, dtype=np.uint8)
            else:
                if not cirq.has_unitary(op):
                    _refuse_unsupported(op)
                converter.append(segment, op)  # gates, channels and resets; refuses what from_cirq refuses
        return measurements, flush()

    # --------------------------------------------------------------------------- moment steps

    def _base_iterator(self, circuit: Any, qubits: Sequence[Any], initial_state: Any,
                       param_resolver: Any = None) -> Iterator[Any]:
        """One step result per moment, with the state and the measurements so far; each moment (with
        the noise model's operations for it) runs in Zel, collapsing at its measurements as
        `_walk` does."""
        cirq = _cirq()
        resolved = cirq.resolve_parameters(circuit, cirq.ParamResolver(param_resolver))
        _refuse_unresolved(resolved)
        qubits = list(qubits)
        state = self._start(initial_state, qubits)
        store = cirq.ClassicalDataDictionaryStore()
        if not len(resolved):
            yield self._step(state, qubits, store)
        for moment in resolved:
            moment = _flatten(self._noisy(cirq.Circuit(moment), qubits))
            if qubits:
                _, state = self._walk(moment, qubits, state, store)
            else:  # only global phases, with no qubit to hold them
                phase = complex(cirq.unitary(moment)[0, 0])
                state = state * abs(phase) ** 2 if self._mixed else state * phase
            yield self._step(state, qubits, store)

    def _final_array(self, state: Any) -> np.ndarray:
        return np.asarray(state).astype(self._dtype)

    # ------------------------------------------------------------ amplitudes and expectations

    def simulate_expectation_values_sweep_iter(
        self, program: Any, observables: Any, params: Any, qubit_order: Any = None,
        initial_state: Any = None, permit_terminal_measurements: bool = False,
    ) -> Iterator[list[float]]:
        """Per parameter resolver, the expectation value of each observable (a ``cirq.PauliSum``
        or anything ``cirq.PauliSum.wrap`` takes, or a list of them) in the final state, computed
        by Zel on its own state, as Cirq's ``simulate_expectation_values_sweep_iter``."""
        cirq = _cirq()
        qubit_order = cirq.QubitOrder.DEFAULT if qubit_order is None else qubit_order
        if not permit_terminal_measurements and program.are_any_measurements_terminal():
            raise ValueError(
                "Provided circuit has terminal measurements, which may skew expectation values. "
                "If this is intentional, set permit_terminal_measurements=True."
            )
        sums = [cirq.PauliSum.wrap(o) for o in (observables if isinstance(observables, list) else [observables])]
        qubits, finals = self._final_states(program, params, qubit_order, initial_state)
        terms = [_pauli_terms(s, qubits) for s in sums]
        for _, _, state in finals:
            if self._mixed and not isinstance(state, zel.DensityMatrix):
                state = zel.run(zel.Circuit(len(qubits)), initial_state=np.asarray(state), method="density_matrix")
            elif not self._mixed and not isinstance(state, zel.State):
                state = zel.State.from_numpy(np.asarray(state))
            expval = state.expval if self._mixed else functools.partial(zel.expval, state)
            yield [expval(hamiltonian) if hamiltonian else 0.0 for hamiltonian in terms]


def _has_repeat_until(circuit: Any) -> bool:
    cirq = _cirq()
    return any(isinstance(op.untagged, cirq.CircuitOperation)
               and (op.untagged.repeat_until is not None or _has_repeat_until(op.untagged.circuit))
               for op in circuit.all_operations())


def _unroll(circuit: Any) -> Any:
    """The circuit's operations in order, one per moment, with every subcircuit unrolled except those
    repeated until a condition holds, which only a run can unroll."""
    cirq = _cirq()
    ops = []
    for op in circuit.all_operations():
        inner = op.untagged
        if isinstance(inner, cirq.CircuitOperation) and inner.repeat_until is None:
            ops += list(_unroll(inner.mapped_circuit(deep=False)).all_operations())
        else:
            ops.append(op)
    return cirq.Circuit(cirq.Moment([op]) for op in ops)


def _has_no_records(circuit: Any) -> bool:
    """Whether the circuit has no measurement and no condition: gates, channels and resets only."""
    cirq = _cirq()
    for op in circuit.all_operations():
        op = op.untagged
        if isinstance(op, cirq.ClassicallyControlledOperation) or cirq.is_measurement(op):
            return False
    return True


@functools.cache
def make_simulator_class() -> type:
    cirq = _cirq()

    class Simulator(_Base, cirq.SimulatesSamples, cirq.SimulatesIntermediateState, cirq.SimulatesAmplitudes,
                    cirq.SimulatesExpectationValues):
        """A drop-in replacement for ``cirq.Simulator()`` that runs on Zel.

        ``Simulator(dtype=np.complex64, noise=None, seed=None, split_untangled_states=True,
        fusion="exact", precision="double", threads=None)``: Zel computes in double precision and
        returns final state vectors in ``dtype``, as Cirq's simulator does, with Cirq's global
        phases. ``noise`` is anything ``cirq.NoiseModel.from_noise_model_like`` takes (a noise model,
        a channel, or None); its operations run on Zel's noisy engines: each ``simulate`` is one
        trajectory, each sample draws its own noise. ``seed`` (an int, a ``np.random.Generator`` or ``RandomState``
        or None) seeds every call's Zel seed, so a seeded simulator repeats its results. ``fusion``
        and ``precision`` are Zel's fast mode for noiseless circuits run from the all-zero state
        (``"wide"``, ``"single"``; results then agree to the mode's tolerance instead of exactly),
        and ``threads`` sets Zel's thread count for each call. Sampling a parameter sweep goes
        through Zel's batched ``params=`` path, one fresh engine per point, all points drawing from
        the same seed. It also computes expectation values, amplitudes and moment steps.
        """

        def __init__(self, *, dtype: Any = np.complex64, noise: Any = None, seed: Any = None,
                     split_untangled_states: bool = True, fusion: str = "exact", precision: str = "double",
                     threads: int | None = None) -> None:
            super().__init__(dtype=dtype, noise=noise, seed=seed, split_untangled_states=split_untangled_states)
            zel.run(zel.Circuit(1), fusion=fusion, precision=precision)  # Zel's refusal of a bad option
            self._options = {"fusion": fusion, "precision": precision}
            if threads is not None and (not isinstance(threads, int) or threads < 0):
                raise ValueError(f"threads must be a non-negative int or None, not {threads!r}")
            self._threads = threads

        def _run_zel(self, circuit: zel.Circuit, **kwargs: Any) -> Any:
            if self._threads is None:
                return zel.run(circuit, **kwargs, **self._options)
            before = zel.num_threads()
            zel.set_num_threads(self._threads)
            try:
                return zel.run(circuit, **kwargs, **self._options)
            finally:
                zel.set_num_threads(before)

        def simulate_sweep_iter(self, program: Any, params: Any, qubit_order: Any = cirq.QubitOrder.DEFAULT,
                                initial_state: Any = None) -> Iterator[Any]:
            """One ``cirq.StateVectorTrialResult`` per parameter resolver, with the final state vector in
            Cirq's order (first qubit of ``qubit_order`` most significant) and the simulator's dtype,
            from ``initial_state`` (an int basis state or a state vector; the all-zero state by default)."""
            return _Base.simulate_sweep_iter(self, program, params, qubit_order, initial_state)

        def _step(self, vector: Any, qubits: Sequence[Any], store: Any) -> Any:
            state = cirq.StateVectorSimulationState(
                qubits=qubits, initial_state=self._final_array(vector), dtype=self._dtype,
                classical_data=store.copy()
            )
            return cirq.SparseSimulatorStep(state, dtype=self._dtype)

        def _create_simulator_trial_result(self, params: Any, measurements: dict[str, np.ndarray],
                                           final_simulator_state: Any) -> Any:
            return cirq.StateVectorTrialResult(
                params=params, measurements=measurements, final_simulator_state=final_simulator_state
            )

        def _result(self, resolver: Any, measurements: dict[str, np.ndarray], vector: Any,
                    qubits: Sequence[Any]) -> Any:
            state = cirq.StateVectorSimulationState(qubits=qubits, initial_state=self._final_array(vector),
                                                    dtype=self._dtype)
            return cirq.StateVectorTrialResult(params=resolver, measurements=measurements, final_simulator_state=state)

        def compute_amplitudes_sweep_iter(
            self, program: Any, bitstrings: Sequence[int], params: Any, qubit_order: Any = cirq.QubitOrder.DEFAULT
        ) -> Iterator[Sequence[complex]]:
            """Per parameter resolver, the final amplitudes of ``bitstrings`` (ints read from the
            qubits of ``qubit_order``, first qubit most significant) in the simulator's dtype, as
            ``cirq.Simulator().compute_amplitudes_sweep_iter``; only those amplitudes are copied."""
            wanted = np.asarray(bitstrings)
            if wanted.ndim > 1:
                raise ValueError(
                    "The list of bitstrings must be input as a 1-dimensional array of ints. "
                    f"Got an array with shape {wanted.shape}."
                )
            _, finals = self._final_states(program, params, qubit_order, None)
            index = wanted.astype(np.int64)  # Zel's index of a basis state is Cirq's
            for _, _, state in finals:
                yield np.asarray(state)[index].astype(self._dtype).tolist()

        def simulate_expectation_values_sweep_iter(
            self, program: Any, observables: Any, params: Any, qubit_order: Any = cirq.QubitOrder.DEFAULT,
            initial_state: Any = None, permit_terminal_measurements: bool = False,
        ) -> Iterator[list[float]]:
            """Per parameter resolver, the expectation value of each observable (a ``cirq.PauliSum``
            or anything ``cirq.PauliSum.wrap`` takes, or a list of them) in the final state, computed
            by Zel on its own state, as ``cirq.Simulator().simulate_expectation_values_sweep_iter``."""
            return _Base.simulate_expectation_values_sweep_iter(
                self, program, observables, params, qubit_order, initial_state, permit_terminal_measurements
            )

        def __repr__(self) -> str:
            return f"zel.cirq.Simulator(dtype=np.{np.dtype(self._dtype).name})"

    Simulator.__module__ = "zel.cirq"
    Simulator.__qualname__ = "Simulator"
    return Simulator


@functools.cache
def make_density_matrix_simulator_class() -> type:
    cirq = _cirq()

    class DensityMatrixSimulator(_Base, cirq.SimulatesSamples, cirq.SimulatesIntermediateState,
                                 cirq.SimulatesExpectationValues):
        """A drop-in replacement for ``cirq.DensityMatrixSimulator()`` on Zel's density matrix.

        ``DensityMatrixSimulator(dtype=np.complex64, noise=None, seed=None,
        split_untangled_states=True)``: the final density matrix in Cirq's order and ``dtype``,
        computed exactly by Zel (at most 14 qubits); ``noise`` as for ``zel.cirq.Simulator``.
        ``simulate`` collapses at each measurement, as Cirq's does, drawing the outcome from the
        simulator's seed; ``run`` samples the exact distribution of the register.
        """

        _mixed = True

        def __init__(self, *, dtype: Any = np.complex64, noise: Any = None, seed: Any = None,
                     split_untangled_states: bool = True) -> None:
            if dtype not in {np.complex64, np.complex128}:
                raise ValueError(f"dtype must be complex64 or complex128, was {dtype}")
            super().__init__(dtype=dtype, noise=noise, seed=seed, split_untangled_states=split_untangled_states)

        def _sample_method(self, circuit: zel.Circuit) -> str:
            return "density_matrix"

        def simulate_sweep_iter(self, program: Any, params: Any, qubit_order: Any = cirq.QubitOrder.DEFAULT,
                                initial_state: Any = None) -> Iterator[Any]:
            """One ``cirq.DensityMatrixTrialResult`` per parameter resolver, with the final density
            matrix in Cirq's order (first qubit of ``qubit_order`` most significant) and the
            simulator's dtype, from ``initial_state`` (an int basis state, a state vector or a
            density matrix; the all-zero state by default)."""
            return _Base.simulate_sweep_iter(self, program, params, qubit_order, initial_state)

        def _state(self, rho: Any, qubits: Sequence[Any], store: Any = None) -> Any:
            n = len(qubits)
            return cirq.DensityMatrixSimulationState(
                qubits=qubits, initial_state=self._final_array(rho).reshape(2**n, 2**n), dtype=self._dtype,
                classical_data=store.copy() if store is not None else None,
            )

        def _step(self, rho: Any, qubits: Sequence[Any], store: Any) -> Any:
            return cirq.DensityMatrixStepResult(self._state(rho, qubits, store), dtype=self._dtype)

        def _create_simulator_trial_result(self, params: Any, measurements: dict[str, np.ndarray],
                                           final_simulator_state: Any) -> Any:
            return cirq.DensityMatrixTrialResult(
                params=params, measurements=measurements, final_simulator_state=final_simulator_state
            )

        def _result(self, resolver: Any, measurements: dict[str, np.ndarray], rho: Any,
                    qubits: Sequence[Any]) -> Any:
            return cirq.DensityMatrixTrialResult(params=resolver, measurements=measurements,
                                                 final_simulator_state=self._state(rho, qubits))

        def simulate_expectation_values_sweep_iter(
            self, program: Any, observables: Any, params: Any, qubit_order: Any = cirq.QubitOrder.DEFAULT,
            initial_state: Any = None, permit_terminal_measurements: bool = False,
        ) -> Iterator[list[float]]:
            """Per parameter resolver, the expectation value of each observable in the final density
            matrix, computed by Zel, as ``cirq.DensityMatrixSimulator().simulate_expectation_values_sweep_iter``."""
            return _Base.simulate_expectation_values_sweep_iter(
                self, program, observables, params, qubit_order, initial_state, permit_terminal_measurements
            )

        def __repr__(self) -> str:
            return f"zel.cirq.DensityMatrixSimulator(dtype=np.{np.dtype(self._dtype).name})"

    DensityMatrixSimulator.__module__ = "zel.cirq"
    DensityMatrixSimulator.__qualname__ = "DensityMatrixSimulator"
    return DensityMatrixSimulator
