"""glTF: .glb and .gltf read as peers read them (node transforms, strips, attributes), written so that
peers read back what we wrote, and round trips of normals, uvs and colours bit for bit."""

import base64
import dataclasses
import io
import json
import struct
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import zandrel as zd

from mesh_compare import bits

MODELS = Path("/usr/share/assimp/models/glTF2")
needs_models = pytest.mark.skipif(
    not MODELS.is_dir(), reason=f"no real models: {MODELS} comes with Debian's assimp-testmodels package"
)


# --- a hand-made file ------------------------------------------------------------------


class Builder:
    """A glTF document and its one buffer, built accessor by accessor."""

    def __init__(self):
        self.blob = bytearray()
        self.doc = {"asset": {"version": "2.0"}, "bufferViews": [], "accessors": [], "meshes": [], "nodes": []}

    def accessor(self, values, component, kind, normalized=False, stride=None):
        values = np.ascontiguousarray(values)
        data = values.tobytes()
        if stride is not None:  # interleave with padding: each element followed by junk bytes
            element = values[0].nbytes if values.ndim > 1 else values.itemsize
            rows = [data[i * element : (i + 1) * element] + b"\xab" * (stride - element) for i in range(len(values))]
            data = b"".join(rows)
        self.blob += b"\0" * (-len(self.blob) % 4)
        view = {"buffer": 0, "byteOffset": len(self.blob), "byteLength": len(data)}
        if stride is not None:
            view["byteStride"] = stride
        self.blob += data
        self.doc["bufferViews"].append(view)
        accessor = {"bufferView": len(self.doc["bufferViews"]) - 1, "componentType": component, "count": len(values)}
        accessor["type"] = kind
        if normalized:
            accessor["normalized"] = True
        self.doc["accessors"].append(accessor)
        return len(self.doc["accessors"]) - 1

    def mesh(self, primitives, name=""):
        self.doc["meshes"].append({"name": name, "primitives": primitives})
        return len(self.doc["meshes"]) - 1

    def glb(self):
        self.doc["buffers"] = [{"byteLength": len(self.blob)}]
        text = json.dumps(self.doc).encode()
        text += b" " * (-len(text) % 4)
        blob = bytes(self.blob) + b"\0" * (-len(self.blob) % 4)
        body = struct.pack("<I", len(text)) + b"JSON" + text + struct.pack("<I", len(blob)) + b"BIN\0" + blob
        return b"glTF" + struct.pack("<II", 2, 12 + len(body)) + body

    def gltf(self, uri=None):
        uri = uri or "data:application/octet-stream;base64," + base64.b64encode(bytes(self.blob)).decode()
        self.doc["buffers"] = [{"byteLength": len(self.blob), "uri": uri}]
        return json.dumps(self.doc).encode()


SQUARE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], np.float32)
UP = np.tile(np.float32([0, 0, 1]), (4, 1))


def square_primitive(b, **extra):
    attributes = {"POSITION": b.accessor(SQUARE, 5126, "VEC3"), "NORMAL": b.accessor(UP, 5126, "VEC3")}
    attributes.update(extra)
    return {"attributes": attributes, "indices": b.accessor(np.array([0, 1, 2, 0, 2, 3], np.uint16), 5123, "SCALAR")}


def quaternion(axis, degrees):
    half = np.radians(degrees) / 2
    return [*(np.sin(half) * np.asarray(axis, float)), np.cos(half)]


