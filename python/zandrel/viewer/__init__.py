"""An interactive view of a mesh: one self-contained HTML page with a small WebGL viewer.

The page carries the mesh as base64 buffers (float32 positions, int16
normals, 16- or 32-bit corner indices, the polygons' sizes when they differ)
and the viewer script (viewer.js beside this file); it needs no network.
Jupyter shows it inline (`View._repr_html_`), `View.save` writes it, and
`show` outside Jupyter writes it to a temporary file and opens a browser.
"""

from __future__ import annotations

import base64
import html
import json
import os
import string
import sys
import tempfile
import webbrowser
from collections.abc import Sequence
from importlib import resources
from pathlib import Path
from typing import TypedDict, Unpack

import numpy as np

from _zandrel_core import Mesh

from ..arrays import to_arrays
from ..io._common import atomic_path
from ..progress import ProgressLike, Reporter
from ..rendering import (
    AZIMUTH,
    BACKGROUND,
    COLOR,
    EDGE_COLOR,
    ELEVATION,
    ColorLike,
    _Camera,
    _drop_faces_with,
    check_size,
    check_view,
)
from ..shading import DEFAULT_CREASE_ANGLE, check_crease_angle, crease_normals

__all__ = ["View", "show"]


class View:
    """An interactive view of a mesh: a self-contained HTML page.

    Jupyter displays it inline; `save(path)` writes the page; `open()` writes
    it to a temporary file (unless saved already) and opens it in a browser.
    `html` is the page's text and `path` where it was last written (None
    until then).
    """

    def __init__(self, page: str, name: str, vertex_count: int, face_count: int, size: tuple[int, int]) -> None:
        self.html = page
        self.name = name
        self.vertex_count = vertex_count
        self.face_count = face_count
        self.size = size
        self.path: Path | None = None
        self.opened = False

    def save(self, path: str | os.PathLike[str]) -> Path:
        """Write the page to `path` (replaced only once it is complete); returns the path."""
        target = Path(path)
        with atomic_path(target) as tmp:
            with open(tmp, "w", encoding="utf-8", newline="\n") as f:
                f.write(self.html)
        self.path = target
        return target

    def open(self) -> bool:
        """Open the page in a web browser; True when one was started.

        Writes the page to a temporary file first if it has not been saved.
        Only a browser that runs beside this process is used: with none (a
        server with no display, or only a terminal browser, which would take
        over the terminal) nothing is started and this returns False.
        """
        if self.path is None:
            fd, tmp = tempfile.mkstemp(prefix="zandrel-view-", suffix=".html")
            os.close(fd)
            self.save(tmp)
        assert self.path is not None
        self.opened = _open_in_browser(self.path.resolve().as_uri())
        return self.opened

    def _repr_html_(self) -> str:
        # An iframe keeps the page's script and style apart from the notebook's.
        width, height = self.size
        return (
            f'<iframe srcdoc="{html.escape(self.html, quote=True)}" '
            f'style="width: 100%; max-width: {width}px; height: {height}px; border: 1px solid #ccd; '
            f'border-radius: 4px" title="{html.escape(self.name)}" '
            'sandbox="allow-scripts"></iframe>'
        )

    def __repr__(self) -> str:
        where = f", page {self.path}" if self.path is not None else ""
        how = " (opened in a browser)" if self.opened else ""
        return f"<zandrel View of {self.name!r}: {self.vertex_count} vertices, {self.face_count} faces{where}{how}>"


def _open_in_browser(url: str) -> bool:
    try:
        browser = webbrowser.get()
    except webbrowser.Error:
        return False
    # Terminal browsers (lynx, w3m, www-browser) are GenericBrowser or a
    # UnixBrowser that is not in the background: they would block.
    terminal = isinstance(browser, webbrowser.GenericBrowser) and not isinstance(browser, webbrowser.BackgroundBrowser)
    if terminal or getattr(browser, "background", True) is False:
        return False
    try:
        return bool(browser.open(url))
    except OSError, webbrowser.Error:
        return False


def _in_notebook() -> bool:
    """True inside a Jupyter kernel (not a terminal IPython)."""
    if "google.colab" in sys.modules:
        return True
    ipython = sys.modules.get("IPython")
    if ipython is None:
        return False
    shell = ipython.get_ipython()
    return shell is not None and type(shell).__name__ == "ZMQInteractiveShell"


def _b64(a: np.ndarray) -> str:
    return base64.b64encode(np.ascontiguousarray(a).tobytes()).decode("ascii")


def _template() -> string.Template:
    folder = resources.files(__name__)
    page = folder.joinpath("page.html").read_text(encoding="utf-8")
    script = folder.joinpath("viewer.js").read_text(encoding="utf-8")
    # The script goes in whole: safe_substitute below leaves its own ${...} alone.
    return string.Template(page.replace("$script", script.replace("$", "$$")))


def _css(rgb: Sequence[float]) -> str:
    return "#" + "".join(f"{min(255, max(0, round(c * 255))):02x}" for c in rgb)


