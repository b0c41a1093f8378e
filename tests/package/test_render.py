"""zd.render: a PNG that frames the mesh, y up, lit on both sides, with optional edges."""

import io

import numpy as np
import pytest

import zandrel as zd

Image = pytest.importorskip("PIL.Image")


def picture(mesh, **kw):
    return np.asarray(Image.open(io.BytesIO(zd.render(mesh, **kw))).convert("RGB")).astype(int)


def covered(img):
    """Pixels the mesh covers: the background is a grey fade with equal channels."""
    return (np.abs(img[..., 2] - img[..., 0]) > 6) | (img.sum(axis=2) < 3 * 150)


def flipped(mesh):
    a = zd.to_arrays(mesh)
    faces = []
    for f in range(len(a.face_offsets) - 1):
        face = a.face_indices[a.face_offsets[f] : a.face_offsets[f + 1]].tolist()
        faces.append(face[:1] + face[1:][::-1])  # reversed, starting at the same index: the same fan
    return zd.from_arrays(a.positions, faces)


def test_png_of_the_requested_size_returned_and_written(tmp_path):
    path = tmp_path / "cube.png"
    data = zd.render(zd.create_cube(), path, size=(320, 200))
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert path.read_bytes() == data
    assert Image.open(path).size == (320, 200)


def test_the_sphere_is_round_and_framed():
    img = picture(zd.create_sphere(1.0, 48, 24), size=(400, 300))
    mask = covered(img)
    rows, cols = np.flatnonzero(mask.any(axis=1)), np.flatnonzero(mask.any(axis=0))
    height, width = rows[-1] - rows[0] + 1, cols[-1] - cols[0] + 1
    assert abs(height - width) <= 0.04 * height  # round, not squashed
    assert 0.8 * 300 <= height <= 0.95 * 300  # fills the picture's height with a margin
    assert abs((cols[0] + cols[-1]) / 2 - 200) <= 3 and abs((rows[0] + rows[-1]) / 2 - 150) <= 3
    assert abs(mask.sum() / (height * width) - np.pi / 4) < 0.03  # a disc fills pi/4 of its box


def test_framing_does_not_depend_on_where_the_mesh_is_or_its_size():
    near = zd.create_torus(1.0, 0.3, 24, 12)
    far = zd.create_torus(1.0, 0.3, 24, 12)
    far.scale(zd.Vector3(1000.0, 1000.0, 1000.0))
    far.translate(zd.Vector3(5e4, -3e4, 2e4))
    differ = np.abs(picture(near) - picture(far)).max(axis=2) > 2
    assert differ.sum() < 100  # a few silhouette pixels of 480,000 may round the other way


def test_faces_wound_either_way_are_lit_alike():
    sphere = zd.create_sphere(1.0, 24, 12)  # wound inwards
    a, b = picture(sphere, size=(200, 150)), picture(flipped(sphere), size=(200, 150))
    assert np.abs(a - b).max() <= 1
    mask = covered(a)
    assert a[mask].sum(axis=1).mean() > 3 * 110  # lit, not dark


def test_y_is_up():
    img = picture(zd.create_cone(1.0, 2.0, 32), size=(300, 300), elevation=0.0)
    mask = covered(img)
    rows = np.flatnonzero(mask.any(axis=1))
    top_width = mask[rows[0] + 10].sum()
    bottom_width = mask[rows[-1] - 10].sum()
    assert top_width < bottom_width / 4  # the apex (y = +1) is at the top


def flat_shades(img):
    """The colours that each cover a sizeable area: one per visible flat face."""
    values, counts = np.unique(img[covered(img)], axis=0, return_counts=True)
    return (counts > 300).sum()


def test_the_extruded_cube_shows_its_steps():
    m = zd.create_cube(2.0)
    m.extrude_face(1, 0.6)
    m.scale_face(1, 0.5)
    assert flat_shades(picture(zd.create_cube(2.0), size=(300, 240))) == 3
    assert flat_shades(picture(m, size=(300, 240))) >= 5


