"""Batch face edits and whole-mesh winding operations."""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from . import _native
from .arrays import _array, _check_mesh

__all__ = ["extrude_faces", "flip", "orient_outward", "scale_faces", "translate_faces", "triangulate"]

FaceIndices = Sequence[int] | npt.NDArray[np.integer]


def extrude_faces(mesh: Mesh, faces: FaceIndices, distances: float | npt.ArrayLike) -> None:
    """Extrude many faces of ``mesh`` in place, one after another.

    The vectorised counterpart of ``for f, d in zip(faces, distances):
    mesh.extrude_face(f, d)``: the result is the same bit for bit (each face
    moves along its normal as it stands after the earlier entries; a face index
    out of range, or a face naming no vertex, is skipped; a face listed twice is
    extruded twice), but normals are computed once at the end instead of once
    per face. ``distances`` is one number for all faces or one per face.
    """
    _check_mesh(mesh)
    index = _face_indices(faces)
    _native.extrude_faces(mesh, index, _per_face(distances, "distances", index.shape[0]))


def translate_faces(mesh: Mesh, faces: FaceIndices, offsets: npt.ArrayLike) -> None:
    """Move the vertices of many faces of ``mesh`` in place, one face after another.

    The vectorised counterpart of a loop of ``mesh.translate_face(f, offset)``,
    with the same result bit for bit and one normal pass at the end. ``offsets``
    is one offset of shape (3,) for all faces or one per face, shape (k, 3). A
    vertex shared by several listed faces moves once per face.
    """
    _check_mesh(mesh)
    index = _face_indices(faces)
    arr = _array(offsets, "offsets")
    if arr.dtype.kind not in "fiu":
        raise TypeError(f"offsets: expected real numbers, got an array of dtype {arr.dtype}")
    if arr.shape == (3,):
        arr = np.broadcast_to(arr, (index.shape[0], 3))
    elif arr.shape != (index.shape[0], 3):
        raise ValueError(f"offsets: expected shape (3,) or ({index.shape[0]}, 3), got {arr.shape}")
    _native.translate_faces(mesh, index, np.ascontiguousarray(arr, dtype=np.float32))


def scale_faces(mesh: Mesh, faces: FaceIndices, factors: float | npt.ArrayLike) -> None:
    """Scale many faces of ``mesh`` about their centres in place, one face after another.

    The vectorised counterpart of a loop of ``mesh.scale_face(f, factor)``, with
    the same result bit for bit (each centre is taken as the vertices stand
    after the earlier entries) and one normal pass at the end. ``factors`` is
    one number for all faces or one per face.
    """
    _check_mesh(mesh)
    index = _face_indices(faces)
    _native.scale_faces(mesh, index, _per_face(factors, "factors", index.shape[0]))


def flip(mesh: Mesh) -> None:
    """Reverse the winding of every face of ``mesh`` in place (each index list reversed), then recompute normals.

    The core's sphere, cylinder, cone and torus generators (``_zandrel_core.create_*``)
    wind every face inwards; one call turns them outward.
    """
    _check_mesh(mesh)
    _native.flip(mesh)


def orient_outward(mesh: Mesh) -> int:
    """Make the winding of ``mesh`` consistent and outward, in place; return how many faces were reversed.

    Faces are joined into pieces through the edges they share (by vertex
    index). Within a piece every face is made to run each shared edge opposite
    to its neighbour, keeping the winding of the piece's lowest-numbered face.
    A closed piece (every edge has exactly two faces) is then reversed as a
    whole if its signed volume is negative; an open piece keeps the winding of
    its first face. Faces with fewer than three indices, or naming no vertex,
    are left alone. Only the faces that need it are reversed; normals are then
    recomputed.

    The core's cube (``_zandrel_core.create_cube``) is not wound consistently:
    this fixes it, and anything joined or extruded from it. The core's sphere
    and torus repeat their seam vertices, so they are open pieces here; use
    ``flip`` on them, or the package's own generators, which are welded and
    wound outwards.
    """
    _check_mesh(mesh)
    return int(_native.orient_outward(mesh))


def triangulate(mesh: Mesh) -> Mesh:
    """A new mesh with the same vertices and every face of k >= 3 indices split into k - 2 triangles.

    A convex face is fanned from its first index; any other is split by ear
    clipping in the plane that fits it best, so every triangle lies inside the
    face, keeps its winding, and the triangles' areas sum to the face's. Faces
    with fewer than three indices are dropped; normals are recomputed. The
    name is kept; ``mesh`` is not changed. STL and glTF export, ``render``,
    ``to_trimesh`` and ``measure`` split faces the same way.
    """
    _check_mesh(mesh)
    return _native.triangulate(mesh)


def _face_indices(faces: object) -> npt.NDArray[np.int64]:
    """faces as a 1-D int64 array; values outside every face's range are kept (they are skipped)."""
    if isinstance(faces, (str, bytes)):
        raise TypeError("faces: expected a sequence or array of face indices, got a string")
    arr = _array(faces, "faces")
    if arr.size == 0:
        return np.empty(0, dtype=np.int64)
    if arr.dtype.kind not in "iu":
        raise TypeError(f"faces: expected integer face indices, got an array of dtype {arr.dtype}")
    if arr.ndim != 1:
        raise ValueError(f"faces: expected a 1-D sequence of face indices, got shape {arr.shape}")
    if arr.dtype == np.uint64:
        # Values past the int64 range name no face; capped, they still name none and are skipped.
        arr = np.minimum(arr, np.uint64(2**62))
    return np.ascontiguousarray(arr, dtype=np.int64)


def _per_face(values: object, name: str, count: int) -> npt.NDArray[np.float32]:
    arr = _array(values, name)
    if arr.dtype.kind not in "fiu":
        raise TypeError(f"{name}: expected real numbers, got an array of dtype {arr.dtype}")
    if arr.ndim == 0:
        arr = np.broadcast_to(arr, (count,))
    elif arr.shape != (count,):
        raise ValueError(f"{name}: expected one number or shape ({count},), got {arr.shape}")
    return np.ascontiguousarray(arr, dtype=np.float32)
