"""Geometry helpers that several modules share: splitting polygons into triangles.

Every place that needs triangles (``triangulate``, STL and glTF export, the
renderer, ``to_trimesh``, ``measure``) splits polygons the same way: a convex
polygon is fanned from its first index, exactly as before; any other polygon
is split by ear clipping in the plane that fits it best, so every triangle
lies inside it and their areas sum to the polygon's. The native module does
the work: a polygon at a time in NumPy would cost a Python loop per face.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from . import _native

__all__ = ["triangles"]


def triangles(
    positions: npt.NDArray[np.float32], face_offsets: npt.NDArray[np.int64], face_indices: npt.NDArray[np.int32]
) -> npt.NDArray[np.int32]:
    """The (T, 3) triangles of the polygons ``face_indices[face_offsets[i]:face_offsets[i + 1]]``.

    Each face of k >= 3 indices gives k - 2 triangles with its winding, in face
    order; faces of fewer indices, and faces naming a position that does not
    exist, give none.
    """
    offsets = np.ascontiguousarray(face_offsets, dtype=np.int64)
    indices = np.ascontiguousarray(face_indices, dtype=np.int32)
    sizes = np.diff(offsets)
    if len(sizes) and np.all(sizes == 3) and not _any_outside(indices, len(positions)):
        return indices.reshape(-1, 3).copy()
    tris: npt.NDArray[np.int32] = _native.triangulate_arrays(
        np.ascontiguousarray(positions, dtype=np.float32), offsets, indices
    )
    return tris


def _any_outside(indices: npt.NDArray[np.int32], count: int) -> bool:
    return bool(len(indices)) and (int(indices.min()) < 0 or int(indices.max()) >= count)
