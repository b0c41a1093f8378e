"""Booleans of solids: union, difference and intersection, through manifold3d."""

from __future__ import annotations

from typing import Any

import numpy as np

from _zandrel_core import Mesh

from ._triangle_meshes import from_triangles, triangle_arrays
from .arrays import _check_mesh
from .topology import topology

__all__ = ["difference", "intersection", "union"]


def union(a: Mesh, b: Mesh) -> Mesh:
    """A new mesh enclosing what ``a`` or ``b`` encloses. See ``difference`` for what the inputs must be."""
    return _boolean(a, b, "union")


def difference(a: Mesh, b: Mesh) -> Mesh:
    """A new mesh enclosing what ``a`` encloses and ``b`` does not: ``b`` cut out of ``a``.

    Both inputs must be watertight solids: every edge used by exactly two
    faces, once in each direction (judged by vertex index, as ``topology``
    does). Anything else raises ``ValueError`` saying which input and why: a
    mesh whose coincident vertices are separate needs ``weld`` first, one wound
    inconsistently ``orient_outward``, and one wound inwards (negative volume,
    as the core's sphere and torus are) ``orient_outward`` or ``flip``.

    The work is done by manifold3d, which is exact about which side of a face
    a point lies on, so the result is watertight and wound outward whatever
    the inputs' faces do where they touch. Polygons are triangulated on the
    way in, so the result is made of triangles (faces the cut does not touch
    come back as two or more triangles each), with normals computed and zero
    texture coordinates. The inputs are not changed; the result takes ``a``'s
    name. A result that encloses nothing is an empty mesh.
    """
    return _boolean(a, b, "difference")


def intersection(a: Mesh, b: Mesh) -> Mesh:
    """A new mesh enclosing what both ``a`` and ``b`` enclose. See ``difference`` for what the inputs must be."""
    return _boolean(a, b, "intersection")


def _boolean(a: Mesh, b: Mesh, operation: str) -> Mesh:

    left = _solid(a, "a")
    right = _solid(b, "b")
    if operation == "union":
        result = left + right
    elif operation == "difference":
        result = left - right
    else:
        result = left ^ right
    out = result.to_mesh()
    return from_triangles(out.vert_properties[:, :3], out.tri_verts, name=a.name)


def _solid(mesh: Mesh, name: str) -> Any:
    """mesh as a manifold3d solid, or ValueError naming the argument and what is wrong."""
    import manifold3d  # type: ignore[import-not-found]  # (no stubs: a compiled module)

    _check_mesh_argument(mesh, name)
    positions, triangles = triangle_arrays(mesh, name)
    top = topology(mesh)
    if not top.is_watertight:
        raise ValueError(f"{name}: the mesh is not a watertight solid ({_reasons(top)})")
    solid = manifold3d.Manifold(
        manifold3d.Mesh(
            vert_properties=np.ascontiguousarray(positions, dtype=np.float32),
            tri_verts=np.ascontiguousarray(triangles, dtype=np.uint32),
        )
    )
    status = solid.status()
    if status != manifold3d.Error.NoError:
        raise ValueError(f"{name}: manifold3d cannot take the mesh as a solid ({status.name})")
    if solid.volume() < 0.0:
        raise ValueError(
            f"{name}: the mesh is wound inwards (negative volume); orient_outward or flip turns it outward"
        )
    return solid


def _check_mesh_argument(mesh: object, name: str) -> None:
    try:
        _check_mesh(mesh)
    except TypeError:
        raise TypeError(f"{name}: expected a zandrel.Mesh, got {type(mesh).__name__}") from None


def _reasons(top: Any) -> str:
    reasons = []
    if not top.is_closed:
        reasons.append(
            "some edges are not shared by exactly two faces: it has holes, or coincident vertices "
            "that are not merged; weld closes the latter"
        )
    if not top.is_manifold:
        reasons.append("some edges are shared by more than two faces")
    if not top.is_oriented:
        reasons.append("neighbouring faces run a shared edge the same way; orient_outward makes the winding consistent")
    return "; ".join(reasons)
