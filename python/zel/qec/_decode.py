"""Sampling and decoding one batch of a task: what a worker of `collect` or sinter runs."""
from __future__ import annotations

import functools
import os
import tempfile
import time
from typing import Any

import numpy as np

import _zelpy



@functools.lru_cache(maxsize=16)
def program_of(text: str) -> _zelpy.StimProgram:
    return _zelpy.from_stim_text(text)


@functools.lru_cache(maxsize=16)
def _matching(text: str) -> Any:
    try:
        import pymatching  # type: ignore[import-untyped,unused-ignore]
    except ImportError as error:
        raise ImportError("zel.qec's pymatching decoder needs PyMatching: pip install pymatching") from error
    # PyMatching reads the model's text itself, graph-like pieces and all, so Stim is not needed.
    dem = _zelpy.detector_error_model(program_of(text).circuit, decompose_errors=True)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.dem")
        with open(path, "w") as f:
            f.write(str(dem))
        return pymatching.Matching.from_detector_error_model_file(path)


@functools.lru_cache(maxsize=16)
def _stim_model(text: str) -> Any:
    try:
        import stim  # type: ignore[import-untyped,unused-ignore]
    except ImportError as error:
        raise ImportError("a sinter Decoder takes its detector error model as a stim object: pip install stim") from error
    return stim.DetectorErrorModel(str(_zelpy.detector_error_model(program_of(text).circuit, decompose_errors=True)))


def predictor(text: str, decoder: Any) -> Any:
    """A function from bit-packed detection events to bit-packed observable predictions.

    `decoder` is "pymatching" (PyMatching on Zel's detector error model, its errors decomposed), or an
    object with sinter's Decoder interface (`compile_decoder_for_dem(dem=...)` returning one with
    `decode_shots_bit_packed`), given the same model as a `stim.DetectorErrorModel`.
    """
    if decoder == "pymatching":
        matching = _matching(text)

        def predict(packed: np.ndarray) -> np.ndarray:
            result: np.ndarray = matching.decode_batch(packed, bit_packed_shots=True, bit_packed_predictions=True)
            return result

        return predict
    if hasattr(decoder, "compile_decoder_for_dem"):
        compiled = decoder.compile_decoder_for_dem(dem=_stim_model(text))
        return lambda packed: compiled.decode_shots_bit_packed(bit_packed_detection_event_data=packed)
    raise ValueError(f"zel.qec: unknown decoder {decoder!r}: use \"pymatching\" or a sinter.Decoder in custom_decoders")


def sample_batch(text: str, decoder: Any, shots: int, seed: int | None) -> tuple[int, int, int, float]:
    """(shots, errors, discards, seconds) of `shots` shots of the task decoded by `decoder`; an error is a
    shot in which any observable's prediction is wrong."""
    start = time.perf_counter()
    program = program_of(text)
    predict = predictor(text, decoder)
    dets, obs = _zelpy.sample_detectors(program.circuit, shots, seed=seed, bit_packed=True)
    predicted = np.asarray(predict(dets), dtype=np.uint8).reshape(obs.shape)
    errors = int(np.count_nonzero((predicted ^ obs).any(axis=1)))
    return shots, errors, 0, time.perf_counter() - start
