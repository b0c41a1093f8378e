"""zd.save and zd.load: exact round trips, triangle formats, bad files, atomic writes, interop."""

import os
import struct

import numpy as np
import pytest

import zandrel as zd
from zandrel import io as zio

from conftest import run_isolated
from mesh_compare import bits

POLYGON_FORMATS = [("obj", True), ("ply", True), ("ply", False), ("off", True)]


def awkward_mesh():
    """Faces of 0 to 7 indices, extreme and odd floats, every vertex used or not, uvs with a third value."""
    rng = np.random.default_rng(7)
    positions = rng.normal(size=(40, 3)).astype(np.float32) * np.float32(1e3)
    positions[0] = [np.nan, -0.0, np.float32(1e-45)]  # NaN, negative zero, the smallest subnormal
    positions[1] = [np.finfo(np.float32).max, -np.finfo(np.float32).max, np.inf]
    positions[2] = [0.1, 1 / 3, 2.0**-126]
    faces = [rng.integers(0, 40, size=k).tolist() for k in [3, 4, 5, 7, 0, 1, 2, 3, 4, 6, 300]]
    normals = rng.normal(size=(40, 3)).astype(np.float32)
    uvs = rng.random((40, 3)).astype(np.float32)
    return zd.from_arrays(positions, faces, name="awkward", normals=normals, uvs=uvs)


@pytest.fixture(params=["awkward", "sphere", "extruded cube"])
def polygon_mesh(request):
    if request.param == "awkward":
        return awkward_mesh()
    if request.param == "sphere":
        return zd.create_sphere(1.0, 24, 12)
    m = zd.create_cube(2.0)
    m.extrude_face(1, 0.5)
    m.join(zd.create_cylinder(0.3, 1.0, 7), zd.Vector3(0, 1.5, 0))  # triangles and quads mixed
    return m


@pytest.mark.parametrize(
    ("ext", "binary"), POLYGON_FORMATS, ids=[f"{e}-{'bin' if b else 'text'}" for e, b in POLYGON_FORMATS]
)
def test_polygon_formats_round_trip_bit_for_bit(polygon_mesh, ext, binary, tmp_path):
    path = tmp_path / f"m.{ext}"
    zd.save(polygon_mesh, path, binary=binary)
    back = zd.load(path)
    a, b = zd.to_arrays(polygon_mesh), zd.to_arrays(back)
    assert np.array_equal(bits(a.positions), bits(b.positions))
    assert np.array_equal(a.face_offsets, b.face_offsets)
    assert np.array_equal(a.face_indices, b.face_indices)
    if ext in ("obj", "ply"):  # the formats that hold normals and texture coordinates
        assert np.array_equal(bits(a.normals), bits(b.normals))
        assert np.array_equal(bits(a.uvs), bits(b.uvs))


def test_the_name_comes_from_obj_or_else_from_the_file(tmp_path):
    m = zd.create_cube(1.0)
    zd.save(m, tmp_path / "box.obj")
    zd.save(m, tmp_path / "box.ply")
    assert zd.load(tmp_path / "box.obj").name == "Cube"
    assert zd.load(tmp_path / "box.ply").name == "box"
    assert zd.load(tmp_path / "box.ply", name="given").name == "given"


def test_obj_text_is_plain_and_shortest(tmp_path):
    m = zd.from_arrays(np.array([[0.1, 0.5, -2.0], [1, 0, 0], [0, 1, 0]], np.float32), [[0, 1, 2]])
    zd.save(m, tmp_path / "t.obj")
    lines = (tmp_path / "t.obj").read_text().splitlines()
    assert "v 0.1 0.5 -2" in lines
    assert "f 1//1 2//2 3//3" in lines


@pytest.mark.parametrize("ext", ["obj", "ply", "off"])
def test_other_readers_see_the_same_vertices(ext, tmp_path):
    trimesh = pytest.importorskip("trimesh")
    m = zd.create_torus(1.0, 0.3, 12, 8)
    zd.save(m, tmp_path / f"t.{ext}")
    other = trimesh.load(tmp_path / f"t.{ext}", process=False, force="mesh")
    assert np.array_equal(np.asarray(other.vertices, np.float32), zd.to_arrays(m).positions)


