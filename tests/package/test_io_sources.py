"""Files, bytes and names: what load, load_arrays and save read from and write to, and what they do on the way."""

import io

import numpy as np
import pytest

import zandrel as zd
from zandrel.geometry import triangles

from mesh_compare import assert_same_arrays


@pytest.fixture(scope="module")
def ring():
    m = zd.create_torus(1.0, 0.3, 12, 8)
    m.extrude_face(3, 0.2)
    return m


@pytest.mark.parametrize("ext", ["obj", "ply", "off", "stl", "glb"])
def test_bytes_and_file_objects_read_what_the_path_reads(ring, ext, tmp_path):
    path = tmp_path / f"ring.{ext}"
    zd.save(ring, path)
    expected = zd.load_arrays(path)
    data = path.read_bytes()
    with open(path, "rb") as f:  # a named file object tells its format itself
        assert_same_arrays(zd.load_arrays(f), expected)
    assert_same_arrays(zd.load_arrays(data, format=ext), expected)
    assert_same_arrays(zd.load_arrays(io.BytesIO(data), format=ext), expected)
    assert_same_arrays(zd.to_arrays(zd.load(memoryview(data), format=ext)), zd.to_arrays(zd.load(path)))


@pytest.mark.parametrize("ext", ["obj", "ply", "off", "stl", "glb"])
def test_saving_to_a_file_object_writes_the_bytes_a_path_gets(ring, ext, tmp_path):
    zd.save(ring, tmp_path / f"ring.{ext}")
    buffer = io.BytesIO()
    zd.save(ring, buffer, format=ext)
    assert buffer.getvalue() == (tmp_path / f"ring.{ext}").read_bytes()
    with open(tmp_path / f"named.{ext}", "wb") as f:
        zd.save(ring, f)
    assert (tmp_path / f"named.{ext}").read_bytes() == buffer.getvalue()


@pytest.mark.parametrize(
    ("call", "error", "text"),
    [
        (lambda: zd.load(b"OFF\n0 0 0\n"), ValueError, "format: required"),
        (lambda: zd.save(zd.create_cube(1.0), io.BytesIO()), ValueError, "format: required"),
        (lambda: zd.load(io.StringIO("OFF\n0 0 0\n"), format="off"), TypeError, "binary mode"),
        (lambda: zd.load(42), TypeError, "source"),
        (lambda: zd.save(zd.create_cube(1.0), 42), TypeError, "path"),
        (lambda: zd.save(zd.create_cube(1.0), io.BytesIO(), format="off", normals="smooth"), ValueError, "normals"),
        (lambda: zd.save(zd.create_cube(1.0), io.BytesIO(), format="glb", crease_angle=200), ValueError, "crease"),
        (lambda: zd.save("cube", io.BytesIO(), format="off"), TypeError, "mesh"),
    ],
)
def test_sources_and_targets_that_cannot_work_are_refused_by_name(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_errors_in_bytes_name_the_source():
    with pytest.raises(zd.MeshFileError, match=r"^<bytes>: line 3"):
        zd.load(b"OFF\n3 1 0\n", format="off")


@pytest.mark.parametrize("ext", ["obj", "ply", "off"])
def test_triangulate_writes_the_faces_triangulate_makes(ring, ext, tmp_path):
    zd.save(ring, tmp_path / f"t.{ext}", triangulate=True)
    back = zd.to_arrays(zd.load(tmp_path / f"t.{ext}"))
    expected = zd.to_arrays(zd.triangulate(ring))
    assert np.array_equal(back.face_indices, expected.face_indices)
    assert np.array_equal(back.positions, expected.positions)


def test_auto_normals_split_a_box_at_its_edges_and_keep_a_sphere_smooth(tmp_path):
    box, ball = zd.create_cube(2.0), zd.create_sphere(1.0, 16, 16)
    for mesh, name in ((box, "box"), (ball, "ball")):
        zd.save(mesh, tmp_path / f"{name}.glb")
        zd.save(mesh, tmp_path / f"{name}.obj", normals="auto")
    for ext in ("glb", "obj"):
        shaded = zd.load_arrays(tmp_path / f"box.{ext}")
        assert shaded.vertex_count == 24  # each corner once per side it bounds
        # Every corner of a side carries that side's normal.
        per_face = zd.to_arrays(zd.load(tmp_path / f"box.{ext}")).face_normals
        face_normals = np.repeat(per_face, 3 * (np.diff(shaded.face_offsets) - 2), axis=0)
        corners = shaded.normals[triangles(shaded.positions, *shaded.faces).reshape(-1)]
        assert np.allclose(corners, face_normals, atol=1e-6)
    for ext in ("glb", "obj"):
        smooth = zd.load_arrays(tmp_path / f"ball.{ext}")
        assert smooth.vertex_count <= ball.vertex_count  # nothing split (the seam's twins stay twins)
    vertex = io.BytesIO()
    zd.save(box, vertex, format="glb", normals="vertex")
    assert zd.load_arrays(vertex.getvalue(), format="glb").vertex_count == box.vertex_count


def test_arrays_from_a_file_save_again_and_name_what_they_lack(ring, tmp_path):
    zd.save(ring, tmp_path / "ring.off")
    a = zd.load_arrays(tmp_path / "ring.off")
    assert a.missing == {"normals", "uvs", "vertex_indices", "face_normals"}
    assert not np.any(a.normals) and np.array_equal(a.vertex_indices, np.arange(a.vertex_count))
    zd.save(a, tmp_path / "again.off")
    assert (tmp_path / "again.off").read_bytes() == (tmp_path / "ring.off").read_bytes()
    mesh = a.to_mesh()
    assert mesh.name == "mesh" and np.any(zd.to_arrays(mesh).normals)  # missing normals are computed


def test_colours_a_mesh_cannot_keep_are_named_when_left_out(ring):
    a = zd.to_arrays(ring)
    coloured = type(a)(**{**a.__dict__, "vertex_colors": np.ones((a.vertex_count, 4), np.float32)})
    with pytest.warns(UserWarning, match="vertex colours"):
        mesh = coloured.to_mesh()
    assert_same_arrays(zd.to_arrays(mesh), a)
