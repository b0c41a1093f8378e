"""Convex hulls, through manifold3d."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from ._triangle_meshes import from_triangles
from .arrays import _array, to_arrays

__all__ = ["convex_hull"]


def convex_hull(mesh_or_points: Mesh | npt.ArrayLike) -> Mesh:
    """A new mesh, the convex hull of a mesh's vertices or of an (N, 3) array of points.

    The hull is a watertight solid of triangles wound outward, computed by
    manifold3d's quickhull; its vertices are the input points on the hull
    (points inside, or on a face or an edge of the hull, are left out). It is
    named "Hull". Points that are fewer than four or all in one plane enclose
    nothing and raise ``ValueError``, as do non-finite coordinates; an input
    that is neither a ``Mesh`` nor an array of shape (N, 3) raises
    ``TypeError``/``ValueError`` naming ``mesh_or_points``.
    """
    import manifold3d  # type: ignore[import-not-found]  # (no stubs: a compiled module)

    if isinstance(mesh_or_points, Mesh):
        points = to_arrays(mesh_or_points).positions.astype(np.float64)
    else:
        arr = _array(mesh_or_points, "mesh_or_points")
        if arr.dtype.kind not in "fiu":
            raise TypeError(
                f"mesh_or_points: expected a Mesh or an (N, 3) array of real numbers, got dtype {arr.dtype}"
            )
        if arr.ndim != 2 or arr.shape[1] != 3:
            raise ValueError(f"mesh_or_points: expected a Mesh or an array of shape (N, 3), got shape {arr.shape}")
        points = np.ascontiguousarray(arr, dtype=np.float64)
    if not np.all(np.isfinite(points)):
        raise ValueError("mesh_or_points: the points must be finite")
    hull = manifold3d.Manifold.hull_points(points)
    if hull.is_empty() or not hull.volume() > 0.0:  # flat point sets come back as flat, empty shells
        raise ValueError(
            f"mesh_or_points: {len(points)} points that are fewer than four or all in one plane have no solid hull"
        )
    out = hull.to_mesh()
    return from_triangles(out.vert_properties[:, :3], out.tri_verts, name="Hull")
