"""Stim circuits in Zel: `from_stim` converts one, `detection_events` samples its detectors and observables.

Importing this package does not import Stim; the first call that needs it does.
"""
from zel.stim.convert import StimProgram as StimProgram, from_stim as from_stim
from zel.stim.detectors import detection_events as detection_events

# StimProgram is the core's zel.StimProgram, documented there.
__all__ = ["detection_events", "from_stim"]
