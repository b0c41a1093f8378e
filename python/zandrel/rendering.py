"""Pictures of meshes: a headless z-buffer rasteriser in NumPy, encoding by Pillow.

Every face is split into triangles as `triangulate` splits it, projected in perspective from a view that
frames the whole mesh with the chosen axis up, and the nearest triangle wins
each pixel. A pixel is shaded by the normal of the crease rule
(`zandrel.shading.crease_normals`, the rule glTF files are saved with)
interpolated across its triangle, or by its face's normal where the mesh has
more than one triangle per four pixels of the picture; either is turned towards the
camera, so faces wound either way are lit alike. The picture is drawn at twice the
size and averaged down, which smooths the silhouette and the edges.

Why not a plotting library: matplotlib's 3D axes sort and draw polygons one by
one and take minutes for a mesh of a million faces (see docs/package.md#pictures).
"""

from __future__ import annotations

import io
import math
import numbers
import os
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

import numpy as np

from _zandrel_core import Mesh

from .arrays import to_arrays
from .geometry import triangles
from .io._common import F32, I32, I64, corner_normals, gather_corners
from .progress import ProgressLike, Reporter
from .shading import DEFAULT_CREASE_ANGLE, crease_normals

__all__ = ["render"]

_SUPERSAMPLE = 2
#: Smooth shading for meshes of at most this many triangles per pixel of the
#: picture: past that a triangle covers a few pixels at most, shading per
#: triangle looks much the same, and the crease rule's cost would dominate the
#: render (+0.6 s, nearly doubling it, for 131,000 triangles at 800x600).
_SMOOTH_TRIANGLES_PER_PIXEL = 0.25
_CHUNK = 1 << 20  # candidate pixels handled at once
_FOV = math.radians(30.0)
MAX_SIDE = 16384

ColorLike = str | Sequence[float]

