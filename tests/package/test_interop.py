"""Converters to and from Open3D, meshio and PyVista: exact round trips, what the peers make of
the objects, real files read by the peers, one warning for what is left out, clear errors."""

import re
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import zandrel as zd

from conftest import run_isolated

MODELS = Path("/usr/share/assimp/models")


def polygon_mesh():
    """Triangles, quads, a convex hexagon and a non-convex L-shaped hexagon, with positions that
    are not short decimals, normals and texture coordinates, so that every field is checked."""
    rng = np.random.default_rng(7)
    positions = np.array(
        [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0), (2, 1, 0), (0.5, 2, 0), (3, 0.5, 0)]
        + [(x, y, 1) for x, y in [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]],
        dtype=np.float64,
    )
    positions += rng.uniform(-1e-3, 1e-3, positions.shape)
    faces = [[0, 1, 2, 3], [1, 4, 5, 2], [3, 2, 6], [4, 7, 5], [8, 9, 10, 11, 12, 13], [0, 4, 7, 5, 6, 3]]
    uvs = np.column_stack([rng.uniform(0, 1, (14, 2)), np.zeros(14)])
    return zd.from_arrays(positions, faces, name="polygons", uvs=uvs)


MESHES = {
    "polygons": polygon_mesh,
    "sphere": lambda: zd.create_sphere(1.3, 12, 7),  # triangles at the poles, quads between: three runs
    "cylinder": lambda: zd.create_cylinder(0.7, 2.0, 9),  # quads and two 9-gons
}


@pytest.fixture(params=list(MESHES))
def mesh(request):
    return MESHES[request.param]()


def same_arrays(a, b, *, face_normals=True):
    """Positions, faces, normals and texture coordinates equal bit for bit."""
    assert a.positions.tobytes() == b.positions.tobytes()
    assert np.array_equal(a.face_offsets, b.face_offsets) and np.array_equal(a.face_indices, b.face_indices)
    assert a.normals.tobytes() == b.normals.tobytes()
    assert a.uvs.tobytes() == b.uvs.tobytes()
    if face_normals:
        assert a.face_normals.tobytes() == b.face_normals.tobytes()


