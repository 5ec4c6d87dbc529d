"""zel.qiskit.ZelSimulator: a Qiskit BackendV2 whose run() samples circuits with Zel."""
from __future__ import annotations

import datetime
import functools
import uuid
from typing import Any

import numpy as np

import zel
from zel.qiskit._require import qiskit as _qiskit
from zel.qiskit.convert import _SAME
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

        def __init__(self, **options: Any):
            super().__init__(name="zel_simulator", description="Zel's circuit simulator",
                             backend_version=zel.__version__)
            self._target = self._build_target()
            self.set_options(**options)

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
                              fusion="exact", precision="double", max_parallel_threads=0)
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
            of threads."""
            circuits = [run_input] if isinstance(run_input, QuantumCircuit) else list(run_input)
            for k, qc in enumerate(circuits):
                if not isinstance(qc, QuantumCircuit):
                    raise TypeError(f"ZelSimulator.run: circuit {k} is a {type(qc).__name__}, not a QuantumCircuit")
            if len(circuits) > _MAX_CIRCUITS:
                raise ValueError(f"ZelSimulator.run: {len(circuits)} circuits is more than max_circuits "
                                 f"({_MAX_CIRCUITS})")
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
            seed = run_options["seed_simulator"]
            seeds = np.random.default_rng(seed).integers(0, 2**32, len(circuits))
            job_id = str(uuid.uuid4())
            before = zel.num_threads()
            zel.set_num_threads(threads if threads > 0 else 0)
            try:
                results = [self._run_one(qc, shots, int(s), run_options) for qc, s in zip(circuits, seeds)]
            finally:
                zel.set_num_threads(before)
            result = Result(backend_name=self.name, backend_version=self.backend_version, job_id=job_id,
                            success=True, results=results, date=datetime.datetime.now().isoformat(),
                            status="COMPLETED")
            return ZelJob(self, job_id, result)

        def _run_one(self, qc: Any, shots: int, seed: int, options: dict[str, Any]) -> Any:
            from qiskit.result.models import ExperimentResult, ExperimentResultData

            if qc.num_parameters:
                raise ValueError(f"ZelSimulator.run: circuit '{qc.name}' has unbound parameters "
                                 f"{[p.name for p in qc.parameters]}; assign them first")
            circuit, active = converted(qc)
            method = _METHODS[options["method"]]
            header = {"name": qc.name, "creg_sizes": [[r.name, r.size] for r in qc.cregs],
                      "memory_slots": qc.num_clbits, "n_qubits": qc.num_qubits, "metadata": qc.metadata}
            data: dict[str, Any] = {}
            if qc.num_clbits and _is_measured(qc):
                rows = zel.sample_many(circuit, shots, seed=seed, method=method, fusion=options["fusion"],
                                       precision=options["precision"])
                # Bits the Zel circuit never writes are beyond its register: they read 0.
                full = np.zeros((shots, qc.num_clbits), dtype=np.uint8)
                full[:, : rows.shape[1]] = rows[:, : qc.num_clbits]
                keys, counts, inverse = _keys(full)
                data["counts"] = {key: int(c) for key, c in zip(keys, counts)}
                if options["memory"]:
                    data["memory"] = [keys[i] for i in inverse.tolist()]
            return ExperimentResult(shots=shots, success=True, data=ExperimentResultData(**data),
                                    status="DONE", seed_simulator=seed, header=header,
                                    metadata={"method": zel.chosen_method(circuit) if method == "auto" else method,
                                              "active_input_qubits": active,
                                              "num_qubits": circuit.n_qubits})

    ZelSimulator.__module__ = "zel.qiskit"
    ZelSimulator.__qualname__ = "ZelSimulator"
    ZelJob.__module__ = "zel.qiskit"
    ZelJob.__qualname__ = "ZelJob"
    return ZelSimulator
