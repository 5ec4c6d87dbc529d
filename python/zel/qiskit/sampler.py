"""zel.qiskit.Sampler: Qiskit's V2 sampler interface on Zel's batched sampling."""
from __future__ import annotations

import functools
from typing import Any

import numpy as np

import zel
from zel.qiskit._options import SimulationOptions, noisy, sampling_method
from zel.qiskit._require import qiskit as _qiskit
from zel.qiskit.convert import active_qubits, from_qiskit, qiskit_parameters


def _seed_stream(seed: Any) -> np.random.Generator:
    return seed if isinstance(seed, np.random.Generator) else np.random.default_rng(seed)


def converted(qc: Any) -> tuple[zel.Circuit, list[int]]:
    """The circuit without its global phase, which no measurement sees, and without the qubits no
    instruction touches, which stay |0>: a circuit laid out on a large device runs on its own qubits.
    Angles within a few ulps of a quarter turn (the transpiler's synthesis leaves them so) become exact
    quarter turns, so that a transpiled Clifford circuit stays Clifford. Also the original index of
    each qubit kept."""
    active = active_qubits(qc) or [0][: qc.num_qubits]
    return from_qiskit(qc, _keep_phase=False, _active=active, _snap=True), active


def points(circuit: zel.Circuit, bindings: Any) -> np.ndarray | None:
    """The parameter values of a PUB as a 2-D array in the Zel circuit's parameter order (None when the
    circuit has no parameters)."""
    names = [p.name for p in circuit.parameters]
    if not names:
        return None
    params = qiskit_parameters(circuit)
    values = bindings.as_array([params[n] for n in names])
    return np.ascontiguousarray(values.reshape(-1, len(names)), dtype=np.float64)


def _sample(circuit: zel.Circuit, shots: int, seed: int, run: dict[str, Any]) -> np.ndarray:
    method = sampling_method(circuit, run["method"], shots)
    return zel.sample_many(circuit, shots, seed=seed, **{**run, "method": method})


def _is_measured(qc: Any) -> bool:
    for inst in qc.data:
        op = inst.operation
        if op.name == "measure":
            return True
        if any(_is_measured(b) for b in getattr(op, "blocks", ())):
            return True
        if inst.clbits and not getattr(op, "blocks", ()) and op.definition is not None:
            if _is_measured(op.definition):
                return True
    return False


