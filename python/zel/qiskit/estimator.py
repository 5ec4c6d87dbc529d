"""zel.qiskit.Estimator: Qiskit's V2 estimator interface on Zel's exact expectation values."""
from __future__ import annotations

import functools
from typing import Any

import numpy as np

import zel
from zel.qiskit._require import qiskit as _qiskit
from zel.qiskit.sampler import _seed_stream, converted, points

# States held at once when several observables share the parameter points (bytes).
_STATE_BUDGET = 1 << 28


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
        """Qiskit's V2 estimator on Zel. Precision 0 gives Zel's exact expectation values; a positive
        precision adds normal noise of that standard deviation, as Qiskit's reference estimator does."""

        def __init__(self, *, default_precision: float = 0.0, seed: np.random.Generator | int | None = None):
            self._default_precision = default_precision
            self._seed = seed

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
            return PrimitiveResult([self._run_pub(pub, rng) for pub in pubs], metadata={"version": 2})

        def _run_pub(self, pub: Any, rng: np.random.Generator) -> Any:
            circuit, active = converted(pub.circuit)
            values = points(circuit, pub.parameter_values)
            ps, os, shape = pub.parameter_values.shape, pub.observables.shape, pub.shape
            hams = [hamiltonian(terms, active) for terms in pub.observables.ravel().tolist()]
            point_of = np.broadcast_to(np.arange(int(np.prod(ps, dtype=int))).reshape(ps), shape)
            obs_of = np.broadcast_to(np.arange(len(hams)).reshape(os), shape)
            evs = np.zeros(shape, dtype=np.float64)
            wanted = [o for o in np.unique(obs_of) if hams[o] is not None]
            if values is None:
                for o in wanted:
                    evs[obs_of == o] = zel.expval(circuit, hams[o])
            elif len(wanted) == 1:
                o = wanted[0]
                mask = obs_of == o
                needed, where = np.unique(point_of[mask], return_inverse=True)
                evs[mask] = np.asarray(zel.expval(circuit, hams[o], params=values[needed]))[where]
            elif wanted:
                self._many_observables(circuit, values, hams, point_of, obs_of, evs)
            stds = np.zeros(shape, dtype=np.float64)
            if pub.precision > 0:
                evs = rng.normal(evs, pub.precision, evs.shape)
                stds[...] = pub.precision
            return PubResult(
                DataBin(evs=evs, stds=stds, shape=shape),
                metadata={"target_precision": pub.precision, "circuit_metadata": pub.circuit.metadata},
            )

        @staticmethod
        def _many_observables(circuit: Any, values: np.ndarray, hams: list[Any], point_of: np.ndarray,
                              obs_of: np.ndarray, evs: np.ndarray) -> None:
            # Each point is simulated once and every observable it meets is read from its state.
            point_flat, obs_flat = point_of.ravel(), obs_of.ravel()
            out = evs.reshape(-1)
            needed = np.unique(point_flat)
            chunk = max(1, _STATE_BUDGET // (16 << circuit.n_qubits))
            for start in range(0, len(needed), chunk):
                part = needed[start:start + chunk]
                states = zel.run(circuit, params=values[part])
                for point, state in zip(part, states):
                    for k in np.flatnonzero(point_flat == point):
                        ham = hams[obs_flat[k]]
                        if ham is not None:
                            out[k] = zel.expval(state, ham)

    Estimator.__module__ = "zel.qiskit"
    Estimator.__qualname__ = "Estimator"
    return Estimator
