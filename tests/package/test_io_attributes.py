"""What PLY, OBJ and OFF carry besides geometry: colours, per-corner uvs and normals, and what is left out.

Colours round trip bit for bit where the format stores floats and to the byte
where it stores bytes; an OBJ vertex whose corners disagree is split; whatever
no array holds is named in one warning; other programs read what is written.
"""

import io
import struct
import warnings
from dataclasses import replace
from pathlib import Path

import numpy as np
import pytest

import zandrel as zd

from mesh_compare import bits

MODELS = Path("/usr/share/assimp/models")


def real_file(name):
    path = MODELS / name
    if not path.exists():
        pytest.skip(f"{path} is missing (Debian's assimp-testmodels package)")
    return path


def load_quietly(source, **kwargs):
    """load_arrays, failing on any warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return zd.load_arrays(source, **kwargs)


def coloured(kind, triangles=False):
    """A cube's arrays with random vertex and face colours: 'bytes' (whole 255ths) or 'floats'."""
    rng = np.random.default_rng(3)
    mesh = zd.create_cube()
    if triangles:
        mesh = zd.triangulate(mesh)
    a = zd.to_arrays(mesh)
    if kind == "bytes":
        vc, fc = (rng.integers(0, 256, (n, 4)).astype(np.float32) / np.float32(255) for n in (8, a.face_count))
    else:
        vc, fc = (rng.random((n, 4), dtype=np.float32) for n in (8, a.face_count))
        vc[0] = [0.0, 1.0, np.float32(1e-7), 0.5]
    return replace(a, vertex_colors=vc, face_colors=fc)


def saved(arrays, ext, binary=True, **kwargs):
    out = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # OBJ's missing face colours
        zd.save(arrays, out, format=ext, binary=binary, **kwargs)
    return out.getvalue()


CASES = [("ply", True), ("ply", False), ("obj", True), ("off", True)]


@pytest.mark.parametrize("kind", ["bytes", "floats"])
@pytest.mark.parametrize(("ext", "binary"), CASES, ids=[f"{e}-{'bin' if b else 'text'}" for e, b in CASES])
def test_colours_round_trip_exactly(ext, binary, kind):
    a = coloured(kind)
    back = load_quietly(saved(a, ext, binary), format=ext)
    assert np.array_equal(bits(back.vertex_colors), bits(a.vertex_colors))
    if ext == "obj":
        assert back.face_colors is None
    else:
        assert np.array_equal(bits(back.face_colors), bits(a.face_colors))
    assert np.array_equal(back.face_indices, a.face_indices)


@pytest.mark.parametrize(
    ("ext", "kind", "expected"),
    [
        ("ply", "bytes", b"property uchar red"),
        ("ply", "floats", b"property float red"),
        ("off", "bytes", b"COFF\n8 6 0\n"),
        ("obj", "floats", b"v -0.5 -0.5 -0.5 0 1 1e-07 0.5\n"),
    ],
)
def test_colours_are_written_as_the_format_stores_them(ext, kind, expected):
    data = saved(coloured(kind), ext, binary=False)
    assert expected in data
    if ext == "off":
        first = data.split(b"\n")[2].split()
        assert len(first) == 7 and all(w.isdigit() and int(w) <= 255 for w in first[3:])


def test_opaque_obj_colours_are_written_as_rgb():
    a = coloured("bytes")
    a.vertex_colors[:, 3] = 1
    lines = [line.split() for line in saved(a, "obj").split(b"\n") if line.startswith(b"v ")]
    assert {len(line) for line in lines} == {7}  # "v", x y z, r g b
    assert np.array_equal(load_quietly(saved(a, "obj"), format="obj").vertex_colors, a.vertex_colors)


def test_save_names_colours_a_format_cannot_hold(tmp_path):
    a = coloured("bytes", triangles=True)
    with pytest.warns(UserWarning, match=r"x\.obj: OBJ files hold no face colours"):
        zd.save(a, tmp_path / "x.obj")
    with pytest.warns(UserWarning, match=r"STL files hold no vertex colours or face colours"):
        zd.save(a, tmp_path / "x.stl")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zd.save(a, tmp_path / "x.ply")
        zd.save(replace(a, face_colors=None), tmp_path / "y.obj")


