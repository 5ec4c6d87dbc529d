"""zel.qiskit.ZelSimulator: a Qiskit BackendV2 whose run() samples circuits with Zel."""
from __future__ import annotations

import datetime
import functools
import uuid
from typing import Any

import numpy as np

import zel
from zel.qiskit._require import qiskit as _qiskit
from zel.qiskit.convert import _SAME, from_qiskit
from zel.qiskit._options import sampling_method
from zel.qiskit.sampler import _is_measured, converted

# Qiskit's names for the methods, Zel's own names, and Aer's name for the choice by circuit.
_METHODS = {"automatic": "auto", "auto": "auto", "statevector": "statevector", "stabilizer": "stabilizer",
            "density_matrix": "density_matrix", "matrix_product_state": "mps", "mps": "mps"}
_MAX_CIRCUITS = 10_000


def _keys(rows: np.ndarray) -> tuple[list[str], np.ndarray, np.ndarray]:
    """The distinct shots of a (shots, clbits) array as Qiskit's hex keys (bit k is clbit k), their
    counts, and each shot's index into them."""
    distinct, inverse, counts = np.unique(rows, axis=0, return_inverse=True, return_counts=True)
    weights = [1 << k for k in range(rows.shape[1])]
    keys = [hex(sum(w for w, bit in zip(weights, row) if bit)) for row in distinct.tolist()]
    return keys, counts, inverse.reshape(-1)


def _bound(circuits: list[Any], binds: Any) -> list[Any]:
    """Each circuit once per set of values of its parameter_binds entry, in order (Aer's option)."""
    if binds is None:
        return circuits
    binds = [binds] if isinstance(binds, dict) else list(binds)
    if len(binds) != len(circuits):
        raise ValueError(f"ZelSimulator.run: parameter_binds has {len(binds)} entries for {len(circuits)} circuits")
    out = []
    for qc, bind in zip(circuits, binds):
        lengths = {len(np.atleast_1d(v)) for v in bind.values()}
        if len(lengths) > 1:
            raise ValueError("ZelSimulator.run: the value lists of one parameter_binds entry differ in length")
        count = lengths.pop() if lengths else 1
        for i in range(count):
            out.append(qc.assign_parameters({p: float(np.atleast_1d(v)[i]) for p, v in bind.items()}))
    return out


# Aer's save instructions that are cheap to honour here, by instruction name.
_SAVES = {"save_statevector", "save_probabilities", "save_probabilities_dict", "save_expval",
          "save_density_matrix"}


def _without_saves(qc: Any) -> tuple[Any, list[tuple[int, Any]]]:
    """The circuit without its save instructions, and each of them with its position."""
    from qiskit.exceptions import QiskitError

    saves = [(k, inst) for k, inst in enumerate(qc.data) if inst.operation.name.startswith("save_")]
    if not saves:
        return qc, []
    for _, inst in saves:
        op = inst.operation
        if op.name not in _SAVES or getattr(op, "_subtype", "single") not in ("single", "average"):
            kind = op.name if op.name not in _SAVES else f"{op.name} ({op._subtype})"
            raise QiskitError(f"ZelSimulator.run: the save instruction '{kind}' is not supported; "
                              f"supported are {', '.join(sorted(_SAVES))} (single or average)")
    bare = qc.copy_empty_like()
    for inst in qc.data:
        if not inst.operation.name.startswith("save_"):
            bare.append(inst)
    return bare, saves