def test_shading_follows_the_crease_rule(monkeypatch):
    from zandrel import rendering

    ball, box, size = zd.create_sphere(1.0, 16, 12), zd.create_cube(2.0), (240, 200)
    smooth = [picture(m, size=size) for m in (ball, box)]
    monkeypatch.setattr(rendering, "_SMOOTH_TRIANGLES_PER_PIXEL", 0.0)  # shading per triangle
    flat = [picture(m, size=size) for m in (ball, box)]
    # Every edge of a box is a crease: its picture is the flat one.
    assert np.array_equal(smooth[1], flat[1])

    def steps(img):
        """Brightness jumps between neighbouring pixels inside the disc (away from its outline)."""
        inside = covered(img)
        inside = inside[1:-1, 1:-1] & inside[:-2, 1:-1] & inside[2:, 1:-1] & inside[1:-1, :-2] & inside[1:-1, 2:]
        jump = np.abs(np.diff(img.sum(axis=2), axis=1))[1:-1, 1:][inside]
        return (jump > 20).sum()

    # The sphere's facets show as steps in brightness when shaded flat, and not when smooth.
    assert steps(flat[0]) > 1000
    assert steps(smooth[0]) < steps(flat[0]) / 5  # what is left is the anti-aliased outline
    assert abs(int(covered(smooth[0]).sum()) - int(covered(flat[0]).sum())) < 0.002 * covered(flat[0]).sum()


def test_edges_are_drawn_only_where_visible():
    from zandrel.rendering import _SUPERSAMPLE, _Camera

    cube = zd.create_cube(2.0)
    plain = picture(cube, size=(300, 300))
    lined = picture(cube, size=(300, 300), edges=True)
    drawn = np.abs(lined - plain).sum(axis=2) > 60
    assert drawn.sum() > 300
    corners = zd.to_arrays(cube).positions
    camera = _Camera(corners, np.ones(len(corners), bool), 35.0, 25.0, 300 * _SUPERSAMPLE, 300 * _SUPERSAMPLE)
    sx, sy, depth = camera.sx, camera.sy, camera.depth
    near, far = np.argmin(depth), np.argmax(depth)

    def lines_near(i):
        x, y = int(sx[i] / _SUPERSAMPLE), int(sy[i] / _SUPERSAMPLE)
        return drawn[y - 6 : y + 7, x - 6 : x + 7].sum()

    assert lines_near(near) > 10  # three edges meet at the nearest corner
    assert lines_near(far) == 0  # and none shows at the hidden one


@pytest.mark.parametrize(
    "mesh", [zd.Mesh("empty"), zd.from_arrays(np.zeros((3, 3)), [[0, 1, 2]])], ids=["empty", "degenerate"]
)
def test_nothing_to_draw_gives_the_background(mesh):
    img = picture(mesh, size=(64, 48))
    assert not covered(img).any()


def test_faces_naming_missing_vertices_are_skipped():
    m = zd.create_cube(2.0)
    m.add_face([0, 1, 1000])
    assert np.array_equal(picture(m, size=(100, 80)), picture(zd.create_cube(2.0), size=(100, 80)))


@pytest.mark.parametrize("size", [(0, 10), (10, -1)])
def test_bad_size_is_refused(size):
    with pytest.raises(ValueError, match="size"):
        zd.render(zd.create_cube(), size=size)


def z_up(mesh):
    """The mesh turned so that what pointed along +y points along +z (and +z along -y)."""
    a = zd.to_arrays(mesh)
    p = a.positions
    return zd.from_arrays(np.stack([p[:, 0], -p[:, 2], p[:, 1]], axis=1), a.faces)