VERTEX = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
TRIANGLE = "element face 1\nproperty list uchar int vertex_indices\n"


def ply_text(header, body):
    return f"ply\nformat ascii 1.0\n{header}end_header\n{body}".encode()


@pytest.mark.parametrize(
    ("props", "values", "expected"),
    [
        ("uchar red\nuchar green\nuchar blue\n", "255 0 51", [1, 0, 0.2, 1]),
        ("uchar red\nuchar green\nuchar blue\nuchar alpha\n", "255 0 51 0", [1, 0, 0.2, 0]),
        ("ushort red\nushort green\nushort blue\n", "65535 0 13107", [1, 0, 0.2, 1]),
        ("float red\nfloat green\nfloat blue\nfloat alpha\n", "1 0 0.2 0.5", [1, 0, 0.2, 0.5]),
        ("double red\ndouble green\ndouble blue\n", "1 0 0.2", [1, 0, 0.2, 1]),
        ("uchar diffuse_red\nuchar diffuse_green\nuchar diffuse_blue\n", "255 0 51", [1, 0, 0.2, 1]),
    ],
)
def test_ply_colour_properties_of_each_type(props, values, expected):
    header = VERTEX + "".join(f"property {p}\n" for p in props.splitlines())
    vertex_body = "".join(f"{x} 0 0 {values}\n" for x in range(3))
    a = load_quietly(ply_text(header, vertex_body), format="ply")
    assert np.allclose(a.vertex_colors, np.float32(expected), atol=0, rtol=1e-7)
    # The same properties on the face element give face colours.
    faces = ply_text(VERTEX + TRIANGLE + header[len(VERTEX) :], "0 0 0\n1 0 0\n0 1 0\n" + f"3 0 1 2 {values}\n")
    b = load_quietly(faces, format="ply")
    assert b.vertex_colors is None and np.allclose(b.face_colors, [expected], atol=0, rtol=1e-7)


def test_binary_ply_with_face_colours_reads_as_written_by_hand():
    header = VERTEX + TRIANGLE + "property uchar red\nproperty uchar green\nproperty uchar blue\n"
    body = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], "<f4").tobytes()
    body += b"\3" + np.array([0, 1, 2], "<i4").tobytes() + bytes([255, 128, 0])
    data = f"ply\nformat binary_little_endian 1.0\n{header}end_header\n".encode() + body
    a = load_quietly(data, format="ply")
    assert np.array_equal(a.face_colors, np.float32([[255, 128, 0, 255]]) / np.float32(255))
    assert a.face_indices.tolist() == [0, 1, 2]


@pytest.mark.parametrize(
    ("lines", "expected"),
    [
        ("v 0 0 0 1 0.5 0\nv 1 0 0 0 0 1\n", [[1, 0.5, 0, 1], [0, 0, 1, 1]]),
        ("v 0 0 0 1 0.5 0 0.25\nv 1 0 0 0 0 1 1\n", [[1, 0.5, 0, 0.25], [0, 0, 1, 1]]),
        ("v 0 0 0 255 51 0\nv 1 0 0 0 0 255\n", [[1, 0.2, 0, 1], [0, 0, 1, 1]]),  # bytes
        ("v 0 0 0 1 0.5 0\nv 1 0 0\n", [[1, 0.5, 0, 1], [1, 1, 1, 1]]),  # no colour: white
        ("v 0 0 0 1\nv 1 0 0 0 0 1\n", [[1, 1, 1, 1], [0, 0, 1, 1]]),  # a weight, no colour
    ],
)
def test_obj_vertex_colours(lines, expected):
    a = load_quietly((lines + "v 0 1 0\nf 1 2 3\n").encode(), format="obj")
    assert np.allclose(a.vertex_colors[:2], np.float32(expected), atol=0, rtol=1e-7)
    assert a.positions.tolist() == [[0, 0, 0], [1, 0, 0], [0, 1, 0]]