def _saved(qc: Any, position: int, inst: Any, noise: Any) -> Any:
    """The value of a save instruction: the state before it, exact (averaged over the noise)."""
    from qiskit.circuit import Gate
    from qiskit.exceptions import QiskitError
    from qiskit.quantum_info import DensityMatrix, Statevector

    from zel.qiskit.estimator import hamiltonian

    op = inst.operation
    prefix = qc.copy_empty_like()
    for earlier in qc.data[:position]:
        if not earlier.operation.name.startswith("save_"):
            prefix.append(earlier)
    qubits = [qc.find_bit(q).index for q in inst.qubits]
    mixed = noise is not None or any(not isinstance(i.operation, Gate) and i.operation.name != "barrier"
                                     for i in prefix.data)
    if op.name in ("save_statevector", "save_density_matrix"):
        active = None
        if op.name == "save_statevector" and mixed:
            raise QiskitError("ZelSimulator.run: save_statevector after a measurement, a reset or with noise "
                              "is a single shot's state; use save_density_matrix or save_probabilities")
    else:
        active = sorted(set(converted(prefix)[1]) | set(qubits))
    circuit = from_qiskit(prefix, _keep_phase=active is None, _active=active)
    if noise is not None:
        model = noise[0] if noise[1] is None or active is None else noise[1].model(active)
        circuit = model.apply(circuit)
    if mixed and not circuit.dynamic:
        # The state after a measurement is collapsed (averaged over its outcomes), not deferred.
        circuit = zel.Circuit(circuit.n_qubits, dynamic=True).compose(circuit)
    local = qubits if active is None else [active.index(q) for q in qubits]
    if not mixed and op.name != "save_density_matrix":
        state = zel.run(circuit)
        if op.name == "save_statevector":
            return Statevector(np.array(state))
        if op.name == "save_expval":
            return _expectation(state, op, local, circuit.n_qubits)
        probs = np.asarray(state.probabilities(local))
    else:
        rho = zel.run(circuit, method="density_matrix")
        if op.name == "save_density_matrix":
            return DensityMatrix(_partial(np.array(rho), local, circuit.n_qubits))
        if op.name == "save_expval":
            return _expectation(rho, op, local, circuit.n_qubits)
        probs = _marginal(np.real(np.diag(np.asarray(rho))), local, circuit.n_qubits)
    if op.name == "save_probabilities_dict":
        return {k: float(p) for k, p in enumerate(probs) if p != 0}
    return probs


def _expectation(state: Any, op: Any, local: list[int], n: int) -> float:
    from zel.qiskit.estimator import hamiltonian

    terms = {}
    for label, (coeff, _) in op.params:
        # Aer's label is on the instruction's qubits, the first rightmost.
        full = ["I"] * n
        for k, letter in enumerate(reversed(label)):
            full[local[k]] = letter
        key = "".join(reversed(full))
        terms[key] = terms.get(key, 0.0) + float(coeff)
    ham = hamiltonian(terms)
    return 0.0 if ham is None else float(zel.expval(state, ham))


def _marginal(probs: np.ndarray, qubits: list[int], n: int) -> np.ndarray:
    """Probabilities of the qubits' values, qubits[0] the lowest bit."""
    table = probs.reshape([2] * n)  # axis j is qubit n-1-j
    keep = [n - 1 - q for q in qubits]
    others = tuple(a for a in range(n) if a not in keep)
    table = table.sum(axis=others) if others else table
    # The remaining axes are in increasing order of axis; put qubits[-1] first (the highest bit).
    order = sorted(keep)
    table = np.transpose(table, [order.index(a) for a in reversed(keep)])
    return table.reshape(-1)


def _partial(rho: np.ndarray, qubits: list[int], n: int) -> np.ndarray:
    """The reduced density matrix on the qubits, qubits[0] the lowest bit."""
    drop = [q for q in range(n) if q not in qubits]
    order = list(reversed(qubits)) + drop  # the highest bit first; axis n-1-q is qubit q
    t = rho.reshape([2] * (2 * n)).transpose([n - 1 - q for q in order] + [2 * n - 1 - q for q in order])
    k, d = 1 << len(qubits), 1 << len(drop)
    return np.einsum("ajbj->ab", t.reshape(k, d, k, d))


