"""Argument checks shared by the modelling operations."""

from __future__ import annotations

import math
import numbers
import operator

__all__ = ["finite_real", "whole_number"]


def whole_number(value: object, name: str, *, minimum: int) -> int:
    """value as an int >= minimum: TypeError for a non-integer (a bool included), ValueError below minimum."""
    if isinstance(value, bool):
        raise TypeError(f"{name}: expected an integer, got bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}") from None
    if number < minimum:
        raise ValueError(f"{name}: expected {minimum} or more, got {number}")
    return number


def finite_real(value: object, name: str) -> float:
    """value as a finite float: TypeError for a non-number (a bool included), ValueError for NaN or an infinity."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a real number, got {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name}: expected a finite number, got {number}")
    return number
