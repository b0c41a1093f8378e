"""zd.show: a self-contained HTML page with the mesh and a WebGL viewer; Jupyter, files, browsers."""

import base64
import html
import io
import json
import math
import re
import time
import webbrowser
from pathlib import Path

import numpy as np
import pytest

import zandrel as zd
import zandrel.viewer as viewer

import chromium

Image = pytest.importorskip("PIL.Image")


def blocks(page):
    """The page's JSON description and its decoded buffers."""
    meta = json.loads(re.search(r'<script id="zd-meta" type="application/json">(.*?)</script>', page, re.S).group(1))
    raw = {
        name: base64.b64decode(re.search(rf'<script id="zd-{name}"[^>]*>(.*?)</script>', page, re.S).group(1))
        for name in ("positions", "normals", "indices", "sizes")
    }
    return meta, raw


def decoded(page):
    """(meta, points, normals, corner indices, face sizes) as the viewer's script reads them."""
    meta, raw = blocks(page)
    points = np.frombuffer(raw["positions"], np.float32).reshape(-1, 3)
    normals = np.frombuffer(raw["normals"], np.int16).reshape(-1, 3) / 32767.0
    indices = np.frombuffer(raw["indices"], np.uint16 if meta["indexType"] == "u16" else np.uint32)
    if meta["faceSize"]:
        sizes = np.full(meta["faceCount"], meta["faceSize"])
    else:
        sizes = np.frombuffer(raw["sizes"], np.uint8 if meta["sizesType"] == "u8" else np.uint32)
    return meta, points, normals, indices, sizes


def mixed():
    m = zd.create_cylinder(1.0, 2.0, 7)
    m.add_face([0, 1, 2])
    m.add_face([3, 4])  # too short to draw, but a face
    return m


@pytest.mark.parametrize(
    "make, index_type",
    [(lambda: zd.create_cube(2.0), "u16"), (mixed, "u16"), (lambda: zd.create_sphere(1.0, 300, 300), "u32")],
    ids=["cube", "mixed", "large"],
)
def test_the_page_carries_the_mesh(make, index_type):
    mesh = make()
    mesh.name = "part <7>"
    meta, points, normals, indices, sizes = decoded(viewer.page(mesh))
    a = zd.to_arrays(mesh)
    assert meta["indexType"] == index_type
    assert meta["name"] == "part <7>" and meta["vertexCount"] == mesh.vertex_count
    assert meta["faceCount"] == mesh.face_count
    assert np.array_equal(sizes, np.diff(a.face_offsets))
    # Every corner names a point at the position of the vertex the face names.
    assert np.array_equal(points[indices], a.positions[a.face_indices])
    # And its normal is the crease rule's.
    expected = zd.crease_normals(a.positions, a.face_offsets, a.face_indices)
    assert np.abs(normals[indices] - expected.normals[expected.indices]).max() < 1e-4


def test_empty_meshes_non_finite_points_and_missing_vertices():
    meta, points, _, indices, sizes = decoded(viewer.page(zd.Mesh("empty")))
    assert meta["faceCount"] == 0 and len(points) == len(indices) == len(sizes) == 0
    m = zd.create_cube(2.0)
    m.add_vertex(zd.Vector3(float("nan"), 0.0, 0.0))
    m.add_face([0, 1, 8])  # a corner at NaN: drawn collapsed, not spoiling the rest
    m.add_face([0, 1, 99])  # a missing vertex: left out, as render leaves it out
    meta, points, _, indices, sizes = decoded(viewer.page(m))
    assert np.isfinite(points).all() and meta["faceCount"] == 7 and meta["droppedFaces"] == 1
    assert np.allclose(meta["center"], 0.0) and np.isclose(meta["radius"], math.sqrt(3))