# The world axes that play the parts of x (right at azimuth 0), y (up) and z
# (towards the viewer at azimuth 0) of a y-up view, per up axis. Each is a
# rotation, so every choice stays right-handed; the viewer's script has the
# same table.
UP_AXES: dict[str, np.ndarray] = {
    "x": np.array([[0.0, 0.0, 1.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]),
    "y": np.eye(3),
    "z": np.array([[1.0, 0.0, 0.0], [0.0, 0.0, 1.0], [0.0, -1.0, 0.0]]),
}

# Extensions the picture can be written as, and Pillow's name of each format.
IMAGE_FORMATS = {".png": "PNG", ".jpg": "JPEG", ".jpeg": "JPEG", ".webp": "WEBP"}


def check_size(size: Any, name: str = "size") -> tuple[int, int]:
    """(width, height) as ints in 1..16384, or ValueError/TypeError naming `name`."""
    try:
        width, height = size
    except TypeError, ValueError:
        raise TypeError(f"{name}: expected (width, height), got {size!r}") from None
    for v in (width, height):
        if isinstance(v, bool) or not isinstance(v, numbers.Integral):
            raise TypeError(f"{name}: width and height must be whole numbers of pixels, got {size!r}")
    if not (0 < width <= MAX_SIDE and 0 < height <= MAX_SIDE):
        raise ValueError(f"{name}: width and height must be positive, at most {MAX_SIDE}, got {size!r}")
    return int(width), int(height)


def check_angle(value: object, name: str, low: float = -math.inf, high: float = math.inf) -> float:
    """A finite angle in degrees within low..high, or ValueError/TypeError naming `name`."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a number of degrees, got {type(value).__name__}")
    angle = float(value)
    if not math.isfinite(angle):
        raise ValueError(f"{name}: must be a finite number of degrees, got {value!r}")
    if not (low <= angle <= high):
        raise ValueError(f"{name}: must lie between {low:g} and {high:g} degrees, got {value!r}")
    return angle


def check_up(up: object) -> str:
    """The up axis "x", "y" or "z", or ValueError naming `up`."""
    if not isinstance(up, str) or up.lower() not in UP_AXES:
        raise ValueError(f"up: expected one of 'x', 'y', 'z', got {up!r}")
    return up.lower()


def check_color(value: object, name: str) -> tuple[float, float, float]:
    """An RGB colour as three floats in 0..1, or ValueError/TypeError naming `name`.

    Takes three floats in 0..1, three ints in 0..255 (ints only: (1, 1, 1) is
    almost black, (1.0, 1.0, 1.0) white), a "#rrggbb" or "#rgb" string, or a
    CSS colour name such as "steelblue".
    """
    if isinstance(value, str):
        from PIL import ImageColor

        try:
            rgb = ImageColor.getrgb(value)
        except ValueError:
            raise ValueError(f"{name}: unknown colour {value!r} (use a name, '#rrggbb' or an RGB triple)") from None
        return (rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0)
    try:
        parts = list(value)  # type: ignore[call-overload]
    except TypeError:
        raise TypeError(f"{name}: expected an RGB triple or a colour name, got {type(value).__name__}") from None
    if len(parts) != 3:
        raise ValueError(f"{name}: expected 3 components (red, green, blue), got {len(parts)}")
    if any(isinstance(p, bool) or not isinstance(p, numbers.Real) for p in parts):
        raise TypeError(f"{name}: components must be numbers, got {value!r}")
    if all(isinstance(p, numbers.Integral) for p in parts):
        if not all(0 <= p <= 255 for p in parts):
            raise ValueError(f"{name}: integer components must lie in 0..255, got {value!r}")
        return (parts[0] / 255.0, parts[1] / 255.0, parts[2] / 255.0)
    floats = [float(p) for p in parts]
    if not all(0.0 <= p <= 1.0 for p in floats):  # also refuses NaN
        raise ValueError(f"{name}: float components must lie in 0..1 (or give ints in 0..255), got {value!r}")
    return (floats[0], floats[1], floats[2])


def image_format(path: str | os.PathLike[str] | None, format: str | None) -> str:
    """Pillow's name of the picture format: `format` if given, else the extension of `path`, else PNG."""
    from PIL import features

    if format is not None:
        key = "." + str(format).lower().lstrip(".")
        if key not in IMAGE_FORMATS:
            raise ValueError(f"format: expected one of png, jpeg, webp, got {format!r}")
        chosen = IMAGE_FORMATS[key]
    elif path is not None:
        suffix = Path(path).suffix.lower()
        if suffix not in IMAGE_FORMATS:
            raise ValueError(
                f"{os.fspath(path)}: cannot write a picture as {suffix or 'a file with no extension'!r} "
                f"(known: {', '.join(IMAGE_FORMATS)}; or pass format=)"
            )
        chosen = IMAGE_FORMATS[suffix]
    else:
        chosen = "PNG"
    if chosen == "WEBP" and not features.check("webp"):
        raise ValueError("this Pillow was built without WebP support; write .png or .jpg")
    return chosen


# The default camera and colours, shared with the interactive view.
AZIMUTH = 35.0
ELEVATION = 25.0
COLOR = (0.62, 0.70, 0.82)
EDGE_COLOR = (0.12, 0.14, 0.18)
BACKGROUND = (1.0, 1.0, 1.0)


def check_view(
    azimuth: object, elevation: object, up: object, color: object, edge_color: object, background: object
) -> dict[str, Any]:
    """The camera and colour arguments of `render` and `show`, checked and converted."""
    return dict(
        azimuth=check_angle(azimuth, "azimuth"),
        elevation=check_angle(elevation, "elevation", -90.0, 90.0),
        up=check_up(up),
        color=check_color(color, "color"),
        edge_color=check_color(edge_color, "edge_color"),
        background=check_color(background, "background"),
    )


def render(
    mesh: Mesh,
    path: str | os.PathLike[str] | None = None,
    *,
    size: tuple[int, int] = (800, 600),
    edges: bool = False,
    azimuth: float = AZIMUTH,
    elevation: float = ELEVATION,
    up: str = "y",
    color: ColorLike = COLOR,
    edge_color: ColorLike = EDGE_COLOR,
    background: ColorLike = BACKGROUND,
    format: str | None = None,
    progress: ProgressLike = False,
) -> bytes:
    """A picture of `mesh`, returned as PNG, JPEG or WebP bytes and written to `path` when given.

    The camera looks at the centre of the mesh's bounding box from `azimuth`
    degrees around the `up` axis and `elevation` degrees (-90..90) above the
    horizon, in perspective; the mesh fills the picture with a small margin.
    With `up="y"` (the default) azimuth 0 looks along -z, from the +z side;
    with `up="z"` it looks along +y, from the -y side (x to the right in
    both); `up="x"` is there too. Faces are shaded smoothly across edges where
    they meet at up to 30 degrees and sharply across steeper ones (the rule
    of `zandrel.shading.crease_normals`, which glTF files are saved with: a
    box shows its edges, a sphere stays round); a mesh of more than one
    triangle per four pixels is shaded per triangle, which looks much the
    same at that size. Faces are lit from the upper left and from the camera, on both
    sides (a face wound inwards is lit as if it were wound outwards). With `edges=True` the
    visible edges of every face are drawn too.

    Colours are three floats in 0..1, three ints in 0..255, "#rrggbb" or a
    CSS colour name. The format is `format` ("png", "jpeg" or "webp") if
    given, else the extension of `path` (.png, .jpg, .jpeg, .webp; any other
    is a ValueError), else PNG. `progress` is True for a bar on standard
    error or a callable that gets the fraction done (see zandrel.progress).
    Faces naming missing vertices and faces of fewer than three indices are
    not drawn. Needs no display.
    """
    if not isinstance(mesh, Mesh):
        raise TypeError(f"mesh: expected a zandrel Mesh, got {type(mesh).__name__}")
    width, height = check_size(size)
    fmt = image_format(path, format)
    options = check_view(azimuth, elevation, up, color, edge_color, background)
    with Reporter(progress, "render") as report:
        a = to_arrays(mesh)
        report(0.05)
        pixels = render_arrays(
            a.positions,
            a.face_offsets,
            a.face_indices,
            width=width,
            height=height,
            edges=bool(edges),
            report=report.part(0.05, 0.95),
            **options,
        )
        data = encode_image(pixels, fmt)
        if path is not None:
            from .io._common import atomic_path

            with atomic_path(path) as tmp:
                with open(tmp, "wb") as f:
                    f.write(data)
    return data


def encode_image(pixels: np.ndarray, fmt: str) -> bytes:
    """(H, W, 3) uint8 pixels as the bytes of a PNG, JPEG or WebP file."""
    from PIL import Image

    out = io.BytesIO()
    extra: dict[str, Any] = {"PNG": {"compress_level": 3}, "JPEG": {"quality": 92}, "WEBP": {"quality": 90}}[fmt]
    Image.fromarray(pixels, "RGB").save(out, format=fmt, **extra)
    return out.getvalue()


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
    up: str,
    color: Sequence[float],
    edge_color: Sequence[float],
    background: Sequence[float],
    report: Callable[[float], None] | None = None,
) -> np.ndarray:
    """`render` on checked arguments and arrays (positions (V, 3), faces as offsets into a flat index
    list): the (height, width, 3) uint8 pixels."""
    report = report or (lambda f: None)
    count = len(positions)
    valid_index = (face_indices >= 0) & (face_indices < count)
    if not valid_index.all():
        face_offsets, face_indices = _drop_faces_with(~valid_index, face_offsets, face_indices)
    tris = triangles(positions, face_offsets, face_indices)
    corner_normals_of = _shading_normals(positions, face_offsets, face_indices, tris, width * height)
    # Twice the size, averaged down, smooths silhouettes and edges; a mesh with
    # more triangles than the picture has pixels gains little from it.
    ss = _SUPERSAMPLE if len(tris) <= width * height else 1
    w, h = width * ss, height * ss
    image = _background(w, h, background)
    used = np.zeros(count, bool)
    used[tris.reshape(-1) if len(tris) else face_indices] = True
    used &= np.isfinite(positions).all(axis=1)  # NaN or infinite corners are not drawn
    report(0.1)
    if used.any():
        camera = _Camera(positions, used, azimuth, elevation, w, h, up)
        sx, sy, depth = camera.sx, camera.sy, camera.depth
        report(0.15)
        span = 0.75 if edges else 0.9
        tri_id, zbuf = _rasterise(sx, sy, depth, tris, w, h, lambda f: report(0.15 + (span - 0.15) * f))
        hit = np.flatnonzero(tri_id >= 0)
        if len(hit):
            # Shade per covered pixel: fewer than the triangles of a large mesh.
            normals = _facing_normals(camera, positions, tris[tri_id[hit]])
            if corner_normals_of is not None:
                normals = _smooth_normals(camera, corner_normals_of[tri_id[hit]], tris[tri_id[hit]], hit, normals)
            image.reshape(-1, 3)[hit] = _shade(normals, color)
        report(span)
        if edges:
            _draw_edges(
                image, zbuf, sx, sy, depth, face_offsets, face_indices, camera, np.asarray(edge_color, np.float32)
            )
    small = image.reshape(height, ss, width, ss, 3).mean(axis=(1, 3))
    pixels: np.ndarray = np.clip(small * 255.0 + 0.5, 0, 255).astype(np.uint8)
    report(1.0)
    return pixels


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

    def __init__(
        self, positions: F32, used: np.ndarray, azimuth: float, elevation: float, w: int, h: int, up: str = "y"
    ) -> None:
        p = positions if used.all() else positions[used]
        lo, hi = p.min(axis=0).astype(np.float64), p.max(axis=0).astype(np.float64)
        finite = np.isfinite(lo).all() and np.isfinite(hi).all()
        self.center = (lo + hi) / 2 if finite else np.zeros(3)
        radius = float(np.linalg.norm(hi - lo) / 2) if finite else 1.0
        radius = radius if radius > 0 else 1.0
        az, el = math.radians(azimuth), math.radians(elevation)
        basis = UP_AXES[up]
        toward = np.array([math.cos(el) * math.sin(az), math.sin(el), math.cos(el) * math.cos(az)]) @ basis
        self.forward = -toward
        right = np.cross(self.forward, basis[1])
        if np.linalg.norm(right) < 1e-9:  # looking straight down or up
            right = basis[0].copy()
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
        self.extents = (xmin, xmax, ymin, ymax)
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


