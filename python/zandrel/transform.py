"""Affine transforms of whole meshes by a 4x4 (or 3x4) matrix."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from . import _native
from .arrays import _array, _check_mesh

__all__ = ["transform"]


def transform(mesh: Mesh, matrix: npt.ArrayLike) -> None:
    """Apply the affine ``matrix`` (4x4 with last row ``[0, 0, 0, 1]``, or 3x4) to ``mesh`` in place.

    Positions are computed in double precision and rounded to single
    precision: ``x' = ((m00 x + m01 y) + m02 z) + m03``, and likewise for y and
    z. Vertex and face normals are multiplied by the inverse transpose of the
    3x3 part and normalised, so they stay perpendicular to the surface under
    shear and uneven scaling. When the determinant is negative (a mirror),
    every face's winding is reversed, so a solid that pointed outwards still
    does. A matrix of another shape, with a NaN or infinite entry, a 4x4
    whose last row is not ``[0, 0, 0, 1]``, or a singular one raises
    ``ValueError``, leaving ``mesh`` unchanged.
    """
    _check_mesh(mesh)
    m = _array(matrix, "matrix")
    if m.dtype.kind not in "fiu" or m.dtype == np.bool_:
        raise TypeError(f"matrix: expected real numbers, got an array of dtype {m.dtype}")
    if m.shape not in ((4, 4), (3, 4)):
        raise ValueError(f"matrix: expected shape (4, 4) or (3, 4), got {m.shape}")
    m = m.astype(np.float64)
    if not np.isfinite(m).all():
        raise ValueError("matrix: has NaN or infinite entries")
    if m.shape == (4, 4) and not np.array_equal(m[3], [0.0, 0.0, 0.0, 1.0]):
        raise ValueError(f"matrix: the last row of an affine 4x4 matrix must be [0, 0, 0, 1], got {m[3].tolist()}")
    linear = np.ascontiguousarray(m[:3, :3])
    det = float(np.linalg.det(linear))
    if det == 0.0 or not np.isfinite(det):
        raise ValueError("matrix: its 3x3 part is singular, so normals cannot follow it")
    normal_map = np.ascontiguousarray(np.linalg.inv(linear).T)
    _native.transform(mesh, linear, np.ascontiguousarray(m[:3, 3]), normal_map, det < 0.0)