def test_node_transforms_apply_through_the_hierarchy_with_normals_and_winding():
    b = Builder()
    square = b.mesh([square_primitive(b)], name="square")
    b.doc["nodes"] = [
        {"children": [1, 2], "translation": [10, 0, 0]},
        {"mesh": square, "rotation": quaternion([1, 0, 0], 90), "scale": [2, 2, 2]},
        {"mesh": square, "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 5, 1]},  # a mirror in z, then up 5
    ]
    b.doc["scenes"] = [{"nodes": [0]}]
    a = zd.load_arrays(b.glb(), format="glb")
    assert a.vertex_count == 8 and a.face_count == 4
    rotated = np.array([[10, 0, 0], [12, 0, 0], [12, 0, 2], [10, 0, 2]], np.float32)
    assert np.allclose(a.positions[:4], rotated, atol=1e-6)
    assert np.allclose(a.normals[:4], [0, -1, 0], atol=1e-6)
    assert np.allclose(a.positions[4:], SQUARE + [10, 0, 5])
    assert np.array_equal(a.normals[4:], np.tile(np.float32([0, 0, -1]), (4, 1)))
    # Faces still point where their normals do: the mirror flipped the winding.
    m = a.to_mesh()
    face_normals = zd.to_arrays(m).face_normals
    assert np.allclose(face_normals[:2], [0, -1, 0], atol=1e-6) and np.allclose(face_normals[2:], [0, 0, -1])
    assert a.name == "square"


def test_strips_fans_colours_and_uvs_of_every_encoding():
    b = Builder()
    strip = np.array([0, 1, 3, 2], np.uint8)  # two triangles of the square, the second wound back by the rule
    fan = np.array([0, 1, 2, 3], np.uint32)
    rgb8 = np.array([[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]], np.uint8)
    uv16 = np.array([[0, 0], [65535, 0], [65535, 65535], [0, 65535]], np.uint16)
    rgba = np.array([[0.1, 0.2, 0.3, 0.4]] * 4, np.float32)
    p1 = square_primitive(b, COLOR_0=b.accessor(rgb8, 5121, "VEC3", normalized=True, stride=4))
    p1.update(indices=b.accessor(strip, 5121, "SCALAR"), mode=5)
    p2 = square_primitive(
        b, TEXCOORD_0=b.accessor(uv16, 5123, "VEC2", normalized=True), COLOR_0=b.accessor(rgba, 5126, "VEC4")
    )
    p2.update(indices=b.accessor(fan, 5125, "SCALAR"), mode=6)
    p3 = square_primitive(b)
    p3["mode"] = 1  # lines: left out with a word
    b.doc["nodes"] = [{"mesh": b.mesh([p1, p2, p3])}]  # no scene: every root node
    with pytest.warns(UserWarning, match=r"lines primitives") as caught:
        a = zd.load_arrays(b.gltf(), format="gltf")
    assert len(caught) == 1
    assert a.face_count == 4 and a.vertex_count == 8
    tris = a.face_indices.reshape(-1, 3)
    assert tris[:2].tolist() == [[0, 1, 3], [1, 2, 3]]  # strip: the second triangle's last two corners swapped
    assert tris[2:].tolist() == [[5, 6, 4], [6, 7, 4]]  # fan: around the first index
    assert np.allclose(zd.to_arrays(dataclasses.replace(a, vertex_colors=None).to_mesh()).face_normals, [0, 0, 1])
    assert np.array_equal(a.vertex_colors[:4, :3], rgb8 / np.float32(255)) and np.all(a.vertex_colors[:4, 3] == 1)
    assert np.array_equal(a.vertex_colors[4:], rgba)
    assert np.array_equal(a.uvs[4:, :2], uv16 / np.float32(65535)) and not np.any(a.uvs[:4])


def test_sparse_and_quantized_attributes():
    b = Builder()
    primitive = square_primitive(b)
    # POSITION: zeros but for the sparse substitutions (no buffer view of its own).
    rows = b.accessor(np.array([1, 2, 3], np.uint8), 5121, "SCALAR")
    values = b.accessor(SQUARE[1:], 5126, "VEC3")
    views = {k: b.doc["accessors"][k]["bufferView"] for k in (rows, values)}
    b.doc["accessors"].append(
        {
            "componentType": 5126,
            "count": 4,
            "type": "VEC3",
            "sparse": {
                "count": 3,
                "indices": {"bufferView": views[rows], "componentType": 5121},
                "values": {"bufferView": views[values]},
            },
        }
    )
    primitive["attributes"]["POSITION"] = len(b.doc["accessors"]) - 1
    # NORMAL quantized: normalized signed bytes (KHR_mesh_quantization).
    primitive["attributes"]["NORMAL"] = b.accessor(np.tile(np.int8([0, -127, 0]), (4, 1)), 5120, "VEC3", True, stride=4)
    b.doc["extensionsRequired"] = b.doc["extensionsUsed"] = ["KHR_mesh_quantization"]
    b.doc["nodes"] = [{"mesh": b.mesh([primitive])}]
    a = zd.load_arrays(b.glb(), format="glb")
    assert np.array_equal(a.positions, SQUARE)
    assert np.array_equal(a.normals, np.tile(np.float32([0, -1, 0]), (4, 1)))


def test_what_is_not_kept_is_named_in_one_warning():
    b = Builder()
    primitive = square_primitive(
        b,
        TEXCOORD_1=b.accessor(SQUARE[:, :2], 5126, "VEC2"),
        TANGENT=b.accessor(np.ones((4, 4), np.float32), 5126, "VEC4"),
        JOINTS_0=b.accessor(np.zeros((4, 4), np.uint8), 5121, "VEC4"),
    )
    primitive["targets"] = [{"POSITION": b.accessor(SQUARE, 5126, "VEC3")}]
    b.doc["nodes"] = [{"mesh": b.mesh([primitive])}]
    with pytest.warns(UserWarning) as caught:
        zd.load_arrays(b.glb(), format="glb")
    assert len(caught) == 1
    for name in ("TEXCOORD_1", "TANGENT", "JOINTS_0", "morph targets"):
        assert name in str(caught[0].message)


@pytest.mark.parametrize(
    ("change", "place", "text"),
    [
        (lambda d: d["accessors"][0].update(count=5), r"accessors\[0\]\.count", "need"),
        (lambda d: d["accessors"][0].update(count=2**40), r"accessors\[0\]\.count", "need"),
        (lambda d: d["accessors"][0].update(componentType=5130), r"accessors\[0\]\.componentType", "not a glTF"),
        (lambda d: d["meshes"][0]["primitives"][0].update(indices=0), r"accessors\[0\]", "indices must be SCALAR"),
        (lambda d: d["bufferViews"][0].update(byteStride=6), r"bufferViews\[0\]\.byteStride", "multiple of 4"),
        (lambda d: d["bufferViews"][1].update(byteOffset=2**31), r"bufferViews\[1\]\.byteLength", "run past"),
        (lambda d: d.update(scenes=[{"nodes": [0]}]) or d["nodes"][0].update(children=[0]), r"nodes\[0\]", "cycle"),
        (lambda d: d.update(scene=3), r"scene", "the file has 0 scenes"),
        (lambda d: d["meshes"][0]["primitives"][0].update(mode=9), r"primitives\[0\]\.mode", "not a glTF"),
        (lambda d: d.update(extensionsRequired=["KHR_draco_mesh_compression"]), r"extensionsRequired\[0\]", "draco"),
        (lambda d: d["meshes"][0]["primitives"][0]["attributes"].update(POSITION=99), r"POSITION", r"accessors\[99\]"),
        (lambda d: [d["accessors"][0].pop("bufferView"), d["accessors"][0].update(count=10**9)], r"count", "far"),
        (lambda d: d["nodes"][0].update(matrix=[1, 0, 0]), r"nodes\[0\]\.matrix", "16 numbers"),
        (
            lambda d: (
                d["meshes"][0]["primitives"][0]["attributes"].update(COLOR_0=2)
                or d["accessors"][2].update(type="VEC4", count=1)
            ),
            r"accessors\[2\]\.normalized",
            "must be normalized",
        ),
        (lambda d: d["buffers"][0].update(uri="data:application/octet-stream;base64,@@@"), r"uri", "base64"),
        (lambda d: d["buffers"][0].update(uri="a.bin"), r"buffers\[0\]\.uri", "from its path"),
    ],
)
def test_damaged_documents_name_the_place(change, place, text):
    b = Builder()
    b.doc["nodes"] = [{"mesh": b.mesh([square_primitive(b)])}]
    b.gltf()
    change(b.doc)
    with pytest.raises(zd.MeshFileError, match=rf"^<bytes>: .*{place}.*: .*{text}"):
        zd.load_arrays(json.dumps(b.doc).encode(), format="gltf")


def test_indices_past_the_vertices_are_refused_or_kept_for_reporting():
    b = Builder()
    primitive = square_primitive(b)
    primitive["indices"] = b.accessor(np.array([0, 1, 2, 0, 2, 7], np.uint16), 5123, "SCALAR")
    b.doc["nodes"] = [{"mesh": b.mesh([primitive])}]
    with pytest.raises(zd.MeshFileError, match=r"accessors\[3\]: triangle 1 names vertex 7, but POSITION has 4"):
        zd.load_arrays(b.glb(), format="glb")
    kept = zd.load_arrays(b.glb(), format="glb", check_indices=False)
    assert kept.face_indices.tolist() == [0, 1, 2, 0, 2, -1]


def test_external_buffers_need_a_path(tmp_path):
    b = Builder()
    b.doc["nodes"] = [{"mesh": b.mesh([square_primitive(b)])}]
    text = b.gltf(uri="square%20data.bin")
    (tmp_path / "square data.bin").write_bytes(bytes(b.blob))
    (tmp_path / "square.gltf").write_bytes(text)
    from_path = zd.load_arrays(tmp_path / "square.gltf")
    assert np.array_equal(from_path.positions, SQUARE)
    # Either name reads either container: a JSON glTF read as "glb" finds its buffer too.
    assert np.array_equal(zd.load_arrays(tmp_path / "square.gltf", format="glb").positions, SQUARE)
    with open(tmp_path / "square.gltf", "rb") as f:  # a named file object has its folder too
        assert np.array_equal(zd.load_arrays(f).positions, SQUARE)
    for source in (text, io.BytesIO(text)):
        with pytest.raises(zd.MeshFileError, match=r"buffers\[0\]\.uri: .*square%20data\.bin.*from its path"):
            zd.load_arrays(source, format="gltf")
    for uri, problem in (("/dev/zero", "not a file name relative"), ("file:///dev/zero", "not a file name relative")):
        b.doc["buffers"][0]["uri"] = uri
        (tmp_path / "odd.gltf").write_text(json.dumps(b.doc))
        with pytest.raises(zd.MeshFileError, match=rf"odd\.gltf: buffers\[0\]\.uri: .*{problem}"):
            zd.load(tmp_path / "odd.gltf")
    (tmp_path / "square data.bin").unlink()
    with pytest.raises(zd.MeshFileError, match=r"square\.gltf: buffers\[0\]\.uri: cannot read"):
        zd.load(tmp_path / "square.gltf")


# --- writing and reading back ------------------------------------------------------------


def textured(mesh, colors="vertex"):
    """mesh's arrays with uvs, and vertex or face colours, of awkward float values."""
    a = zd.to_arrays(mesh)
    rng = np.random.default_rng(5)
    uvs = np.zeros((a.vertex_count, 3), np.float32)
    uvs[:, :2] = rng.random((a.vertex_count, 2), np.float32) * np.float32(1.7) - np.float32(0.3)
    fields = {**a.__dict__, "uvs": uvs}
    if colors == "vertex":
        fields["vertex_colors"] = rng.random((a.vertex_count, 4), np.float32)
    else:
        fields["face_colors"] = rng.random((a.face_count, 4), np.float32)
    return type(a)(**fields)


@pytest.mark.parametrize("ext", ["glb", "gltf"])
@pytest.mark.parametrize("target", ["path", "file object"])
def test_normals_uvs_and_colours_come_back_bit_for_bit(ext, target, tmp_path):
    a = textured(zd.create_torus(1.0, 0.3, 10, 6))
    path = tmp_path / f"t.{ext}"
    if target == "path":
        zd.save(a, path, normals="vertex")
        assert sorted(p.name for p in tmp_path.iterdir()) == (["t.bin", "t.gltf"] if ext == "gltf" else ["t.glb"])
        back = zd.load_arrays(path)
    else:
        buffer = io.BytesIO()
        zd.save(a, buffer, format=ext, normals="vertex")
        back = zd.load_arrays(buffer.getvalue(), format=ext)
    assert back.missing == {"face_normals", "vertex_indices"}
    for field in ("positions", "normals", "uvs", "vertex_colors"):
        assert np.array_equal(bits(getattr(back, field)), bits(getattr(a, field))), field
    assert np.array_equal(back.face_indices.reshape(-1, 3), zd.geometry.triangles(a.positions, *a.faces))
    assert back.name == a.name


def test_face_colours_travel_on_split_corners(tmp_path):
    a = textured(zd.create_cube(2.0), colors="faces")
    zd.save(a, tmp_path / "c.glb")
    back = zd.load_arrays(tmp_path / "c.glb")
    assert back.vertex_count == 36 and back.face_count == 12  # each triangle's corners its own
    # Each quad's two triangles carry its colour on all six corners.
    expected = np.repeat(a.face_colors, 6, axis=0)
    assert np.array_equal(bits(back.vertex_colors), bits(expected))
    tris = zd.geometry.triangles(a.positions, *a.faces)
    assert np.array_equal(bits(back.positions), bits(a.positions[tris.reshape(-1)]))


def test_a_gltf_and_its_buffer_are_replaced_together(tmp_path, monkeypatch):
    from zandrel.io import gltf

    zd.save(zd.create_cube(), tmp_path / "box.gltf")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    assert json.loads(before["box.gltf"])["buffers"][0]["uri"] == "box.bin"

    def broken(document):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(gltf, "_json", broken)
    with pytest.raises(OSError, match="No space"):
        zd.save(zd.create_sphere(1.0, 8, 8), tmp_path / "box.gltf")
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_written_files_are_valid_gltf(tmp_path):
    zd.save(zd.create_sphere(1.0, 12, 6), tmp_path / "s.glb")
    data = (tmp_path / "s.glb").read_bytes()
    (length,) = struct.unpack_from("<I", data, 12)
    doc = json.loads(data[20 : 20 + length])
    primitive = doc["meshes"][0]["primitives"][0]
    position = doc["accessors"][primitive["attributes"]["POSITION"]]
    a = zd.load_arrays(tmp_path / "s.glb")
    assert position["min"] == pytest.approx(a.positions.min(axis=0).tolist())
    assert position["max"] == pytest.approx(a.positions.max(axis=0).tolist())
    assert doc["accessors"][primitive["indices"]]["componentType"] == 5123  # few vertices: 16-bit indices
    assert doc["materials"][0]["doubleSided"] is True
    for view in doc["bufferViews"]:
        assert view["byteOffset"] % 4 == 0
    # JSON has no infinity or NaN: the bounds cover the finite coordinates.
    odd = zd.from_arrays([[0, 0, np.inf], [1, np.nan, 2], [-1, 3, 1]], [[0, 1, 2]])
    buffer = io.BytesIO()
    zd.save(odd, buffer, format="gltf", normals="vertex")

    def refuse(token):
        raise AssertionError(f"{token} in the JSON")

    doc = json.loads(buffer.getvalue(), parse_constant=refuse)
    assert doc["accessors"][1]["min"] == [-1, 0, 1] and doc["accessors"][1]["max"] == [1, 3, 2]
    big = zd.create_sphere(1.0, 300, 300)  # past 65535 vertices: 32-bit indices
    buffer = io.BytesIO()
    zd.save(big, buffer, format="gltf")
    doc = json.loads(buffer.getvalue())
    assert doc["accessors"][doc["meshes"][0]["primitives"][0]["indices"]]["componentType"] == 5125
    assert zd.load_arrays(buffer.getvalue(), format="gltf").face_count == zd.triangulate(big).face_count


@pytest.mark.parametrize("ext", ["glb", "gltf"])
def test_peers_read_what_we_write(ext, tmp_path):
    trimesh = pytest.importorskip("trimesh")
    pv = pytest.importorskip("pyvista")
    a = textured(zd.create_cylinder(1.0, 2.0, 12))
    path = tmp_path / f"c.{ext}"
    zd.save(a, path)  # auto normals: vertices split along the rims
    ours = zd.load_arrays(path)
    (theirs,) = trimesh.load(path, process=False, force="scene").geometry.values()
    assert np.array_equal(theirs.vertices.astype(np.float32), ours.positions)
    assert np.array_equal(theirs.faces, ours.face_indices.reshape(-1, 3))
    assert np.allclose(theirs.vertex_normals, ours.normals, atol=1e-6)
    assert np.allclose(theirs.visual.uv, np.c_[ours.uvs[:, 0], 1 - ours.uvs[:, 1]], atol=1e-6)  # trimesh flips v
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # VTK's notes on the material
        block = pv.read(path)
    while hasattr(block, "n_blocks"):
        block = block[0]
    assert np.array_equal(np.asarray(block.points, np.float32), ours.positions)
    assert np.allclose(block.point_data["NORMAL"], ours.normals, atol=1e-6)  # VTK renormalises them
    assert np.array_equal(np.asarray(block.point_data["TEXCOORD_0"]), ours.uvs[:, :2])  # VTK keeps v as stored
    assert np.array_equal(np.asarray(block.point_data["COLOR_0"]), ours.vertex_colors)


def test_open3d_reads_what_we_write(tmp_path):
    o3d = pytest.importorskip("open3d", exc_type=ImportError)
    a = textured(zd.create_cube(2.0))
    zd.save(a, tmp_path / "c.glb")
    ours = zd.load_arrays(tmp_path / "c.glb")
    read = o3d.io.read_triangle_mesh(str(tmp_path / "c.glb"))
    theirs = {
        "v": np.asarray(read.vertices),
        "n": np.asarray(read.vertex_normals),
        "c": np.asarray(read.vertex_colors),
        "t": np.asarray(read.triangles),
    }
    # Open3D numbers the vertices its own way: compare every triangle corner's position, normal and
    # colour (Open3D keeps RGB), as a set of rows.
    rows = [
        np.hstack([theirs["v"], theirs["n"], theirs["c"]])[theirs["t"].reshape(-1)],
        np.hstack([ours.positions, ours.normals, ours.vertex_colors[:, :3]])[ours.face_indices],
    ]
    rows = [r[np.lexsort(np.round(r, 5).T[::-1])] for r in rows]
    assert rows[0].shape == rows[1].shape == (36, 9)
    assert np.allclose(rows[0], rows[1], atol=1e-6)


# --- real files --------------------------------------------------------------------------

GOOD = [
    "2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
    "BoxTextured-glTF/BoxTextured.gltf",
    "BoxTextured-glTF-Embedded/BoxTextured.gltf",
    "BoxTextured-glTF-Binary/BoxTextured.glb",
    "BoxTexcoords-glTF/boxTexcoords.gltf",
    "ClearCoat-glTF/ClearCoatTest.gltf",
    "textureTransform/TextureTransformTest.gltf",
    "cameras/Cameras.gltf",
    "simple_skin/simple_skin.gltf",
]
BAD = [
    ("IndexOutOfRange/IndexOutOfRange.gltf", r"accessors\[0\]: triangle 0 names vertex 255"),
    ("IndexOutOfRange/AllIndicesOutOfRange.gltf", r"accessors\[0\]: triangle 0 names vertex 65535"),
    ("MissingBin/BoxTextured.gltf", r"buffers\[0\]\.uri: cannot read the buffer 'BoxTextured0\.bin'"),
    ("RecursiveNodes/RecursiveNodes.gltf", r"nodes\[0\]: reached twice: .* cycle"),
    ("SchemaFailures/sceneWrongType.gltf", r"scene: names scenes\[\"hello\"\]"),
    ("wrongTypes/badArray.gltf", r"meshes\[0\]\.primitives: expected a list"),
    ("draco/2CylinderEngine.gltf", r"extensionsRequired\[0\]: .*KHR_draco_mesh_compression"),
]


def real(name):
    path = MODELS / name
    if not path.exists():
        pytest.skip(f"{path} is not in this version of assimp-testmodels")
    return path


@needs_models
@pytest.mark.parametrize("name", GOOD)
def test_real_files_read_as_trimesh_reads_them(name):
    trimesh = pytest.importorskip("trimesh")
    cKDTree = pytest.importorskip("scipy.spatial").cKDTree
    path = real(name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # attributes left out are named; this test is about geometry
        ours = zd.load_arrays(path)
        scene = trimesh.load(path, process=False, force="scene")
    parts = [g for g in scene.dump() if isinstance(g, trimesh.Trimesh)]
    theirs = np.concatenate([g.vertices for g in parts])
    assert ours.face_count == sum(len(g.faces) for g in parts)
    assert ours.vertex_count == len(theirs)
    # The same vertices (the order of parts may differ) and the same triangles, as corner positions.
    scale = max(1.0, float(np.abs(theirs).max()))
    gap, _ = cKDTree(theirs).query(ours.positions)
    assert gap.max() <= 1e-6 * scale
    corners = np.concatenate([g.vertices[g.faces].reshape(len(g.faces), 9) for g in parts])
    gap, _ = cKDTree(corners).query(ours.positions[ours.face_indices].reshape(-1, 9))
    assert gap.max() <= 2e-6 * scale
    pv = pytest.importorskip("pyvista")
    if "normals" not in ours.missing:  # the file's normals, turned with their nodes, as VTK turns them
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            vtk = pv.read(path).combine()
        gap, _ = cKDTree(np.hstack([vtk.points, vtk.point_data["NORMAL"]])).query(
            np.hstack([ours.positions, ours.normals])
        )
        assert gap.max() <= 1e-5 * scale


@needs_models
@pytest.mark.parametrize(("name", "text"), BAD)
def test_broken_real_files_are_refused_by_place(name, text):
    path = real(name)
    with pytest.raises(zd.MeshFileError, match=rf"^{path}: {text}"):
        zd.load(path)


@needs_models
def test_the_three_encodings_of_one_box_read_the_same():
    boxes = [zd.load_arrays(real(n)) for n in GOOD[1:4]]
    for other in boxes[1:]:
        for field in ("positions", "normals", "uvs", "face_indices"):
            assert np.array_equal(bits(getattr(other, field)), bits(getattr(boxes[0], field))), field


VTK_SHOT = """
import sys, numpy as np, pyvista as pv
plotter = pv.Plotter(off_screen=True, window_size=(200, 200))
plotter.import_gltf(sys.argv[1])
plotter.camera_position = "iso"
np.save(sys.argv[2], plotter.screenshot(return_img=True))
"""


def test_a_box_shows_its_edges_in_a_gltf_viewer(tmp_path):
    """VTK's glTF importer draws what the file says: with normals='auto' (the default) each side of a
    box is one flat shade; with one normal per vertex the box is a smooth blob."""
    pytest.importorskip("pyvista")
    box = zd.create_cube(2.0)
    zd.save(box, tmp_path / "auto.glb")
    zd.save(box, tmp_path / "vertex.glb", normals="vertex")
    shades = {}
    for name in ("auto", "vertex"):
        # In a child interpreter: off-screen OpenGL may be missing or fail here, and must not take the suite along.
        shot = subprocess.run(
            [sys.executable, "-c", VTK_SHOT, tmp_path / f"{name}.glb", tmp_path / f"{name}.npy"],
            capture_output=True,
            text=True,
            timeout=300,
        )
        if shot.returncode != 0:
            pytest.skip(f"VTK cannot render off screen here: {shot.stderr[-300:]}")
        grey = np.load(tmp_path / f"{name}.npy")[..., :3].astype(int).sum(axis=2)
        values, counts = np.unique(grey[grey < 3 * 200], return_counts=True)  # the white background left out
        # A flat side is one grey give or take the renderer's dithering: runs of values no more than 2 apart.
        runs = np.split(counts, np.flatnonzero(np.diff(values) > 2) + 1)
        shades[name] = sum(run.sum() > 500 for run in runs), (counts > 20).sum()
    assert shades["auto"][0] == 3 and shades["auto"][1] < 15  # three visible sides, one shade each
    assert shades["vertex"][1] > 50  # a gradient over the whole box


@needs_models
def test_infinite_coordinates_stay_in_their_axis_under_a_node_rotation():
    trimesh = pytest.importorskip("trimesh")
    path = real("BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb")
    ours = zd.load_arrays(path)
    # The file turns its box a quarter about x (y <- z, z <- -y); its x coordinates are infinite.
    (local,) = trimesh.load(path, process=False, force="scene").geometry.values()
    assert np.isinf(ours.positions[:, 0]).all() and np.array_equal(ours.positions[:, 0], local.vertices[:, 0])
    # 0 * inf is NaN: a plain matrix product (as trimesh's dump does) loses y and z too.
    assert np.array_equal(ours.positions[:, 1:], np.c_[local.vertices[:, 2], -local.vertices[:, 1]])
