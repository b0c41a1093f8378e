"""Pictures of meshes: a headless z-buffer rasteriser in NumPy, PNG encoding by Pillow.

Every face is split into triangles as `triangulate` splits it, projected in perspective from a view that
frames the whole mesh with y up, and the nearest triangle wins each pixel. A
pixel is shaded by its face's normal turned towards the camera, so faces wound
either way are lit alike. The picture is drawn at twice the size and averaged
down, which smooths the silhouette and the edges.

Why not a plotting library: matplotlib's 3D axes sort and draw polygons one by
one and take minutes for a mesh of a million faces (see the README's "Pictures").
"""

from __future__ import annotations

import io
import math
import os
from collections.abc import Sequence

import numpy as np

from _zandrel_core import Mesh

from .arrays import to_arrays
from .geometry import triangles
from .io._common import F32, I32, I64, corner_normals, gather_corners

__all__ = ["render"]

_SUPERSAMPLE = 2
_CHUNK = 1 << 20  # candidate pixels handled at once
_FOV = math.radians(30.0)


def render(
    mesh: Mesh,
    path: str | os.PathLike[str] | None = None,
    *,
    size: tuple[int, int] = (800, 600),
    edges: bool = False,
    azimuth: float = 35.0,
    elevation: float = 25.0,
    color: Sequence[float] = (0.62, 0.70, 0.82),
    edge_color: Sequence[float] = (0.12, 0.14, 0.18),
    background: Sequence[float] = (1.0, 1.0, 1.0),
) -> bytes:
    """A PNG picture of `mesh`, returned as bytes and written to `path` when given.

    The camera looks at the centre of the mesh's bounding box from `azimuth`
    degrees around the y axis (0 looks along -z, from the +z side) and
    `elevation` degrees above the horizon, in perspective, with y up; the mesh
    fills the picture with a small margin. Faces are shaded flat by their
    normals, lit from the upper left and from the camera, on both sides (a face
    wound inwards is lit as if it were wound outwards). With `edges=True` the
    visible edges of every face are drawn too. Colours are RGB in 0..1.
    Faces naming missing vertices and faces of fewer than three indices are
    not drawn. Needs no display.
    """
    width, height = (int(v) for v in size)
    if width <= 0 or height <= 0:
        raise ValueError(f"size: width and height must be positive, got {size!r}")
    a = to_arrays(mesh)
    png = render_arrays(
        a.positions,
        a.face_offsets,
        a.face_indices,
        width=width,
        height=height,
        edges=edges,
        azimuth=azimuth,
        elevation=elevation,
        color=color,
        edge_color=edge_color,
        background=background,
    )
    if path is not None:
        from .io._common import atomic_path

        with atomic_path(path) as tmp:
            with open(tmp, "wb") as f:
                f.write(png)
    return png


def render_arrays(
    positions: F32,
    face_offsets: I64,
    face_indices: I32,
    *,
    width: int,
    height: int,
    edges: bool,
    azimuth: float,
    elevation: float,
    color: Sequence[float],
    edge_color: Sequence[float],
    background: Sequence[float],
) -> bytes:
    """`render` on arrays: positions (V, 3) and faces as offsets into a flat index list."""
    from PIL import Image

    count = len(positions)
    valid_index = (face_indices >= 0) & (face_indices < count)
    if not valid_index.all():
        face_offsets, face_indices = _drop_faces_with(~valid_index, face_offsets, face_indices)
    tris = triangles(positions, face_offsets, face_indices)
    # Twice the size, averaged down, smooths silhouettes and edges; a mesh with
    # more triangles than the picture has pixels gains little from it.
    ss = _SUPERSAMPLE if len(tris) <= width * height else 1
    w, h = width * ss, height * ss
    image = _background(w, h, background)
    used = np.zeros(count, bool)
    used[tris.reshape(-1) if len(tris) else face_indices] = True
    used &= np.isfinite(positions).all(axis=1)  # NaN or infinite corners are not drawn
    if used.any():
        camera = _Camera(positions, used, azimuth, elevation, w, h)
        sx, sy, depth = camera.sx, camera.sy, camera.depth
        tri_id, zbuf = _rasterise(sx, sy, depth, tris, w, h)
        hit = np.flatnonzero(tri_id >= 0)
        if len(hit):
            # Shade per covered pixel: fewer than the triangles of a large mesh.
            image.reshape(-1, 3)[hit] = _shade(_facing_normals(camera, positions, tris[tri_id[hit]]), color)
        if edges:
            _draw_edges(
                image, zbuf, sx, sy, depth, face_offsets, face_indices, camera, np.asarray(edge_color, np.float32)
            )
    small = image.reshape(height, ss, width, ss, 3).mean(axis=(1, 3))
    pixels = np.clip(small * 255.0 + 0.5, 0, 255).astype(np.uint8)
    out = io.BytesIO()
    Image.fromarray(pixels, "RGB").save(out, format="PNG", compress_level=3)
    return out.getvalue()