def _rasterise(
    sx: F32, sy: F32, depth: F32, tris: I32, w: int, h: int, report: Callable[[float], None] = lambda f: None
) -> tuple[np.ndarray, np.ndarray]:
    """The nearest triangle at every pixel centre (-1 for none) and its depth; `report` gets the
    fraction of triangles done."""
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
    done = 0
    for group in np.split(order, bounds):
        done += len(group)
        report(done / len(order))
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


def _shading_normals(positions: F32, face_offsets: I64, face_indices: I32, tris: I32, pixels: int) -> F32 | None:
    """The (T, 3, 3) crease-rule normals at the corners of every triangle, or None where the mesh is
    shaded per triangle (too many triangles for `pixels`, or none)."""
    if not len(tris) or len(tris) > _SMOOTH_TRIANGLES_PER_PIXEL * pixels:
        return None
    split = crease_normals(positions, face_offsets, face_indices, DEFAULT_CREASE_ANGLE)
    # The same faces split the same way, over the shading vertices: corner for corner the triangles drawn.
    shading = triangles(positions[split.source], face_offsets, split.indices)
    if shading.shape != tris.shape or not np.array_equal(split.source[shading], tris):
        return None
    return split.normals[shading]


def _smooth_normals(
    camera: _Camera,
    corners: F32,
    tris: I32,
    hit: np.ndarray,
    facing: tuple[np.ndarray, np.ndarray, np.ndarray],
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Per covered pixel, its triangle's corner normals (`corners`, (N, 3, 3)) interpolated at the pixel
    centre (perspective-correct), in camera space, on the side of the face normal `facing` (which
    `_facing_normals` turned towards the camera)."""
    px = (hit % camera.w).astype(np.float32) + np.float32(0.5)
    py = (hit // camera.w).astype(np.float32) + np.float32(0.5)
    x = camera.sx[tris]
    y = camera.sy[tris]
    with np.errstate(all="ignore"):
        area = (x[:, 1] - x[:, 0]) * (y[:, 2] - y[:, 0]) - (x[:, 2] - x[:, 0]) * (y[:, 1] - y[:, 0])
        w1 = ((px - x[:, 0]) * (y[:, 2] - y[:, 0]) - (x[:, 2] - x[:, 0]) * (py - y[:, 0])) / area
        w2 = ((x[:, 1] - x[:, 0]) * (py - y[:, 0]) - (px - x[:, 0]) * (y[:, 1] - y[:, 0])) / area
        weights = np.clip(np.stack([1 - w1 - w2, w1, w2], axis=1), 0, 1) / camera.depth[tris]
        weights /= weights.sum(axis=1, keepdims=True)
        n = np.einsum("nk,nkj->nj", weights, corners)
        length = np.sqrt((n * n).sum(axis=1))
    good = np.isfinite(length) & (length > 1e-6)
    n[good] /= length[good, None]
    nx, ny, nz = (np.ascontiguousarray(n[:, k]) for k in range(3))
    out = [_dot3(nx, ny, nz, axis) for axis in (camera.right, camera.up, -camera.forward)]
    back = (out[0] * facing[0] + out[1] * facing[1] + out[2] * facing[2]) < 0
    for c, flat in zip(out, facing):
        c[back] *= -1
        c[~good] = flat[~good]  # no usable normal at the corners (faces of no area): the face's own
    return out[0], out[1], out[2]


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
    """Draw every face's edges where they are not hidden behind the surface.

    An edge is drawn as points every half pixel, each covering the 2 x 2
    pixels around it. An edge spanning less than two pixels is covered by its
    two end points, so the edges of a mesh about as dense as the picture
    become one point per vertex instead of points per edge (and need no
    de-duplication).
    """
    sizes = np.diff(offsets)
    has_edges = sizes >= 2
    if not has_edges.any():
        return
    nxt = np.arange(1, len(indices) + 1, dtype=np.int64)
    nonempty = sizes > 0
    nxt[offsets[1:][nonempty] - 1] = offsets[:-1][nonempty]  # each face closes back to its first index
    usable = np.repeat(has_edges, sizes)
    start, end = indices[usable], indices[nxt[usable]]
    dx, dy = sx[end] - sx[start], sy[end] - sy[start]
    # The 2 x 2 footprints of an edge's ends meet along each axis when it spans less than 2 pixels.
    short = (np.abs(dx) < 2) & (np.abs(dy) < 2)
    h, w = image.shape[:2]
    points = np.zeros(len(sx), bool)
    points[start[short]] = True
    points[end[short]] = True
    tolerance = np.float32(0.015 * camera.radius)
    flat = image.reshape(-1, 3)

    def plot(px: F32, py: F32, z: F32) -> None:
        # The 2 x 2 pixels whose centres surround each point, where the surface does not hide it.
        ix0 = _cells(px - np.float32(0.5)).astype(np.int64)
        iy0 = _cells(py - np.float32(0.5)).astype(np.int64)
        near = (ix0 >= -1) & (ix0 < w) & (iy0 >= -1) & (iy0 < h)
        ix0, iy0, z = ix0[near], iy0[near], z[near]
        for dx in (0, 1):
            for dy in (0, 1):
                ix, iy = ix0 + dx, iy0 + dy
                ok = (ix >= 0) & (ix < w) & (iy >= 0) & (iy < h)
                pix = iy[ok] * w + ix[ok]
                visible = z[ok] <= zbuf[pix] + tolerance
                flat[pix[visible]] = colour

    ends = np.flatnonzero(points)
    finite = np.isfinite(sx[ends]) & np.isfinite(sy[ends])
    ends = ends[finite]
    plot(sx[ends], sy[ends], depth[ends])
    # Longer edges, each once.
    key = np.unique(np.minimum(start, end)[~short].astype(np.int64) * len(sx) + np.maximum(start, end)[~short])
    a, b = key // len(sx), key % len(sx)
    keep = a != b
    a, b = a[keep], b[keep]
    if not len(a):
        return
    ax, ay, bx, by = sx[a], sy[a], sx[b], sy[b]
    length = np.hypot(bx - ax, by - ay)
    length[~np.isfinite(length)] = 0
    steps = np.minimum(np.ceil(length / 0.5).astype(np.int64) + 1, 4 * (w + h))
    edge = np.repeat(np.arange(len(a)), steps)
    t = (np.arange(steps.sum()) - np.repeat(np.cumsum(steps) - steps, steps)) / np.repeat(
        np.maximum(steps - 1, 1), steps
    )
    t = t.astype(np.float32)
    px = ax[edge] + t * (bx[edge] - ax[edge])
    py = ay[edge] + t * (by[edge] - ay[edge])
    iza, izb = 1.0 / depth[a], 1.0 / depth[b]
    z = 1.0 / (iza[edge] + t * (izb[edge] - iza[edge]))
    plot(px, py, z)
