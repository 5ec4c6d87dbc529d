"""`ZelSampler`: a sinter Sampler that samples with Zel, so that `sinter.collect` can use Zel's engines."""
from __future__ import annotations

import hashlib
import os
from typing import Any

import sinter  # type: ignore[import-untyped,unused-ignore]

from zel.qec._decode import sample_batch


class ZelSampler(sinter.Sampler):  # type: ignore[misc,unused-ignore]
    """Samples a task's detection events with Zel and decodes them with `decoder` ("pymatching" or an
    object with sinter's Decoder interface).

    Pass it to sinter as a custom decoder: ``sinter.collect(..., decoders=["zel"],
    custom_decoders={"zel": ZelSampler()})``. With `seed`, each compiled sampler draws batch k from a seed
    derived from `seed`, the task and k (and its worker's process id when `per_process=True`, the
    default, so that sinter's parallel workers never repeat each other's shots; set it False for
    reproducible runs with one worker). `batch_size` fixes the shots of every call (else sinter's
    suggestion is taken).
    """

    def __init__(self, decoder: Any = "pymatching", *, seed: int | None = None, per_process: bool = True,
                 batch_size: int | None = None) -> None:
        self.decoder = decoder
        self.seed = seed
        self.per_process = per_process
        self.batch_size = batch_size

    def compiled_sampler_for_task(self, task: Any) -> Any:
        return _CompiledZelSampler(self, str(task.circuit))

    def __repr__(self) -> str:
        return f"ZelSampler(decoder={self.decoder!r})"


class _CompiledZelSampler(sinter.CompiledSampler):  # type: ignore[misc,unused-ignore]
    def __init__(self, sampler: ZelSampler, text: str) -> None:
        self.sampler = sampler
        self.text = text
        self.calls = 0

    def handles_throttling(self) -> bool:
        return self.sampler.batch_size is not None

    def sample(self, suggested_shots: int) -> Any:
        shots = self.sampler.batch_size or max(1, suggested_shots)
        seed = None
        if self.sampler.seed is not None:
            worker = os.getpid() if self.sampler.per_process else 0
            key = f"{self.sampler.seed}:{worker}:{self.text}:{self.calls}"
            seed = int.from_bytes(hashlib.sha256(key.encode()).digest()[:4], "little")  # Zel takes 32-bit seeds
        self.calls += 1
        shots, errors, discards, seconds = sample_batch(self.text, self.sampler.decoder, shots, seed)
        return sinter.AnonTaskStats(shots=shots, errors=errors, discards=discards, seconds=seconds)