def fanned_corners(mesh):
    a = zd.to_arrays(mesh)
    tris = []
    for f in range(len(a.face_offsets) - 1):
        face = a.face_indices[a.face_offsets[f] : a.face_offsets[f + 1]]
        tris += [(face[0], face[j], face[j + 1]) for j in range(1, len(face) - 1)]
    return a.positions[np.array(tris).reshape(-1, 3)]


@pytest.mark.parametrize(("ext", "binary"), [("stl", True), ("stl", False), ("glb", True)])
def test_triangle_formats_hold_the_fanned_faces(ext, binary, tmp_path):
    m = zd.create_cylinder(1.0, 2.0, 9)
    m.extrude_face(0, 0.25)
    path = tmp_path / f"m.{ext}"
    zd.save(m, path, binary=binary, normals="vertex")  # no vertex split along creases
    back = zd.load(path)
    a = zd.to_arrays(back)
    assert np.all(np.diff(a.face_offsets) == 3)
    assert np.array_equal(bits(fanned_corners(back)), bits(fanned_corners(m)))
    if ext == "glb":  # vertices travel as they are
        assert np.array_equal(a.positions, zd.to_arrays(m).positions)
    else:  # STL repeats corners; loading merges equal positions
        assert len(a.positions) == len(np.unique(zd.to_arrays(m).positions, axis=0))


def test_file_triangles_match_triangulate():
    from zandrel.geometry import triangles

    m = awkward_mesh()
    a, t = zd.to_arrays(m), zd.to_arrays(zd.triangulate(m))
    assert np.array_equal(triangles(a.positions, a.face_offsets, a.face_indices).reshape(-1), t.face_indices)


def test_glb_holds_normals_and_is_valid_gltf(tmp_path):
    trimesh = pytest.importorskip("trimesh")
    m = zd.create_sphere(1.0, 12, 6)
    zd.save(m, tmp_path / "s.glb")
    data = (tmp_path / "s.glb").read_bytes()
    assert data[:4] == b"glTF" and struct.unpack_from("<I", data, 8)[0] == len(data)
    assert b'"NORMAL"' in data
    scene = trimesh.load(tmp_path / "s.glb")
    assert sum(len(g.faces) for g in scene.geometry.values()) == zd.triangulate(m).face_count


def test_merging_stl_corners_keeps_first_appearance_order():
    from zandrel.io.triangles import merge_corners

    corners = np.array([[1, 0, 0], [0, 0, 0], [1, 0, 0], [-0.0, 0, 0], [2, 2, 2], [0, 0, 0]], np.float32)
    positions, index = merge_corners(corners)
    assert positions.tolist() == [[1, 0, 0], [0, 0, 0], [2, 2, 2]]
    assert index.tolist() == [0, 1, 0, 1, 2, 1]


def good_files(tmp_path):
    m = zd.create_cube(1.0)
    out = {}
    for ext in ["obj", "ply", "off", "stl", "glb"]:
        zd.save(m, tmp_path / f"good.{ext}")
        out[ext] = (tmp_path / f"good.{ext}").read_bytes()
    return out


