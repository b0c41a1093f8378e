"""The crease rule as it was first written, in NumPy: a test-only oracle.

`zandrel.crease_normals` now runs natively; this copy of the vectorised
NumPy form it replaced is kept so that the tests can check the native rule
gives the same shading vertices and normals, bit for bit, on any mesh (and face_normal_sums the same
sums).
"""

import math

import numpy as np

from zandrel import _native
from zandrel.io._common import F32, I32, I64
from zandrel.shading import CreasedVertices


def numpy_crease_normals(positions, face_offsets, face_indices, angle):
    """What zandrel.crease_normals returned before it went native."""
    return _crease_normals(positions, face_offsets, face_indices, float(angle), lambda fraction: None)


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
        # Triangles and quads from coordinate columns: e1 x e2 is Newell's sum
        # of a triangle, and the cross product of a quad's diagonals is its.
        ids = face_indices.reshape(len(sizes), uniform)
        cols = [np.ascontiguousarray(positions[:, k], dtype=np.float32) for k in range(3)]
        if uniform == 3:
            e1 = [c[ids[:, 1]] - c[ids[:, 0]] for c in cols]
            e2 = [c[ids[:, 2]] - c[ids[:, 0]] for c in cols]
        else:
            e1 = [c[ids[:, 2]] - c[ids[:, 0]] for c in cols]
            e2 = [c[ids[:, 3]] - c[ids[:, 1]] for c in cols]
        out[:, 0] = e1[1] * e2[2] - e1[2] * e2[1]
        out[:, 1] = e1[2] * e2[0] - e1[0] * e2[2]
        out[:, 2] = e1[0] * e2[1] - e1[1] * e2[0]
        return out
    # Whole 12-byte rows: several times faster than fancy indexing of (V, 3) floats.
    rows = np.ascontiguousarray(positions, dtype=np.float32).view(np.dtype((np.void, 12))).reshape(-1)
    corners = np.take(rows, face_indices).view(np.float32).reshape(-1, 3)
    if uniform:
        # Sums over (F, k) blocks need no per-corner face numbers.
        poly = corners.reshape(len(sizes), uniform, 3)
        rel = poly - poly[:, :1]  # about each face's first corner: far from the origin, precision stays
        a, b = rel, np.roll(rel, -1, axis=1)
        for k, (i, j) in enumerate(((1, 2), (2, 0), (0, 1))):
            out[:, k] = (a[..., i] * b[..., j] - a[..., j] * b[..., i]).sum(axis=1)
    else:
        nxt = _next_corner(face_offsets, sizes)
        nonempty = sizes > 0
        face_of = np.repeat(np.arange(len(sizes)), sizes)
        base = corners[face_offsets[:-1][face_of]]
        a = corners - base
        b = corners[nxt] - base
        starts = face_offsets[:-1][nonempty]
        for k, (i, j) in enumerate(((1, 2), (2, 0), (0, 1))):
            out[nonempty, k] = np.add.reduceat(a[:, i] * b[:, j] - a[:, j] * b[:, i], starts)
    out[sizes < 3] = 0.0
    return out


def _next_corner(face_offsets: I64, sizes: I64) -> I64:
    """The next corner of every corner in its face, the last going back to the first."""
    nxt = np.arange(1, int(face_offsets[-1]) + 1, dtype=np.int64)
    nonempty = sizes > 0
    nxt[face_offsets[1:][nonempty] - 1] = face_offsets[:-1][nonempty]
    return nxt


def _components(count: int, a: I64, b: I64) -> np.ndarray:
    """For each of `count` items, the smallest item it is joined to through the pairs (a, b)."""
    label = np.arange(count, dtype=np.int32 if count < 2**31 else np.int64)
    while len(a):
        la, lb = label[a], label[b]
        apart = la != lb
        a, b, la, lb = a[apart], b[apart], la[apart], lb[apart]
        if not len(a):
            break
        # Every root in an unjoined pair hangs under the smaller root it meets:
        # pointers only go down, so no cycles, and each round at least halves
        # the groups still to join.
        hooked = np.maximum(la, lb)
        np.minimum.at(label, hooked, np.minimum(la, lb))
        # Point every item straight at its root, moving only those not there yet
        # (a long chain, such as the corners around a pole, takes log2 steps).
        active = np.flatnonzero(label != np.arange(count, dtype=label.dtype))
        while len(active):
            parent = label[active]
            grand = label[parent]
            moving = grand != parent
            active = active[moving]
            label[active] = grand[moving]
    return label


def _weld(positions: F32, vertices: I64) -> I64:
    """For each of `vertices`, the smallest of them at the same position to within a tolerance.

    Positions are snapped to a grid of 2**-21 of the mesh's size, eight times,
    shifted by half a step along each combination of axes: two points closer
    than half a step on every axis share a cell in at least one of the grids.
    """
    out = vertices.copy()
    p = positions[vertices].astype(np.float64)
    finite = np.flatnonzero(np.isfinite(p).all(axis=1))
    if len(finite) < 2:
        return out
    p = p[finite]
    lo = p.min(axis=0)
    size = float((p.max(axis=0) - lo).max())
    step = size * 2.0**-21 if size > 0 else 1.0
    cells = (p - lo) / step
    firsts = []
    for shift in np.ndindex(2, 2, 2):
        # Whole numbers below 2**23: exact in float32.
        grid = np.floor(cells + 0.5 * np.asarray(shift)).astype(np.float32)
        firsts.append(_native.merge_corners(grid)[1].astype(np.int64))
    # Join each point to the first point of its cell in every grid.
    first_of = [np.unique(f, return_index=True)[1][f] for f in firsts]
    a = np.concatenate([np.arange(len(p))] * 8)
    b = np.concatenate(first_of)
    group = _components(len(p), a, b)
    out[finite] = vertices[finite][group]
    return out