@pytest.mark.parametrize(
    ("text", "colors", "face_colors", "normals", "uvs"),
    [
        ("COFF\n3 1 0\n0 0 0 255 0 0 255\n1 0 0 0 255 0 128\n0 1 0 0 0 255 0\n3 0 1 2\n",
         [[1, 0, 0, 1], [0, 1, 0, 128 / 255], [0, 0, 1, 0]], None, None, None),
        ("COFF\n3 1 0\n0 0 0 1 0 0\n1 0 0 0 0.5 0\n0 1 0 0 0 1\n3 0 1 2\n",
         [[1, 0, 0, 1], [0, 0.5, 0, 1], [0, 0, 1, 1]], None, None, None),
        ("OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 1 0 0\n3 0 2 1 0 0.5 0 0.5\n",
         None, [[1, 0, 0, 1], [0, 0.5, 0, 0.5]], None, None),
        ("OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 2 1 0 0 255\n",
         None, [[1, 1, 1, 1], [0, 0, 1, 1]], None, None),
        ("CNOFF\n3 1\n0 0 0 0 0 1 255 0 0 255\n1 0 0 0 0 1 0 255 0 255\n0 1 0 0 0 1 0 0 255 255\n3 0 1 2\n",
         [[1, 0, 0, 1], [0, 1, 0, 1], [0, 0, 1, 1]], None, [[0, 0, 1]] * 3, None),
        ("STOFF\n3 1\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n",
         None, None, None, [[0, 0, 0], [1, 0, 0], [0, 1, 0]]),
        ("COFF\n3 1 0\n0 0 0\n1 0 0 0 255 0\n0 1 0\n3 0 1 2\n",
         [[1, 1, 1, 1], [0, 1, 0, 1], [1, 1, 1, 1]], None, None, None),
    ],
    ids=["COFF bytes", "COFF floats rgb", "face colours", "some face colours", "CNOFF", "STOFF", "COFF gaps"],
)  # fmt: skip
def test_off_variants(text, colors, face_colors, normals, uvs):
    a = load_quietly(text.encode(), format="off")
    assert a.positions.tolist() == [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
    for got, want in ((a.vertex_colors, colors), (a.face_colors, face_colors)):
        assert (got is None) == (want is None)
        if want is not None:
            assert np.allclose(got, np.float32(want), atol=0, rtol=1e-7)
    assert ("normals" in a.missing) == (normals is None) and ("uvs" in a.missing) == (uvs is None)
    if normals is not None:
        assert a.normals.tolist() == normals
    if uvs is not None:
        assert a.uvs.tolist() == uvs


@pytest.mark.parametrize(
    ("text", "where", "problem"),
    [
        ("STOFF\n3 1 0\n0 0 0 1\n1 0 0 0 1\n0 1 0 0 0\n3 0 1 2\n", "line 3", "texture coordinate"),
        ("NOFF\n3 1 0\n0 0 0 0 1\n", "line 3", "a vertex normal"),
    ],
)
def test_off_variants_missing_their_values_are_refused(text, where, problem):
    with pytest.raises(zd.MeshFileError, match=rf"<bytes>: {where}: .*{problem}"):
        zd.load_arrays(text.encode(), format="off")


SEAM_OBJ = b"""v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 2 0 0
v 2 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vt 0.5 0
vt 0.5 1
vn 0 0 1
f 1/1/1 2/2/1 3/3/1 4/4/1
f 2/5/1 5/2/1 6/3/1 3/6/1
"""


def test_obj_splits_a_vertex_where_its_corners_name_different_uvs():
    a = load_quietly(SEAM_OBJ, format="obj")
    # Vertices 2 and 3 (1 and 2 from 0) meet two uvs: each keeps its number and first
    # uv, and a copy numbered after the file's vertices carries the other.
    assert a.vertex_count == 8
    assert a.face_indices.tolist() == [0, 1, 2, 3, 6, 4, 5, 7]
    assert np.array_equal(a.positions[6:], a.positions[[1, 2]])
    assert a.uvs[:, :2].tolist() == [[0, 0], [1, 0], [1, 1], [0, 1], [1, 0], [1, 1], [0.5, 0], [0.5, 1]]
    assert np.all(a.normals == [0, 0, 1])
    # Every corner has the uv and normal its face named.
    corner_uvs = np.array([[0, 0], [1, 0], [1, 1], [0, 1], [0.5, 0], [1, 0], [1, 1], [0.5, 1]], np.float32)
    assert np.array_equal(a.uvs[a.face_indices, :2], corner_uvs)
    # Welding merges the copies back: the surface is the file's six vertices again.
    m = a.to_mesh()
    assert zd.weld(m) == 2 and m.vertex_count == 6


def test_obj_corners_that_agree_keep_every_vertex_number():
    # Normals numbered apart from the positions, but one per vertex: nothing splits.
    text = b"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\nf 1//3 2//1 3//2\nf 3//2 2//1 1//3\n"
    a = load_quietly(text, format="obj")
    assert a.vertex_count == 3 and a.face_indices.tolist() == [0, 1, 2, 2, 1, 0]
    assert a.normals.tolist() == [[1, 0, 0], [0, 0, 1], [0, 1, 0]]
    # A corner naming no normal where others name one is a different pair.
    b = load_quietly(text.replace(b"f 3//2 2//1 1//3", b"f 3 2//1 1//3"), format="obj")
    assert b.vertex_count == 4 and b.face_indices.tolist() == [0, 1, 2, 3, 1, 0]
    assert b.normals[3].tolist() == [0, 0, 0] and b.positions[3].tolist() == [0, 1, 0]


def test_textured_obj_corners_match_trimesh():
    trimesh = pytest.importorskip("trimesh")
    path = real_file("OBJ/spider.obj")
    a = load_quietly(path)
    theirs = trimesh.load(path, force="mesh", process=False)
    # The same triangles, corner by corner (trimesh splits at seams too, and orders faces by material).
    ours = sorted(map(tuple, a.positions[a.face_indices].reshape(-1, 9)))
    assert ours == sorted(map(tuple, theirs.vertices[theirs.faces].reshape(-1, 9).astype(np.float32)))
    # Each corner has the uv its face line names (trimesh moves uvs into 0..1, so the file is the reference).
    records = [line.split() for line in path.read_text().splitlines()]
    vt = np.array([r[1:3] for r in records if r and r[0] == "vt"], np.float32)
    named = [int(c.split("/")[1]) - 1 for r in records if r and r[0] == "f" for c in r[1:]]
    assert np.array_equal(a.uvs[a.face_indices, :2], vt[named])
    assert a.vertex_count > len([r for r in records if r and r[0] == "v"])


def unkept_warning(data, ext):
    with pytest.warns(UserWarning) as record:
        a = zd.load_arrays(data, format=ext)
    messages = [str(w.message) for w in record]
    assert len(messages) == 1, messages
    return a, messages[0]


def test_ply_properties_and_elements_not_kept_are_named_in_one_warning():
    header = (
        VERTEX + "property float quality\nproperty uchar flags\n" + TRIANGLE + "property int flags\n"
        "element edge 1\nproperty int vertex1\nproperty int vertex2\n"
    )
    a, message = unkept_warning(ply_text(header, "0 0 0 1 0\n1 0 0 1 0\n0 1 0 1 0\n3 0 1 2 7\n0 1\n"), "ply")
    assert message.startswith("<bytes>: left out")
    for name in ("vertex property 'quality'", "vertex property 'flags'", "face property 'flags'", "element 'edge'"):
        assert name in message
    assert a.face_indices.tolist() == [0, 1, 2]


def test_obj_statements_not_kept_are_named_in_one_warning():
    data = b"v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\np 1\nvp 0.5\ng group\nusemtl red\nf 1 2 3\nvt 0 0\n"
    a, message = unkept_warning(data, "obj")
    for name in ("2 polyline statements ('l')", "1 point statements ('p')", "('vp')", "1 texture coordinates"):
        assert name in message
    assert "group" not in message and "usemtl" not in message
    assert a.face_count == 1


def test_off_values_past_the_header_are_named():
    _, message = unkept_warning(b"OFF\n3 1 0\n0 0 0 9 9\n1 0 0\n0 1 0\n3 0 1 2 7\n", "off")
    assert "on 1 vertex lines" in message and "on 1 face lines" in message


WUSON_HEADER = b"ply\nformat ascii 1.0\nCreated by Blender3D 247 - www.blender.org, source file: \n"


def test_ply_header_line_without_keyword_is_a_comment_with_a_warning():
    body = b"element vertex 3\nproperty float x\nproperty float y\nproperty float z\n" + TRIANGLE.encode()
    data = WUSON_HEADER + body + b"end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"
    with pytest.warns(UserWarning, match=r"<bytes>: header line without a PLY keyword.*line 3 'Created by Blender"):
        a = zd.load_arrays(data, format="ply")
    assert a.vertex_count == 3 and a.face_indices.tolist() == [0, 1, 2]
    # A line starting with a keyword stays strict, and a stray line is never geometry.
    with pytest.raises(zd.MeshFileError, match="line 3: malformed header line 'element vertex'"):
        zd.load_arrays(data.replace(b"Created by", b"element vertex\nCreated by"), format="ply")
    with pytest.raises(zd.MeshFileError, match="line 5: a property before any element"):
        zd.load_arrays(data.replace(b"element vertex 3", b"Element vertex 3"), format="ply")


def test_real_ply_files_match_trimesh():
    trimesh = pytest.importorskip("trimesh")
    colours = zd.load_arrays(real_file("PLY/float-color.ply"))
    theirs = trimesh.load(real_file("PLY/float-color.ply"), process=False)
    assert np.allclose(colours.vertex_colors, theirs.visual.vertex_colors / 255, atol=1 / 255)
    with pytest.warns(UserWarning, match="line 3 'Created by Blender3D 247"):
        wuson = zd.load_arrays(real_file("PLY/Wuson.ply"))
    theirs = trimesh.load(real_file("PLY/Wuson.ply"), process=False)
    assert np.array_equal(wuson.positions, theirs.vertices.astype(np.float32))
    assert np.array_equal(wuson.face_indices.reshape(-1, 3), theirs.faces)
    assert np.allclose(wuson.uvs[:, :2], theirs.visual.uv, atol=1e-6)
    cube = load_quietly(real_file("PLY/cube_uv.ply"))
    assert cube.vertex_count == 24 and "uvs" not in cube.missing and "normals" not in cube.missing


@pytest.mark.parametrize("name", ["OBJ/cube_with_vertexcolors.obj", "OBJ/cube_with_vertexcolors_uni.obj"])
def test_real_obj_colours_match_trimesh(name):
    trimesh = pytest.importorskip("trimesh")
    a = load_quietly(real_file(name))
    theirs = trimesh.load(real_file(name), process=False)
    # Both split the cube's corners by normal; compare colours per corner position.
    ours = {tuple(p): tuple(c) for p, c in zip(a.positions, a.vertex_colors, strict=True)}
    for p, c in zip(theirs.vertices, theirs.visual.vertex_colors, strict=True):
        assert np.allclose(ours[tuple(np.float32(p))], c / 255, atol=0.5 / 255)


@pytest.mark.parametrize("name", ["OFF/Cube.off", "OFF/Wuson.off"])
def test_real_off_files_match_trimesh(name):
    trimesh = pytest.importorskip("trimesh")
    a = load_quietly(real_file(name))
    theirs = trimesh.load(real_file(name), process=False)
    assert np.array_equal(a.positions, theirs.vertices.astype(np.float32))
    assert a.vertex_colors is None and a.face_colors is None


@pytest.mark.parametrize("binary", [True, False])
@pytest.mark.parametrize("ext", ["ply", "obj"])
def test_trimesh_and_pyvista_read_the_colours_written(ext, binary, tmp_path):
    trimesh = pytest.importorskip("trimesh")
    a = coloured("bytes", triangles=True)
    if ext == "obj":
        a = replace(a, face_colors=None)
        a.vertex_colors[:, 3] = 1  # trimesh reads r g b of OBJ
    path = tmp_path / f"c.{ext}"
    zd.save(a, path, binary=binary)
    theirs = trimesh.load(path, process=False)
    assert np.array_equal(theirs.visual.vertex_colors, np.rint(a.vertex_colors * 255))
    pv = pytest.importorskip("pyvista")
    data = pv.read(path).point_data
    rgba = data["RGBA"] if "RGBA" in data else data["RGB"]
    # PyVista (VTK) truncates OBJ's float colours to bytes where trimesh rounds.
    tolerance = 1 if ext == "obj" else 0
    assert np.abs(rgba - np.rint(a.vertex_colors * 255)[:, : rgba.shape[1]]).max() <= tolerance


def test_meshio_reads_the_colours_of_text_ply(tmp_path):
    meshio = pytest.importorskip("meshio")
    a = coloured("bytes", triangles=True)
    zd.save(a, tmp_path / "c.ply", binary=False)
    theirs = meshio.read(tmp_path / "c.ply")
    got = np.stack([theirs.point_data[k] for k in ("red", "green", "blue", "alpha")], axis=1)
    assert np.array_equal(got, np.rint(a.vertex_colors * 255))


@pytest.mark.parametrize("ext", ["ply", "obj"])
def test_uvs_and_normals_round_trip_with_colours(ext):
    m = zd.create_sphere(1.0, 16, 8)
    a = zd.to_arrays(m)
    rng = np.random.default_rng(5)
    a = replace(
        a,
        uvs=rng.random((a.vertex_count, 3), dtype=np.float32),
        vertex_colors=rng.random((a.vertex_count, 4), dtype=np.float32),
    )
    back = load_quietly(saved(a, ext, binary=True), format=ext)
    for field in ("positions", "normals", "uvs", "vertex_colors"):
        assert np.array_equal(bits(getattr(back, field)), bits(getattr(a, field))), field


def test_binary_ply_faces_of_mixed_sizes_with_scalars_around_the_list():
    # Triangles and quads (record by record, not one fixed shape), a scalar before the list and colours after.
    rng = np.random.default_rng(9)
    sizes = np.array([3, 4, 4, 3, 5])
    indices = rng.integers(0, 3, sizes.sum()).astype("<i4")
    colors = rng.integers(0, 256, (len(sizes), 3)).astype(np.uint8)
    body = b"".join(
        struct.pack("<iB", 7, k) + chunk.tobytes() + colors[f].tobytes()
        for f, (k, chunk) in enumerate(zip(sizes, np.split(indices, np.cumsum(sizes)[:-1]), strict=True))
    )
    header = (
        VERTEX + "element face 5\nproperty int flags\nproperty list uchar int vertex_indices\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
    )
    data = f"ply\nformat binary_little_endian 1.0\n{header}end_header\n".encode()
    data += np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], "<f4").tobytes() + body
    with pytest.warns(UserWarning, match="face property 'flags'"):
        a = zd.load_arrays(data, format="ply")
    assert a.face_offsets.tolist() == [0, *np.cumsum(sizes).tolist()]
    assert a.face_indices.tolist() == indices.tolist()
    assert np.array_equal(a.face_colors[:, :3], colors / np.float32(255)) and np.all(a.face_colors[:, 3] == 1)
    # What zandrel writes for such a mesh reads back the same way.
    sphere = replace(zd.to_arrays(zd.create_sphere(1.0, 8, 4)), face_colors=None)
    sphere = replace(sphere, face_colors=rng.random((sphere.face_count, 4), dtype=np.float32))
    back = load_quietly(saved(sphere, "ply"), format="ply")
    assert np.array_equal(bits(back.face_colors), bits(sphere.face_colors))
    assert np.array_equal(back.face_indices, sphere.face_indices)
