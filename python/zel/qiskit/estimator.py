"""zel.qiskit.Estimator: Qiskit's V2 estimator interface on Zel's exact expectation values."""
from __future__ import annotations

import functools
import math
from typing import Any

import numpy as np

import zel
from zel.qiskit._options import SimulationOptions, has_channels, noisy
from zel.qiskit._require import qiskit as _qiskit
from zel.qiskit.sampler import _seed_stream, converted, points

# States held at once when several observables share the parameter points (bytes).
_STATE_BUDGET = 1 << 28
# The widest noisy or dynamic circuit whose values come from the density matrix (4^12 amplitudes, 256 MiB).
_EXACT_QUBITS = 12
# Trajectories per value for a noisy or dynamic circuit too wide for the density matrix at precision 0.
_TRAJECTORIES = 10_000


def hamiltonian(terms: dict[str, Any], active: list[int] | None = None) -> zel.Hamiltonian | None:
    """A Zel Hamiltonian from one observable of an ObservablesArray ({Pauli label: coefficient}, label
    rightmost on qubit 0 in both libraries), on the qubits `active` only (the others are in |0>, where
    Z is 1 and X and Y are 0); None for the zero observable."""
    pairs = []
    for label, coeff in terms.items():
        coeff = complex(coeff)
        if coeff.imag != 0:
            raise ValueError(f"Estimator: the observable term {label} has the complex coefficient {coeff}")
        if active is not None:
            n = len(label)
            kept = set(active)
            if any(label[n - 1 - q] in "XY" for q in range(n) if q not in kept):
                continue
            label = "".join(label[n - 1 - q] for q in reversed(active))
        pairs.append((coeff.real, label))
    return zel.Hamiltonian(pairs) if pairs else None


