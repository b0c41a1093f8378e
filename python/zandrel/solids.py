"""The package's generators: the core's six shapes as solids that are welded and wound outwards.

``_zandrel_core.create_*`` keep their specified layout: the sphere and torus
repeat their seam (and pole) vertices, and the faces wind inwards (the cube's
half of them). The functions here take the same arguments with the same
defaults and give the same shapes and mesh names, but every closed one has
one vertex per point (seams and poles welded, the pole quads made triangles)
and every face wound outwards, so each is a watertight solid with a positive
volume. The plane faces +y, as the core's does. They are plain Python
functions, so they pickle by reference and can be sent to worker processes.
"""

from __future__ import annotations

import math
import numbers

import numpy as np
import numpy.typing as npt

import _zandrel_core as _core
from _zandrel_core import Mesh

from .arrays import from_arrays, to_arrays

__all__ = ["create_cone", "create_cube", "create_cylinder", "create_plane", "create_sphere", "create_torus"]

I64 = npt.NDArray[np.int64]


def create_cube(size: float = 1.0) -> Mesh:
    """An axis-aligned cube of edge ``size`` centred on the origin: 8 vertices, 6 quads wound outwards."""
    size = _length(size, "size")
    core = _core.create_cube(size)
    faces = _rings(core)
    # The core's faces 0, 2 and 5 (z-, x- and y+) point inwards.
    for f in (0, 2, 5):
        faces[f] = faces[f][::-1]
    return _build(core, faces)


def create_sphere(radius: float = 1.0, segments: int = 16, rings: int = 16) -> Mesh:
    """A UV sphere centred on the origin with its poles on the y axis.

    ``segments`` (>= 3) columns around the y axis and ``rings`` (>= 2) rows from
    pole to pole: ``segments * (rings - 1) + 2`` vertices, a triangle fan at
    each pole and quads between them, wound outwards.
    """
    radius = _length(radius, "radius")
    segments = _count(segments, "segments", 3)
    rings = _count(rings, "rings", 2)
    core = _core.create_sphere(radius, segments, rings)
    columns = segments + 1
    i, j = np.divmod(np.arange((rings + 1) * columns, dtype=np.int64), columns)
    # The seam column repeats column 0, and every vertex of the first and last
    # row repeats that row's first one: each maps to the vertex it repeats.
    new = 1 + (i - 1) * segments + j % segments
    new[i == 0] = 0
    new[i == rings] = 1 + (rings - 1) * segments
    return _grid_solid(core, new, rings, segments, columns)


def create_cylinder(radius: float = 1.0, height: float = 2.0, segments: int = 16) -> Mesh:
    """A closed cylinder on the y axis, centred on the origin: ``segments`` (>= 3) side quads and two triangle fans."""
    radius = _length(radius, "radius")
    height = _length(height, "height")
    segments = _count(segments, "segments", 3)
    return _turned_out(_core.create_cylinder(radius, height, segments))


def create_cone(radius: float = 1.0, height: float = 2.0, segments: int = 16) -> Mesh:
    """A closed cone on the y axis, apex up, centred on the origin: ``segments`` (>= 3) side triangles and a base fan."""
    radius = _length(radius, "radius")
    height = _length(height, "height")
    segments = _count(segments, "segments", 3)
    return _turned_out(_core.create_cone(radius, height, segments))


def create_torus(
    main_radius: float = 1.0, tube_radius: float = 0.4, main_segments: int = 32, tube_segments: int = 16
) -> Mesh:
    """A torus around the y axis, centred on the origin: ``main_segments * tube_segments`` quads wound outwards.

    ``main_segments`` and ``tube_segments`` are each at least 3.
    """
    main_radius = _length(main_radius, "main_radius")
    tube_radius = _length(tube_radius, "tube_radius")
    main_segments = _count(main_segments, "main_segments", 3)
    tube_segments = _count(tube_segments, "tube_segments", 3)
    core = _core.create_torus(main_radius, tube_radius, main_segments, tube_segments)
    ring = tube_segments + 1
    i, j = np.divmod(np.arange((main_segments + 1) * ring, dtype=np.int64), ring)
    # The last section repeats the first, and each section's last vertex its first.
    new = (i % main_segments) * tube_segments + j % tube_segments
    return _grid_solid(core, new, main_segments, tube_segments, ring)


def create_plane(size: float = 2.0, subdivisions: int = 1) -> Mesh:
    """A square in the xz plane centred on the origin, ``subdivisions`` (>= 1) quads a side, facing +y.

    Open, so not a solid: the core's plane, as a plain Python function.
    """
    size = _length(size, "size")
    subdivisions = _count(subdivisions, "subdivisions", 1)
    core = _core.create_plane(size, subdivisions)
    return _build(core, _rings(core))


def _length(value: object, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a number, got {type(value).__name__}")
    result = float(value)
    if not (math.isfinite(result) and result > 0.0):
        raise ValueError(f"{name}: expected a finite number > 0, got {value!r}")
    return result


def _count(value: object, name: str, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}")
    result = int(value)
    if result < least:
        raise ValueError(f"{name}: expected an integer >= {least}, got {result}")
    return result


def _rings(core: Mesh) -> list[I64]:
    a = to_arrays(core)
    return [a.face_indices[s:e].astype(np.int64) for s, e in zip(a.face_offsets[:-1], a.face_offsets[1:])]


def _turned_out(core: Mesh) -> Mesh:
    """The core's mesh with every face reversed: the cylinder and cone share no vertex between faces twice."""
    return _build(core, [ring[::-1] for ring in _rings(core)])


def _build(core: Mesh, faces: list[I64]) -> Mesh:
    offsets = np.zeros(len(faces) + 1, np.int64)
    np.cumsum([len(f) for f in faces], out=offsets[1:])
    return from_arrays(to_arrays(core).positions, (offsets, np.concatenate(faces)), name=core.name)


def _grid_solid(core: Mesh, new: I64, rows: int, columns: int, row_length: int) -> Mesh:
    """The core's grid of quads [a, b, b + 1, a + 1] with vertex v renamed new[v] (the first of the
    vertices it repeats), each quad reversed to wind outwards and corners that then repeat removed."""
    positions = to_arrays(core).positions
    # A vertex is kept when it is the first to carry its new number.
    _, first = np.unique(new, return_index=True)
    r, c = np.divmod(np.arange(rows * columns, dtype=np.int64), columns)
    a = r * row_length + c
    b = a + row_length
    quads = new[np.stack([a + 1, b + 1, b, a], axis=1)]
    # Welding makes repeats only where a pole row meets itself: [p, x, y, p] or [x, p, p, y].
    same_next = quads == np.roll(quads, -1, axis=1)
    sizes = 4 - same_next.sum(axis=1)
    indices = quads[~same_next]
    offsets = np.zeros(len(quads) + 1, np.int64)
    np.cumsum(sizes, out=offsets[1:])
    return from_arrays(positions[first], (offsets, indices), name=core.name)