def test_the_page_needs_no_network_and_escapes_the_name():
    mesh = zd.create_cube()
    mesh.name = "</script><script>alert(1)</script>"
    page = viewer.page(mesh)
    assert not re.search(r"https?://|<link|\bsrc=|@import|fetch\(", page)
    assert page.count("<script") == page.count("</script>") == 6  # four buffers, the description, the viewer
    assert blocks(page)[0]["name"] == mesh.name
    assert "<title>&lt;/script&gt;" in page


def test_page_weight_is_within_one_and_a_half_glbs(tmp_path):
    mesh = zd.create_sphere(1.0, 256, 256)
    zd.save(mesh, tmp_path / "s.glb")
    weight = len(viewer.page(mesh).encode())
    assert weight <= 1.5 * (tmp_path / "s.glb").stat().st_size


def test_save_and_the_notebook_form(tmp_path):
    view = zd.show(zd.create_torus(1.0, 0.3, 16, 8), browser=False)
    assert view.path is None and not view.opened
    assert view.save(tmp_path / "t.html") == tmp_path / "t.html"
    assert (tmp_path / "t.html").read_text(encoding="utf-8") == view.html
    assert view.path == tmp_path / "t.html" and "t.html" in repr(view)
    frame = view._repr_html_()
    srcdoc = re.fullmatch(r'<iframe srcdoc="([^"]*)".*</iframe>', frame, re.S).group(1)
    assert html.unescape(srcdoc) == view.html
    assert "height: 600px" in frame


class FakeBrowser(webbrowser.BackgroundBrowser):
    def __init__(self):
        super().__init__("true")
        self.urls = []

    def open(self, url, new=0, autoraise=True):
        self.urls.append(url)
        return True


class TerminalBrowser(webbrowser.GenericBrowser):
    def open(self, url, new=0, autoraise=True):
        raise AssertionError("a terminal browser must not be started")


def test_outside_jupyter_the_page_opens_in_a_browser(monkeypatch):
    fake = FakeBrowser()
    monkeypatch.setattr(webbrowser, "get", lambda using=None: fake)
    view = zd.show(zd.create_cube())
    assert view.opened and view.path.exists() and fake.urls == [view.path.resolve().as_uri()]
    assert "opened in a browser" in repr(view)
    view.path.unlink()


@pytest.mark.parametrize(
    "found", [TerminalBrowser("lynx"), webbrowser.Error("no runnable browser")], ids=["terminal", "none"]
)
def test_no_usable_browser_writes_the_page_and_does_not_block(monkeypatch, found):
    def get(using=None):
        if isinstance(found, Exception):
            raise found
        return found

    monkeypatch.setattr(webbrowser, "get", get)
    view = zd.show(zd.create_cube())
    assert not view.opened and view.path.exists()
    view.path.unlink()


def test_in_jupyter_nothing_is_written_or_opened(monkeypatch):
    monkeypatch.setattr(viewer, "_in_notebook", lambda: True)
    monkeypatch.setattr(webbrowser, "get", lambda using=None: pytest.fail("no browser in a notebook"))
    view = zd.show(zd.create_cube())
    assert view.path is None and not view.opened


@pytest.mark.parametrize(
    "kw, name, error",
    [
        (dict(azimuth=float("nan")), "azimuth", ValueError),
        (dict(elevation=95.0), "elevation", ValueError),
        (dict(up="w"), "up", ValueError),
        (dict(color=(300, -5, 2)), "color", ValueError),
        (dict(background="no such colour"), "background", ValueError),
        (dict(crease_angle=-1.0), "crease_angle", ValueError),
        (dict(size=(0, 300)), "size", ValueError),
        (dict(progress="yes"), "progress", TypeError),
    ],
)
def test_bad_arguments_are_refused(kw, name, error):
    with pytest.raises(error, match=name):
        zd.show(zd.create_cube(), browser=False, **kw)


def test_not_a_mesh():
    with pytest.raises(TypeError, match="mesh"):
        zd.show([[0, 0, 0]], browser=False)


