"""Repairs: merging vertices and dropping the ones no face uses."""

from __future__ import annotations

import math
import numbers

from _zandrel_core import Mesh

from . import _native
from .arrays import _check_mesh

__all__ = ["remove_unused", "weld"]


def weld(mesh: Mesh, tolerance: float = 0.0) -> int:
    """Merge vertices of ``mesh`` whose positions lie within ``tolerance``, in place; return how many were removed.

    At ``tolerance=0.0`` only vertices at exactly the same position merge
    (0.0 and -0.0 are the same; a NaN coordinate never merges). Above it,
    vertices are taken in order and each joins the first kept vertex within
    ``tolerance`` (Euclidean distance), or is kept itself. The kept vertex of
    each group is the first one, with its position, normal and uv; the others
    go and faces are renumbered. Corners that then repeat next to each other
    within a face (merged, or repeated already) collapse into one (a pole
    quad ``[p, p, a, b]`` becomes the triangle ``[p, a, b]``), and a face left
    with fewer than three corners is dropped, so afterwards no face repeats a
    corner next to itself. Indices naming no vertex stay as they are. Normals are
    recomputed once.
    """
    _check_mesh(mesh)
    if isinstance(tolerance, bool) or not isinstance(tolerance, numbers.Real):
        raise TypeError(f"tolerance: expected a number, got {type(tolerance).__name__}")
    value = float(tolerance)
    if not math.isfinite(value) or value < 0.0:
        raise ValueError(f"tolerance: expected a finite number >= 0, got {tolerance!r}")
    return int(_native.weld(mesh, value))


def remove_unused(mesh: Mesh) -> int:
    """Drop the vertices of ``mesh`` that no face names, in place; return how many were removed.

    The rest keep their order and fields; faces are renumbered (indices naming
    no vertex stay as they are). Normals are recomputed once.
    """
    _check_mesh(mesh)
    return int(_native.remove_unused(mesh))
