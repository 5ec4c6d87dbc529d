"""`plot_error_rates`: logical error rate against physical error rate, one curve per decoder and distance."""
from __future__ import annotations

import math
from collections.abc import Callable, Iterable
from typing import Any


def _metadata(key: str) -> Callable[[Any], Any]:
    def get(stats: Any) -> Any:
        metadata = stats.json_metadata
        return metadata.get(key) if isinstance(metadata, dict) else None

    return get


def plot_error_rates(
    stats: Iterable[Any],
    *,
    x_func: Callable[[Any], Any] = _metadata("p"),
    group_func: Callable[[Any], Any] = _metadata("d"),
    ax: Any = None,
) -> Any:
    """Plots each group's logical error rate per shot (errors over shots kept) against `x_func`, on log-log
    axes, with error bars of one binomial standard error; a threshold shows where the curves of growing
    distance cross.

    `stats` are TaskStats (from `collect` or `read_stats`) or sinter's. By default x is
    `json_metadata["p"]` and the curves are `json_metadata["d"]`, one set per decoder. Returns the axes
    (a new figure's unless `ax` is given). Needs matplotlib.
    """
    import matplotlib.pyplot as plt

    if ax is None:
        _, ax = plt.subplots()
    curves: dict[tuple[str, Any], list[tuple[float, float, float]]] = {}
    decoders = set()
    for s in stats:
        kept = s.shots - s.discards
        x = x_func(s)
        if kept <= 0 or x is None:
            continue
        rate = s.errors / kept
        curves.setdefault((s.decoder, group_func(s)), []).append((float(x), rate, math.sqrt(rate * (1 - rate) / kept)))
        decoders.add(s.decoder)
    for (decoder, group), points in sorted(curves.items(), key=lambda item: (item[0][0], str(item[0][1]))):
        points.sort()
        label = f"d={group}" if len(decoders) == 1 else f"{decoder}, d={group}"
        ax.errorbar([p[0] for p in points], [p[1] for p in points], yerr=[p[2] for p in points], marker="o",
                    capsize=3, label=label)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("physical error rate")
    ax.set_ylabel("logical error rate per shot")
    if curves:
        ax.legend()
    ax.grid(True, which="both", alpha=0.3)
    return ax