def no_warning(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return fn(*args, **kwargs)


def one_warning(fn, *args, **kwargs):
    """fn's result and the text of the one UserWarning it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fn(*args, **kwargs)
    assert [w.category for w in caught] == [UserWarning], [str(w.message) for w in caught]
    assert caught[0].filename == __file__  # it points at the caller's line
    return result, str(caught[0].message)


# --- imports ------------------------------------------------------------------------


def test_importing_zandrel_imports_none_of_the_converters_libraries():
    result = run_isolated("""
        import sys, zandrel
        print(sorted(m for m in ("open3d", "meshio", "pyvista", "vtk", "vtkmodules") if m in sys.modules))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"


@pytest.mark.parametrize(
    ("name", "module"),
    [
        ("to_open3d", "open3d"),
        ("from_open3d", "open3d"),
        ("to_meshio", "meshio"),
        ("from_meshio", "meshio"),
        ("to_pyvista", "pyvista"),
        ("from_pyvista", "pyvista"),
    ],
)
def test_a_missing_library_names_the_package_to_install(name, module, monkeypatch):
    monkeypatch.setitem(sys.modules, module, None)  # an import of it now fails
    with pytest.raises(ModuleNotFoundError, match=rf"zandrel\.{name} needs the {module} package.*pip install {module}"):
        getattr(zd, name)(zd.create_cube())


# --- trimesh ------------------------------------------------------------------------


def test_trimesh_round_trip_keeps_uvs_and_colours_are_named():
    trimesh = pytest.importorskip("trimesh")
    m = polygon_mesh()
    t = no_warning(zd.to_trimesh, m)
    a = zd.to_arrays(m)
    assert np.array_equal(t.visual.uv, a.uvs[:, :2].astype(np.float64))
    back = zd.to_arrays(no_warning(zd.from_trimesh, t))
    assert back.positions.tobytes() == a.positions.tobytes()
    assert back.uvs.tobytes() == a.uvs.tobytes()
    box = trimesh.creation.box()
    box.visual.vertex_colors = np.tile([255, 0, 0, 255], (len(box.vertices), 1))
    _, text = one_warning(zd.from_trimesh, box)
    assert "vertex colours" in text


# --- Open3D -------------------------------------------------------------------------


def test_open3d_round_trip_keeps_vertices_triangles_normals_and_uvs(mesh):
    o3d = pytest.importorskip("open3d", exc_type=ImportError)
    a = zd.to_arrays(mesh)
    triangles = zd.to_arrays(zd.triangulate(mesh)).face_indices.reshape(-1, 3)
    om = no_warning(zd.to_open3d, mesh)
    assert isinstance(om, o3d.geometry.TriangleMesh)
    assert np.array_equal(np.asarray(om.vertices), a.positions.astype(np.float64))
    assert np.array_equal(np.asarray(om.triangles), triangles)
    assert np.array_equal(np.asarray(om.vertex_normals), a.normals.astype(np.float64))
    if np.any(a.uvs):
        assert np.array_equal(np.asarray(om.triangle_uvs), a.uvs[triangles.reshape(-1), :2].astype(np.float64))
    else:
        assert not om.has_triangle_uvs()

    back = no_warning(zd.from_open3d, om, name="back")
    assert back.name == "back"
    expected = zd.to_arrays(zd.triangulate(mesh))
    b = zd.to_arrays(back)
    # Triangle normals are not handed over; the vertex normals are, bit for bit.
    same_arrays(b, zd.MeshArrays(**{**vars(expected), "normals": a.normals, "uvs": a.uvs}), face_normals=False)


def test_from_open3d_keeps_its_triangle_normals_and_names_what_it_drops():
    o3d = pytest.importorskip("open3d", exc_type=ImportError)
    om = o3d.geometry.TriangleMesh.create_box(1.0, 2.0, 3.0)
    om.compute_triangle_normals()
    om.vertex_colors = o3d.utility.Vector3dVector(np.full((8, 3), 0.5))
    m, text = one_warning(zd.from_open3d, om)
    assert "vertex colours" in text and "from_open3d" in text
    a = zd.to_arrays(m)
    assert np.array_equal(a.positions, np.asarray(om.vertices, np.float32))
    assert np.array_equal(a.face_indices.reshape(-1, 3), np.asarray(om.triangles))
    assert np.array_equal(a.face_normals, np.asarray(om.triangle_normals, np.float32))
    # No vertex normals in the source: computed, pointing out of the box.
    centre = a.positions.mean(axis=0)
    assert np.all(np.sum(a.normals * (a.positions - centre), axis=1) > 0)


def test_from_open3d_seams_keep_the_first_corners_uv_and_say_how_many_vertices():
    o3d = pytest.importorskip("open3d", exc_type=ImportError)
    om = o3d.geometry.TriangleMesh(
        o3d.utility.Vector3dVector(np.array([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], float)),
        o3d.utility.Vector3iVector(np.array([[0, 1, 2], [0, 2, 3]], np.int32)),
    )
    # Vertex 0 and 2 get other uvs on the second triangle: a seam through both.
    corners = [(0, 0), (1, 0), (1, 1), (0.5, 0.5), (0.25, 0.25), (0, 1)]
    om.triangle_uvs = o3d.utility.Vector2dVector(np.array(corners, float))
    m, text = one_warning(zd.from_open3d, om)
    assert "2 vertices" in text
    uvs = zd.to_arrays(m).uvs
    assert uvs[:, :2].tolist() == [[0, 0], [1, 0], [1, 1], [0, 1]]  # each vertex's first corner


@pytest.mark.parametrize("kind", ["point cloud", "tensor mesh", "plain object"])
def test_from_open3d_refuses_what_is_not_a_triangle_mesh(kind):
    o3d = pytest.importorskip("open3d", exc_type=ImportError)
    value = {
        "point cloud": lambda: o3d.geometry.PointCloud(),
        "tensor mesh": lambda: o3d.t.geometry.TriangleMesh(),
        "plain object": lambda: [[0, 1, 2]],
    }[kind]()
    with pytest.raises(TypeError, match="o3d_mesh: expected an open3d.geometry.TriangleMesh") as err:
        zd.from_open3d(value)
    if kind == "tensor mesh":
        assert "to_legacy()" in str(err.value)


# --- meshio -------------------------------------------------------------------------


def test_meshio_blocks_follow_face_sizes_in_face_order_and_round_trip_exactly(mesh):
    pytest.importorskip("meshio")
    a = zd.to_arrays(mesh)
    m = no_warning(zd.to_meshio, mesh)
    sizes = np.diff(a.face_offsets)
    runs = [int(s) for i, s in enumerate(sizes) if i == 0 or s != sizes[i - 1]]
    names = {3: "triangle", 4: "quad"}
    assert [(b.type, b.data.shape[1]) for b in m.cells] == [(names.get(k, "polygon"), k) for k in runs]
    assert np.array_equal(np.concatenate([b.data.reshape(-1) for b in m.cells]), a.face_indices)
    assert m.points.tobytes() == a.positions.tobytes()
    assert m.point_data["normals"].tobytes() == a.normals.tobytes()
    assert ("uvs" in m.point_data) == bool(np.any(a.uvs))
    back = no_warning(zd.from_meshio, m)
    same_arrays(zd.to_arrays(back), a)


@pytest.mark.parametrize("ext", ["vtu", "obj"])
def test_meshio_writes_what_to_meshio_gives_and_from_meshio_reads_it_back(mesh, ext, tmp_path):
    meshio = pytest.importorskip("meshio")
    path = tmp_path / f"m.{ext}"
    meshio.write(path, zd.to_meshio(mesh))
    back = zd.from_meshio(meshio.read(path))
    a, b = zd.to_arrays(mesh), zd.to_arrays(back)
    # VTU keeps float32 points; meshio's OBJ writer prints them in shortest form, which reads back exactly.
    assert b.positions.tobytes() == a.positions.tobytes()
    assert sorted(map(tuple, np.split(b.face_indices, b.face_offsets[1:-1]))) == sorted(
        map(tuple, np.split(a.face_indices, a.face_offsets[1:-1]))
    )


@pytest.mark.parametrize("fmt", ["obj", "ply"])
def test_from_meshio_of_meshio_reading_our_file_equals_load(fmt, tmp_path):
    meshio = pytest.importorskip("meshio")
    m = polygon_mesh()
    path = tmp_path / f"m.{fmt}"
    zd.save(m, path)
    ours = zd.to_arrays(zd.load(path))
    theirs = zd.to_arrays(no_warning(zd.from_meshio, meshio.read(path), name="m"))
    # meshio reads OBJ's "vt" and "vn" in file order and PLY's nx/ny/nz and u/v as point data:
    # both are kept. Its PLY reader splits faces into blocks by size, so compare faces as a set.
    assert theirs.positions.tobytes() == ours.positions.tobytes()
    assert theirs.normals.tobytes() == ours.normals.tobytes()
    assert theirs.uvs.tobytes() == ours.uvs.tobytes()
    assert sorted(map(tuple, np.split(theirs.face_indices, theirs.face_offsets[1:-1]))) == sorted(
        map(tuple, np.split(ours.face_indices, ours.face_offsets[1:-1]))
    )


def test_from_meshio_takes_flat_points_skips_lines_and_volume_cells_with_one_warning():
    meshio = pytest.importorskip("meshio")
    points = np.array([(0, 0), (1, 0), (1, 1), (0, 1), (2, 0), (2, 1), (3, 0.5)], dtype=np.float64)
    m = meshio.Mesh(
        points,
        [
            ("quad", [[0, 1, 2, 3]]),
            ("line", [[0, 1], [1, 2]]),
            ("polygon", [[1, 4, 6, 5, 2]]),
            ("triangle", [[3, 2, 5]]),
        ],
        point_data={"temperature": np.arange(7.0)},
        cell_data={"region": [np.array([1]), np.array([2, 3]), np.array([4]), np.array([5])]},
    )
    mesh, text = one_warning(zd.from_meshio, m)
    assert [f.indices for f in mesh.faces] == [[0, 1, 2, 3], [1, 4, 6, 5, 2], [3, 2, 5]]
    assert zd.to_arrays(mesh).positions[:, 2].tolist() == [0.0] * 7
    for part in ("line: 2", "point data 'temperature'", "cell data 'region'"):
        assert part in text


@pytest.mark.parametrize(
    ("value", "error", "match"),
    [
        ("not a mesh", TypeError, "m: expected a meshio.Mesh"),
        ("tetrahedra", ValueError, r"no triangle, quad or polygon cells .*tetra: 1"),
        ("points in 4-D", ValueError, r"m: expected points of shape \(N, 2\) or \(N, 3\)"),
    ],
)
def test_from_meshio_errors(value, error, match):
    meshio = pytest.importorskip("meshio")
    if value == "tetrahedra":
        value = meshio.Mesh(np.eye(4, 3), [("tetra", [[0, 1, 2, 3]])])
    elif value == "points in 4-D":
        value = meshio.Mesh(np.zeros((3, 4)), [("triangle", [[0, 1, 2]])])
    with pytest.raises(error, match=match):
        zd.from_meshio(value)


# --- PyVista ------------------------------------------------------------------------


def test_pyvista_round_trip_is_exact(mesh):
    pytest.importorskip("pyvista")
    poly = no_warning(zd.to_pyvista, mesh)
    same_arrays(zd.to_arrays(no_warning(zd.from_pyvista, poly)), zd.to_arrays(mesh))


def test_from_pyvista_splits_strips_as_vtk_does_after_the_polygons():
    pv = pytest.importorskip("pyvista")
    points = np.array([(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (0, 2, 0), (1, 2, 0)], float)
    poly = pv.PolyData(points, faces=[4, 0, 1, 3, 2], strips=[5, 0, 1, 2, 3, 4])
    assert [f.indices for f in zd.from_pyvista(poly).faces] == [
        [0, 1, 3, 2],
        [0, 1, 2],
        [2, 1, 3],  # every other triangle reversed: all wind as the first
        [2, 3, 4],
    ]
    # VTK's own triangle filter splits a sphere's strips into the same triangles in the same order.
    strips = pv.Sphere(theta_resolution=9, phi_resolution=7).strip()
    assert strips.n_strips > 1
    ours = [f.indices for f in zd.from_pyvista(strips).faces]
    assert ours == strips.triangulate().faces.reshape(-1, 4)[:, 1:].tolist()


def test_from_pyvista_names_lines_and_other_arrays_in_one_warning():
    pv = pytest.importorskip("pyvista")
    grid = [(x, y, 0.0) for y in range(3) for x in range(3)]
    quads = [[4, 0, 1, 4, 3], [4, 1, 2, 5, 4], [4, 3, 4, 7, 6], [4, 4, 5, 8, 7]]
    poly = pv.PolyData(np.array([*grid, (0, 0, 1), (1, 0, 1)]), faces=np.ravel(quads), lines=[2, 9, 10])
    rng = np.random.default_rng(3)
    poly.point_data["Normals"] = rng.normal(size=(11, 3))
    poly.cell_data["Normals"] = rng.normal(size=(5, 3))  # the line's row comes first, as VTK orders cells
    poly.point_data["height"] = np.arange(11.0)
    poly.field_data["note"] = ["from a test"]
    mesh, text = one_warning(zd.from_pyvista, poly)
    assert [f.indices for f in mesh.faces] == [q[1:] for q in quads]
    for part in ("1 line cells", "'height'", "'note'"):
        assert part in text
    assert "Normals" not in text
    a = zd.to_arrays(mesh)
    assert np.array_equal(a.normals, poly.point_data["Normals"].astype(np.float32))
    assert np.array_equal(a.face_normals, poly.cell_data["Normals"][1:].astype(np.float32))


@pytest.mark.parametrize(
    ("make", "match"),
    [
        (lambda pv: pv.ImageData(dimensions=(2, 2, 2)), r"got ImageData; pass polydata\.extract_surface\(\)"),
        (lambda pv: pv.Sphere().cast_to_unstructured_grid(), r"UnstructuredGrid; pass polydata\.extract_surface"),
        (lambda pv: pv.MultiBlock([pv.Sphere()]), r"MultiBlock; pass polydata\.combine\(\)\.extract_surface"),
        (lambda pv: np.zeros((3, 3)), "polydata: expected a pyvista.PolyData, got ndarray"),
    ],
    ids=["image", "unstructured", "multiblock", "array"],
)
def test_from_pyvista_refuses_other_datasets_and_says_what_to_call(make, match):
    pv = pytest.importorskip("pyvista")
    with pytest.raises(TypeError, match=match):
        zd.from_pyvista(make(pv))


def test_from_pyvista_takes_a_plain_vtk_polydata():
    pv = pytest.importorskip("pyvista")
    from vtkmodules.vtkCommonDataModel import vtkPolyData

    cube = pv.Cube()
    plain = vtkPolyData()
    plain.DeepCopy(cube)
    with pytest.warns(UserWarning, match="cell arrays 'FaceIndex'"):
        a = zd.to_arrays(zd.from_pyvista(plain))
    assert np.array_equal(a.positions, cube.points.astype(np.float32))
    assert a.face_indices.tolist() == cube.faces.reshape(-1, 5)[:, 1:].reshape(-1).tolist()


# --- what converting to the peers leaves out ----------------------------------------


@pytest.mark.parametrize(
    ("name", "module", "keeps_w"),
    [("to_open3d", "open3d", False), ("to_meshio", "meshio", True), ("to_pyvista", "pyvista", False)]
    + [("to_trimesh", "trimesh", False)],
)
def test_converting_names_what_the_target_cannot_hold(name, module, keeps_w):
    pytest.importorskip(module, exc_type=ImportError)
    a = zd.to_arrays(zd.create_cube())
    uvw = np.tile(np.float32([0.25, 0.5, 0.75]), (a.vertex_count, 1))
    m = zd.from_arrays(a.positions, [*np.split(a.face_indices, a.face_offsets[1:-1]), [0, 1]], uvs=uvw)
    _, text = one_warning(getattr(zd, name), m)
    assert "1 faces of fewer than three indices" in text
    assert ("third texture coordinate" in text) != keeps_w
    if keeps_w:
        assert zd.to_meshio(zd.create_cube()).point_data.keys() == {"normals"}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert np.array_equal(zd.to_meshio(m).point_data["uvs"], uvw)
    bad = zd.create_cube()
    bad.add_face([0, 1, 99])
    with pytest.raises(ValueError, match="face 6 names a vertex that does not exist"):
        getattr(zd, name)(bad)
    with pytest.raises(TypeError, match="mesh: expected a zandrel.Mesh"):
        getattr(zd, name)("cube.obj")


# --- real files read by the peers ---------------------------------------------------

# Files each peer reads with our vertices in order (Open3D reads no polygons from OBJ, and
# meshio refuses the uint8-counted lists of cube.ply and OBJ files with fewer "vt" than "v").
REAL = [
    ("PLY/cube.ply", "pyvista"),
    ("PLY/cube.ply", "open3d"),
    ("PLY/cube_uv.ply", "meshio"),
    ("PLY/cube_uv.ply", "pyvista"),
    ("PLY/cube_uv.ply", "open3d"),
    ("PLY/float-color.ply", "meshio"),
    ("PLY/float-color.ply", "pyvista"),
    ("PLY/float-color.ply", "open3d"),
    ("OBJ/box.obj", "meshio"),
    ("OBJ/box.obj", "pyvista"),
]


def read_and_convert(library, reader, path):
    if reader == "meshio":
        return zd.from_meshio(library.read(path))
    if reader == "pyvista":
        return zd.from_pyvista(library.read(path))
    library.utility.set_verbosity_level(library.utility.VerbosityLevel.Error)
    return zd.from_open3d(library.io.read_triangle_mesh(str(path)))


def face_set(a):
    return sorted(map(tuple, np.split(a.face_indices, a.face_offsets[1:-1])))


@pytest.mark.parametrize(("relative", "reader"), REAL, ids=[f"{r}-{f}" for f, r in REAL])
def test_a_peer_reading_a_real_file_then_converting_gives_what_load_reads(relative, reader):
    library = pytest.importorskip(reader, exc_type=ImportError)
    path = MODELS / relative
    if not path.exists():
        pytest.skip(f"{path} comes with Debian's assimp-testmodels package")
    ours = zd.load_arrays(path)  # the file as read, colours and all
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        theirs = zd.to_arrays(read_and_convert(library, reader, path))
    if "color" in relative:  # its colours are named, whatever the reader calls them
        assert len(caught) == 1 and re.search("colour|red|rgb", str(caught[0].message), re.IGNORECASE)
    assert theirs.positions.tobytes() == ours.positions.tobytes()
    if reader == "open3d":  # Open3D holds triangles: compare with ours split the same way
        ours = zd.to_arrays(zd.triangulate(zd.from_arrays(ours.positions, ours.faces)))
    assert face_set(theirs) == face_set(ours)


def test_pyvista_reading_a_textured_obj_splits_corners_but_keeps_the_surface():
    pv = pytest.importorskip("pyvista")
    path = MODELS / "OBJ/spider.obj"
    if not path.exists():
        pytest.skip(f"{path} comes with Debian's assimp-testmodels package")
    ours = zd.measure(zd.load(path))
    with pytest.warns(UserWarning, match="MaterialIds"):
        theirs = zd.measure(zd.from_pyvista(pv.read(path)))
    assert theirs.area == pytest.approx(ours.area, rel=1e-6)
    assert np.array_equal(theirs.bounds, ours.bounds)
