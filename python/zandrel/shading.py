"""Shading normals by the crease rule: smooth across gentle edges, sharp across creases.

Two faces that share an edge are shaded as one smooth surface when their
normals differ by at most the crease angle; across a steeper edge the shading
breaks. Each vertex is split into one shading vertex per group of its corners
joined by smooth edges, and a group's normal is the area-weighted mean of its
faces' normals. The viewer uses this rule; file writers that need shading
normals call the same function.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import _native
from .io._common import F32, I32, I64
from .progress import ProgressLike, Reporter

__all__ = ["DEFAULT_CREASE_ANGLE", "CreasedVertices", "crease_normals"]

DEFAULT_CREASE_ANGLE = 30.0


@dataclass
class CreasedVertices:
    """Shading vertices of a mesh: each copies one vertex and carries a normal.

    `source[k]` is the mesh vertex that shading vertex k copies, `normals[k]`
    its unit normal ((0, 0, 0) where only faces of no area meet), and
    `indices` the shading vertex of every corner, laid out like the mesh's
    flat face index list. Shading vertices are numbered in order of the vertex
    they copy, so a mesh with no creases keeps its numbering (vertices used by
    no face have no shading vertex).
    """

    source: I64
    normals: F32
    indices: I32


def check_crease_angle(crease_angle: float) -> float:
    """`crease_angle` as a float in degrees, or ValueError/TypeError naming it."""
    if isinstance(crease_angle, bool) or not isinstance(crease_angle, (int, float, np.integer, np.floating)):
        raise TypeError(f"crease_angle: expected a number of degrees, got {type(crease_angle).__name__}")
    value = float(crease_angle)
    if not (0.0 <= value <= 180.0):
        raise ValueError(f"crease_angle: must lie between 0 and 180 degrees, got {crease_angle!r}")
    return value


def face_normal_sums(positions: F32, face_offsets: I64, face_indices: I32) -> F32:
    """Per face, twice its area times its unit normal (Newell's sum, exact for planar polygons), (F, 3).

    Faces of fewer than three indices give (0, 0, 0).
    """
    sizes = np.diff(face_offsets)
    out = np.zeros((len(sizes), 3), np.float32)
    if len(face_indices) == 0:
        return out
    uniform = int(sizes[0]) if np.all(sizes == sizes[0]) else 0
    if uniform in (3, 4):
        # Triangles and quads natively: e1 x e2 is Newell's sum of a triangle,
        # and the cross product of a quad's diagonals is its.
        return _native.face_normal_sums(
            np.ascontiguousarray(positions, dtype=np.float32), np.ascontiguousarray(face_indices, np.int32), uniform
        )
    if not uniform:
        # Mixed sizes (a sphere's quads and its poles' triangles) natively.
        return _native.newell_sums(
            np.ascontiguousarray(positions, dtype=np.float32),
            np.ascontiguousarray(face_offsets, np.int64),
            np.ascontiguousarray(face_indices, np.int32),
        )
    # Whole 12-byte rows: several times faster than fancy indexing of (V, 3) floats.
    rows = np.ascontiguousarray(positions, dtype=np.float32).view(np.dtype((np.void, 12))).reshape(-1)
    corners = np.take(rows, face_indices).view(np.float32).reshape(-1, 3)
    # Sums over (F, k) blocks need no per-corner face numbers.
    poly = corners.reshape(len(sizes), uniform, 3)
    rel = poly - poly[:, :1]  # about each face's first corner: far from the origin, precision stays
    a, b = rel, np.roll(rel, -1, axis=1)
    for k, (i, j) in enumerate(((1, 2), (2, 0), (0, 1))):
        out[:, k] = (a[..., i] * b[..., j] - a[..., j] * b[..., i]).sum(axis=1)
    out[sizes < 3] = 0.0
    return out


def crease_normals(
    positions: F32,
    face_offsets: I64,
    face_indices: I32,
    crease_angle: float = DEFAULT_CREASE_ANGLE,
    *,
    progress: ProgressLike = False,
) -> CreasedVertices:
    """Shading vertices and normals of a polygon mesh by the crease rule.

    Two faces sharing an edge are smooth across it when the angle between
    their normals is at most `crease_angle` degrees (0: every face flat, up to
    exactly coplanar neighbours; 180: smooth everywhere). Edges shared by more
    than two faces, edges between faces wound opposite ways (their normals
    point apart) and edges of faces with no area are creases. An edge that no
    other face shares meets its twin between vertices at the same position
    (to within 2**-21 of the mesh's size), so the seam where a generator
    repeats its vertices shades smoothly. Every index must name a vertex of
    `positions`. `progress` as for `zandrel.render` (True for a bar, or a
    callable of the fraction done).
    """
    angle = check_crease_angle(crease_angle)
    with Reporter(progress, "shading normals") as report:
        return _crease_normals(positions, face_offsets, face_indices, angle, report)


def _crease_normals(
    positions: F32, face_offsets: I64, face_indices: I32, angle: float, report: Reporter
) -> CreasedVertices:
    positions = np.ascontiguousarray(positions, np.float32)
    face_offsets = np.ascontiguousarray(face_offsets, np.int64)
    face_indices = np.ascontiguousarray(face_indices, np.int32)
    if positions.ndim != 2 or positions.shape[1] != 3:
        raise ValueError(f"positions: expected shape (V, 3), got {positions.shape}")
    if len(face_indices) and (face_indices.min() < 0 or face_indices.max() >= len(positions)):
        raise ValueError("face_indices: every index must name a vertex of positions")
    if face_offsets.ndim != 1 or len(face_offsets) < 1 or face_offsets[0] != 0 or face_offsets[-1] != len(face_indices):
        raise ValueError("face_offsets: must start at 0 and end at the number of face indices")
    sums = face_normal_sums(positions, face_offsets, face_indices)
    report(0.2)
    # Edges, welding of seams, grouping and the groups' normals run natively:
    # the vectorised form took about 2 s on a million quads (sorting and
    # repeated passes of union-find), the native pass does it in one sweep.
    source, normals, inverse = _native.crease_normals(positions, face_offsets, face_indices, sums, angle)
    report(1.0)
    return CreasedVertices(source=source, normals=normals, indices=inverse)
