"""Hand-made hostile and broken files: each a MeshFileError naming the file and the place, quickly, or a correct load.

Also saving what such files leave behind (empty meshes, faces of no indices) and
errors on save naming the path the user gave.
"""

import json
import os
import struct
import subprocess
import sys
import warnings

import numpy as np
import pytest

import zandrel as zd
from zandrel import io as zio

VERTEX_HEADER = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
THREE_VERTICES = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], "<f4").tobytes()
ONE_TRIANGLE = b"\3" + struct.pack("<3i", 0, 1, 2)


def ply(encoding, header, body):
    return f"ply\nformat {encoding} 1.0\n{header}end_header\n".encode() + body


def binary_ply(face_header, faces, vertex_header=VERTEX_HEADER, vertices=THREE_VERTICES):
    return ply("binary_little_endian", vertex_header + face_header, vertices + faces)


def ascii_ply(header, body):
    return ply("ascii", header, body.encode())


FACES_UCHAR_INT = "element face {}\nproperty list uchar int vertex_indices\n"
FACES_FLOAT_ITEMS = "element face 1\nproperty list uchar float vertex_indices\n"
ASCII_VERTICES = "0 0 0\n1 0 0\n0 1 0\n"

PLY_CASES = {
    "a count of 2**29 faces in a tiny file": (
        binary_ply(FACES_UCHAR_INT.format(2**29), ONE_TRIANGLE),
        "byte",
        "536870912 records",
    ),
    "a count past 64 bits": (
        binary_ply(FACES_UCHAR_INT.format(10**23), ONE_TRIANGLE * 2000),
        "line 7",
        "an element count of 24 digits",
    ),
    "a count just past int64": (
        binary_ply(FACES_UCHAR_INT.format(2**63), ONE_TRIANGLE),
        "byte",
        "9223372036854775808 records",
    ),
    "a vertex count that lies": (
        binary_ply(FACES_UCHAR_INT.format(1), ONE_TRIANGLE, VERTEX_HEADER.replace("3", "9")),
        "byte",
        "records",
    ),
    "a NaN vertex index": (
        binary_ply(FACES_FLOAT_ITEMS, b"\3" + np.array([0, 1, np.nan], "<f4").tobytes()),
        "byte",
        "nan, not a whole number",
    ),
    "a vertex index of 2.9": (
        binary_ply(FACES_FLOAT_ITEMS, b"\3" + np.array([0, 1, 2.9], "<f4").tobytes()),
        "byte",
        "2.9, not a whole number",
    ),
    "a list counted by a float": (
        binary_ply("element face 1\nproperty list float int vertex_indices\n", b"\0\0\x80\x7f" + b"\0" * 12),
        "line 8",
        "counted by a float",
    ),
    "a first list count of 4e9": (
        binary_ply(
            "element face 1\nproperty list uint int vertex_indices\n", struct.pack("<I", 4_000_000_000) + b"\0" * 12
        ),
        "byte",
        "past the end",
    ),
    "a negative count in a record of several lists": (
        binary_ply(
            "element face 1\nproperty list char int vertex_indices\nproperty list uchar float texcoord\n",
            b"\xff" + b"\0" * 40,
        ),
        "byte",
        "element 'face'",
    ),
    "a property named twice": (
        binary_ply(FACES_UCHAR_INT.format(1), ONE_TRIANGLE, VERTEX_HEADER.replace("float y", "float x")),
        "line 5",
        "a second property 'x'",
    ),
    "x declared as a list": (
        binary_ply(
            FACES_UCHAR_INT.format(0),
            b"",
            VERTEX_HEADER.replace("3", "1").replace("float x", "list uchar float x"),
            b"\1" + b"\0" * 12,
        ),
        "line 3",
        "'x' is a list",
    ),
    "a second vertex element": (
        ascii_ply(VERTEX_HEADER + VERTEX_HEADER.replace("3", "1"), ASCII_VERTICES + "5 5 5\n"),
        "line 7",
        "a second element 'vertex'",
    ),
    "an ASCII index of 1e23 written out": (
        ascii_ply(VERTEX_HEADER + FACES_UCHAR_INT.format(1), ASCII_VERTICES + f"3 0 1 {10**23}\n"),
        "line 13",
        "does not fit the type int",
    ),
    "an ASCII uchar of 300": (
        ascii_ply(VERTEX_HEADER + "property uchar red\n", "0 0 0 1\n1 0 0 300\n0 1 0 2\n"),
        "line 10",
        "300 does not fit the type uchar",
    ),
    "one word of a megabyte among short ones": (
        ascii_ply(VERTEX_HEADER, "0 0 0\n1 0 0\n0 1 " + "9" * 2**20 + "\n"),
        "line 10",
        f"a word of {2**20} characters ('9999",
    ),
    "an ASCII vertex index of 2.9": (
        ascii_ply(VERTEX_HEADER + FACES_FLOAT_ITEMS, ASCII_VERTICES + "3 0 1 2.9\n"),
        "line 13",
        "not a whole number",
    ),
    "an ASCII face colour of 300": (
        ascii_ply(VERTEX_HEADER + FACES_UCHAR_INT.format(1) + "property uchar red\n", ASCII_VERTICES + "3 0 1 2 300\n"),
        "line 14",
        "300 does not fit the type uchar",
    ),
    "binary face colours cut short": (
        binary_ply(
            FACES_UCHAR_INT.format(2) + "property uchar red\nproperty uchar green\nproperty uchar blue\n",
            ONE_TRIANGLE + b"\1\2\3" + ONE_TRIANGLE + b"\1",
        ),
        "byte 281",
        "the file ends inside element 'face'",
    ),
    # A line without a keyword is a comment; one that names the format or an element must be well formed.
    "a stray line, then an element without a count": (
        ascii_ply("Created by an old exporter\nelement vertex\n", ""),
        "line 4",
        "malformed header line 'element vertex'",
    ),
}

