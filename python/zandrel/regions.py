"""Insetting faces and extruding regions of faces."""

from __future__ import annotations

from _zandrel_core import Mesh

from . import _native
from ._checks import finite_real
from .arrays import _check_mesh
from .edits import FaceIndices, _face_indices

__all__ = ["extrude_region", "inset_faces"]


def inset_faces(mesh: Mesh, faces: FaceIndices, thickness: float, *, individual: bool = True) -> None:
    """Inset the listed faces of ``mesh`` by ``thickness`` in place, adding a ring of quads around each.

    ``thickness`` is the distance between each old edge and its new inner edge,
    measured in the face's plane: each new corner lies where the lines at that
    distance inside its two edges meet. With ``individual=True`` every listed
    face is inset on its own; with ``individual=False`` each edge-connected
    region of listed faces is inset as one, only along its outline (its inner
    vertices stay, and each outline edge is offset in the plane of its own
    face).

    The listed faces keep their indices and become the inner faces, so the
    same list can go straight to ``extrude_region`` (a panel) or
    ``extrude_faces``; the new vertices (copying their old corner's texture
    coordinates) and the ring quads are appended. A watertight mesh stays
    watertight. A face listed twice counts once; normals are recomputed once
    at the end.

    ``thickness`` is finite and 0 or more. A face index out of range, a bad
    ``thickness``, or a mesh face with fewer than three corners or naming a
    vertex that does not exist raises ``ValueError``/``TypeError``; the mesh is
    unchanged then.
    """
    _check_mesh(mesh)
    index = _face_indices(faces)
    depth = finite_real(thickness, "thickness")
    if depth < 0.0:
        raise ValueError(f"thickness: expected 0 or more, got {depth}")
    if not isinstance(individual, bool):
        raise TypeError(f"individual: expected a bool, got {type(individual).__name__}")
    _native.inset_faces(mesh, index, depth, individual)


def extrude_region(mesh: Mesh, faces: FaceIndices, distance: float) -> None:
    """Extrude each edge-connected region of the listed faces of ``mesh`` as one piece, in place.

    A region moves by ``distance`` along its average normal (area-weighted; a
    negative distance pushes it in), and side walls, one quad per edge, are
    added only along the region's outline, unlike ``extrude_faces``, which
    extrudes each face on its own with walls all around it. The listed faces
    keep their indices (they become the cap); new vertices and walls are
    appended. A watertight mesh stays watertight. A face listed twice counts
    once; normals are recomputed once at the end.

    ``distance`` is finite. A face index out of range, a region whose normals
    cancel out (a whole closed piece), or a mesh face with fewer than three
    corners or naming a vertex that does not exist raises ``ValueError`` (a
    non-number ``TypeError``); the mesh is unchanged then.
    """
    _check_mesh(mesh)
    index = _face_indices(faces)
    _native.extrude_region(mesh, index, finite_real(distance, "distance"))
