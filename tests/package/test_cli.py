"""The zandrel command line, run as a user would: `python -m zandrel` and the `zandrel` script."""

import dataclasses
import io
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import zandrel as zd

SCRIPT = Path(sys.executable).with_name("zandrel")


def run(*args, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "zandrel", *map(str, args)], capture_output=True, text=True, timeout=300, cwd=cwd
    )


@pytest.mark.parametrize("command", [[], ["info"], ["convert"], ["render"], ["view"], ["demo"]])
def test_help(command):
    result = run(*command, "--help")
    assert result.returncode == 0, result.stderr
    assert "usage: zandrel" in result.stdout
    assert result.stderr == ""


def test_the_console_script_is_installed():
    result = subprocess.run([str(SCRIPT), "--help"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0
    assert "info" in result.stdout and "convert" in result.stdout and "demo" in result.stdout


def test_demo_writes_files_a_viewer_opens_and_a_picture(tmp_path):
    result = run("demo", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""  # no progress bar when standard error is not a terminal
    model = zd.build_showcase()
    obj = zd.load(tmp_path / "out" / "showcase.obj")
    assert (obj.vertex_count, obj.face_count) == (model.vertex_count, model.face_count)
    zd.orient_outward(model)  # the files hold the model wound outwards
    assert [f.indices for f in obj.faces] == [f.indices for f in model.faces]
    glb = zd.load(tmp_path / "out" / "showcase.glb")
    # glTF gets its vertices split along creases: the same positions, some of them more than once.
    assert glb.vertex_count > model.vertex_count
    assert np.array_equal(
        np.unique(zd.to_arrays(glb).positions, axis=0), np.unique(zd.to_arrays(model).positions, axis=0)
    )
    png = (tmp_path / "out" / "showcase.png").read_bytes()
    assert png[:4] == b"\x89PNG"
    for name in ("showcase.obj", "showcase.glb", "showcase.png"):
        assert name in result.stdout


def test_demo_defaults_to_a_folder_in_the_current_directory(tmp_path):
    result = run("demo", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in (tmp_path / "demo-output").iterdir()) == [
        "showcase.glb",
        "showcase.obj",
        "showcase.png",
    ]


def test_info_convert_render(tmp_path):
    m = zd.create_cylinder(1.0, 2.0, 6)
    m.add_face([0, 1, 2])
    zd.save(m, tmp_path / "c.obj")
    info = run("info", tmp_path / "c.obj")
    assert info.returncode == 0, info.stderr
    assert "vertices:  14" in info.stdout and "faces:     19" in info.stdout
    assert "3 indices: 13, 4 indices: 6" in info.stdout
    assert "faces naming missing vertices: 0" in info.stdout
    assert "min (-1, -1, -0.866025)  max (1, 1, 0.866025)" in info.stdout
    assert "normals:   yes" in info.stdout

    converted = run("convert", tmp_path / "c.obj", tmp_path / "c.ply", "--ascii")
    assert converted.returncode == 0, converted.stderr
    assert (tmp_path / "c.ply").read_bytes().startswith(b"ply\nformat ascii")
    assert zd.load(tmp_path / "c.ply").face_count == 19

    rendered = run("render", tmp_path / "c.ply", tmp_path / "c.png", "--size", "200x120", "--edges")
    assert rendered.returncode == 0, rendered.stderr
    from PIL import Image

    assert Image.open(tmp_path / "c.png").size == (200, 120)


@pytest.mark.parametrize("ext", ["obj", "ply", "off"])
def test_convert_triangulate_writes_triangles_that_keep_the_normals(ext, tmp_path):
    m = zd.create_cylinder(1.0, 2.0, 6)  # quads and two hexagons
    zd.save(m, tmp_path / "c.obj")
    result = run("convert", tmp_path / "c.obj", tmp_path / f"t.{ext}", "--triangulate")
    assert result.returncode == 0, result.stderr
    assert "14 vertices, 18 faces as 24 triangles" in result.stdout
    back = zd.to_arrays(zd.load(tmp_path / f"t.{ext}"))
    split = zd.to_arrays(zd.triangulate(m))
    assert np.array_equal(back.face_offsets, split.face_offsets) and np.array_equal(
        back.face_indices, split.face_indices
    )
    assert back.positions.tobytes() == split.positions.tobytes()
    if ext != "off":  # the normals written are the file's, not ones recomputed from the triangles
        assert back.normals.tobytes() == zd.to_arrays(m).normals.tobytes()


def test_open3d_reads_every_face_of_a_triangulated_obj(tmp_path):
    o3d = pytest.importorskip("open3d", exc_type=ImportError)
    m = zd.create_sphere(1.0, 10, 6)
    zd.save(m, tmp_path / "s.obj")
    assert run("convert", tmp_path / "s.obj", tmp_path / "t.obj", "--triangulate").returncode == 0
    theirs = o3d.io.read_triangle_mesh(str(tmp_path / "t.obj"))
    split = zd.to_arrays(zd.triangulate(m))
    # Open3D numbers the vertices in order of first use and parses numbers to about 1e-7:
    # compare each triangle's corners.
    corners = np.asarray(theirs.vertices)[np.asarray(theirs.triangles)]
    np.testing.assert_allclose(corners, split.positions[split.face_indices.reshape(-1, 3)], rtol=0, atol=1e-6)


@pytest.mark.parametrize("ext", ["off", "obj"])
def test_convert_carries_vertex_colours_across(ext, tmp_path):
    a = zd.to_arrays(zd.create_cube())
    # Multiples of 1/255, which a byte per channel holds exactly.
    colours = (np.arange(a.vertex_count * 4).reshape(-1, 4) * 7 % 256 / 255).astype(np.float32)
    zd.save(dataclasses.replace(a, vertex_colors=colours), tmp_path / "c.ply")
    result = run("convert", tmp_path / "c.ply", tmp_path / f"c.{ext}")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""  # nothing left out, so no warning
    back = zd.load_arrays(tmp_path / f"c.{ext}")
    assert np.array_equal(back.vertex_colors[:, :3], colours[:, :3])


def test_convert_format_names_the_output_format(tmp_path):
    zd.save(zd.create_cube(), tmp_path / "c.obj")
    result = run("convert", tmp_path / "c.obj", tmp_path / "cube.mesh", "--format", "OFF")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "cube.mesh").read_bytes().startswith(b"OFF")
    back = zd.load(tmp_path / "cube.mesh", format="off")
    assert [f.indices for f in back.faces] == [f.indices for f in zd.create_cube().faces]


@pytest.mark.parametrize("ext", ["obj", "off", "ply"])
def test_info_counts_faces_naming_missing_vertices_where_load_refuses(ext, tmp_path):
    m = zd.create_cube(1.0)
    m.add_face([0, 1, 50])
    m.add_face([2, 3, 60, 61])
    # save refuses such faces: write the cube's file, then add the two bad faces by hand.
    zd.save(m, tmp_path / f"c.{ext}", drop_invalid=True)
    path = tmp_path / f"c.{ext}"
    if ext == "obj":
        path.write_text(path.read_text() + "f 1 2 51\nf 3 4 61 62\n")
    elif ext == "off":
        lines = path.read_text().splitlines()
        lines[1] = "8 8 0"
        path.write_text("\n".join(lines + ["3 0 1 50", "4 2 3 60 61"]) + "\n")
    else:
        zd.save(m, path, binary=False, drop_invalid=True)
        text = path.read_text().replace("element face 6", "element face 8")
        path.write_text(text + "3 0 1 50\n4 2 3 60 61\n")
    with pytest.raises(zd.MeshFileError):
        zd.load(path)
    info = run("info", path)
    assert info.returncode == 0, info.stderr
    assert "faces:     8" in info.stdout
    assert "faces naming missing vertices: 2" in info.stdout


@pytest.mark.parametrize(
    ("args", "status", "text"),
    [
        (["info", "{tmp}/missing.obj"], 1, "missing.obj"),
        (["info", "{tmp}/bad.obj"], 1, "line 2"),
        (["convert", "{tmp}/bad.obj", "{tmp}/out.xyz"], 1, ".xyz"),
        (["render", "{tmp}/missing.obj", "{tmp}/o.png", "--size", "big"], 2, "800x600"),
        (["frobnicate"], 2, "frobnicate"),
        (["render", "{tmp}/bad.obj", "{tmp}/out.gif"], 1, ".gif"),
        (["render", "{tmp}/bad.obj", "{tmp}/o.png", "--up", "w"], 2, "--up"),
        (["view", "{tmp}/c.obj", "{tmp}/out.png"], 1, ".html"),
        (["view", "{tmp}/c.obj", "{tmp}/o.html", "--crease-angle", "200"], 1, "crease_angle"),
        (["view", "{tmp}/c.obj", "{tmp}/o.html", "--elevation", "nan"], 1, "elevation"),
        (["convert", "{tmp}/c.obj", "{tmp}/out"], 1, "--format"),
        (["convert", "{tmp}/c.obj", "{tmp}/out.obj", "--format", "xyz"], 2, "--format"),
    ],
    ids=[
        "missing",
        "corrupt",
        "unknown-extension",
        "bad-size",
        "unknown-command",
        "picture-format",
        "bad-up",
        "view-not-html",
        "bad-crease",
        "nan-angle",
        "no-extension",
        "unknown-format",
    ],
)
def test_errors_print_one_line_and_exit_non_zero(args, status, text, tmp_path):
    (tmp_path / "bad.obj").write_text("v 0 0 0\nv 1 oops 0\n")
    zd.save(zd.create_cube(), tmp_path / "c.obj")
    result = run(*(a.format(tmp=tmp_path) for a in args))
    assert result.returncode == status
    assert result.stdout == ""
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and text in lines[0] and "Traceback" not in result.stderr
    assert not (tmp_path / "out.xyz").exists()


def test_render_up_and_format_and_view(tmp_path):
    m = zd.create_cone(1.0, 2.0, 16)
    a = zd.to_arrays(m)
    p = a.positions
    zd.save(zd.from_arrays(np.stack([p[:, 0], -p[:, 2], p[:, 1]], axis=1), a.faces), tmp_path / "z.ply")
    rendered = run("render", tmp_path / "z.ply", tmp_path / "z.jpg", "--up", "z", "--size", "160x120")
    assert rendered.returncode == 0, rendered.stderr
    from PIL import Image

    with Image.open(tmp_path / "z.jpg") as img:
        assert img.format == "JPEG"
        upright = np.asarray(img.convert("L")).astype(int)
    expected = np.asarray(Image.open(io.BytesIO(zd.render(m, size=(160, 120)))).convert("L")).astype(int)
    assert np.abs(upright - expected).mean() < 3  # the cone stands as a y-up cone does (JPEG blurs a little)

    viewed = run("view", tmp_path / "z.ply", tmp_path / "z.html", "--up", "z", "--edges")
    assert viewed.returncode == 0, viewed.stderr
    page = (tmp_path / "z.html").read_text(encoding="utf-8")
    assert '"up": "z"' in page and '"edges": true' in page and "wrote" in viewed.stdout


def test_view_without_a_browser_says_where_the_page_is(tmp_path):
    zd.save(zd.create_cube(), tmp_path / "c.obj")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "BROWSER")}
    result = subprocess.run(
        [sys.executable, "-m", "zandrel", "view", str(tmp_path / "c.obj")],
        capture_output=True,
        text=True,
        timeout=300,
        env=env | {"TMPDIR": str(tmp_path)},
    )
    assert result.returncode == 0, result.stderr
    written = list(tmp_path.glob("zandrel-view-*.html"))
    assert len(written) == 1 and str(written[0]) in result.stdout
    assert "no web browser" in result.stdout
