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


@functools.cache
def make_simulator_class() -> type:
    cirq = _cirq()

    class Simulator(cirq.SimulatesSamples, cirq.SimulatesFinalState):
        """A drop-in replacement for ``cirq.Simulator()`` that runs on Zel.

        ``Simulator(dtype=np.complex64, seed=None, split_untangled_states=True)``: Zel computes in double precision and returns
        final state vectors in ``dtype``, as Cirq's simulator does. ``seed`` (an int, a
        ``np.random.RandomState`` or None) seeds every call's Zel seed, so a seeded simulator repeats
        its results. Sampling a parameter sweep goes through Zel's batched ``params=`` path, one
        fresh engine per point, all points drawing from the same seed.
        """

        def __init__(self, *, dtype: Any = np.complex64, seed: Any = None, split_untangled_states: bool = True) -> None:
            # ``split_untangled_states`` is how Cirq's simulator keeps unentangled qubits apart; Zel's state is whole,
            # so it is accepted for the same constructor and has no effect.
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
            circuit = _convert(program, None)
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
            # The qubits of the circuit as given: a subcircuit repeated zero times unrolls to nothing
            # but keeps its qubits in the state, as in Cirq.
            qubits = cirq.QubitOrder.as_qubit_order(qubit_order).order_for(program.all_qubits())
            program = _flatten(program)
            resolvers = list(cirq.to_resolvers(params))
            start = _initial_vector(initial_state, qubits)
            circuit = _convert(program, qubits) if _is_unitary_only(program) else None
            if circuit is not None:
                from_zero = initial_state is None or (isinstance(initial_state, (int, np.integer)) and initial_state == 0)
                if circuit.parameters and from_zero:
                    states = zel.run(circuit, params=_points(program, circuit, resolvers))
                elif circuit.parameters:
                    points = _points(program, circuit, resolvers)
                    states = [zel.run(circuit.bind(list(point)), initial_state=start) for point in points]
                else:
                    states = [zel.run(circuit, initial_state=start)] * len(resolvers)
                for resolver, state in zip(resolvers, states):
                    yield self._result(resolver, {}, np.asarray(state), qubits)
                return
            for resolver in resolvers:
                resolved = cirq.resolve_parameters(program, resolver)
                _refuse_unresolved(resolved)
                measurements, vector = self._trajectory(resolved, qubits, start)
                yield self._result(resolver, measurements, vector, qubits)

        def _result(self, resolver: Any, measurements: dict[str, np.ndarray], vector: np.ndarray,
                    qubits: Sequence[Any]) -> Any:
            final = _to_cirq_order(vector, len(qubits)).astype(self._dtype)
            state = cirq.StateVectorSimulationState(qubits=qubits, initial_state=final, dtype=self._dtype)
            return cirq.StateVectorTrialResult(params=resolver, measurements=measurements, final_simulator_state=state)

        def _trajectory(self, program: Any, qubits: Sequence[Any], start: np.ndarray) -> tuple[dict[str, np.ndarray], np.ndarray]:
            """One run that collapses at each measurement and reset, with Cirq's measurement record.

            The gates and channels between two such steps run in Zel as one circuit; the steps
            themselves, and the conditions, are done here on the state vector.
            """
            n = len(qubits)
            converter = _FromCirq(qubits, global_phase=True)
            vector = start
            segment = zel.Circuit(n)
            store = cirq.ClassicalDataDictionaryStore()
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
                elif not cirq.has_unitary(op) and cirq.has_kraus(op):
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