def page(
    mesh: Mesh,
    *,
    azimuth: float = AZIMUTH,
    elevation: float = ELEVATION,
    up: str = "y",
    color: ColorLike = COLOR,
    edge_color: ColorLike = EDGE_COLOR,
    background: ColorLike = BACKGROUND,
    edges: bool = False,
    flat: bool = False,
    crease_angle: float = DEFAULT_CREASE_ANGLE,
    progress: ProgressLike = False,
) -> str:
    """The HTML page of `show`: the mesh and the viewer, starting from `render`'s camera for `azimuth`,
    `elevation` and `up`, in the given colours, with the edges shown or not, flat or smooth shading by
    the crease rule of `crease_angle` (see `show`)."""
    if not isinstance(mesh, Mesh):
        raise TypeError(f"mesh: expected a zandrel Mesh, got {type(mesh).__name__}")
    view = check_view(azimuth, elevation, up, color, edge_color, background)
    azimuth, elevation, up = view["azimuth"], view["elevation"], view["up"]
    rgb, edge_rgb, back = view["color"], view["edge_color"], view["background"]
    crease_angle = check_crease_angle(crease_angle)
    with Reporter(progress, "view") as report:
        a = to_arrays(mesh)
        positions, offsets, indices = a.positions, a.face_offsets, a.face_indices
        report(0.1)
        # Faces naming missing vertices cannot be drawn: left out, as render leaves them out.
        bad = (indices < 0) | (indices >= len(positions))
        if bad.any():
            offsets, indices = _drop_faces_with(bad, offsets, indices)
        shading = crease_normals(positions, offsets, indices, crease_angle, progress=report.part(0.1, 0.6))
        report(0.6)
        points = positions[shading.source]
        finite = np.isfinite(points).all(axis=1)
        sizes = np.diff(offsets)
        if finite.any():
            used = np.zeros(len(positions), bool)
            used[shading.source[finite]] = True
            camera = _Camera(positions, used, azimuth, elevation, 2, 2, up)
            center, radius, extents = camera.center.tolist(), camera.radius, camera.extents
        else:
            center, radius, extents = [0.0, 0.0, 0.0], 1.0, (-1.0, 1.0, -1.0, 1.0)
        # Non-finite points would spoil the whole draw; they go to the centre, their faces collapse.
        points = np.where(finite[:, None], points, np.asarray(center, np.float32)).astype(np.float32)
        normals = np.round(shading.normals * 32767.0).astype(np.int16)
        small = len(points) <= 0xFFFF
        corner_ids = shading.indices.astype(np.uint16 if small else np.uint32)
        uniform = int(sizes[0]) if len(sizes) and np.all(sizes == sizes[0]) and sizes[0] > 0 else 0
        byte_sizes = len(sizes) and sizes.max() <= 255
        meta = {
            "name": mesh.name,
            "vertexCount": mesh.vertex_count,
            "faceCount": int(len(sizes)),
            "droppedFaces": int(mesh.face_count - len(sizes)),
            "center": center,
            "radius": radius,
            "extents": list(extents),
            "azimuth": azimuth,
            "elevation": elevation,
            "up": up,
            "color": list(rgb),
            "edgeColor": list(edge_rgb),
            "edges": bool(edges),
            "flat": bool(flat),
            "creaseAngle": round(crease_angle, 3),
            "indexType": "u16" if small else "u32",
            "faceSize": uniform,
            "sizesType": "u8" if byte_sizes else "u32",
        }
        report(0.7)
        fields = {
            "title": html.escape(f"{mesh.name or 'mesh'} - zandrel"),
            # "<" escaped: a name holding "</script>" cannot end the block early.
            "meta": json.dumps(meta).replace("<", "\\u003c"),
            "background_top": _css(back),
            "background_bottom": _css([c * 0.9 for c in back]),
            "positions": _b64(points),
            "normals": _b64(normals),
            "indices": _b64(corner_ids),
            "sizes": "" if uniform else _b64(sizes.astype(np.uint8 if byte_sizes else np.uint32)),
        }
        text = _template().safe_substitute(fields)
    return text


class ViewOptions(TypedDict, total=False):
    """The keyword arguments of `page` that `show` passes on."""

    azimuth: float
    elevation: float
    up: str
    color: ColorLike
    edge_color: ColorLike
    background: ColorLike
    edges: bool
    flat: bool
    crease_angle: float
    progress: ProgressLike


def show(
    mesh: Mesh, *, size: tuple[int, int] = (800, 600), browser: bool | None = None, **options: Unpack[ViewOptions]
) -> View:
    """An interactive 3D view of `mesh`: in Jupyter, shown inline; elsewhere, opened in a browser.

    Takes `page`'s keyword arguments: azimuth=35.0, elevation=25.0, up="y",
    color, edge_color and background (as for `render`), edges=False,
    flat=False, crease_angle=30.0 and progress=False. The view starts from
    the camera `render` uses with the same `azimuth`, `elevation` and `up`;
    drag to orbit, right-drag (or shift-drag) to pan, the wheel or a pinch to
    zoom, double-click or R to reset; buttons (and the keys E and F) turn the
    edges on and off and switch between flat shading and smooth shading by
    the crease rule (faces meeting at most `crease_angle` degrees apart are
    shaded as one smooth surface; see zandrel.shading). `size` is the inline
    view's size in a notebook; the page fills a browser's window.

    `browser`: None (the default) opens a browser outside Jupyter when one
    can run beside this process (never a terminal one), True tries to open
    one even in Jupyter, False never does. The returned View holds the page;
    its `path` says where it was written and its `opened` whether a browser
    was started.
    """
    width, height = check_size(size)
    text = page(mesh, **options)
    view = View(text, mesh.name, mesh.vertex_count, mesh.face_count, (width, height))
    if browser is True or (browser is None and not _in_notebook()):
        view.open()
    return view
