"""`from_stim`: a Stim circuit as a Zel circuit, with its detectors and observables as measurement-record sets."""
from __future__ import annotations

from typing import Any

import _zelpy
from _zelpy import StimProgram as StimProgram

from zel.stim._require import require_stim

# The core reader unrolls REPEAT blocks while a text unrolls to at most this many targets; past it they stay compact.
MAX_UNROLLED_TARGETS = 10_000_000


def from_stim(circuit: Any) -> StimProgram:
    """Converts a `stim.Circuit` into a Zel circuit and its detector and observable definitions.

    The circuit's text is read by `zel.from_stim_text`, so the two give the same program: REPEAT blocks
    are unrolled and coordinates shifted as Stim's `flattened()` does (past the unroll limit they stay
    compact), and instructions Zel cannot represent raise ValueError naming the instruction.
    """
    stim = require_stim()
    if not isinstance(circuit, stim.Circuit):
        raise TypeError(f"from_stim expects a stim.Circuit, not {type(circuit).__name__}")
    return _zelpy.from_stim_text(str(circuit))
