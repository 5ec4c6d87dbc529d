"""The ``zel.qubit`` PennyLane device."""
from __future__ import annotations

from dataclasses import replace
from typing import Any

import numpy as np
import pennylane as qml
from pennylane.devices import Device, ExecutionConfig
from pennylane.devices.modifiers import simulator_tracking, single_tape_support
from pennylane.devices.preprocess import (
    decompose,
    no_sampling,
    validate_adjoint_trainable_params,
    validate_device_wires,
    validate_measurements,
    validate_observables,
)
from pennylane.devices.qubit.simulate import measure_final_state
from pennylane.devices.qubit_mixed.simulate import measure_final_state as measure_final_density_matrix
from pennylane.measurements import ExpectationMP
from pennylane.transforms import broadcast_expand, defer_measurements, dynamic_one_shot
from pennylane.transforms.dynamic_one_shot import gather_mcm
from pennylane.transforms.core import CompilePipeline

import zel
from zel.pennylane.convert import (
    CHANNEL_WIRES,
    is_conditional,
    is_mid_measure,
    to_zel_dynamic,
    DENSE_WIRES,
    DIFFERENTIABLE,
    has_pauli_form,
    is_channel,
    matrix_only,
    supports_operation,
    to_hamiltonian,
    to_zel,
)


def _observable_supported(obs: Any) -> bool:
    return has_pauli_form(obs) or obs.has_matrix


def _stop(op: Any) -> bool:
    """Where decomposition stops: at the operations Zel runs. One with only a matrix, too wide for a
    dense unitary, is refused here, before anything runs."""
    if is_channel(op) and len(op.wires) > CHANNEL_WIRES:
        raise qml.exceptions.DeviceError(
            f"Channel {op} acts on {len(op.wires)} wires; Zel's channels act on at most {CHANNEL_WIRES}"
        )
    if matrix_only(op) and len(op.wires) > DENSE_WIRES:
        raise qml.exceptions.DeviceError(
            f"Operator {op} has no decomposition, and zel.qubit runs a matrix on at most {DENSE_WIRES} wires"
        )
    return supports_operation(op)


def _native_stop(op: Any) -> bool:
    """Where decomposition stops when Zel runs mid-circuit measurements itself: also at measurements
    and at conditions on operations Zel runs."""
    if is_mid_measure(op):
        return True
    if is_conditional(op):
        return _stop(op.base)
    return _stop(op)


def _native(config: ExecutionConfig) -> bool:
    """Whether Zel's dynamic circuits run the mid-circuit measurements (not PennyLane's deferral)."""
    return config.mcm_config.mcm_method in ("one-shot", "tree-traversal")


_SAMPLED = ("SampleMP", "CountsMP", "ExpectationMP", "VarianceMP", "ProbabilityMP")


def _zel_samples(tape: Any) -> bool:
    """Whether Zel's sampler draws the tape's shots: every measurement is one PennyLane computes from
    computational-basis samples, of wires or of an observable with one basis (not a sum)."""
    for mp in tape.measurements:
        if type(mp).__name__ not in _SAMPLED or mp.mv is not None:  # deferred values are PennyLane's to read
            return False
        obs = mp.obs
        if obs is not None and (not obs.has_diagonalizing_gates or type(obs).__name__ in ("Sum", "LinearCombination")):
            return False
    return True


def _counts(samples: np.ndarray, all_outcomes: bool) -> dict[str, Any]:
    """qml.counts of wire samples, first wire leftmost, as PennyLane gives them (sorted keys, numpy
    integers), found with one np.unique instead of a text per shot."""
    k = samples.shape[1]
    index = samples @ (np.int64(1) << np.arange(k - 1, -1, -1, dtype=np.int64)) if k else np.zeros(len(samples), np.int64)
    values, counts = np.unique(index, return_counts=True)
    out = {format(int(v), f"0{k}b"): c for v, c in zip(values, counts)}
    if all_outcomes:
        out = {format(v, f"0{k}b"): out.get(format(v, f"0{k}b"), np.int64(0)) for v in range(2**k)}
    return out


