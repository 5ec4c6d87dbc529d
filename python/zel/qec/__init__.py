"""Error-correction experiments at scale: `collect` samples many tasks with Zel on any
`concurrent.futures.Executor` and writes sinter-compatible statistics, `plot_error_rates` draws threshold
plots, and `ZelSampler` lets `sinter.collect` sample with Zel.

Importing this package imports neither sinter nor Stim; `ZelSampler` needs sinter, and the `pymatching`
decoder needs PyMatching.
"""
from typing import Any

from zel.qec._collect import Task as Task, TaskStats as TaskStats, collect as collect, read_stats as read_stats
from zel.qec._plot import plot_error_rates as plot_error_rates

__all__ = ["Task", "TaskStats", "ZelSampler", "collect", "plot_error_rates", "read_stats"]


def __getattr__(name: str) -> Any:
    # sinter is imported only when its Sampler is asked for.
    if name == "ZelSampler":
        from zel.qec._sinter import ZelSampler

        return ZelSampler
    raise AttributeError(f"module 'zel.qec' has no attribute {name!r}")
