"""Meshes as the triangle arrays that the libraries behind booleans, decimation and hulls take."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from .arrays import from_arrays, to_arrays
from .geometry import triangles

__all__ = ["from_triangles", "triangle_arrays"]


def triangle_arrays(mesh: Mesh, name: str) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.int32]]:
    """The positions (V, 3) and the faces, triangulated, (T, 3) of ``mesh``, the argument called ``name``.

    ValueError naming the argument and the face for a face with fewer than
    three corners or naming a vertex that does not exist.
    """
    a = to_arrays(mesh)
    sizes = np.diff(a.face_offsets)
    short = np.flatnonzero(sizes < 3)
    if short.size:
        f = int(short[0])
        raise ValueError(f"{name}: face {f} has {int(sizes[f])} corners; every face needs at least 3")
    bad = (a.face_indices < 0) | (a.face_indices >= a.vertex_count)
    if bad.any():
        corner = int(np.flatnonzero(bad)[0])
        f = int(np.searchsorted(a.face_offsets, corner, side="right")) - 1
        raise ValueError(
            f"{name}: face {f} names vertex {int(a.face_indices[corner])}, but the mesh has {a.vertex_count} vertices"
        )
    return a.positions, triangles(a.positions, a.face_offsets, a.face_indices)


def from_triangles(positions: npt.ArrayLike, triangles: npt.ArrayLike, name: str) -> Mesh:
    """A new mesh of the positions and (T, 3) triangles a library returned; normals computed."""
    tris = np.asarray(triangles).reshape(-1, 3)
    return from_arrays(np.asarray(positions).reshape(-1, 3), tris.astype(np.int32, copy=False), name=name)