def _adjoint_stop(op: Any) -> bool:
    """Operations the adjoint method keeps: supported ones whose trainable angles Zel differentiates."""
    if not supports_operation(op):
        return False
    return op.name in DIFFERENTIABLE or not any(qml.math.requires_grad(d) for d in op.data)


def _adjoint_measurement(mp: Any) -> bool:
    return isinstance(mp, ExpectationMP)


def _format_jacobian(jac: np.ndarray) -> Any:
    """The nesting PennyLane's own adjoint method returns: a 0-d array, a tuple, or a tuple of tuples."""
    jac = np.squeeze(jac)
    if jac.ndim == 0:
        return np.array(jac)
    if jac.ndim == 1:
        return tuple(np.array(j) for j in jac)
    return tuple(tuple(np.array(j_) for j_ in j) for j in jac)


@simulator_tracking
@single_tape_support
class ZelQubit(Device):
    """Zel's state-vector simulator as a PennyLane device.

    Args:
        wires (int, Iterable): number of wires or their labels (any hashable labels).
        shots (int, Sequence[int]): default shots (PennyLane takes shots from the circuit).
        seed (int, numpy Generator, None): seed of the sampler used with shots.
        fusion (str): Zel's gate fusion for noiseless circuits, ``"exact"`` (default) or ``"wide"``.
        precision (str): ``"double"`` (default) or ``"single"`` for noiseless circuits.
        threads (int, None): Zel's thread count while the device runs (None keeps Zel's setting).

    A tape with noise channels runs on Zel's density matrix (at most 14 wires), as on ``zel.mixed``.
    """

    name = "zel.qubit"
    short_name = "zel.qubit"
    pennylane_requires = ">=0.40"
    version = "0.1.0"
    author = "Zel"

    def __init__(self, wires: Any = None, shots: Any = None, seed: Any = None, *, fusion: str = "exact",
                 precision: str = "double", threads: int | None = None) -> None:
        super().__init__(wires=wires, shots=shots)
        self._rng = np.random.default_rng(seed)
        zel.run(zel.Circuit(1), fusion=fusion, precision=precision)  # Zel's refusal of a bad option
        if threads is not None and (not isinstance(threads, int) or threads < 0):
            raise ValueError(f"threads must be a non-negative int or None, not {threads!r}")
        self._options = {"fusion": fusion, "precision": precision}
        self._threads = threads

    def _run(self, circuit: zel.Circuit) -> Any:
        if self._threads is None:
            return zel.run(circuit, **self._options)
        before = zel.num_threads()
        zel.set_num_threads(self._threads)
        try:
            return zel.run(circuit, **self._options)
        finally:
            zel.set_num_threads(before)

    _mixed = False

    def _simulate_mixed(self, tape: Any, order: list[Any], circuit: zel.Circuit) -> Any:
        """A tape on Zel's density matrix: Pauli-form expectation values by Zel, the rest (and every
        shot-based result) by PennyLane's mixed-state measurement functions on Zel's matrix."""
        n = len(order)
        if n > 14:
            raise qml.exceptions.DeviceError(
                f"{self.name}: a circuit with noise runs on Zel's density matrix, at most 14 wires, not {n}"
            )
        rho = zel.run(circuit, method="density_matrix")
        if not tape.shots and all(_adjoint_measurement(mp) and mp.obs is not None and has_pauli_form(mp.obs)
                                  for mp in tape.measurements):
            values = tuple(np.float64(rho.expval(to_hamiltonian(mp.obs, order))) for mp in tape.measurements)
            return values[0] if len(values) == 1 else values
        matrix = np.array(rho, dtype=np.complex128, copy=True)
        standard = qml.map_wires(tape, {w: i for i, w in enumerate(order)})[0][0]
        return measure_final_density_matrix(standard, matrix.reshape((2,) * (2 * n)) if n else matrix, False,
                                            rng=self._rng)

    # ------------------------------------------------------------------ configuration
    def setup_execution_config(self, config: ExecutionConfig | None = None, circuit: Any = None) -> ExecutionConfig:
        """The execution config with Zel's choices filled in: "best" gradients are adjoint ones, computed on
        the device during execution, and mid-circuit measurements are deferred."""
        config = config or ExecutionConfig()
        updated: dict[str, Any] = {}
        method = config.gradient_method
        if method == "best":
            method = "adjoint"
            updated["gradient_method"] = method
        if config.use_device_gradient is None:
            updated["use_device_gradient"] = method in ("adjoint", "device")
        if config.grad_on_execution is None:
            updated["grad_on_execution"] = method in ("adjoint", "device")
        if config.use_device_jacobian_product is None:
            updated["use_device_jacobian_product"] = False
        if config.mcm_config.mcm_method is None:
            updated["mcm_config"] = replace(config.mcm_config, mcm_method="deferred")
        return replace(config, **updated)

    def preprocess_transforms(self, execution_config: ExecutionConfig | None = None) -> CompilePipeline:
        """The transforms every tape goes through before it runs: wire checks, deferred mid-circuit
        measurements, decomposition of the operations Zel lacks, measurement and observable checks, and
        parameter broadcasting expanded into one tape per value."""
        config = execution_config or ExecutionConfig()
        program = CompilePipeline()
        program.add_transform(validate_device_wires, wires=self.wires, name=self.name)
        if not _native(config):
            program.add_transform(defer_measurements, allow_postselect=False)
            # Deferring a reset or a reused measurement takes a wire of its own, which must be the device's.
            program.add_transform(validate_device_wires, wires=self.wires, name=self.name)
        program.add_transform(
            decompose,
            stopping_condition=_native_stop if _native(config) else _stop,
            skip_initial_state_prep=False,
            name=self.name,
        )
        program.add_transform(validate_measurements, name=self.name)
        program.add_transform(validate_observables, stopping_condition=_observable_supported, name=self.name)
        program.add_transform(broadcast_expand)
        if config.mcm_config.mcm_method == "one-shot":
            program.add_transform(dynamic_one_shot, postselect_mode=config.mcm_config.postselect_mode)
        if config.gradient_method in ("adjoint", "device"):
            name = f"adjoint + {self.name}"
            program.add_transform(no_sampling, name=name)
            program.add_transform(decompose, stopping_condition=_adjoint_stop, skip_initial_state_prep=False,
                                  name=name)
            program.add_transform(validate_observables, stopping_condition=has_pauli_form, name=name)
            program.add_transform(validate_measurements, analytic_measurements=_adjoint_measurement, name=name)
            program.add_transform(validate_adjoint_trainable_params)
        return program

    # ------------------------------------------------------------------ execution
    def _order(self, tape: Any) -> list[Any]:
        return list(self.wires) if self.wires is not None else list(tape.wires)

    def _simulate_native_mcm(self, tape: Any, order: list[Any]) -> Any:
        """A tape with mid-circuit measurements on Zel's dynamic circuits: every shot one trajectory,
        its mid-circuit bits and its final bits (after the observables' diagonalizing gates) drawn
        together by `zel.sample_many`. Results on the final bits are PennyLane's sample processing;
        results on mid-circuit values are PennyLane's gathering of them. Postselection keeps the shots
        whose bits match (PennyLane's "hw-like"); the one-shot method's tapes get one result per shot
        and leave postselection to PennyLane. Without shots (tree-traversal), the measurements are
        deferred and the tape runs as any other."""
        if not tape.shots:
            [deferred], _ = defer_measurements(tape, allow_postselect=False)
            [flat], _ = decompose(deferred, stopping_condition=_stop, skip_initial_state_prep=False, name=self.name)
            return self._simulate(flat)
        standard = qml.map_wires(tape, {w: i for i, w in enumerate(order)})[0][0]
        n = len(order)
        total = tape.shots.total_shots
        seed = int(self._rng.integers(2**31 - 1))
        wires = qml.wires.Wires(range(n))
        # One run per basis: the computational one for the wires and the mid-circuit values, and one
        # per observable, after its diagonalizing gates. The runs share the seed and differ only after
        # the last mid-circuit measurement, so every run draws the same mid-circuit bits shot by shot.
        runs: dict[int, tuple[np.ndarray, np.ndarray]] = {}
        mcms: list[Any] = []
        has_mcms = any(is_mid_measure(op) for op in standard.operations)

        def run(rotations: list[Any]) -> tuple[np.ndarray, np.ndarray]:
            nonlocal mcms
            rotated = qml.tape.QuantumScript(list(standard.operations) + rotations, [], shots=tape.shots)
            circuit, mcms = to_zel_dynamic(rotated, list(range(n)), list(range(n)), dynamic=has_mcms)
            rows = zel.sample_many(circuit, total, seed=seed)
            return rows[:, : len(mcms)].astype(np.int64), rows[:, len(mcms):].astype(np.int64)

        basis = run([])
        for k, mp in enumerate(standard.measurements):
            if mp.mv is None and mp.obs is not None:
                runs[k] = run(list(mp.diagonalizing_gates()))
        bits = basis[0]
        one_shot = tape.shots.has_partitioned_shots and all(s == 1 for s in tape.shots)

        def results(sel: Any) -> tuple[Any, ...]:
            keep = np.ones(len(bits), dtype=bool)[sel]
            if not one_shot:
                for j, m in enumerate(mcms):
                    if m.postselect is not None:
                        keep &= bits[sel, j] == m.postselect
            samples = {m: bits[sel, j][keep].reshape(-1, 1) for j, m in enumerate(mcms)}
            out = []
            for k, mp in enumerate(standard.measurements):
                if mp.mv is None and mp.obs is None and type(mp).__name__ == "CountsMP":
                    out.append(_counts(runs.get(k, basis)[1][sel][keep][:, list(mp.wires)], mp.all_outcomes))
                elif mp.mv is None:
                    out.append(mp.process_samples(runs.get(k, basis)[1][sel][keep], wires))
                elif one_shot and isinstance(mp, qml.measurements.SampleMP) and not isinstance(mp.mv, list) \
                        and len(mp.mv.measurements) == 1:
                    out.append(int(samples[mp.mv.measurements[0]][0, 0]))
                else:
                    out.append(gather_mcm(mp, samples, np.ones(int(keep.sum()), dtype=bool)))
            return tuple(out)

        if not tape.shots.has_partitioned_shots:
            values = results(slice(None))
            return values[0] if len(values) == 1 else values
        per_bin, begin = [], 0
        for count in tape.shots:
            values = results(slice(begin, begin + count))
            per_bin.append(values[0] if len(values) == 1 else values)
            begin += count
        return tuple(per_bin)

    def _simulate(self, tape: Any) -> Any:
        order = self._order(tape)
        if any(is_mid_measure(op) for op in tape.operations) or (tape.shots and _zel_samples(tape)):
            return self._simulate_native_mcm(tape, order)
        converted = to_zel(tape, order)
        n = len(order)
        if self._mixed or any(is_channel(op) for op in tape.operations):
            return self._simulate_mixed(tape, order, converted.circuit)
        state = self._run(converted.circuit)
        if not tape.shots and all(_adjoint_measurement(mp) and mp.obs is not None and has_pauli_form(mp.obs)
                                  for mp in tape.measurements):
            values = tuple(np.float64(zel.expval(state, to_hamiltonian(mp.obs, order))) for mp in tape.measurements)
            return values[0] if len(values) == 1 else values
        vector = np.array(state, dtype=np.complex128, copy=True)
        if converted.phase != 1.0:
            vector *= converted.phase
        standard = qml.map_wires(tape, {w: i for i, w in enumerate(order)})[0][0]
        return measure_final_state(standard, vector.reshape((2,) * n) if n else vector, False, rng=self._rng)

    def execute(self, circuits: Any, execution_config: ExecutionConfig | None = None) -> Any:
        """Run each tape on Zel's state vector and return its measurements with `default.qubit`'s shapes and
        dtypes: Pauli-form expectation values by `zel.expval`, the rest (and every shot-based result) by
        PennyLane's measurement functions on Zel's final state."""
        return tuple(self._simulate(tape) for tape in circuits)

    # ------------------------------------------------------------------ derivatives
    def supports_derivatives(self, execution_config: ExecutionConfig | None = None, circuit: Any = None) -> bool:
        """True for ``diff_method="adjoint"`` on tapes without shots whose measurements are expectation
        values of observables with a Pauli form and untrained coefficients."""
        if execution_config is None:
            return True
        if execution_config.gradient_method not in ("adjoint", "device", "best"):
            return False
        if circuit is None:
            return True
        if circuit.shots:
            return False
        try:
            self.preprocess_transforms(replace(execution_config, gradient_method="adjoint"))((circuit,))
        except (qml.exceptions.DeviceError, qml.exceptions.DecompositionUndefinedError, ValueError, AttributeError):
            return False
        return True

    def _values_and_jacobian(self, tape: Any, with_values: bool = True) -> tuple[Any, Any]:
        """The tape's expectation values (None without `with_values`) and their Jacobian, one forward run per
        measurement."""
        order = self._order(tape)
        trainable = list(tape.trainable_params)
        converted = to_zel(tape, order, frozenset(trainable))
        column = {t: k for k, t in enumerate(trainable)}
        jac = np.zeros((len(tape.measurements), len(trainable)))
        values = []
        for row, mp in enumerate(tape.measurements):
            h = to_hamiltonian(mp.obs, order)
            if not converted.symbolic:
                if with_values:
                    values.append(np.float64(zel.expval(zel.run(converted.circuit.bind(converted.values)), h)))
                continue
            value, grad = zel.value_and_gradient(converted.circuit, h, converted.values)
            values.append(np.float64(value))
            for k, t in enumerate(converted.symbolic):
                jac[row, column[t]] = grad[k]
        if not with_values:
            return None, _format_jacobian(jac)
        return (values[0] if len(values) == 1 else tuple(values)), _format_jacobian(jac)

    def compute_derivatives(self, circuits: Any, execution_config: ExecutionConfig | None = None) -> Any:
        """The Jacobian of each tape by `zel.gradient`'s adjoint differentiation, with `default.qubit`'s
        nesting."""
        return tuple(self._values_and_jacobian(tape, with_values=False)[1] for tape in circuits)

    def execute_and_compute_derivatives(self, circuits: Any, execution_config: ExecutionConfig | None = None) -> Any:
        """Results and Jacobians together, from `zel.value_and_gradient`: one forward run per measured
        observable."""
        # The tracked methods are not called, so one call counts once. The values come from the gradient's
        # own forward runs, with the bits of execute.
        pairs = [self._values_and_jacobian(tape) for tape in circuits]
        return tuple(v for v, _ in pairs), tuple(j for _, j in pairs)