def _drop_faces_with(bad: np.ndarray, offsets: I64, indices: I32) -> tuple[I64, I32]:
    sizes = np.diff(offsets)
    bad_face = np.zeros(len(sizes), bool)
    face_of = np.repeat(np.arange(len(sizes)), sizes)
    bad_face[face_of[bad]] = True
    keep = ~bad_face
    new_offsets = np.zeros(int(keep.sum()) + 1, np.int64)
    np.cumsum(sizes[keep], out=new_offsets[1:])
    return new_offsets, indices[np.repeat(keep, sizes)]


def _background(w: int, h: int, colour: Sequence[float]) -> np.ndarray:
    base = np.asarray(colour, np.float32)
    # A faint vertical fade keeps a white mesh visible on a white page.
    fade = np.linspace(1.0, 0.9, h, dtype=np.float32)[:, None, None]
    return np.broadcast_to(base * fade, (h, w, 3)).copy()


def _dot3(x: np.ndarray, y: np.ndarray, z: np.ndarray, v: np.ndarray) -> np.ndarray:
    """The dot product of the vectors (x, y, z), given as columns, with the 3-vector v, in float32."""
    out = x * np.float32(v[0])
    out += y * np.float32(v[1])
    out += z * np.float32(v[2])
    return out


class _Camera:
    """A perspective camera around the mesh that frames the given points."""

    def __init__(self, positions: F32, used: np.ndarray, azimuth: float, elevation: float, w: int, h: int) -> None:
        p = positions if used.all() else positions[used]
        lo, hi = p.min(axis=0).astype(np.float64), p.max(axis=0).astype(np.float64)
        finite = np.isfinite(lo).all() and np.isfinite(hi).all()
        self.center = (lo + hi) / 2 if finite else np.zeros(3)
        radius = float(np.linalg.norm(hi - lo) / 2) if finite else 1.0
        radius = radius if radius > 0 else 1.0
        az, el = math.radians(azimuth), math.radians(elevation)
        toward = np.array([math.cos(el) * math.sin(az), math.sin(el), math.cos(el) * math.cos(az)])
        self.forward = -toward
        up = np.array([0.0, 1.0, 0.0])
        right = np.cross(self.forward, up)
        if np.linalg.norm(right) < 1e-9:  # looking straight down or up
            right = np.array([1.0, 0.0, 0.0])
        self.right = right / np.linalg.norm(right)
        self.up = np.cross(self.right, self.forward)
        self.distance = radius / math.sin(_FOV / 2)
        self.eye = self.center + toward * self.distance
        self.radius = radius
        self.w, self.h = w, h
        # Camera space in float32 about the centre (the picture needs no more,
        # and a million points project in milliseconds).
        # (NumPy's matmul with an inner size of 3 is ten times slower than this.)
        px, py, pz = (np.ascontiguousarray(positions[:, k]) - np.float32(self.center[k]) for k in range(3))
        depth, x, y = (_dot3(px, py, pz, axis) for axis in (self.forward, self.right, self.up))
        depth += np.float32(self.distance)
        np.maximum(depth, np.float32(1e-6 * radius), out=depth)
        x /= depth
        y /= depth
        # Frame: fit the used points into the picture with a 6% margin.
        xu, yu = (x, y) if p is positions else (x[used], y[used])
        xmin, xmax, ymin, ymax = (float(v) for v in (xu.min(), xu.max(), yu.min(), yu.max()))
        scale = 0.88 / max((xmax - xmin) / w, (ymax - ymin) / h, 1e-12)
        self.sx = (x - np.float32((xmin + xmax) / 2)) * np.float32(scale) + np.float32(w / 2)
        self.sy = np.float32(h / 2) - (y - np.float32((ymin + ymax) / 2)) * np.float32(scale)
        self.depth = depth


