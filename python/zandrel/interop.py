"""Meshes to and from trimesh and PyVista; each library is imported only when called."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, cast

import numpy as np

from _zandrel_core import Mesh

from .arrays import from_arrays, to_arrays
from .geometry import triangles

if TYPE_CHECKING:
    import pyvista
    import trimesh

__all__ = ["from_trimesh", "to_pyvista", "to_trimesh"]


def _valid_faces(mesh: Mesh) -> tuple[np.ndarray, np.ndarray, Any]:
    a = to_arrays(mesh)
    bad = (a.face_indices < 0) | (a.face_indices >= len(a.positions))
    if bad.any():
        first = int(np.searchsorted(a.face_offsets, np.flatnonzero(bad)[0], side="right")) - 1
        raise ValueError(f"face {first} names a vertex that does not exist; the mesh cannot be converted")
    return a.face_offsets, a.face_indices, a


def to_trimesh(mesh: Mesh) -> trimesh.Trimesh:
    """A `trimesh.Trimesh` of the mesh: the same vertices in order, each face split into triangles
    as `triangulate` splits it (faces of fewer than three indices are left out), the vertex normals kept."""
    import trimesh

    offsets, indices, a = _valid_faces(mesh)
    normals = a.normals.astype(np.float64) if np.any(a.normals) else None
    return trimesh.Trimesh(
        vertices=a.positions.astype(np.float64),
        faces=triangles(a.positions, offsets, indices),
        vertex_normals=normals,
        process=False,
        validate=False,
    )


def from_trimesh(obj: trimesh.Trimesh | trimesh.Scene, *, name: str = "mesh") -> Mesh:
    """A Mesh of a `trimesh.Trimesh` (or of all the geometry of a `trimesh.Scene`, placed by its
    transforms): the same vertices in order and its triangles, normals computed."""
    import trimesh

    if isinstance(obj, trimesh.Scene):
        parts = [g for g in obj.dump() if isinstance(g, trimesh.Trimesh)]
        obj = cast(Any, trimesh.util.concatenate(parts)) if parts else trimesh.Trimesh()
    if not isinstance(obj, trimesh.Trimesh):
        raise TypeError(f"obj: expected a trimesh.Trimesh or trimesh.Scene, got {type(obj).__name__}")
    faces = np.asarray(obj.faces, dtype=np.int64).reshape(-1, 3)
    return from_arrays(np.asarray(obj.vertices, dtype=np.float64).reshape(-1, 3), faces, name=name)


def to_pyvista(mesh: Mesh) -> pyvista.PolyData:
    """A `pyvista.PolyData` of the mesh with its polygons as they are (not triangulated; faces of
    fewer than three indices are left out), and the vertex normals as the point array "Normals"."""
    import pyvista

    offsets, indices, a = _valid_faces(mesh)
    sizes = np.diff(offsets)
    polygon = sizes >= 3  # VTK's polygons need three points; shorter faces are left out
    if not polygon.all():
        indices = indices[np.repeat(polygon, sizes)]
        sizes = sizes[polygon]
        offsets = np.concatenate([[0], np.cumsum(sizes)])
    cells = np.empty(len(indices) + len(sizes), np.int64)
    starts = offsets[:-1] + np.arange(len(sizes))
    cells[starts] = sizes
    mask = np.ones(len(cells), bool)
    mask[starts] = False
    cells[mask] = indices
    poly = pyvista.PolyData(a.positions.astype(np.float32), faces=cells)
    poly.point_data["Normals"] = a.normals
    return poly
