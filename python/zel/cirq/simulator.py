"""``zel.cirq.Simulator``: Zel's state-vector engine behind Cirq's simulator interfaces."""
from __future__ import annotations

import functools
from typing import Any, Iterator, Sequence

import numpy as np

import zel
from zel.cirq._framework import cirq as _cirq, sympy as _sympy
from zel.cirq.convert import _FromCirq, _Unheld, _flatten, from_cirq, measurement_keys


def _to_zel_order(vector: np.ndarray, n: int) -> np.ndarray:
    """A state vector in Cirq's order (first qubit most significant) in Zel's (qubit 0 least)."""
    return np.ascontiguousarray(vector.reshape((2,) * n).transpose(range(n - 1, -1, -1)).reshape(-1))


_to_cirq_order = _to_zel_order  # reversing the bits is its own inverse


def _initial_vector(initial_state: Any, qubits: Sequence[Any]) -> np.ndarray:
    cirq = _cirq()
    n = len(qubits)
    if isinstance(initial_state, cirq.StateVectorSimulationState):
        initial_state = initial_state.target_tensor.reshape(-1)
    vector = cirq.to_valid_state_vector(
        0 if initial_state is None else initial_state, n, qid_shape=(2,) * n, dtype=np.complex128
    )
    # Cirq accepts complex64 vectors normalised to 1e-7; Zel asks for 1e-10, so normalise in double.
    vector = vector / np.linalg.norm(vector)
    return _to_zel_order(vector, n)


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
            chars[n - 1 - index[q]] = str(pauli)  # Zel's Pauli strings end with qubit 0
        terms.append((coefficient.real, "".join(chars)))
    return terms