def _cells(v: F32) -> np.ndarray:
    """floor(v) as int32, with values that are not finite or far off the picture clamped."""
    f = np.floor(v)
    f[~np.isfinite(f)] = -(2.0**30)
    np.clip(f, -(2.0**30), 2.0**30, out=f)
    return f.astype(np.int32)


def _rasterise(sx: F32, sy: F32, depth: F32, tris: I32, w: int, h: int) -> tuple[np.ndarray, np.ndarray]:
    """The nearest triangle at every pixel centre (-1 for none) and its depth."""
    # Pixel centres lie at i + 0.5: a triangle's candidates are the centres
    # inside its bounding box. Most triangles of a large mesh contain none, so
    # they are dropped before anything else is computed for them.
    half = np.float32(0.5)
    # First a cheap test on whole triangles: one whose corners all lie in the
    # same column (or row) between pixel centres contains no centre (short of
    # a corner exactly on a centre line, where the neighbour takes the pixel).
    cell_x, cell_y = (_cells(v - half) for v in (sx, sy))
    a, b, c = tris[:, 0], tris[:, 1], tris[:, 2]
    xa, xb, xc = cell_x[a], cell_x[b], cell_x[c]
    spans = (xa != xb) | (xb != xc)
    ya, yb, yc = cell_y[a], cell_y[b], cell_y[c]
    spans &= (ya != yb) | (yb != yc)
    tris = tris[spans]
    first = np.flatnonzero(spans)
    x0, x1, x2 = sx[tris[:, 0]], sx[tris[:, 1]], sx[tris[:, 2]]
    i0f = np.ceil(np.minimum(np.minimum(x0, x1), x2) - half)
    i1f = np.floor(np.maximum(np.maximum(x0, x1), x2) - half)
    ok = (i1f >= i0f) & (i1f >= 0) & (i0f <= w - 1)
    y0, y1, y2 = sy[tris[:, 0]], sy[tris[:, 1]], sy[tris[:, 2]]
    j0f = np.ceil(np.minimum(np.minimum(y0, y1), y2) - half)
    j1f = np.floor(np.maximum(np.maximum(y0, y1), y2) - half)
    ok &= (j1f >= j0f) & (j1f >= 0) & (j0f <= h - 1)
    kept = np.flatnonzero(ok)
    x0, x1, x2, y0, y1, y2 = x0[kept], x1[kept], x2[kept], y0[kept], y1[kept], y2[kept]
    i0f, i1f, j0f, j1f = i0f[kept], i1f[kept], j0f[kept], j1f[kept]
    tris = tris[kept]
    keep = first[kept]  # triangle numbers in the caller's list
    area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
    i0c = np.maximum(i0f, 0)
    j0c = np.maximum(j0f, 0)
    i0 = i0c.astype(np.int64)
    j0 = j0c.astype(np.int64)
    nx = np.minimum(i1f, w - 1).astype(np.int64) - i0 + 1
    ny = np.minimum(j1f, h - 1).astype(np.int64) - j0 + 1
    zbuf = np.full(w * h, np.inf, np.float32)
    tri_id = np.full(w * h, -1, np.int64)
    if len(keep) == 0:
        return tri_id, zbuf
    # Barycentric weights of corners 1 and 2 and the inverse depth (which is
    # linear in screen space under perspective) as affine functions of the
    # offset from the first candidate pixel centre of the triangle's box, all
    # in float32. A triangle of no area gets weights that never pass the test.
    flat = area == 0
    with np.errstate(divide="ignore"):
        inv = np.float32(1.0) / area
    inv[flat] = 0.0
    ox = i0c + half - x0
    oy = j0c + half - y0
    coef = np.empty((len(keep), 9), np.float32)
    a1, b1 = (y2 - y0) * inv, (x0 - x2) * inv
    a2, b2 = (y0 - y1) * inv, (x1 - x0) * inv
    coef[:, 0], coef[:, 1] = a1, b1
    coef[:, 2] = a1 * ox + b1 * oy
    coef[:, 3], coef[:, 4] = a2, b2
    coef[:, 5] = a2 * ox + b2 * oy
    coef[flat, 2] = -1.0
    iz = np.float32(1.0) / depth[tris]
    coef[:, 6] = iz[:, 1] - iz[:, 0]
    coef[:, 7] = iz[:, 2] - iz[:, 0]
    coef[:, 8] = iz[:, 0]
    base = j0 * w + i0
    best = np.zeros(w * h, np.float32)  # inverse depth of the nearest so far (0 = nothing)
    owner = np.full(w * h, -1, np.int64)
    eps = np.float32(-1e-5)
    # Triangles with boxes of the same width and height are tested together,
    # each against its box's pixel grid by broadcasting (no per-pixel gathers).
    bx, by = nx, ny
    order = np.argsort(by * (w + 1) + bx, kind="stable")
    sorted_key = (by * (w + 1) + bx)[order]
    bounds = np.flatnonzero(np.diff(sorted_key)) + 1
    for group in np.split(order, bounds):
        gx, gy = int(bx[group[0]]), int(by[group[0]])
        step = max(1, _CHUNK // (gx * gy))
        dx = np.arange(gx, dtype=np.float32)[None, None, :]
        dy = np.arange(gy, dtype=np.float32)[None, :, None]
        offset = (np.arange(gy, dtype=np.int64)[:, None] * w + np.arange(gx, dtype=np.int64)[None, :]).reshape(-1)
        for part in range(0, len(group), step):
            g = group[part : part + step]
            c = coef[g][:, :, None, None]
            w1 = (c[:, 0] * dx + c[:, 1] * dy + c[:, 2]).reshape(len(g), -1)
            w2 = (c[:, 3] * dx + c[:, 4] * dy + c[:, 5]).reshape(len(g), -1)
            inside = (w1 >= eps) & (w2 >= eps) & (w1 + w2 <= 1 - eps)
            t, k = np.nonzero(inside)
            if len(t) == 0:
                continue
            w1, w2 = w1[t, k], w2[t, k]
            ct = coef[g[t]]
            invz = ct[:, 8] + w1 * ct[:, 6] + w2 * ct[:, 7]
            pix = base[g[t]] + offset[k]
            np.maximum.at(best, pix, invz)
            win = invz >= best[pix]
            owner[pix[win]] = keep[g[t[win]]]
    hit = owner >= 0
    tri_id[hit] = owner[hit]
    zbuf[hit] = 1.0 / best[hit]
    return tri_id, zbuf


def _facing_normals(camera: _Camera, positions: F32, tris: I32) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Unit face normals in camera space (x right, y up, z towards the viewer), turned to face the
    camera, as three columns."""
    corners = gather_corners(positions, tris)
    n = corner_normals(corners)
    nx, ny, nz = (np.ascontiguousarray(n[:, k]) for k in range(3))
    to_eye = camera.eye.astype(np.float32) - corners[:, 0]
    back = (nx * to_eye[:, 0] + ny * to_eye[:, 1] + nz * to_eye[:, 2]) < 0
    cx, cy, cz = (_dot3(nx, ny, nz, axis) for axis in (camera.right, camera.up, -camera.forward))
    for c in (cx, cy, cz):
        c[back] *= -1
    return cx, cy, cz


_KEY = np.array([-0.45, 0.65, 0.62])  # camera space: left, up, towards the viewer
_KEY /= np.linalg.norm(_KEY)
_FILL = np.array([0.5, -0.2, 0.84])
_FILL /= np.linalg.norm(_FILL)
_HALF = _KEY + np.array([0.0, 0.0, 1.0])
_HALF /= np.linalg.norm(_HALF)


def _shade(n: tuple[np.ndarray, np.ndarray, np.ndarray], color: Sequence[float]) -> F32:
    """RGB per normal: ambient, a key light from the upper left, a fill light, a headlight, a highlight."""
    key = np.clip(_dot3(*n, _KEY), 0, None)
    fill = np.clip(_dot3(*n, _FILL), 0, None)
    head = np.clip(n[2], 0, None)
    diffuse = np.float32(0.24) + np.float32(0.6) * key + np.float32(0.3) * fill + np.float32(0.14) * head
    specular = np.float32(0.18) * np.clip(_dot3(*n, _HALF), 0, None) ** 40
    rgb: F32 = diffuse[:, None] * np.asarray(color, np.float32)[None, :] + specular[:, None]
    np.clip(rgb, 0.0, 1.0, out=rgb)
    return rgb


def _draw_edges(
    image: np.ndarray,
    zbuf: np.ndarray,
    sx: F32,
    sy: F32,
    depth: F32,
    offsets: I64,
    indices: I32,
    camera: _Camera,
    colour: np.ndarray,
) -> None:
    """Draw every face's edges where they are not hidden behind the surface."""
    sizes = np.diff(offsets)
    has_edges = sizes >= 2
    if not has_edges.any():
        return
    nxt = np.arange(len(indices), dtype=np.int64) + 1
    ends = offsets[1:][sizes > 0] - 1
    nxt[ends] = offsets[:-1][sizes > 0]  # each face closes back to its first index
    face_of = np.repeat(np.arange(len(sizes)), sizes)
    usable = has_edges[face_of]
    pairs = np.stack([indices[usable], indices[nxt[usable]]], axis=1)
    pairs = np.unique(np.sort(pairs, axis=1), axis=0)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    h, w = image.shape[:2]
    ax, ay, bx, by = sx[pairs[:, 0]], sy[pairs[:, 0]], sx[pairs[:, 1]], sy[pairs[:, 1]]
    length = np.hypot(bx - ax, by - ay)
    steps = np.minimum(np.ceil(length / 0.5).astype(np.int64) + 1, 4 * (w + h))
    edge = np.repeat(np.arange(len(pairs)), steps)
    t = (np.arange(steps.sum()) - np.repeat(np.cumsum(steps) - steps, steps)) / np.repeat(
        np.maximum(steps - 1, 1), steps
    )
    t = t.astype(np.float32)
    px = ax[edge] + t * (bx[edge] - ax[edge])
    py = ay[edge] + t * (by[edge] - ay[edge])
    iza, izb = 1.0 / depth[pairs[:, 0]], 1.0 / depth[pairs[:, 1]]
    z = 1.0 / (iza[edge] + t * (izb[edge] - iza[edge]))
    tolerance = np.float32(0.015 * camera.radius)
    flat = image.reshape(-1, 3)
    for ox in (-0.5, 0.5):
        for oy in (-0.5, 0.5):
            ix = np.floor(px + ox).astype(np.int64)
            iy = np.floor(py + oy).astype(np.int64)
            ok = (ix >= 0) & (ix < w) & (iy >= 0) & (iy < h)
            pix = iy[ok] * w + ix[ok]
            visible = z[ok] <= zbuf[pix] + tolerance
            flat[pix[visible]] = colour