@pytest.mark.parametrize("camera", [dict(), dict(azimuth=-70.0, elevation=50.0)])
def test_up_z_draws_a_z_up_model_as_y_up_draws_it_upright(camera):
    m = zd.create_cone(1.0, 2.0, 24)
    m.extrude_face(0, 0.4)  # no symmetry left to hide a mirror image
    upright = picture(m, size=(240, 180), **camera)
    turned = picture(z_up(m), size=(240, 180), up="z", **camera)
    assert np.abs(upright - turned).max(axis=2).astype(bool).mean() < 0.002
    assert np.abs(upright - picture(z_up(m), size=(240, 180), **camera)).max(axis=2).astype(bool).mean() > 0.05


@pytest.mark.parametrize(
    "name, fmt, magic",
    [
        ("p.png", "PNG", b"\x89PNG"),
        ("p.jpg", "JPEG", b"\xff\xd8\xff"),
        ("p.JPEG", "JPEG", b"\xff\xd8\xff"),
        ("p.webp", "WEBP", b"RIFF"),
    ],
)
def test_the_extension_picks_the_format(tmp_path, name, fmt, magic):
    data = zd.render(zd.create_cube(), tmp_path / name, size=(64, 48))
    assert data.startswith(magic) and (tmp_path / name).read_bytes() == data
    with Image.open(tmp_path / name) as img:
        assert img.format == fmt and img.size == (64, 48)


def test_format_argument_and_unknown_extensions(tmp_path):
    assert zd.render(zd.create_cube(), size=(32, 24), format="jpeg").startswith(b"\xff\xd8\xff")
    for name in ("p.gif", "p.bmp", "p"):
        with pytest.raises(ValueError, match="cannot write a picture"):
            zd.render(zd.create_cube(), tmp_path / name)
        assert not (tmp_path / name).exists()
    with pytest.raises(ValueError, match="format"):
        zd.render(zd.create_cube(), format="tiff")


@pytest.mark.parametrize(
    "given, expected",
    [
        ((0.5, 0.25, 1.0), (128, 64, 255)),
        ((128, 64, 255), (128, 64, 255)),
        ("#8040ff", (128, 64, 255)),
        ("white", (255, 255, 255)),
        (np.array([128, 64, 255]), (128, 64, 255)),
    ],
)
def test_background_colours_as_floats_ints_hex_or_names(given, expected):
    img = picture(zd.Mesh("empty"), size=(8, 8), background=given)
    assert np.abs(img[0, 0] - expected).max() <= 1  # the top row is the colour itself; the fade darkens below


@pytest.mark.parametrize(
    "kw, name, error",
    [
        (dict(azimuth=float("nan")), "azimuth", ValueError),
        (dict(azimuth=float("inf")), "azimuth", ValueError),
        (dict(elevation=90.5), "elevation", ValueError),
        (dict(elevation="25"), "elevation", TypeError),
        (dict(color=(300, -5, 2)), "color", ValueError),
        (dict(color=(0.5, float("nan"), 0.5)), "color", ValueError),
        (dict(edge_color=(1.5, 0.0, 0.0)), "edge_color", ValueError),
        (dict(background=(1.0, 1.0)), "background", ValueError),
        (dict(background="not a colour"), "background", ValueError),
        (dict(size=(100.5, 50)), "size", TypeError),
        (dict(size=(20000, 50)), "size", ValueError),
        (dict(up="-y"), "up", ValueError),
        (dict(progress=1), "progress", TypeError),
    ],
)
def test_bad_arguments_are_refused_by_name(kw, name, error):
    with pytest.raises(error, match=name):
        zd.render(zd.create_cube(), **kw)


def test_progress_callable_sees_the_work_grow_to_one():
    seen = []
    zd.render(zd.create_sphere(1.0, 64, 32), size=(200, 150), edges=True, progress=seen.append)
    assert seen[0] == 0.0 and seen[-1] == 1.0 and seen == sorted(seen) and len(seen) > 5


def test_progress_callable_can_cancel(tmp_path):
    def stop(done):
        if done > 0.3:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        zd.render(zd.create_sphere(1.0, 64, 32), tmp_path / "p.png", size=(200, 150), progress=stop)
    assert not (tmp_path / "p.png").exists()
