"""`detection_events`: detector and observable bits of a converted Stim circuit, from Zel's `sample_many` rows."""
from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt

import _zelpy

from zel.stim.convert import StimProgram

# Noiseless shots drawn to find each parity's reference value; a parity that differs between them is not
# deterministic, and a detection event would mean nothing.
_REFERENCE_SHOTS = 16


def _parities(rows: npt.NDArray[np.uint8], sets: tuple[tuple[int, ...], ...]) -> npt.NDArray[np.uint8]:
    """Column i is the XOR of the columns of rows listed in sets[i].

    The records are turned shot-minor and packed 8 shots a byte first, so that each parity is a XOR of
    whole contiguous rows; sets of one size are gathered together.
    """
    shots = rows.shape[0]
    packed = np.packbits(np.ascontiguousarray(rows.T), axis=1)
    out = np.zeros((len(sets), packed.shape[1]), dtype=np.uint8)
    sizes = np.array([len(s) for s in sets], dtype=np.int64)
    for size in np.unique(sizes):
        if size == 0:
            continue
        which = np.flatnonzero(sizes == size)
        index = np.array([sets[i] for i in which], dtype=np.intp)
        acc = packed[index[:, 0]]
        for j in range(1, int(size)):
            acc ^= packed[index[:, j]]
        out[which] = acc
    return np.ascontiguousarray(np.unpackbits(out, axis=1, count=shots).T)


def _reference(program: StimProgram) -> npt.NDArray[np.uint8]:
    circuit = program.noiseless if program.noiseless is not None else program.circuit
    rows = _zelpy.sample_many(circuit, _REFERENCE_SHOTS, seed=0)
    sets = program.detectors + program.observables
    parities = _parities(rows, sets)
    unsteady = np.flatnonzero((parities != parities[0]).any(axis=0))
    if unsteady.size:
        k = int(unsteady[0])
        what = f"detector {k}" if k < len(program.detectors) else f"observable {k - len(program.detectors)}"
        raise ValueError(f"detection_events: {what} is not deterministic without noise")
    reference: npt.NDArray[np.uint8] = parities[0]
    return reference


def detection_events(
    program: StimProgram,
    shots: int,
    seed: int | None = None,
    *,
    packed: bool = False,
    separate_observables: bool = True,
    method: str = "auto",
) -> Any:
    """Samples `shots` shots of `program.circuit` and returns their detection events.

    A detector or observable bit is the parity of its measurement records XOR that parity without noise,
    as Stim's detector sampler reports it. With `separate_observables=True` the result is a pair
    `(detectors, observables)` of shapes (shots, n_detectors) and (shots, n_observables); otherwise one
    array with the observables appended after the detectors. Unpacked arrays are of dtype bool; with
    `packed=True` each row is packed 8 bits a byte, little-endian within the byte (dtype uint8, width
    ceil(n / 8)), as decoders take them.
    """
    rows = _zelpy.sample_many(program.circuit, shots, seed=seed, method=method)
    reference = _reference(program)
    n_det = len(program.detectors)
    bits = _parities(rows, program.detectors + program.observables)
    bits ^= reference

    def shape(a: npt.NDArray[np.uint8]) -> npt.NDArray[Any]:
        if packed:
            return np.packbits(a, axis=1, bitorder="little")
        return a.view(np.bool_)

    if separate_observables:
        return shape(np.ascontiguousarray(bits[:, :n_det])), shape(np.ascontiguousarray(bits[:, n_det:]))
    return shape(bits)