@functools.cache
def make_simulator_class() -> type:
    cirq = _cirq()

    class Simulator(cirq.SimulatesSamples, cirq.SimulatesIntermediateState, cirq.SimulatesAmplitudes,
                    cirq.SimulatesExpectationValues):
        """A drop-in replacement for ``cirq.Simulator()`` that runs on Zel.

        ``Simulator(dtype=np.complex64, seed=None, split_untangled_states=True)``: Zel computes in
        double precision and returns final state vectors in ``dtype``, as Cirq's simulator does, with
        Cirq's global phases. ``seed`` (an int, a ``np.random.RandomState`` or None) seeds every
        call's Zel seed, so a seeded simulator repeats its results. Sampling a parameter sweep goes
        through Zel's batched ``params=`` path, one fresh engine per point, all points drawing from
        the same seed. It also computes expectation values, amplitudes and moment steps.
        """

        def __init__(self, *, dtype: Any = np.complex64, seed: Any = None,
                     split_untangled_states: bool = True) -> None:
            # How Cirq's simulator keeps unentangled qubits apart; Zel's state is whole, so it is
            # accepted for the same constructor and has no effect.
            if np.dtype(dtype).kind != "c":
                raise ValueError(f"dtype must be a complex type, not {dtype}")
            self._dtype = np.dtype(dtype).type
            self._prng = cirq.value.parse_random_state(seed)

        def _seed(self) -> int:
            return int(self._prng.randint(2**31 - 1))

        # ----------------------------------------------------------------------------- sampling

        def _run(self, circuit: Any, param_resolver: Any, repetitions: int) -> dict[str, np.ndarray]:
            return self._sample(circuit, [cirq.ParamResolver(param_resolver)], repetitions)[0]

        def run_sweep_iter(self, program: Any, params: Any, repetitions: int = 1) -> Iterator[Any]:
            """One ``cirq.ResultDict`` per parameter resolver of ``params``, each with ``repetitions``
            samples of every measurement key, as ``cirq.Simulator().run_sweep_iter``. The points of a
            sweep are sampled in one batched Zel call where the circuit converts with parameters."""
            resolvers = list(cirq.to_resolvers(params))
            for resolver, records in zip(resolvers, self._sample(program, resolvers, repetitions)):
                yield cirq.ResultDict(params=resolver, records=records)

        def _sample(self, program: Any, resolvers: Sequence[Any], repetitions: int) -> list[dict[str, np.ndarray]]:
            if not program.has_measurements():
                raise ValueError("Circuit has no measurements to sample.")
            try:
                circuit = _convert(program, None)
            except ValueError:
                for op in program.all_operations():
                    if not isinstance(op.untagged, (cirq.ClassicallyControlledOperation, cirq.CircuitOperation)):
                        _refuse_unsupported(op)
                raise
            if circuit is None:  # parameters Zel cannot hold: resolve them in Cirq, one circuit per point
                out = []
                for resolver in resolvers:
                    out += self._sample(cirq.resolve_parameters(program, resolver), [resolver], repetitions)
                return out
            keys = measurement_keys(circuit)
            if repetitions == 0:
                rows = [np.zeros((0, circuit.n_clbits), dtype=np.uint8) for _ in resolvers]
            elif circuit.parameters:
                points = _points(program, circuit, resolvers)
                batch = zel.sample_many(circuit, repetitions, seed=self._seed(), params=points)
                rows = list(batch)
            else:
                rows = [zel.sample_many(circuit, repetitions, seed=self._seed()) for _ in resolvers]
            # Cirq gives int8 records when it samples a final state, uint8 when it runs each repetition.
            final_only = program.are_all_measurements_terminal() and _is_unitary_only(program, measurements=True)
            dtype = np.int8 if final_only else np.uint8
            out = []
            for shots in rows:
                out.append({
                    key: np.stack([shots[:, list(bits)] for bits in records], axis=1).astype(dtype)
                    for key, records in keys.items()
                })
            return out

        # -------------------------------------------------------------------------- final state

        def simulate_sweep_iter(
            self, program: Any, params: Any, qubit_order: Any = cirq.QubitOrder.DEFAULT, initial_state: Any = None
        ) -> Iterator[Any]:
            """One ``cirq.StateVectorTrialResult`` per parameter resolver, with the final state vector in
            Cirq's order (first qubit of ``qubit_order`` most significant) and the simulator's dtype,
            from ``initial_state`` (an int basis state or a state vector; the all-zero state by default)."""
            qubits, finals = self._final_states(program, params, qubit_order, initial_state)
            for resolver, measurements, state in finals:
                yield self._result(resolver, measurements, np.asarray(state), qubits)

        def _final_states(self, program: Any, params: Any, qubit_order: Any,
                          initial_state: Any) -> tuple[list[Any], Iterator[tuple[Any, dict[str, np.ndarray], Any]]]:
            """The qubits, and per resolver its measurements and final state in Zel's order (a
            ``zel.State`` or a vector), computed as the iterator is consumed."""
            # The qubits of the circuit as given: a subcircuit repeated zero times unrolls to nothing
            # but keeps its qubits in the state, as in Cirq.
            qubits = cirq.QubitOrder.as_qubit_order(qubit_order).order_for(program.all_qubits())
            resolvers = list(cirq.to_resolvers(params))
            start = _initial_vector(initial_state, qubits)
            try:
                flat = _flatten(program)
            except _Unheld:  # symbolic repetitions: unrolled at each point
                flat = None
            circuit = _convert(flat, qubits) if flat is not None and _is_unitary_only(flat) else None

            def unitary() -> Iterator[tuple[Any, dict[str, np.ndarray], Any]]:
                assert circuit is not None
                from_zero = initial_state is None or (isinstance(initial_state, (int, np.integer)) and initial_state == 0)
                if circuit.parameters and from_zero:
                    states = zel.run(circuit, params=_points(flat, circuit, resolvers))
                elif circuit.parameters:
                    points = _points(flat, circuit, resolvers)
                    states = [zel.run(circuit.bind(list(point)), initial_state=start) for point in points]
                else:
                    states = [zel.run(circuit, initial_state=start)] * len(resolvers)
                for resolver, state in zip(resolvers, states):
                    yield resolver, {}, state

            def stepped() -> Iterator[tuple[Any, dict[str, np.ndarray], Any]]:
                for resolver in resolvers:
                    resolved = cirq.resolve_parameters(program, resolver)
                    _refuse_unresolved(resolved)
                    measurements, vector = self._trajectory(_flatten(resolved), qubits, start)
                    yield resolver, measurements, vector

            def scalar() -> Iterator[tuple[Any, dict[str, np.ndarray], Any]]:
                # No qubit to hold a global phase: the state is the product of the phases.
                for resolver in resolvers:
                    resolved = cirq.resolve_parameters(program, resolver)
                    _refuse_unresolved(resolved)
                    yield resolver, {}, np.array([complex(cirq.unitary(_flatten(resolved))[0, 0]) * start[0]])

            if not qubits:
                return [], scalar()
            return list(qubits), unitary() if circuit is not None else stepped()

        # --------------------------------------------------------------------------- moment steps

        def _base_iterator(self, circuit: Any, qubits: Sequence[Any], initial_state: Any,
                           param_resolver: Any = None) -> Iterator[Any]:
            """One ``cirq.StepResult`` per moment, with ``state_vector()`` and the measurements so
            far; each moment runs in Zel, collapsing at its measurements as ``_trajectory`` does."""
            resolved = cirq.resolve_parameters(circuit, cirq.ParamResolver(param_resolver))
            _refuse_unresolved(resolved)
            resolved = _flatten(resolved)
            qubits = list(qubits)
            vector = _initial_vector(initial_state, qubits)
            store = cirq.ClassicalDataDictionaryStore()
            if not len(resolved):
                yield self._step(vector, qubits, store)
            for moment in resolved:
                if qubits:
                    _, vector = self._trajectory(cirq.Circuit(moment), qubits, vector, store)
                else:  # only global phases, with no qubit to hold them
                    vector = vector * complex(cirq.unitary(cirq.Circuit(moment))[0, 0])
                yield self._step(vector, qubits, store)

        def _step(self, vector: np.ndarray, qubits: Sequence[Any], store: Any) -> Any:
            final = _to_cirq_order(np.asarray(vector), len(qubits)).astype(self._dtype)
            state = cirq.StateVectorSimulationState(
                qubits=qubits, initial_state=final, dtype=self._dtype, classical_data=store.copy()
            )
            return cirq.SparseSimulatorStep(state, dtype=self._dtype)

        def _create_simulator_trial_result(self, params: Any, measurements: dict[str, np.ndarray],
                                           final_simulator_state: Any) -> Any:
            return cirq.StateVectorTrialResult(
                params=params, measurements=measurements, final_simulator_state=final_simulator_state
            )

        # ------------------------------------------------------------ amplitudes and expectations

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
            qubits, finals = self._final_states(program, params, qubit_order, None)
            n = len(qubits)
            # Cirq's index has the first qubit most significant; Zel's has it least.
            index = np.zeros(wanted.shape, dtype=np.int64)
            for k in range(n):
                index |= ((wanted.astype(np.int64) >> (n - 1 - k)) & 1) << k
            for _, _, state in finals:
                yield np.asarray(state)[index].astype(self._dtype).tolist()

        def simulate_expectation_values_sweep_iter(
            self, program: Any, observables: Any, params: Any, qubit_order: Any = cirq.QubitOrder.DEFAULT,
            initial_state: Any = None, permit_terminal_measurements: bool = False,
        ) -> Iterator[list[float]]:
            """Per parameter resolver, the expectation value of each observable (a ``cirq.PauliSum``
            or anything ``cirq.PauliSum.wrap`` takes, or a list of them) in the final state, computed
            by Zel on its own state, as ``cirq.Simulator().simulate_expectation_values_sweep_iter``."""
            if not permit_terminal_measurements and program.are_any_measurements_terminal():
                raise ValueError(
                    "Provided circuit has terminal measurements, which may skew expectation values. "
                    "If this is intentional, set permit_terminal_measurements=True."
                )
            sums = [cirq.PauliSum.wrap(o) for o in (observables if isinstance(observables, list) else [observables])]
            qubits, finals = self._final_states(program, params, qubit_order, initial_state)
            terms = [_pauli_terms(s, qubits) for s in sums]
            for _, _, state in finals:
                if not isinstance(state, zel.State):
                    state = zel.State.from_numpy(state)
                yield [zel.expval(state, hamiltonian) if hamiltonian else 0.0 for hamiltonian in terms]

        def _result(self, resolver: Any, measurements: dict[str, np.ndarray], vector: np.ndarray,
                    qubits: Sequence[Any]) -> Any:
            final = _to_cirq_order(vector, len(qubits)).astype(self._dtype)
            state = cirq.StateVectorSimulationState(qubits=qubits, initial_state=final, dtype=self._dtype)
            return cirq.StateVectorTrialResult(params=resolver, measurements=measurements, final_simulator_state=state)

        def _trajectory(self, program: Any, qubits: Sequence[Any], start: np.ndarray,
                        store: Any = None) -> tuple[dict[str, np.ndarray], np.ndarray]:
            """One run that collapses at each measurement and reset, with Cirq's measurement record.

            The gates and channels between two such steps run in Zel as one circuit; the steps
            themselves, and the conditions, are done here on the state vector.
            """
            n = len(qubits)
            converter = _FromCirq(qubits, global_phase=True)
            vector = start
            segment = zel.Circuit(n)
            store = cirq.ClassicalDataDictionaryStore() if store is None else store
            measurements: dict[str, np.ndarray] = {}

            def flush() -> np.ndarray:
                nonlocal segment
                if len(segment):
                    result = np.array(zel.run(segment, initial_state=vector, seed=self._seed()))
                    segment = zel.Circuit(n)
                    return result
                return vector

            for op in program.all_operations():
                op = op.untagged
                if isinstance(op, cirq.ClassicallyControlledOperation):
                    if all(c.resolve(store) for c in op.classical_controls):
                        op = op.without_classical_controls()
                    else:
                        continue
                gate = op.gate
                if isinstance(gate, cirq.MeasurementGate):
                    vector = flush()
                    bits = []
                    for q in op.qubits:
                        vector, bit = self._collapse(vector, converter.index[q])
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
                elif isinstance(gate, cirq.ResetChannel):
                    vector = flush()
                    k = converter.index[op.qubits[0]]
                    vector, bit = self._collapse(vector, k)
                    if bit:
                        vector = vector.reshape(-1, 2, 2**k)[:, ::-1, :].reshape(-1)
                elif not cirq.has_unitary(op):
                    _refuse_unsupported(op)
                    # Zel runs noisy circuits only from |0...0>, so channels are applied here.
                    converter.append(zel.Circuit(n), op)  # refuses what from_cirq refuses
                    vector = self._channel(flush(), cirq.kraus(op), [converter.index[q] for q in op.qubits])
                else:
                    converter.append(segment, op)
            return measurements, flush()

        def _channel(self, vector: np.ndarray, kraus: Sequence[np.ndarray], where: Sequence[int]) -> np.ndarray:
            """One Kraus operator, drawn with probability |K psi|^2, applied and normalised."""
            n = vector.size.bit_length() - 1
            axes = [n - 1 - k for k in where]
            m = len(where)
            psi = vector.reshape((2,) * n)
            r = self._prng.random_sample()
            total = 0.0
            for k in kraus:
                out = np.tensordot(np.asarray(k).reshape((2,) * (2 * m)), psi, axes=(range(m, 2 * m), axes))
                out = np.moveaxis(out, range(m), axes).reshape(-1)
                weight = float(np.vdot(out, out).real)
                total += weight
                if r < total:
                    return out / np.sqrt(weight)
            return out / np.sqrt(weight)

        def _collapse(self, vector: np.ndarray, k: int) -> tuple[np.ndarray, int]:
            view = vector.reshape(-1, 2, 2**k)
            p1 = float(np.sum(np.abs(view[:, 1, :]) ** 2))
            bit = int(self._prng.random_sample() < p1)
            out = np.zeros_like(view)
            out[:, bit, :] = view[:, bit, :] / np.sqrt(p1 if bit else 1.0 - p1)
            return out.reshape(-1), bit

        def __repr__(self) -> str:
            return f"zel.cirq.Simulator(dtype=np.{np.dtype(self._dtype).name})"

    Simulator.__module__ = "zel.cirq"
    Simulator.__qualname__ = "Simulator"
    return Simulator