BAD_FILES = [
    ("bad.obj", b"v 0 0 0\nv 1 0 0\nv 0 x 0\nf 1 2 3\n", "line 3"),
    ("bad.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2 4\n", "line 5"),
    ("bad.obj", b"v 0 0 0\nf 1 0 1\n", "line 2"),
    ("bad.obj", b"v 0 0 0\nf 1/2 1 1\n", "line 2"),
    ("bad.off", b"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "line 6"),
    ("bad.off", b"OFF\n3 1 0\n0 0 0\n1 0 0\n", "line 5"),
    ("bad.off", b"PLY\n", "line 1"),
    (
        "bad.ply",
        b"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
        b"element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n3 0 0 1\n",
        "line 11",
    ),
    (
        "bad.ply",
        b"ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        b"property float z\nend_header\n" + b"\0" * 20,
        "byte",
    ),
    ("bad.ply", b"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty floot x\nend_header\n", "line 4"),
    ("bad.ply", b"plx\n", "byte 0"),
    ("bad.stl", b"\0" * 80 + struct.pack("<I", 2) + b"\0" * 60, "byte"),
    (
        "bad.stl",
        b"solid x\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 q 0\n  vertex 0 1 0\n",
        "line 5",
    ),
    ("bad.glb", b"glTF" + struct.pack("<II", 2, 500) + b"\0" * 20, "byte 8"),
    ("bad.glb", b"GLTF" + b"\0" * 30, "byte 0"),
]


@pytest.mark.parametrize(
    ("name", "data", "where"), BAD_FILES, ids=[f"{n}-{i}" for i, (n, _, _) in enumerate(BAD_FILES)]
)
def test_a_bad_file_raises_naming_the_file_and_the_place(name, data, where, tmp_path):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(zd.MeshFileError) as err:
        zd.load(path)
    assert str(path) in str(err.value)
    assert where in str(err.value)
    assert isinstance(err.value, ValueError)


def test_missing_file_and_unknown_extension(tmp_path):
    with pytest.raises(FileNotFoundError, match="nothing.obj"):
        zd.load(tmp_path / "nothing.obj")
    (tmp_path / "m.xyz").write_text("1 2 3\n")
    with pytest.raises(ValueError, match=r"m\.xyz.*\.xyz"):
        zd.load(tmp_path / "m.xyz")
    with pytest.raises(ValueError, match=r"\.xyz"):
        zd.save(zd.create_cube(), tmp_path / "out.xyz")
    assert not (tmp_path / "out.xyz").exists()
    zd.save(zd.create_cube(), tmp_path / "out.xyz", format="ply")
    assert zd.load(tmp_path / "out.xyz", format="PLY").vertex_count == 8


def test_truncated_and_damaged_files_never_crash_or_half_load(tmp_path):
    # In a child process: a fault in a native parser must fail this test, not the suite.
    result = run_isolated(f"""
        import numpy as np, zandrel as zd
        from pathlib import Path
        folder = Path({str(tmp_path)!r})
        m = zd.create_cylinder(1.0, 2.0, 5)
        rng = np.random.default_rng(3)
        outcomes = set()
        for ext, binary in [("obj", True), ("off", True), ("ply", True), ("ply", False), ("stl", True), ("stl", False), ("glb", True)]:
            good = folder / f"good.{{ext}}"
            zd.save(m, good, binary=binary)
            data = good.read_bytes()
            cuts = sorted(set(rng.integers(0, len(data), 40).tolist()))
            variants = [data[:c] for c in cuts]
            for _ in range(40):
                damaged = bytearray(data)
                for i in rng.integers(0, len(data), 3):
                    damaged[i] = int(rng.integers(0, 256))
                variants.append(bytes(damaged))
            for i, v in enumerate(variants):
                path = folder / f"v{{i}}.{{ext}}"
                path.write_bytes(v)
                try:
                    back = zd.load(path)
                except zd.MeshFileError as err:
                    assert str(path) in str(err), err
                    outcomes.add("error")
                else:
                    a = zd.to_arrays(back)
                    assert ((a.face_indices >= 0) & (a.face_indices < len(a.positions))).all()
                    outcomes.add("mesh")
        print(sorted(outcomes))
    """)
    assert result.returncode == 0, result.stderr
    assert "error" in result.stdout


def test_save_refuses_faces_naming_missing_vertices(tmp_path):
    m = zd.create_cube(1.0)
    m.add_face([0, 1, 99])
    m.add_face([-1, 2, 3])
    path = tmp_path / "m.obj"
    with pytest.raises(ValueError, match=r"face 6 names vertex 99.*8 vertices"):
        zd.save(m, path)
    assert not path.exists()
    assert os.listdir(tmp_path) == []
    zd.save(m, path, drop_invalid=True)
    back = zd.load(path)
    assert back.face_count == 6 and back.vertex_count == 8


def test_a_failed_save_leaves_the_old_file_and_no_temporary(tmp_path, monkeypatch):
    path = tmp_path / "m.ply"
    zd.save(zd.create_cube(1.0), path)
    before = path.read_bytes()

    def broken_writer(mesh, tmp, binary):
        with open(tmp, "wb") as f:
            f.write(b"ply\nhalf a file")
        raise OSError(28, "No space left on device")

    monkeypatch.setitem(
        zio.FORMATS,
        "ply",
        zio.FORMATS["ply"].__class__("ply", (".ply",), zio.FORMATS["ply"].reader, broken_writer, True, "broken"),
    )
    with pytest.raises(OSError, match="No space left"):
        zd.save(zd.create_sphere(), path)
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["m.ply"]


def test_saved_files_get_ordinary_permissions(tmp_path):
    path = tmp_path / "m.obj"
    zd.save(zd.create_cube(), path)
    umask = os.umask(0)
    os.umask(umask)
    assert path.stat().st_mode & 0o777 == 0o666 & ~umask


def test_trimesh_round_trip_and_lazy_imports():
    trimesh = pytest.importorskip("trimesh")
    m = zd.create_cylinder(1.0, 2.0, 6)
    t = zd.to_trimesh(m)
    assert isinstance(t, trimesh.Trimesh)
    assert np.array_equal(np.asarray(t.vertices, np.float32), zd.to_arrays(m).positions)
    assert len(t.faces) == sum(len(f.indices) - 2 for f in m.faces)
    back = zd.from_trimesh(t, name="back")
    assert back.name == "back" and back.vertex_count == m.vertex_count
    assert np.array_equal(zd.to_arrays(back).face_indices, np.asarray(t.faces).reshape(-1))
    result = run_isolated("""
        import sys, zandrel as zd, tempfile, os
        zd.save(zd.create_cube(), os.path.join(tempfile.mkdtemp(), "c.obj"))
        print(sorted(m for m in ("trimesh", "pyvista", "PIL", "tqdm") if m in sys.modules))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"


def test_to_pyvista_keeps_polygons():
    pv = pytest.importorskip("pyvista", reason="PyVista is optional and not installed here")
    m = zd.create_cylinder(1.0, 2.0, 5)
    m.add_face([0, 1])  # too short for a polygon: left out, and said so
    with pytest.warns(UserWarning, match="to_pyvista: left out 1 faces of fewer than three indices"):
        poly = zd.to_pyvista(m)
    assert isinstance(poly, pv.PolyData)
    assert poly.n_points == m.vertex_count and poly.n_cells == m.face_count - 1
    assert [list(poly.get_cell(i).point_ids) for i in range(3)] == [list(f.indices) for f in m.faces[:3]]
    assert np.array_equal(np.asarray(poly.point_data["Normals"]), zd.to_arrays(m).normals)


# The longest shortest form a float32 takes: every value in it writes 15 characters.
LONGEST_FLOAT = np.float32(-1.17549435e-38)


def rows_after(path, prefix):
    """Each line of the file that starts with prefix, as the float32 values after it."""
    with open(path, encoding="ascii") as f:
        return [np.array(line[len(prefix) :].split(), dtype=np.float32) for line in f if line.startswith(prefix)]


@pytest.mark.parametrize("width", [1, 3, 163, 164, 300, 3000, 20000])
@pytest.mark.parametrize("writer", ["obj", "counted"])
def test_native_writers_take_rows_and_faces_wider_than_their_buffer(tmp_path, writer, width):
    # The native entries are safe on their own: a row or a face of any width is
    # written whole and reads back bit for bit, whatever save() would pass them.
    from zandrel import _native

    table = np.full((4, width), LONGEST_FLOAT, dtype=np.float32)
    table[1] = np.linspace(-1e30, 1e-30, width, dtype=np.float32)
    long_face = np.arange(5000, dtype=np.int32) % 4
    offsets = np.array([0, 3, 3 + long_face.size], dtype=np.int64)
    indices = np.concatenate([np.array([0, 1, 2], dtype=np.int32), long_face])
    path = tmp_path / f"wide.{writer}"
    if writer == "obj":
        positions = np.zeros((4, 3), dtype=np.float32)
        _native.write_obj(str(path), "", positions, None, table, None, offsets, indices)
        rows = rows_after(path, "vt ")
        lines = path.read_text(encoding="ascii").splitlines()
        faces = [np.array([int(c.split("/")[0]) - 1 for c in line.split()[1:]]) for line in lines if line[0] == "f"]
    else:
        _native.write_counted(str(path), "OFF\n", table, offsets, indices)
        lines = path.read_text(encoding="ascii").splitlines()[1:]
        rows = [np.array(line.split(), dtype=np.float32) for line in lines[:4]]
        faces = [np.array(line.split()[1:], dtype=np.int64) for line in lines[4:]]
        corners = [int(line.split()[0]) for line in lines[4:]]
        assert corners == [3, long_face.size]
    assert len(rows) == 4
    assert np.array_equal(np.stack(rows).view(np.uint32), table.view(np.uint32))
    assert [f.tolist() for f in faces] == [[0, 1, 2], long_face.tolist()]