def test_progress_reaches_one():
    seen = []
    zd.show(zd.create_sphere(1.0, 64, 32), browser=False, progress=seen.append)
    assert seen[0] == 0.0 and seen[-1] == 1.0 and seen == sorted(seen) and len(seen) >= 3


# --- in a real browser ---------------------------------------------------------------------------


@pytest.fixture(scope="module")
def browser():
    if chromium.find_chromium() is None:
        pytest.skip("Chromium is not installed (scripts/setup-env.sh installs it when run as root)")
    with chromium.Chromium() as b:
        yield b


def covered(img):
    """Pixels the model covers: the background is a grey fade with equal channels."""
    img = img.astype(int)
    return (np.abs(img[..., 2] - img[..., 0]) > 6) | (img.sum(axis=2) < 3 * 150)


def screenshot(page):
    return np.asarray(Image.open(io.BytesIO(page.screenshot())).convert("RGB"))


def panels(page, shape):
    """Where the page's panels (name, buttons, axes, help) sit: left out of comparisons."""
    mask = np.zeros(shape[:2], bool)
    for left, top, right, bottom in page.rectangles(".zd-panel, #zd-axes"):
        mask[int(top) : int(np.ceil(bottom)) + 1, int(left) : int(np.ceil(right)) + 1] = True
    return mask


def iou(a, b):
    return (a & b).sum() / max((a | b).sum(), 1)


def z_up(mesh):
    """The mesh turned so that what pointed along +y points along +z."""
    a = zd.to_arrays(mesh)
    p = a.positions
    return zd.from_arrays(np.stack([p[:, 0], -p[:, 2], p[:, 1]], axis=1), a.faces)


def showcase():
    m = zd.build_showcase()
    zd.orient_outward(m)
    return m


def real_file(path):
    """A model shipped by Debian's assimp-testmodels (scripts/setup-env.sh installs it as root)."""

    def load():
        if not Path(path).exists():
            pytest.skip(f"{path} is missing (apt-get install assimp-testmodels)")
        return zd.load(path)

    return load


@pytest.mark.parametrize(
    "make, camera",
    [
        (showcase, dict()),
        (showcase, dict(azimuth=-120.0, elevation=-30.0)),
        (lambda: z_up(zd.create_cone(1.0, 2.0, 24)), dict(up="z", elevation=10.0)),
        (real_file("/usr/share/assimp/models/OFF/Wuson.off"), dict(azimuth=60.0)),
        (real_file("/usr/share/assimp/models/STL/Spider_binary.stl"), dict(up="z", elevation=40.0)),
    ],
    ids=["showcase", "below", "z-up-cone", "wuson-off", "spider-stl"],
)
def test_the_page_shows_the_model_where_render_draws_it(browser, tmp_path, make, camera):
    mesh = make()
    zd.show(mesh, browser=False, **camera).save(tmp_path / "v.html")
    page = browser.open(tmp_path / "v.html", (800, 600))
    page.wait_for_frame()
    shot = screenshot(page)
    picture = np.asarray(Image.open(io.BytesIO(zd.render(mesh, size=(800, 600), **camera))).convert("RGB"))
    keep = ~panels(page, shot.shape)
    seen, drawn = covered(shot) & keep, covered(picture) & keep
    assert drawn.sum() > 20_000
    assert iou(seen, drawn) >= 0.9