@functools.cache
def estimator_class() -> type:
    _qiskit()
    from qiskit.primitives import BaseEstimatorV2, PrimitiveResult, PubResult
    from qiskit.primitives.containers import DataBin
    from qiskit.primitives.containers.estimator_pub import EstimatorPub
    from qiskit.primitives.primitive_job import PrimitiveJob

    class Estimator(BaseEstimatorV2):
        """Qiskit's V2 estimator on Zel. For a circuit without noise, resets or mid-circuit
        measurements, precision 0 gives Zel's exact expectation values and a positive precision adds
        normal noise of that standard deviation, as Qiskit's reference estimator does. A noisy or
        dynamic circuit gets its exact value from the density matrix at precision 0 (on up to 12
        qubits), and otherwise the mean of ``ceil(1 / precision**2)`` trajectories (10,000 at
        precision 0) with its standard error in ``stds``. Options, as keywords or as Aer's
        ``options={"backend_options": {...}}``: ``noise_model`` (a ``zel.NoiseModel`` or an Aer
        ``NoiseModel``), ``method``, ``fusion``, ``precision`` (the floating-point precision,
        "double" or "single") and ``max_parallel_threads`` (0, the default, uses every core)."""

        def __init__(self, *, default_precision: float = 0.0, seed: np.random.Generator | int | None = None,
                     noise_model: Any = None, method: str | None = None, fusion: str | None = None,
                     precision: str | None = None, max_parallel_threads: int | None = None,
                     options: dict[str, Any] | None = None):
            self._default_precision = default_precision
            self._seed = seed
            self._options = SimulationOptions.from_arguments(
                options, noise_model=noise_model, method=method, fusion=fusion, precision=precision,
                max_parallel_threads=max_parallel_threads)

        @classmethod
        def from_backend(cls, backend: Any, **options: Any) -> Any:
            """An estimator with the noise of a ``BackendV2``'s calibration (see
            ``ZelSimulator.from_backend``); circuits must be transpiled for the backend."""
            from zel.qiskit.noise import noise_model_from_backend

            options.setdefault("noise_model", noise_model_from_backend(backend))
            return cls(**options)

        @property
        def options(self) -> SimulationOptions:
            """The simulation options: noise_model, method, fusion, precision, max_parallel_threads."""
            return self._options

        @property
        def default_precision(self) -> float:
            return self._default_precision

        @property
        def seed(self) -> np.random.Generator | int | None:
            return self._seed

        def run(self, pubs: Any, *, precision: float | None = None) -> Any:
            """Estimate each PUB ((circuit, observables[, parameter values[, precision]])) and return a
            job whose result has one ``PubResult`` per PUB with ``evs`` and ``stds`` broadcast over the
            observables and parameter values. Precision 0 (the default ``default_precision``) gives
            Zel's exact values; a positive one adds normal noise of that standard deviation, drawn
            from the estimator's ``seed``. A negative precision raises ValueError."""
            if precision is None:
                precision = self._default_precision
            coerced = [EstimatorPub.coerce(pub, precision) for pub in pubs]
            for i, pub in enumerate(coerced):
                if pub.precision < 0:
                    raise ValueError(f"The {i}-th pub has a negative precision ({pub.precision}).")
            job = PrimitiveJob(self._run, coerced)
            job._submit()
            return job

        def _run(self, pubs: list[Any]) -> Any:
            rng = _seed_stream(self._seed)
            noise = self._options.noise()
            with self._options.threads():
                return PrimitiveResult([self._run_pub(pub, rng, noise) for pub in pubs], metadata={"version": 2})

        def _run_pub(self, pub: Any, rng: np.random.Generator, noise: Any) -> Any:
            circuit, active = converted(pub.circuit)
            values = points(circuit, pub.parameter_values)
            ps, os, shape = pub.parameter_values.shape, pub.observables.shape, pub.shape
            hams = [hamiltonian(terms, active) for terms in pub.observables.ravel().tolist()]
            if self._options.precision == "single":  # single precision takes the terms, not the object
                hams = [None if h is None else list(h) for h in hams]
            point_of = np.broadcast_to(np.arange(int(np.prod(ps, dtype=int))).reshape(ps), shape)
            obs_of = np.broadcast_to(np.arange(len(hams)).reshape(os), shape)
            evs = np.zeros(shape, dtype=np.float64)
            stds = np.zeros(shape, dtype=np.float64)
            wanted = [o for o in np.unique(obs_of) if hams[o] is not None]
            opts = self._options
            run = dict(fusion=opts.fusion, precision=opts.precision)
            metadata = {"target_precision": pub.precision, "circuit_metadata": pub.circuit.metadata}
            if noise is not None or circuit.dynamic or has_channels(circuit):
                exact = self._mixed(circuit, active, values, noise, hams, point_of, obs_of, pub.precision, rng,
                                    evs, stds)
                metadata["simulator_metadata"] = {"method": "density_matrix" if exact else "trajectories"}
                return PubResult(DataBin(evs=evs, stds=stds, shape=shape), metadata=metadata)
            if values is None:
                for o in wanted:
                    evs[obs_of == o] = zel.expval(circuit, hams[o], method=opts.zel_method, **run)
            elif len(wanted) == 1:
                o = wanted[0]
                mask = obs_of == o
                needed, where = np.unique(point_of[mask], return_inverse=True)
                evs[mask] = np.asarray(zel.expval(circuit, hams[o], method=opts.zel_method, params=values[needed],
                                                  **run))[where]
            elif wanted:
                self._many_observables(circuit, values, hams, point_of, obs_of, evs, run)
            if pub.precision > 0:
                evs = rng.normal(evs, pub.precision, evs.shape)
                stds[...] = pub.precision
            return PubResult(DataBin(evs=evs, stds=stds, shape=shape), metadata=metadata)

        def _mixed(self, circuit: Any, active: list[int], values: np.ndarray | None, noise: Any, hams: list[Any],
                   point_of: np.ndarray, obs_of: np.ndarray, precision: float, rng: np.random.Generator,
                   evs: np.ndarray, stds: np.ndarray) -> bool:
            """Values of a noisy or dynamic circuit: exact from the density matrix where it fits and
            precision is 0, else trajectory means with their standard errors. Whether exact."""
            opts = self._options
            method = opts.zel_method
            exact = precision == 0 and (method == "density_matrix" or
                                        (method == "auto" and circuit.n_qubits <= _EXACT_QUBITS))
            shots = _TRAJECTORIES if precision == 0 else int(math.ceil(1 / precision**2))
            run = dict(fusion=opts.fusion, precision=opts.precision)
            if not exact and method != "auto":
                run["method"] = method
            flat_points, flat_obs = point_of.ravel(), obs_of.ravel()
            out_evs, out_stds = evs.reshape(-1), stds.reshape(-1)
            for point in np.unique(flat_points):
                bound = circuit if values is None else circuit.bind(list(values[point]))
                bound = noisy(bound, active, noise)
                for k in np.flatnonzero(flat_points == point):
                    ham = hams[flat_obs[k]]
                    if ham is None:
                        continue
                    if exact:
                        out_evs[k] = zel.expval(bound, ham, method="density_matrix", **run)
                    else:
                        out_evs[k], out_stds[k] = zel.expval(bound, ham, shots=shots,
                                                             seed=int(rng.integers(0, 2**32)), **run)
            return exact

        @staticmethod
        def _many_observables(circuit: Any, values: np.ndarray, hams: list[Any], point_of: np.ndarray,
                              obs_of: np.ndarray, evs: np.ndarray, run: dict[str, Any]) -> None:
            # Each point is simulated once and every observable it meets is read from its state.
            point_flat, obs_flat = point_of.ravel(), obs_of.ravel()
            out = evs.reshape(-1)
            needed = np.unique(point_flat)
            chunk = max(1, _STATE_BUDGET // (16 << circuit.n_qubits))
            for start in range(0, len(needed), chunk):
                part = needed[start:start + chunk]
                states = zel.run(circuit, params=values[part], **run)
                for point, state in zip(part, states):
                    for k in np.flatnonzero(point_flat == point):
                        ham = hams[obs_flat[k]]
                        if ham is not None:
                            out[k] = zel.expval(state, ham)

    Estimator.__module__ = "zel.qiskit"
    Estimator.__qualname__ = "Estimator"
    return Estimator
