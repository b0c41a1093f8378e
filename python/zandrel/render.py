"""Pictures of meshes: a headless z-buffer rasteriser in NumPy, PNG encoding by Pillow.

Every face is fanned into triangles, projected in perspective from a view that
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
from .io._common import F32, I32, I64, corner_normals, fan, gather_corners

__all__ = ["render"]

_SUPERSAMPLE = 2
_CHUNK = 1 << 22  # candidate pixels handled at once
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
        a.positions, a.face_offsets, a.face_indices, width=width, height=height, edges=edges, azimuth=azimuth,
        elevation=elevation, color=color, edge_color=edge_color, background=background,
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
    tris = fan(face_offsets, face_indices)
    # Twice the size, averaged down, smooths silhouettes and edges; a mesh with
    # more triangles than the picture has pixels gains little from it.
    ss = _SUPERSAMPLE if len(tris) <= width * height else 1
    w, h = width * ss, height * ss
    image = _background(w, h, background)
    used = np.zeros(count, bool)
    used[tris.reshape(-1) if len(tris) else face_indices] = True
    if used.any():
        camera = _Camera(positions[used], azimuth, elevation, w, h)
        sx, sy, depth = camera.project(positions)
        tri_id, zbuf = _rasterise(sx, sy, depth, tris, w, h)
        hit = np.flatnonzero(tri_id >= 0)
        if len(hit):
            # Shade per covered pixel: fewer than the triangles of a large mesh.
            n = _facing_normals(camera, positions, tris[tri_id[hit]])
            rgb = _shade(n)[:, None] * np.asarray(color, np.float32)[None, :] + _specular(n)[:, None]
            image.reshape(-1, 3)[hit] = np.clip(rgb, 0.0, 1.0)
        if edges:
            _draw_edges(image, zbuf, sx, sy, depth, face_offsets, face_indices, camera,
                        np.asarray(edge_color, np.float32))
    small = image.reshape(height, ss, width, ss, 3).mean(axis=(1, 3))
    pixels = np.clip(small * 255.0 + 0.5, 0, 255).astype(np.uint8)
    out = io.BytesIO()
    Image.fromarray(pixels, "RGB").save(out, format="PNG", compress_level=6)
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


class _Camera:
    """A perspective camera around the mesh, framing the given points."""

    def __init__(self, points: F32, azimuth: float, elevation: float, w: int, h: int) -> None:
        p = points.astype(np.float64)
        lo, hi = p.min(axis=0), p.max(axis=0)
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
        self.eye = self.center + toward * (radius / math.sin(_FOV / 2))
        self.radius = radius
        # Frame: fit the projected points into the picture with a 6% margin.
        x, y, _ = self._camera_space(p)
        xmin, xmax, ymin, ymax = x.min(), x.max(), y.min(), y.max()
        span = max((xmax - xmin) / w, (ymax - ymin) / h, 1e-12)
        self.scale = 0.88 / span
        self.offset = ((xmin + xmax) / 2, (ymin + ymax) / 2)
        self.w, self.h = w, h

    def _camera_space(self, p: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        rel = p - self.eye
        depth = rel @ self.forward
        depth = np.maximum(depth, 1e-6 * self.radius)
        return (rel @ self.right) / depth, (rel @ self.up) / depth, depth

    def project(self, positions: F32) -> tuple[F32, F32, F32]:
        """Pixel coordinates (x right, y down) and depth of every position."""
        x, y, depth = self._camera_space(positions.astype(np.float64))
        sx = (x - self.offset[0]) * self.scale + self.w / 2
        sy = self.h / 2 - (y - self.offset[1]) * self.scale
        return sx.astype(np.float32), sy.astype(np.float32), depth.astype(np.float32)


def _rasterise(sx: F32, sy: F32, depth: F32, tris: I32, w: int, h: int) -> tuple[np.ndarray, np.ndarray]:
    """The nearest triangle at every pixel centre (-1 for none) and its depth."""
    x = sx[tris]
    y = sy[tris]
    x0, x1, x2 = x[:, 0], x[:, 1], x[:, 2]
    y0, y1, y2 = y[:, 0], y[:, 1], y[:, 2]
    area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
    # Pixel centres lie at i + 0.5: the candidates are the centres inside the bounding box.
    i0 = np.maximum(np.ceil(np.minimum(np.minimum(x0, x1), x2) - 0.5), 0).astype(np.int64)
    i1 = np.minimum(np.floor(np.maximum(np.maximum(x0, x1), x2) - 0.5), w - 1).astype(np.int64)
    j0 = np.maximum(np.ceil(np.minimum(np.minimum(y0, y1), y2) - 0.5), 0).astype(np.int64)
    j1 = np.minimum(np.floor(np.maximum(np.maximum(y0, y1), y2) - 0.5), h - 1).astype(np.int64)
    nx = np.maximum(i1 - i0 + 1, 0)
    ny = np.maximum(j1 - j0 + 1, 0)
    count = nx * ny
    count[area == 0] = 0
    keep = np.flatnonzero(count)
    zbuf = np.full(w * h, np.inf, np.float32)
    tri_id = np.full(w * h, -1, np.int64)
    if len(keep) == 0:
        return tri_id, zbuf
    # Barycentric weights of corners 1 and 2 and the inverse depth (which is
    # linear in screen space under perspective) as affine functions of the pixel.
    inv = (1.0 / area[keep]).astype(np.float32)
    kx0, ky0 = x0[keep], y0[keep]
    a1 = (y2[keep] - ky0) * inv
    b1 = -(x2[keep] - kx0) * inv
    a2 = -(y1[keep] - ky0) * inv
    b2 = (x1[keep] - kx0) * inv
    iz = 1.0 / depth[tris[keep]]
    dz1 = iz[:, 1] - iz[:, 0]
    dz2 = iz[:, 2] - iz[:, 0]
    coef = np.stack([a1, b1, a2, b2, kx0, ky0, iz[:, 0], dz1, dz2], axis=1).astype(np.float32)
    nxk, i0k, j0k, ck = nx[keep], i0[keep], j0[keep], count[keep]
    best = np.zeros(w * h, np.float32)  # inverse depth of the nearest so far (0 = nothing)
    owner = np.full(w * h, -1, np.int64)
    eps = np.float32(-1e-5)

    def test(px: np.ndarray, py: np.ndarray, c: np.ndarray, tri: np.ndarray) -> None:
        dx = px.astype(np.float32) + np.float32(0.5) - c[:, 4]
        dy = py.astype(np.float32) + np.float32(0.5) - c[:, 5]
        w1 = c[:, 0] * dx + c[:, 1] * dy
        w2 = c[:, 2] * dx + c[:, 3] * dy
        inside = (w1 >= eps) & (w2 >= eps) & (w1 + w2 <= 1 - eps)
        if inside.any():
            w1, w2, c, tri = w1[inside], w2[inside], c[inside], tri[inside]
            invz = c[:, 6] + w1 * c[:, 7] + w2 * c[:, 8]
            pix = py[inside] * w + px[inside]
            np.maximum.at(best, pix, invz)
            win = invz >= best[pix]
            owner[pix[win]] = tri[win]

    # Triangles of a large mesh mostly cover at most one pixel centre: test
    # those directly, without expanding their bounding boxes.
    single = ck == 1
    if single.any():
        test(i0k[single], j0k[single], coef[single], keep[single])
        rest = ~single
        keep, coef, nxk, i0k, j0k, ck = keep[rest], coef[rest], nxk[rest], i0k[rest], j0k[rest], ck[rest]
    ends = np.cumsum(ck)
    start = 0
    while start < len(keep):
        stop = int(np.searchsorted(ends, ends[start] - ck[start] + _CHUNK, side="right"))
        stop = max(stop, start + 1)
        sizes = ck[start:stop]
        local = np.repeat(np.arange(start, stop), sizes)
        first = ends[start:stop] - sizes
        k = np.arange(first[0], ends[stop - 1], dtype=np.int64) - np.repeat(first, sizes)
        row_len = nxk[local]
        px = i0k[local] + k % row_len
        py = j0k[local] + k // row_len
        test(px, py, coef[local], keep[local])
        start = stop
    hit = owner >= 0
    tri_id[hit] = owner[hit]
    zbuf[hit] = 1.0 / best[hit]
    return tri_id, zbuf


_KEY = np.array([-0.45, 0.65, 0.62])  # camera space: left, up, towards the viewer
_KEY /= np.linalg.norm(_KEY)
_FILL = np.array([0.5, -0.2, 0.84])
_FILL /= np.linalg.norm(_FILL)


def _facing_normals(camera: _Camera, positions: F32, tris: I32) -> np.ndarray:
    """Unit face normals in camera space (x right, y up, z towards the viewer), turned to face the camera."""
    corners = gather_corners(positions, tris)
    n = corner_normals(corners)
    basis = np.stack([camera.right, camera.up, -camera.forward]).astype(np.float32)
    n_cam = n @ basis.T
    to_eye = camera.eye.astype(np.float32) - corners[:, 0]
    back = np.einsum("ij,ij->i", n, to_eye) < 0
    n_cam[back] *= -1
    return n_cam


def _shade(n: np.ndarray) -> F32:
    key = np.clip(n @ _KEY, 0, None)
    fill = np.clip(n @ _FILL, 0, None)
    head = np.clip(n[:, 2], 0, None)
    return (0.22 + 0.62 * key + 0.18 * fill + 0.18 * head).astype(np.float32)


_HALF = _KEY + np.array([0.0, 0.0, 1.0])
_HALF /= np.linalg.norm(_HALF)


def _specular(n: np.ndarray) -> F32:
    return (0.18 * np.clip(n @ _HALF, 0, None) ** 40).astype(np.float32)


def _draw_edges(image: np.ndarray, zbuf: np.ndarray, sx: F32, sy: F32, depth: F32, offsets: I64, indices: I32,
                camera: _Camera, colour: np.ndarray) -> None:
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
        np.maximum(steps - 1, 1), steps)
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
