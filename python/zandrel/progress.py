"""Progress of long operations: a tqdm bar, or a function of the fraction done.

Operations that can take seconds on a large mesh take `progress=`: False (the
default) reports nothing, True draws a tqdm bar on standard error, and a
callable is called with the fraction done, a float from 0.0 to 1.0 that never
decreases, ending with 1.0 when the operation succeeds. An exception raised
by the callable stops the operation and propagates, which is how a caller
cancels.
"""

from __future__ import annotations

import importlib
import sys
from collections.abc import Callable
from types import TracebackType
from typing import Any

__all__ = ["ProgressLike", "Reporter"]

ProgressLike = bool | Callable[[float], object] | None


class Reporter:
    """Forwards fractions to the bar or callable that `progress` names; a context manager."""

    def __init__(self, progress: ProgressLike, what: str) -> None:
        self._call: Callable[[float], object] | None = None
        self._bar: Any = None
        self._last = 0.0
        if progress is None or progress is False:
            return
        if progress is True:
            tqdm = importlib.import_module("tqdm").tqdm
            self._bar = tqdm(
                total=100,
                desc=what,
                file=sys.stderr,
                leave=False,
                bar_format="{desc}: {percentage:3.0f}% {bar} [{elapsed}]",
            )
        elif callable(progress):
            self._call = progress
        else:
            raise TypeError(f"progress: expected True, False or a callable, got {type(progress).__name__}")

    @property
    def active(self) -> bool:
        return self._call is not None or self._bar is not None

    def __call__(self, fraction: float) -> None:
        """Report that `fraction` of the work is done (clamped to 0..1, never going back)."""
        if not self.active:
            return
        fraction = min(1.0, max(self._last, float(fraction)))
        self._last = fraction
        if self._call is not None:
            self._call(fraction)
        else:
            self._bar.update(round(fraction * 100) - self._bar.n)

    def part(self, start: float, stop: float) -> Callable[[float], None]:
        """A reporter of a sub-step that spans `start`..`stop` of the whole."""
        return lambda f: self(start + (stop - start) * f)

    def __enter__(self) -> Reporter:
        self(0.0)
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        if kind is None:
            self(1.0)
        if self._bar is not None:
            self._bar.close()