SOLID_HEADER = b"solid exported by a CAD program".ljust(80)
FACET = b"facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\n"
CUBE_FACETS = FACET * 12

STL_CASES = {
    "a binary STL cut short whose header says solid": (
        SOLID_HEADER + struct.pack("<I", 12) + b"\1" * 50 * 6,
        "byte 384",
        "12 triangles has 684 bytes",
    ),
    "a binary STL whose count lies, header saying solid": (
        SOLID_HEADER + struct.pack("<I", 3) + b"\1" * 50 * 2,
        "byte 184",
        "3 triangles has 234 bytes",
    ),
    "an ASCII STL cut after half its facets": (
        b"solid cube\n" + CUBE_FACETS[: len(CUBE_FACETS) // 2],
        "line 43",
        "ends before 'endsolid'",
    ),
    "an ASCII STL cut inside a facet": (
        b"solid cube\n" + FACET + FACET[:40] + b"\nendsolid cube\n",
        "line 12",
        "inside a facet",
    ),
    "triangles after endsolid": (
        b"solid c\n" + FACET + b"endsolid c\n vertex 5 5 5 vertex 1 1 1 vertex 2 2 2\n",
        "line 10",
        "text after 'endsolid'",
    ),
    "no endloop": (
        b"solid c\n" + FACET.replace(b" endloop\n", b"") + b"endsolid c\n",
        "line 7",
        "expected 'endloop', found 'endfacet'",
    ),
    "endfacet misspelt": (
        b"solid c\n" + FACET.replace(b"endfacet", b"endfacex") + b"endsolid c\n",
        "line 8",
        "found 'endfacex'",
    ),
    "a solid opened twice": (
        b"solid c\n" + FACET + b"solid d\n" + FACET + b"endsolid d\n",
        "line 9",
        "expected 'endsolid'",
    ),
    # Read as a table as wide as its longest word: a megabyte's word in a file of many would take terabytes.
    "one word of a megabyte among short ones": (
        b"solid c\n" + FACET * 1000 + FACET.replace(b"1 0 0", b"1 0 " + b"0" * 2**20) + b"endsolid c\n",
        "line 7005",
        f"a word of {2**20} characters",
    ),
    "the word solid a million times on one line": (
        b"solid c\n" + b"solid " * 10**6 + b"\nendsolid c\n",
        "line 2",
        "expected 'endsolid'",
    ),
    "a bad number before the cut": (b"solid c\n" + FACET.replace(b"1 0 0", b"1 q 0"), "line 5", "found 'q'"),
}

TEXT_CASES = {
    "a PNG renamed to .obj": (
        "png.obj",
        b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde",
        "byte 8",
        "not a text OBJ file",
    ),
    "an OBJ with a NUL among its faces": ("nul.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\0\n", "byte 31", "NUL"),
    "a text file renamed to .obj": (
        "notes.obj",
        b"# Notes\n\nShopping: bread, milk\n",
        "line 3",
        "'Shopping:' is no OBJ",
    ),
    "OFF counts that lie": ("lie.off", b"OFF\n2147483647 2147483647 0\n0 0 0\n", "line 4", "end of file"),
    "an NOFF normal cut short": ("normal.off", b"NOFF\n1 0 0\n0 0 0 0 1\n", "line 3", "a vertex normal"),
    "an OBJ face naming a texture record past the end": (
        "uv.obj",
        b"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n",
        "line 5",
        "face names texture coordinate 2 but the file has 1",
    ),
}


def glb(document, binary=b""):
    text = json.dumps(document).encode() if isinstance(document, dict) else document
    text += b" " * (-len(text) % 4)
    body = struct.pack("<I", len(text)) + b"JSON" + text
    if binary:
        body += struct.pack("<I", len(binary)) + b"BIN\0" + binary
    return b"glTF" + struct.pack("<II", 2, 12 + len(body)) + body


def one_triangle(count=3, byte_length=36, uri=None):
    buffer = {"byteLength": byte_length} if uri is None else {"byteLength": byte_length, "uri": uri}
    return {
        "asset": {"version": "2.0"},
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3"}],
        "bufferViews": [{"buffer": 0, "byteLength": 36}],
        "buffers": [buffer],
    }


GLTF_CASES = {
    "a glTF chunk longer than the file": (
        "big.glb",
        b"glTF" + struct.pack("<IIII", 2, 40, 2**31, 0x4E4F534A) + b"{}" + b" " * 18,
        "byte 12",
        "runs past the end",
    ),
    "a binary chunk first": ("bin.glb", glb(b"{}").replace(b"JSON", b"BIN\0"), "byte 12", "not the JSON chunk"),
    "an accessor count of 2**40 in a tiny file": (
        "count.glb",
        glb(one_triangle(count=2**40), THREE_VERTICES),
        "accessors[0].count",
        "1099511627776 elements",
    ),
    "a buffer that claims a terabyte": (
        "buffer.glb",
        glb(one_triangle(byte_length=2**40), THREE_VERTICES),
        "buffers[0].byteLength",
        "1099511627776 bytes",
    ),
    "a data URI that claims a terabyte": (
        "uri.gltf",
        json.dumps(one_triangle(byte_length=2**40, uri="data:;base64,AAAA")).encode(),
        "buffers[0].byteLength",
        "holds 3",
    ),
    "JSON nested a million deep": ("deep.gltf", b"[" * 1_000_000, "byte 0", "nests too deeply"),
    "JSON that is a list": ("list.gltf", b"[1, 2]", "byte 0", "not an object"),
    "a number of 5000 digits": ("digits.gltf", b'{"scene": ' + b"9" * 5000 + b"}", "byte 0", "cannot be read"),
    "a matrix entry past the float range": (
        "huge.gltf",
        json.dumps({"nodes": [{"matrix": [1] * 16}]}).replace("[1, 1", "[" + "9" * 400 + ", 1", 1).encode(),
        "nodes[0].matrix",
        "beyond the range",
    ),
    "a buffer file name with a NUL": (
        "nul.gltf",
        json.dumps(one_triangle(uri="a\u0000.bin")).encode(),
        "buffers[0].uri",
        "is not a file name",
    ),
    "a .gltf of plain text": ("notes.gltf", b"Shopping: bread, milk\n", "byte 0", "not valid JSON"),
    "a .gltf not in UTF-8": ("latin.gltf", b'{"asset": "caf\xe9"}', "byte 14", "not UTF-8"),
}

CASES = (
    [(f"ply: {k}", "bad.ply", *v) for k, v in PLY_CASES.items()]
    + [(f"gltf: {k}", *v) for k, v in GLTF_CASES.items()]
    + [(f"stl: {k}", "bad.stl", *v) for k, v in STL_CASES.items()]
    + [(f"{v[0][-3:]}: {k}", *v) for k, v in TEXT_CASES.items()]
)


@pytest.mark.parametrize(("name", "data", "where", "problem"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_hostile_file_is_a_clear_error(name, data, where, problem, tmp_path):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(zd.MeshFileError) as err:
        zd.load(path)
    message = str(err.value)
    assert message.startswith(f"{path}: {where}"), message
    assert problem in message, message
    assert len(message) < 500


def test_an_error_quotes_at_most_a_short_excerpt(tmp_path):
    # A file of one enormous line whose count is also enormous: no part of the message may grow with it.
    path = tmp_path / "big.ply"
    path.write_bytes(
        binary_ply(f"element face {'9' * 5000}\nproperty list uchar int vertex_indices\n", b"7" * 2_000_000)
    )
    with pytest.raises(zd.MeshFileError) as err:
        zd.load(path)
    assert len(str(err.value)) < len(str(path)) + 400
    assert str(zio.MeshFileError("f", "line 1", "x" * 10_000)).endswith("x...")


def test_files_that_are_odd_but_valid_load(tmp_path):
    cases = {
        "two solids.stl": (
            b"solid a\n" + FACET + b"endsolid a\nsolid b\n" + FACET.replace(b"0 1 0", b"0 2 0") + b"endsolid b\n",
            4,
            2,
        ),
        "upper case.stl": (b"SOLID A\r\n" + FACET.upper().replace(b"\n", b"\r\n") + b"ENDSOLID A\r\n", 3, 1),
        "no facets.stl": (b"solid empty\nendsolid empty\n", 0, 0),
        "no triangles.stl": (b"\0" * 80 + struct.pack("<I", 0), 0, 0),
        "float indices.ply": (binary_ply(FACES_FLOAT_ITEMS, b"\3" + np.array([0, 1, 2], "<f4").tobytes()), 3, 1),
        "latin-1 name.obj": (b"o caf\xe9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 3, 1),
        "comments only.obj": (b"# nothing here\n", 0, 0),
        "groups only.obj": (b"mtllib a.mtl\ng empty\nusemtl red\ns off\n", 0, 0),
        "a vendor statement.obj": (b"v 0 0 0\nv 1 0 0\nv 0 1 0\nzz_vendor 1\nf 1 2 3\n", 3, 1),
        # Each statement kind is counted, a few dozen kinds at most: a million distinct ones cost no more.
        "a million vendor statements.obj": (
            b"v 0 0 0\nv 1 0 0\nv 0 1 0\n" + b"".join(b"zz%d 1\n" % i for i in range(10**6)) + b"f 1 2 3\n",
            3,
            1,
        ),
        # Colour words that are no numbers end the colour: the vertex is read, the rest named in a warning.
        "a colour word.off": (b"COFF\n3 1 0\n" + b"0 0 0 1 0 0 1 red\n" * 3 + b"3 0 1 2 blue\n", 3, 1),
        "a COFF colour of two numbers.off": (b"COFF\n3 1 0\n0 0 0 1 0\n1 0 0\n0 1 0 0 0 1\n3 0 1 2\n", 3, 1),
        "one corner split of three.obj": (b"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nf 1/1 2/1 3/1 1/2\n", 4, 1),
        "a stray header line.ply": (ascii_ply("Made by hand\n" + VERTEX_HEADER, ASCII_VERTICES), 3, 0),
    }
    for name, (data, vertices, faces) in cases.items():
        path = tmp_path / name
        path.write_bytes(data)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # what each leaves out is named (tests/package/test_io_attributes.py)
            m = zd.load(path)
        assert (m.vertex_count, m.face_count) == (vertices, faces), name
    assert zd.load(tmp_path / "latin-1 name.obj").name == "caf\ufffd"


def test_glb_positions_of_another_type_are_an_error(tmp_path):
    path = tmp_path / "m.glb"
    zd.save(zd.create_cube(), path)
    data = path.read_bytes()
    (length,) = struct.unpack_from("<I", data, 12)
    text = data[20 : 20 + length].replace(b'"VEC3"', b'"VEC2"', 1)
    path.write_bytes(data[:20] + text + data[20 + length :])
    with pytest.raises(zd.MeshFileError, match=r"m\.glb: accessors\[\d+\]: POSITION must be VEC3"):
        zd.load(path)


@pytest.mark.parametrize(
    "ext, binary",
    [("obj", True), ("ply", True), ("ply", False), ("off", True), ("stl", True), ("stl", False), ("glb", True)],
)
def test_meshes_without_triangles_save_and_load_back(ext, binary, tmp_path):
    meshes = [zd.Mesh("e"), zd.from_arrays(np.eye(3, dtype=np.float32), [[], [], []])]
    for i, m in enumerate(meshes):
        path = tmp_path / f"m{i}.{ext}"
        zd.save(m, path, binary=binary)
        back = zd.load(path)
        kept = ext in ("obj", "ply", "off")  # the polygon formats keep faces of no indices
        assert back.face_count == (m.face_count if kept else 0)
        assert back.vertex_count == (m.vertex_count if kept else 0)


def test_a_failed_save_names_the_users_path(tmp_path, monkeypatch):
    with pytest.raises(OSError) as err:
        zd.save(zd.create_cube(), "/proc/zandrel-test.obj")
    assert err.value.filename == "/proc/zandrel-test.obj"
    assert str(err.value).index("/proc/zandrel-test.obj") < str(err.value).index(".part")

    def too_large(mesh, tmp, binary):
        raise OSError(27, "File too large", tmp)

    fmt = zio.FORMATS["obj"]
    monkeypatch.setitem(zio.FORMATS, "obj", fmt.__class__("obj", (".obj",), fmt.reader, too_large, True, "full"))
    target = tmp_path / "big.obj"
    with pytest.raises(OSError, match=r"File too large: '.*big\.obj' -> '.*\.big\.obj\..*\.part'") as err:
        zd.save(zd.create_cube(), target)
    assert err.value.errno == 27 and err.value.filename == str(target)
    assert os.listdir(tmp_path) == []
    with pytest.raises(FileNotFoundError) as err:
        zd.render(zd.create_cube(), tmp_path / "missing" / "p.png", size=(8, 8))
    assert err.value.filename == str(tmp_path / "missing" / "p.png")


def cli(*args):
    return subprocess.run(
        [sys.executable, "-m", "zandrel", *map(str, args)], capture_output=True, text=True, timeout=300
    )


def test_the_command_line_on_hostile_files(tmp_path):
    uint_max = tmp_path / "uint.ply"
    uint_max.write_bytes(
        binary_ply(
            "element face 1\nproperty list uchar uint vertex_indices\n", b"\3" + struct.pack("<3I", 0, 1, 2**32 - 1)
        )
    )
    info = cli("info", uint_max)
    assert info.returncode == 0, info.stderr
    assert "faces naming missing vertices: 1" in info.stdout

    png = tmp_path / "picture.obj"
    png.write_bytes(zd.render(zd.create_cube(), size=(8, 8)))
    drawn = cli("render", png, tmp_path / "out.png")
    assert drawn.returncode == 1 and "not a text OBJ file" in drawn.stderr
    assert not (tmp_path / "out.png").exists()

    empty = tmp_path / "empty.obj"
    empty.write_text("# no mesh\n")
    converted = cli("convert", empty, tmp_path / "empty.ply")
    assert converted.returncode == 0, converted.stderr
    failed = cli("convert", empty, "/proc/zandrel-empty.ply")
    assert failed.returncode == 1
    assert failed.stderr.startswith("zandrel convert: error: /proc/zandrel-empty.ply: ")


def test_uint64_offsets_past_int64_are_refused():
    offsets = np.array([0, 2**63 + 1], np.uint64)
    with pytest.raises(ValueError, match=r"faces: offset 1 \(9223372036854775809\)"):
        zd.from_arrays(np.zeros((3, 3), np.float32), (offsets, np.array([0, 1, 2], np.int32)))


@pytest.mark.parametrize("ext, binary", [("obj", True), ("ply", True), ("stl", False), ("stl", True), ("glb", True)])
def test_a_name_beyond_ascii_saves(ext, binary, tmp_path):
    path = tmp_path / f"m.{ext}"
    cube = zd.create_cube()
    cube.name = "café ü"
    zd.save(cube, path, binary=binary)
    back = zd.load(path)
    assert back.face_count == 6 if ext in ("obj", "ply") else back.face_count == 12
    if ext == "obj":
        assert back.name == "café ü"
    if ext in ("stl", "ply"):  # another reader takes the file as well
        trimesh = pytest.importorskip("trimesh")
        assert len(trimesh.load(path, process=False).faces) == 12
