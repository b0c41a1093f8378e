"""Laplacian and Taubin smoothing."""

from __future__ import annotations

from typing import Literal

from _zandrel_core import Mesh

from . import _native
from ._checks import finite_real, whole_number
from .arrays import _check_mesh

__all__ = ["smooth"]

_METHODS = ("laplacian", "taubin")


def smooth(
    mesh: Mesh,
    iterations: int = 10,
    method: Literal["laplacian", "taubin"] = "taubin",
    factor: float = 0.5,
    keep_boundary: bool = True,
) -> None:
    """Smooth the vertex positions of ``mesh`` in place.

    Each step moves every free vertex a fraction of the way to the mean of its
    edge neighbours (uniform weights), all vertices at once from the previous
    step's positions. ``"laplacian"`` makes one step of ``factor`` per
    iteration; it rounds a model but shrinks it. ``"taubin"`` follows each
    such step with one of ``-(factor + 0.03)``, which pushes back what the
    first one shrank; it keeps the volume of a closed model (within 2 % for
    ten iterations of a sphere, where Laplacian loses about a tenth) and
    passes shapes smoother than its pass-band, 1/λ + 1/μ (0.11 for the
    default 0.5).

    With ``keep_boundary`` (the default) vertices on an edge that does not join
    exactly two faces (the outline of an open surface) stay put. Faces keep
    their indices; normals are recomputed once at the end.

    ``iterations`` is 0 or more, ``factor`` in (0, 1]. Bad arguments raise
    ``TypeError``/``ValueError`` naming the argument, as does a face with fewer
    than three corners or naming a vertex that does not exist; the mesh is
    unchanged then.
    """
    _check_mesh(mesh)
    count = whole_number(iterations, "iterations", minimum=0)
    if not isinstance(method, str):
        raise TypeError(f"method: expected a str, got {type(method).__name__}")
    if method not in _METHODS:
        raise ValueError(f'method: expected "laplacian" or "taubin", got {method!r}')
    weight = finite_real(factor, "factor")
    if not 0.0 < weight <= 1.0:
        raise ValueError(f"factor: expected a number in (0, 1], got {weight}")
    if not isinstance(keep_boundary, bool):
        raise TypeError(f"keep_boundary: expected a bool, got {type(keep_boundary).__name__}")
    _native.smooth(mesh, count, method, weight, keep_boundary)
