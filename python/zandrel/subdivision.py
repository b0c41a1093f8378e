"""Catmull–Clark subdivision."""

from __future__ import annotations

from _zandrel_core import Mesh

from . import _native
from ._checks import whole_number
from .arrays import _check_mesh

__all__ = ["subdivide"]


def subdivide(mesh: Mesh, levels: int = 1) -> None:
    """Subdivide ``mesh`` in place by the Catmull–Clark rules, ``levels`` times.

    Works on any polygon mesh: every face of k corners becomes k quads (the
    corner, the point of its outgoing edge, the face point, the point of its
    incoming edge; the winding is kept). After one level a mesh of V vertices,
    E edges and F faces has V + E + F vertices (the old ones, moved, in their
    places, then one per edge, then one per face) and as many faces as the old
    faces had corners, each old face's quads in a row.

    An edge that does not join exactly two faces is a border: its new point is
    its midpoint, and a vertex on two border edges moves by the cubic B-spline
    rule (1/8, 6/8, 1/8 of its border neighbours and itself), so an open
    surface's outline is subdivided as a curve; a corner (a vertex with only
    two edges, both on the border) stays put, as does a vertex where more than
    two border edges meet. Texture coordinates are interpolated linearly (a
    face or edge point gets the mean of its corners'). Vertex and face normals
    are recomputed once at the end; ``levels=0`` changes nothing.

    Raises ``ValueError`` for a negative ``levels`` or for a face with fewer
    than three corners or naming a vertex that does not exist, and
    ``OverflowError`` when the result would have more than 2**31 - 1 vertices
    or faces; the mesh is unchanged then, as it is after a ``MemoryError``
    (the result is built apart and replaces the mesh's records when complete).
    """
    _check_mesh(mesh)
    _native.subdivide(mesh, whole_number(levels, "levels", minimum=0))