def _pairs(key: I64) -> tuple[I64, I64, I64]:
    """Positions of the half-edges whose key is shared by exactly two (as two arrays), and of those
    whose key is their own; keys below 0 are left out."""
    if not len(key):
        return np.zeros(0, np.int64), np.zeros(0, np.int64), np.zeros(0, np.int64)
    order = np.argsort(key)
    sk = key[order]
    first = np.flatnonzero(np.concatenate([[True], sk[1:] != sk[:-1]]))
    run = np.diff(np.concatenate([first, [len(sk)]]))
    valid = sk[first] >= 0
    pair = first[(run == 2) & valid]
    return order[pair], order[pair + 1], order[first[(run == 1) & valid]]


def _crease_normals(positions: F32, face_offsets: I64, face_indices: I32, angle: float, report) -> CreasedVertices:
    positions = np.asarray(positions, np.float32)
    face_offsets = np.asarray(face_offsets, np.int64)
    face_indices = np.asarray(face_indices, np.int32)
    if len(face_indices) and (face_indices.min() < 0 or face_indices.max() >= len(positions)):
        raise ValueError("face_indices: every index must name a vertex of positions")
    corners = len(face_indices)
    sizes = np.diff(face_offsets)
    sums = face_normal_sums(positions, face_offsets, face_indices)
    report(0.2)
    # Columns, not (F, 3) rows: gathers of single columns are several times faster.
    sx, sy, sz = (np.ascontiguousarray(sums[:, k]) for k in range(3))
    with np.errstate(over="ignore", invalid="ignore"):  # huge or non-finite corners give inf or NaN lengths
        length = np.sqrt(sx * sx + sy * sy + sz * sz)
    has_area = length > 0
    with np.errstate(invalid="ignore", divide="ignore"):
        ux, uy, uz = (np.where(has_area, c / length, 0).astype(np.float32) for c in (sx, sy, sz))

    # Half-edges: corner c to the next corner of its face, between welded
    # vertices: the generators repeat the vertices of a seam (to give them two
    # texture coordinates, a few units in the last place apart), and a seam is
    # no crease.
    nxt = _next_corner(face_offsets, sizes)
    face_of = np.repeat(np.arange(len(sizes), dtype=np.int64), sizes)
    count = len(positions)
    start = face_indices.astype(np.int64)
    end = start[nxt]
    key = np.minimum(start, end) * count + np.maximum(start, end)
    key[start == end] = -1
    # An edge is smooth only when exactly two half-edges share it.
    h1, h2, lone = _pairs(key)
    report(0.5)
    if len(lone):
        # Edges found once may meet their twins between welded vertices.
        ends = np.unique(np.concatenate([start[lone], end[lone]]))
        weld = np.arange(count, dtype=np.int64)
        weld[ends] = _weld(positions, ends)
        ws, we = weld[start[lone]], weld[end[lone]]
        wkey = np.minimum(ws, we) * count + np.maximum(ws, we)
        wkey[ws == we] = -1
        s1, s2, _ = _pairs(wkey)
        h1, h2 = np.concatenate([h1, lone[s1]]), np.concatenate([h2, lone[s2]])
        start = weld[start]
        # An edge that welding shrinks to a point (a pole's faces, which name a
        # copy of the pole at each corner) joins its two corners.
        collapsed = lone[ws == we]
    else:
        collapsed = np.zeros(0, np.int64)
    f1, f2 = face_of[h1], face_of[h2]
    cos_limit = math.cos(math.radians(angle)) if angle < 180.0 else -2.0
    dots = ux[f1] * ux[f2] + uy[f1] * uy[f2] + uz[f1] * uz[f2]
    # A consistently wound pair runs its edge in opposite directions.
    opposite = start[h1] != start[h2]
    smooth = opposite & (f1 != f2) & has_area[f1] & has_area[f2] & (dots >= np.float32(cos_limit) - np.float32(1e-6))
    h1, h2 = h1[smooth], h2[smooth]
    # Join the corners at each end: h1's start meets h2's end and the other way round.
    a = np.concatenate([h1, nxt[h1], collapsed])
    b = np.concatenate([nxt[h2], h2, nxt[collapsed]])
    group = _components(corners, a, b).astype(np.int64)
    report(0.8)

    # A shading vertex per (vertex, group), numbered in that order: creaseless
    # meshes keep their numbering. A group spans the copies of a seam vertex.
    used = np.zeros(count, bool)
    used[face_indices] = True
    roots = np.flatnonzero(group == np.arange(corners))
    if len(roots) == used.sum() and np.array_equal(face_indices[group], face_indices):
        # One group per vertex (no crease, no seam copies joined): the vertices' own numbering.
        source = np.flatnonzero(used)
        number = np.cumsum(used) - 1
        inverse = number[face_indices]
        root = np.empty(count, np.int64)
        root[face_indices[roots]] = roots
        root = root[source]
    else:
        pairs, inverse = np.unique(face_indices.astype(np.int64) * corners + group, return_inverse=True)
        source, root = np.divmod(pairs, corners)
    normals = np.empty((len(source), 3))
    for k, column in enumerate((sx, sy, sz)):
        normals[:, k] = np.bincount(group, weights=column[face_of], minlength=corners)[root]
    norm = np.sqrt((normals * normals).sum(axis=1))
    ok = norm > 0
    normals[ok] /= norm[ok, None]
    normals[~ok] = 0.0
    return CreasedVertices(source=source, normals=normals.astype(np.float32), indices=inverse.astype(np.int32))
