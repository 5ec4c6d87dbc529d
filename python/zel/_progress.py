"""Progress displays for the long calls that take ``progress=``: tqdm where it is installed, else one
line on standard error that is rewritten in place."""
from __future__ import annotations

import sys
import time
from collections.abc import Callable
from typing import Any


def display(progress: Any, total: int, what: str, unit: str) -> Any:
    """The display of one call, or None for none.

    ``progress`` is None (a bar on standard error when it is a terminal, shown once the call has
    lasted a second), True (a bar from the start, wherever standard error goes), False (nothing), or a
    callable ``f(done, total)``. The library calls ``update(done, total)`` on the result while it
    works and ``close()`` when it is done.
    """
    if progress is None:
        if not _is_terminal(sys.stderr):
            return None
        delay = 1.0
    elif progress is True:
        delay = 0.0
    elif callable(progress):
        return _Callback(progress)
    else:
        raise TypeError(f"progress must be None, True, False or a callable f(done, total), not {progress!r}")
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return _Line(what, unit, total, delay)
    return _Bar(tqdm(total=total or None, desc=what, unit=f" {unit}", delay=delay, leave=progress is True,
                     file=sys.stderr))


def _is_terminal(stream: Any) -> bool:
    try:
        return bool(stream is not None and stream.isatty())
    except (AttributeError, ValueError):  # a replaced stream without isatty, or a closed one
        return False


class _Callback:
    def __init__(self, function: Callable[[int, int], object]) -> None:
        self._function = function

    def update(self, done: int, total: int) -> None:
        self._function(done, total)

    def close(self) -> None:
        pass


class _Bar:
    def __init__(self, bar: Any) -> None:
        self._bar = bar

    def update(self, done: int, total: int) -> None:
        if total and self._bar.total != total:
            self._bar.total = total
        self._bar.update(done - self._bar.n)

    def close(self) -> None:
        self._bar.close()


class _Line:
    """A one-line display for machines without tqdm."""

    def __init__(self, what: str, unit: str, total: int, delay: float) -> None:
        self._what, self._unit, self._total = what, unit, total
        self._start = time.monotonic()
        self._delay = delay
        self._shown = False

    def update(self, done: int, total: int) -> None:
        total = total or self._total
        if time.monotonic() - self._start < self._delay:
            return
        percent = f" ({100 * done // total}%)" if total else ""
        sys.stderr.write(f"\r{self._what}: {done} of {total or '?'} {self._unit}{percent}")
        sys.stderr.flush()
        self._shown = True

    def close(self) -> None:
        if self._shown:
            sys.stderr.write("\n")
            sys.stderr.flush()