def test_mouse_orbit_pan_zoom_and_reset(browser, tmp_path):
    zd.show(showcase(), browser=False).save(tmp_path / "v.html")
    page = browser.open(tmp_path / "v.html", (800, 600))
    frames = page.wait_for_frame()
    first = screenshot(page)
    keep = ~panels(page, first.shape)
    start = covered(first) & keep

    page.drag((400, 300), (520, 330))  # real mouse events: orbit
    frames = page.wait_for_frame(frames)
    orbited = screenshot(page)
    assert np.abs(orbited.astype(int) - first).max(axis=2)[keep].astype(bool).mean() > 0.05
    assert iou(covered(orbited) & keep, start) < 0.9

    page.evaluate("document.getElementById('zd-reset').click()")
    frames = page.wait_for_frame(frames)
    assert np.abs(screenshot(page).astype(int) - first).max() <= 2

    page.drag((400, 300), (460, 340), button="right")  # pan: the model follows the mouse
    frames = page.wait_for_frame(frames)
    moved = covered(screenshot(page)) & keep
    before = np.argwhere(start).mean(axis=0)
    after = np.argwhere(moved).mean(axis=0)
    assert np.allclose(after - before, [40, 60], atol=6)

    page.evaluate("document.getElementById('zd-reset').click()")
    frames = page.wait_for_frame(frames)
    page.call("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": 400, "y": 300, "deltaX": 0, "deltaY": -300})
    page.wait_for_frame(frames)
    assert (covered(screenshot(page)) & keep).sum() > 1.5 * start.sum()  # zoomed in


def test_edges_button_draws_the_edges(browser, tmp_path):
    cube = zd.create_cube(2.0)
    zd.show(cube, browser=False, flat=True).save(tmp_path / "v.html")
    page = browser.open(tmp_path / "v.html", (400, 300))
    frames = page.wait_for_frame()
    plain = screenshot(page)
    left, top, right, bottom = page.rectangles("#zd-edges")[0]
    page.mouse("mouseMoved", (left + right) / 2, (top + bottom) / 2, button="none", buttons=0)
    page.mouse("mousePressed", (left + right) / 2, (top + bottom) / 2)
    page.mouse("mouseReleased", (left + right) / 2, (top + bottom) / 2, buttons=0)
    page.wait_for_frame(frames)
    lined = screenshot(page)
    keep = ~panels(page, plain.shape)
    darker = (plain.astype(int).sum(axis=2) - lined.astype(int).sum(axis=2) > 90) & keep
    assert darker.sum() > 250  # nine visible edges, a pixel wide
    assert page.evaluate("document.getElementById('zd-edges').getAttribute('aria-pressed')") == "true"


def test_touch_one_finger_orbits_two_fingers_zoom(browser, tmp_path):
    zd.show(showcase(), browser=False).save(tmp_path / "v.html")
    page = browser.open(tmp_path / "v.html", (800, 600))
    page.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 2})
    frames = page.wait_for_frame()
    first = screenshot(page)
    keep = ~panels(page, first.shape)
    start = covered(first) & keep

    page.touch("touchStart", [(400, 300)])
    for k in range(1, 9):
        page.touch("touchMove", [(400 + 15 * k, 300)])
    page.touch("touchEnd", [])
    frames = page.wait_for_frame(frames)
    assert iou(covered(screenshot(page)) & keep, start) < 0.9  # turned

    page.evaluate("document.getElementById('zd-reset').click()")
    frames = page.wait_for_frame(frames)
    page.touch("touchStart", [(350, 300), (450, 300)])
    for k in range(1, 9):
        page.touch("touchMove", [(350 - 12 * k, 300), (450 + 12 * k, 300)])
    page.touch("touchEnd", [])
    page.wait_for_frame(frames)
    assert (covered(screenshot(page)) & keep).sum() > 1.5 * start.sum()  # spread fingers: zoomed in


def test_the_notebook_form_draws_inside_its_frame(browser, tmp_path):
    view = zd.show(showcase(), browser=False, size=(640, 400))
    (tmp_path / "notebook.html").write_text(
        f"<!DOCTYPE html><html><body style='margin:0'>{view._repr_html_()}</body></html>", encoding="utf-8"
    )
    page = browser.open(tmp_path / "notebook.html", (700, 450))
    page.wait_for("document.readyState === 'complete'")
    # The frame's script runs apart from this page (sandboxed): wait for its pixels.
    deadline = time.monotonic() + 60
    while (drawn := covered(screenshot(page))[:400, :640].sum()) < 20_000 and time.monotonic() < deadline:
        time.sleep(0.2)
    assert drawn >= 20_000