class ZelMixed(ZelQubit):
    """Zel's density matrix as a PennyLane device, the counterpart of ``default.mixed``: noise channels
    (any with Kraus operators on one or two wires) run exactly, ``qml.state()`` is the density matrix,
    and shots are drawn from it. At most 14 wires. Gradients by parameter shift (the device computes no
    derivatives itself).

    Args:
        wires (int, Iterable): number of wires or their labels.
        shots (int, Sequence[int]): default shots.
        seed (int, numpy Generator, None): seed of the sampler used with shots.
    """

    name = "zel.mixed"
    short_name = "zel.mixed"
    _mixed = True

    def __init__(self, wires: Any = None, shots: Any = None, seed: Any = None) -> None:
        super().__init__(wires=wires, shots=shots, seed=seed)

    def setup_execution_config(self, config: ExecutionConfig | None = None, circuit: Any = None) -> ExecutionConfig:
        """The execution config with deferred mid-circuit measurements; gradients are left to PennyLane."""
        config = config or ExecutionConfig()
        if config.mcm_config.mcm_method is None:
            config = replace(config, mcm_config=replace(config.mcm_config, mcm_method="deferred"))
        return config

    def preprocess_transforms(self, execution_config: ExecutionConfig | None = None) -> CompilePipeline:
        """As zel.qubit's, without the adjoint method's checks."""
        config = execution_config or ExecutionConfig()
        return super().preprocess_transforms(replace(config, gradient_method=None))

    def supports_derivatives(self, execution_config: ExecutionConfig | None = None, circuit: Any = None) -> bool:
        """False: PennyLane differentiates zel.mixed's results by parameter shift."""
        return False