@functools.cache
def sampler_class() -> type:
    _qiskit()
    from qiskit.primitives import BaseSamplerV2, PrimitiveResult, SamplerPubResult
    from qiskit.primitives.containers import BitArray, DataBin
    from qiskit.primitives.containers.sampler_pub import SamplerPub
    from qiskit.primitives.primitive_job import PrimitiveJob

    class Sampler(BaseSamplerV2):
        """Qiskit's V2 sampler on Zel: each PUB is simulated once per parameter point and its shots
        drawn from that state (or shot by shot for circuits that reset, branch or measure mid-way, or
        are noisy). Options, as keywords or as Aer's ``options={"backend_options": {...}}``:
        ``noise_model`` (a ``zel.NoiseModel`` or an Aer ``NoiseModel``), ``method`` ("automatic" or
        one of Zel's methods), ``fusion`` ("exact" or "wide"), ``precision`` ("double" or "single")
        and ``max_parallel_threads`` (0, the default, uses every core; seeded bits do not depend on
        it)."""

        def __init__(self, *, default_shots: int = 1024, seed: np.random.Generator | int | None = None,
                     noise_model: Any = None, method: str | None = None, fusion: str | None = None,
                     precision: str | None = None, max_parallel_threads: int | None = None,
                     options: dict[str, Any] | None = None):
            self._default_shots = default_shots
            self._seed = seed
            self._options = SimulationOptions.from_arguments(
                options, noise_model=noise_model, method=method, fusion=fusion, precision=precision,
                max_parallel_threads=max_parallel_threads)

        @classmethod
        def from_backend(cls, backend: Any, **options: Any) -> Any:
            """A sampler with the noise of a ``BackendV2``'s calibration (see ``ZelSimulator.from_backend``);
            circuits must be transpiled for the backend."""
            from zel.qiskit.noise import noise_model_from_backend

            options.setdefault("noise_model", noise_model_from_backend(backend))
            return cls(**options)

        @property
        def options(self) -> SimulationOptions:
            """The simulation options: noise_model, method, fusion, precision, max_parallel_threads."""
            return self._options

        @property
        def default_shots(self) -> int:
            return self._default_shots

        @property
        def seed(self) -> np.random.Generator | int | None:
            return self._seed

        def run(self, pubs: Any, *, shots: int | None = None) -> Any:
            """Sample each PUB (a circuit, or (circuit, parameter values[, shots])) and return a job
            whose result has one ``SamplerPubResult`` per PUB, with a ``BitArray`` per classical
            register. ``shots`` defaults to ``default_shots``; the sampler's ``seed`` makes the job
            reproducible. A PUB whose circuit measures into no classical register raises ValueError."""
            if shots is None:
                shots = self._default_shots
            coerced = [SamplerPub.coerce(pub, shots) for pub in pubs]
            for i, pub in enumerate(coerced):
                if not pub.circuit.cregs or not _is_measured(pub.circuit):
                    raise ValueError(
                        f"The {i}-th pub's circuit has no measurements into classical registers, so "
                        "there is nothing to sample. Did you mean to add measurement instructions?"
                    )
            job = PrimitiveJob(self._run, coerced)
            job._submit()
            return job

        def _run(self, pubs: list[Any]) -> Any:
            rng = _seed_stream(self._seed)
            noise = self._options.noise()
            with self._options.threads():
                return PrimitiveResult([self._run_pub(pub, rng, noise) for pub in pubs], metadata={"version": 2})

        def _run_pub(self, pub: Any, rng: np.random.Generator, noise: Any) -> Any:
            qc = pub.circuit
            circuit, active = converted(qc)
            seed = int(rng.integers(0, 2**32))
            values = points(circuit, pub.parameter_values)
            shape = pub.shape
            opts = self._options
            run = dict(method=opts.zel_method, fusion=opts.fusion, precision=opts.precision)
            if values is None:
                circuit = noisy(circuit, active, noise, lambda: from_qiskit(qc, _keep_phase=False))
                run["method"] = sampling_method(circuit, run["method"], pub.shots)
                rows = zel.sample_many(circuit, pub.shots, seed=seed, **run)[None]
                rows = np.broadcast_to(rows, (int(np.prod(shape, dtype=int)),) + rows.shape[1:])
            elif noise is not None:
                # The noise is added to each bound circuit; each point draws its own seed.
                seeds = np.random.default_rng(seed).integers(0, 2**32, len(values))
                rows = np.stack([_sample(noisy(circuit.bind(list(v)), active, noise), pub.shots, int(s), run)
                                 for v, s in zip(values, seeds)])
            else:
                rows = zel.sample_many(circuit, pub.shots, seed=seed, params=values, **run)
            bits = rows.reshape(shape + (pub.shots, rows.shape[-1]))
            meas = {}
            for reg in qc.cregs:
                cols = [qc.find_bit(b).index for b in reg]
                # Bits the Zel circuit never writes are beyond its register: they read 0.
                reg_bits = np.zeros(shape + (pub.shots, len(cols)), dtype=bool)
                for k, col in enumerate(cols):
                    if col < bits.shape[-1]:
                        reg_bits[..., k] = bits[..., col] != 0
                meas[reg.name] = BitArray.from_bool_array(reg_bits, order="little")
            return SamplerPubResult(
                DataBin(**meas, shape=shape),
                metadata={"shots": pub.shots, "circuit_metadata": qc.metadata},
            )

    Sampler.__module__ = "zel.qiskit"
    Sampler.__qualname__ = "Sampler"
    return Sampler