@functools.cache
def simulator_class() -> type:
    _qiskit()
    from qiskit.circuit import (Barrier, Delay, IfElseOp, Measure, Parameter, QuantumCircuit, Reset)
    from qiskit.circuit.library import get_standard_gate_name_mapping
    from qiskit.providers import BackendV2, JobStatus, JobV1, Options
    from qiskit.result import Result
    from qiskit.transpiler import Target

    class ZelJob(JobV1):
        """A job whose result was computed when it was submitted."""

        def __init__(self, backend: Any, job_id: str, result: Any):
            super().__init__(backend, job_id)
            self._result = result

        def submit(self) -> None:
            return None

        def result(self, timeout: float | None = None) -> Any:
            return self._result

        def status(self) -> Any:
            return JobStatus.DONE

    class ZelSimulator(BackendV2):
        """A Qiskit backend, as Aer's simulator is one: ``transpile(qc, backend)`` keeps Zel's native
        gates, and ``run(circuits, shots=..., seed_simulator=..., memory=...)`` returns a job whose
        ``result()`` is Qiskit's ``Result``. Options: ``shots`` (1024), ``seed_simulator`` (None),
        ``memory`` (False), ``method`` ("automatic", or one of Zel's methods), ``fusion`` ("exact" or
        "wide"), ``precision`` ("double" or "single") and ``max_parallel_threads`` (0, the default,
        uses every core)."""

        def __init__(self, *, target: Any = None, name: str = "zel_simulator", **options: Any):
            super().__init__(name=name, description="Zel's circuit simulator", backend_version=zel.__version__)
            self._target = self._build_target() if target is None else target
            self._noise_cache: tuple[Any, Any] | None = None
            self.set_options(**options)

        @classmethod
        def from_backend(cls, backend: Any, **options: Any) -> Any:
            """A simulator of a ``BackendV2`` (a device, or a fake one of
            ``qiskit_ibm_runtime.fake_provider``): its target (coupling map, basis gates, durations), so
            that ``transpile(qc, simulator)`` lays circuits out on the device, and a noise model from its
            calibration (``zel.qiskit.noise_model_from_backend``: depolarizing matched to each gate's
            reported error after each qubit's thermal relaxation for the gate's duration, and each
            qubit's readout error). Options given here are set on the simulator; ``noise_model=None``
            gives the ideal device."""
            from zel.qiskit.noise import noise_model_from_backend

            if "noise_model" not in options:
                options["noise_model"] = noise_model_from_backend(backend)
            return cls(target=backend.target, name=f"zel_simulator({backend.name})", **options)

        @staticmethod
        def _build_target() -> Any:
            gates = get_standard_gate_name_mapping()
            target = Target(description="Zel's native gates on any qubits", num_qubits=None)
            for name in _SAME:
                if name in gates:  # Zel's kinds that are Qiskit's standard gates of the same matrix
                    target.add_instruction(gates[name], name=name)
            target.add_instruction(Measure(), name="measure")
            target.add_instruction(Reset(), name="reset")
            target.add_instruction(Delay(Parameter("t")), name="delay")
            target.add_instruction(Barrier, name="barrier")
            target.add_instruction(IfElseOp, name="if_else")
            return target

        @classmethod
        def _default_options(cls) -> Any:
            options = Options(shots=1024, seed_simulator=None, memory=False, method="automatic",
                              fusion="exact", precision="double", max_parallel_threads=0, noise_model=None,
                              parameter_binds=None)
            options.set_validator("shots", (1, 2**63 - 1))
            options.set_validator("method", list(_METHODS))
            options.set_validator("fusion", ["exact", "wide"])
            options.set_validator("precision", ["double", "single"])
            return options

        @property
        def target(self) -> Any:
            return self._target

        @property
        def max_circuits(self) -> int:
            return _MAX_CIRCUITS

        def run(self, run_input: Any, **options: Any) -> Any:
            """Sample each circuit (one ``QuantumCircuit`` or a list) and return a job whose ``result()``
            has counts in Qiskit's format (registers separated by spaces, bit 0 rightmost) and, with
            ``memory=True``, each shot's bits. Options given here override the backend's for this run;
            an unknown one raises ValueError. A seed makes the whole job reproducible, for any number
            of threads. ``noise_model`` (a ``zel.NoiseModel`` or an Aer ``NoiseModel``) makes every
            circuit noisy; ``parameter_binds`` (one ``{Parameter: [values]}`` per circuit) runs each
            circuit once per set of values, one experiment each, in order. Aer's
            ``save_statevector``, ``save_probabilities``, ``save_probabilities_dict``,
            ``save_expectation_value`` and ``save_density_matrix`` put their values in the result's
            data under their labels (averages over the noise, exact); any other save instruction
            raises ``QiskitError``."""
            circuits = [run_input] if isinstance(run_input, QuantumCircuit) else list(run_input)
            for k, qc in enumerate(circuits):
                if not isinstance(qc, QuantumCircuit):
                    raise TypeError(f"ZelSimulator.run: circuit {k} is a {type(qc).__name__}, not a QuantumCircuit")
            unknown = sorted(set(options) - set(self.options.__dict__))
            if unknown:
                raise ValueError(f"ZelSimulator.run: unknown option '{unknown[0]}'")
            run_options = dict(self.options.__dict__)
            run_options.update(options)
            for key in ("method", "fusion", "precision"):
                allowed = self.options.validator.get(key)
                if allowed is not None and run_options[key] not in allowed:
                    raise ValueError(f"ZelSimulator.run: option {key}={run_options[key]!r} is not one of {allowed}")
            shots = int(run_options["shots"])
            if shots < 1:
                raise ValueError(f"ZelSimulator.run: shots must be positive, not {shots}")
            threads = int(run_options["max_parallel_threads"])
            if threads < 0:
                raise ValueError(f"ZelSimulator.run: max_parallel_threads must be 0 or more, not {threads}")
            circuits = _bound(circuits, run_options["parameter_binds"])
            if len(circuits) > _MAX_CIRCUITS:
                raise ValueError(f"ZelSimulator.run: {len(circuits)} circuits is more than max_circuits "
                                 f"({_MAX_CIRCUITS})")
            noise = self._noise(run_options["noise_model"])
            seed = run_options["seed_simulator"]
            seeds = np.random.default_rng(seed).integers(0, 2**32, len(circuits))
            job_id = str(uuid.uuid4())
            before = zel.num_threads()
            zel.set_num_threads(threads if threads > 0 else 0)
            try:
                results = [self._run_one(qc, shots, int(s), run_options, noise) for qc, s in zip(circuits, seeds)]
            finally:
                zel.set_num_threads(before)
            result = Result(backend_name=self.name, backend_version=self.backend_version, job_id=job_id,
                            success=True, results=results, date=datetime.datetime.now().isoformat(),
                            status="COMPLETED")
            return ZelJob(self, job_id, result)

        def _noise(self, model: Any) -> Any:
            """(model, rules) for the noise option: the rules renumber a device's noise for the qubits a
            circuit uses; a Zel model of unknown rules applies to the circuit as written."""
            from zel.qiskit.noise import noise_model_from_aer, rules_of

            if model is None:
                return None
            if not isinstance(model, zel.NoiseModel):
                if not hasattr(model, "_local_quantum_errors"):
                    raise TypeError(f"ZelSimulator.run: noise_model must be a zel.NoiseModel or an Aer "
                                    f"NoiseModel, not {type(model).__name__}")
                # Converting a device's model takes a moment: it is converted once per model.
                if self._noise_cache is None or self._noise_cache[0] is not model:
                    self._noise_cache = (model, noise_model_from_aer(model))
                model = self._noise_cache[1]
            return model, rules_of(model)

        def _run_one(self, qc: Any, shots: int, seed: int, options: dict[str, Any], noise: Any) -> Any:
            from qiskit.result.models import ExperimentResult, ExperimentResultData

            if qc.num_parameters:
                raise ValueError(f"ZelSimulator.run: circuit '{qc.name}' has unbound parameters "
                                 f"{[p.name for p in qc.parameters]}; assign them first")
            bare, saves = _without_saves(qc)
            method = _METHODS[options["method"]]
            if noise is not None and noise[1] is None:
                circuit = noise[0].apply(from_qiskit(bare, _keep_phase=False))
                active = list(range(qc.num_qubits))
            else:
                circuit, active = converted(bare)
                if noise is not None:
                    circuit = noise[1].model(active).apply(circuit)
            header = {"name": qc.name, "creg_sizes": [[r.name, r.size] for r in qc.cregs],
                      "memory_slots": qc.num_clbits, "n_qubits": qc.num_qubits, "metadata": qc.metadata}
            data: dict[str, Any] = {}
            method = sampling_method(circuit, method, shots)
            if qc.num_clbits and _is_measured(bare):
                rows = zel.sample_many(circuit, shots, seed=seed, method=method, fusion=options["fusion"],
                                       precision=options["precision"])
                # Bits the Zel circuit never writes are beyond its register: they read 0.
                full = np.zeros((shots, qc.num_clbits), dtype=np.uint8)
                full[:, : rows.shape[1]] = rows[:, : qc.num_clbits]
                keys, counts, inverse = _keys(full)
                data["counts"] = {key: int(c) for key, c in zip(keys, counts)}
                if options["memory"]:
                    data["memory"] = [keys[i] for i in inverse.tolist()]
            for position, inst in saves:
                data[inst.operation.label] = _saved(qc, position, inst, noise)
            return ExperimentResult(shots=shots, success=True, data=ExperimentResultData(**data),
                                    status="DONE", seed_simulator=seed, header=header,
                                    metadata={"method": method,
                                              "active_input_qubits": active,
                                              "num_qubits": circuit.n_qubits,
                                              "noise": "ideal" if noise is None else "noisy"})

    ZelSimulator.__module__ = "zel.qiskit"
    ZelSimulator.__qualname__ = "ZelSimulator"
    ZelJob.__module__ = "zel.qiskit"
    ZelJob.__qualname__ = "ZelJob"
    return ZelSimulator
