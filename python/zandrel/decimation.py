"""Decimation by quadric error, through fast-simplification."""

from __future__ import annotations

import numpy as np

from _zandrel_core import Mesh, Vector3

from ._checks import whole_number
from ._triangle_meshes import from_triangles, triangle_arrays
from .arrays import _check_mesh

__all__ = ["decimate"]

#: A solid needs at least four triangles (a tetrahedron).
_FEWEST_FACES = 4


def decimate(mesh: Mesh, target_faces: int) -> None:
    """Reduce ``mesh`` in place to at most ``target_faces`` triangles by quadric error.

    The mesh's polygons are triangulated first (each face of k corners into
    k - 2 triangles), then edges are collapsed, cheapest first by the quadric
    error of the surface, by fast-simplification until at most
    ``target_faces`` triangles remain. A watertight mesh usually stays
    watertight (the library collapses no edge that would open it, but may
    pinch a thin part). A mesh with ``target_faces`` faces or fewer is left
    unchanged. The result keeps the mesh's name; its vertices are new (texture
    coordinates zero, vertex indices 0, 1, 2, ...) and normals are recomputed.

    ``target_faces`` is an integer of at least 4. A bad argument, or a face
    with fewer than three corners or naming a vertex that does not exist,
    raises ``TypeError``/``ValueError`` naming it, and the mesh is unchanged.
    """
    import fast_simplification  # type: ignore[import-untyped]

    _check_mesh(mesh)
    target = whole_number(target_faces, "target_faces", minimum=_FEWEST_FACES)
    if mesh.face_count <= target:
        return
    positions, triangles = triangle_arrays(mesh, "mesh")
    if len(triangles) > target:
        # The library stops near its target, not always at or below it: ask
        # for a little less until the count is met.
        ask = target
        while True:
            positions_out, triangles_out = fast_simplification.simplify(positions, triangles, target_count=ask, agg=7.0)
            if len(triangles_out) <= target or ask <= _FEWEST_FACES:
                break
            ask = max(_FEWEST_FACES, ask - max(1, len(triangles_out) - target))
        positions, triangles = positions_out, triangles_out
    result = from_triangles(np.asarray(positions, dtype=np.float32), triangles, mesh.name)
    mesh.clear()
    mesh.join(result, Vector3(0.0, 0.0, 0.0))
