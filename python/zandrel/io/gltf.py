"""glTF 2.0: binary (.glb) and JSON (.gltf, with its buffers in files beside it or in data URIs).

Reading takes every triangle primitive of the default scene (of every root
node when the file has no scene), with the transforms of the nodes above it
applied, concatenated in the order the node tree lists them: positions,
`NORMAL`, `TEXCOORD_0` (as uvs) and `COLOR_0` (as float RGBA from 0 to 1).
Triangle strips and fans become triangles; points and lines are left out with a
warning, as is every attribute zandrel does not keep. Every count and offset
is checked against the bytes that hold it before anything is allocated, and a
damaged file is a MeshFileError naming the file and the JSON path or byte
offset at fault.

Writing puts one mesh in one primitive: POSITION (with its bounds), NORMAL,
TEXCOORD_0 and COLOR_0 where the arrays have them, 16- or 32-bit indices and a
double-sided material. Face colours become vertex colours by giving every
corner of a coloured face its own vertex (they win where there are both).

Uvs are kept as the file stores them, with glTF's origin at the top left of
the image (trimesh and Open3D flip v on the way in and out, VTK does not):
flipping would round v below 0.5 to the float spacing of 1.0, and uvs would
not come back bit for bit. Both ways go through NumPy alone: trimesh spends most of its load in
building and hashing objects (see docs/package.md#formats).
"""

from __future__ import annotations

import base64
import binascii
import json
import math
import os
import stat
import struct
import warnings
from collections.abc import Iterator
from pathlib import Path
from typing import Any
from urllib.parse import quote, unquote

import numpy as np
import numpy.typing as npt

from ..arrays import MeshArrays, file_arrays
from ..geometry import triangles
from ..shading import face_normal_sums
from ._common import F32, I64, MeshFileError, as_triangles, atomic_path, written_normals, written_uvs

_MAGIC = b"glTF"
_JSON_CHUNK = 0x4E4F534A
_BIN_CHUNK = 0x004E4942

_FLOAT = 5126
_COMPONENTS = {5120: "i1", 5121: "u1", 5122: "<i2", 5123: "<u2", 5125: "<u4", _FLOAT: "<f4"}
_COMPONENT_NAMES = {5120: "byte", 5121: "unsigned byte", 5122: "short", 5123: "unsigned short", 5125: "unsigned int"}
_COMPONENT_NAMES[_FLOAT] = "float"
_TYPES = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT2": 4, "MAT3": 9, "MAT4": 16}
_MODES = {0: "points", 1: "lines", 2: "line loops", 3: "line strips", 4: "triangles", 5: "triangle strips"}
_MODES[6] = "triangle fans"
_KEPT = ("POSITION", "NORMAL", "TEXCOORD_0", "COLOR_0")

#: Extensions a file may require that say nothing about its geometry (materials, lights, textures),
#: and the quantized attributes this reader converts.
_KNOWN_EXTENSIONS = frozenset(
    {
        "KHR_mesh_quantization",
        "KHR_texture_transform",
        "KHR_texture_basisu",
        "KHR_technique_webgl",
        "KHR_lights_punctual",
        "EXT_texture_webp",
    }
)

#: Buffers with no backing in the file (accessors without a buffer view) are
#: zeros; they may take at most this many bytes per byte of the file, so that a
#: tiny file cannot ask for gigabytes.
_ZERO_FILL_FACTOR = 16

#: The material written with every mesh: viewers cull back faces of single-sided
#: materials, and a mesh wound inwards (as some generators wind theirs) would show its inside.
_MATERIAL = {
    "name": "zandrel",
    "pbrMetallicRoughness": {
        "baseColorFactor": [200 / 255, 205 / 255, 215 / 255, 1.0],
        "metallicFactor": 0.0,
        "roughnessFactor": 0.8,
    },
    "doubleSided": True,
}


# --- reading --------------------------------------------------------------------------


def read_glb(data: bytes, path: str, check: bool = True, folder: str | None = None) -> MeshArrays:
    """A binary glTF (or, by its first bytes, a JSON one) as arrays."""
    return _Document(data, path, folder).arrays(check)


read_gltf = read_glb


class _Document:
    """One glTF file being read: its JSON, its buffers as they are needed, and its label for messages."""

    def __init__(self, data: bytes, path: str, folder: str | None) -> None:
        self.path = path
        self.folder = folder
        self.bin: memoryview | None = None
        self.size = len(data)
        self.buffers: dict[int, memoryview] = {}
        if data[:4] == _MAGIC:
            text, base = self._container(data)
        else:
            text, base = data, 0
            if text[:3] == b"\xef\xbb\xbf":  # a byte order mark, which some writers put before the JSON
                text, base = text[3:], 3
        try:
            document = json.loads(text.decode("utf-8"))
        except UnicodeDecodeError as err:
            raise MeshFileError(path, f"byte {base + err.start}", "the JSON is not UTF-8 text") from None
        except json.JSONDecodeError as err:
            raise MeshFileError(path, f"byte {base + err.pos}", f"not valid JSON ({err.msg})") from None
        except ValueError as err:  # a number of thousands of digits
            raise MeshFileError(path, f"byte {base}", f"the JSON cannot be read ({err})") from None
        except RecursionError:
            raise MeshFileError(path, f"byte {base}", "the JSON nests too deeply") from None
        if not isinstance(document, dict):
            raise MeshFileError(path, f"byte {base}", "the JSON is not an object: not a glTF file")
        self.doc: dict[str, Any] = document

    def _container(self, data: bytes) -> tuple[bytes, int]:
        """The JSON chunk of a .glb and its byte offset; the binary chunk goes to self.bin."""
        path = self.path
        if len(data) < 12:
            raise MeshFileError(path, f"byte {len(data)}", "too short for a binary glTF header (12 bytes)")
        version, length = struct.unpack_from("<II", data, 4)
        if version != 2:
            raise MeshFileError(path, "byte 4", f"glTF version {version}; only version 2 is read")
        if length != len(data):
            raise MeshFileError(path, "byte 8", f"the header gives {length} bytes, the file has {len(data)}")
        chunks: list[tuple[int, int, int]] = []
        at = 12
        while at < len(data):
            if at + 8 > len(data):
                raise MeshFileError(path, f"byte {at}", "truncated chunk header")
            size, kind = struct.unpack_from("<II", data, at)
            if at + 8 + size > len(data):
                raise MeshFileError(path, f"byte {at}", f"a chunk of {size} bytes runs past the end of the file")
            chunks.append((kind, at + 8, size))
            at += 8 + size
        if not chunks or chunks[0][0] != _JSON_CHUNK:
            raise MeshFileError(path, "byte 12", "the first chunk is not the JSON chunk")
        _, start, size = chunks[0]
        if len(chunks) > 1 and chunks[1][0] == _BIN_CHUNK:
            self.bin = memoryview(data)[chunks[1][1] : chunks[1][1] + chunks[1][2]]
        return data[start : start + size], start

    # --- checked access to the JSON ---------------------------------------------------

    def fail(self, where: str, problem: str) -> MeshFileError:
        return MeshFileError(self.path, where, problem)

    def integer(self, obj: dict[str, Any], key: str, where: str, default: int | None = None, low: int = 0) -> int:
        value = obj.get(key, default)
        if value is None:
            raise self.fail(where, f"'{key}' is missing")
        if isinstance(value, bool) or not isinstance(value, int):
            raise self.fail(f"{where}.{key}", f"expected a whole number, got {_show(value)}")
        if value < low:
            raise self.fail(f"{where}.{key}", f"{value} is below {low}")
        return value

    def item(self, kind: str, index: object, where: str) -> tuple[dict[str, Any], str]:
        """doc[kind][index], checked, and its JSON path."""
        items = self.doc.get(kind, [])
        if not isinstance(items, list):
            raise self.fail(kind, f"expected a list, got {_show(items)}")
        if isinstance(index, bool) or not isinstance(index, int) or not 0 <= index < len(items):
            raise self.fail(where, f"names {kind}[{_show(index)}], but the file has {len(items)} {kind}")
        value = items[index]
        if not isinstance(value, dict):
            raise self.fail(f"{kind}[{index}]", f"expected an object, got {_show(value)}")
        return value, f"{kind}[{index}]"

    def listed(self, obj: dict[str, Any], key: str, where: str) -> list[Any]:
        value = obj.get(key, [])
        if not isinstance(value, list):
            raise self.fail(f"{where}.{key}", f"expected a list, got {_show(value)}")
        return value

    def numbers(self, obj: dict[str, Any], key: str, where: str, count: int) -> list[float] | None:
        value = obj.get(key)
        if value is None:
            return None
        if (
            not isinstance(value, list)
            or len(value) != count
            or not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value)
        ):
            raise self.fail(f"{where}.{key}", f"expected {count} numbers, got {_show(value)}")
        try:
            return [float(v) for v in value]
        except OverflowError:
            raise self.fail(f"{where}.{key}", "a number beyond the range of floating point") from None

    # --- buffers, views and accessors ------------------------------------------------

    def buffer(self, index: object, where: str) -> memoryview:
        buffer, at = self.item("buffers", index, where)
        assert isinstance(index, int)
        if index in self.buffers:
            return self.buffers[index]
        length = self.integer(buffer, "byteLength", at, low=1)
        uri = buffer.get("uri")
        if uri is None:
            if self.bin is None:
                raise self.fail(at, "a buffer without a uri, but the file has no binary chunk")
            data = self.bin
        elif not isinstance(uri, str):
            raise self.fail(f"{at}.uri", f"expected a string, got {_show(uri)}")
        elif uri.startswith("data:"):
            data = memoryview(self._data_uri(uri, f"{at}.uri"))
        else:
            data = memoryview(self._external(uri, length, f"{at}.uri"))
        if len(data) < length:
            raise self.fail(f"{at}.byteLength", f"{length} bytes, but the buffer holds {len(data)}")
        self.buffers[index] = data[:length]
        return self.buffers[index]

    def _data_uri(self, uri: str, where: str) -> bytes:
        header, comma, payload = uri.partition(",")
        if not comma or not header.endswith(";base64"):
            raise self.fail(where, f"a data URI that is not base64 ('{uri[:40]}')")
        try:
            return base64.b64decode(payload, validate=True)
        except (binascii.Error, ValueError) as err:
            raise self.fail(where, f"the data URI's base64 cannot be decoded ({err})") from None

    def _external(self, uri: str, length: int, where: str) -> bytes:
        """The first `length` bytes of a file named by a relative URI, beside the glTF."""
        if self.folder is None:
            raise self.fail(
                where,
                f"the buffer is the file '{uri[:80]}' beside the glTF: load the .gltf from its path "
                "(bytes and unnamed file objects can only hold buffers in data URIs)",
            )
        name = unquote(uri)
        if ":" in name.split("/")[0] or name.startswith(("/", "\\")):
            raise self.fail(where, f"'{uri[:80]}' is not a file name relative to the glTF")
        target = Path(self.folder) / name
        try:
            with open(target, "rb") as f:
                # A device or a pipe could give bytes without end.
                if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    raise self.fail(where, f"'{uri[:80]}' is not a regular file")
                return f.read(length)
        except OSError as err:
            raise self.fail(where, f"cannot read the buffer '{uri[:80]}' ({err.strerror or err})") from None
        except ValueError:  # a NUL character in the name
            raise self.fail(where, f"'{uri[:80]}' is not a file name") from None

    def view(self, index: object, where: str) -> tuple[memoryview, int | None, str]:
        """A buffer view's bytes, its stride (None: packed) and its JSON path."""
        view, at = self.item("bufferViews", index, where)
        data = self.buffer(view.get("buffer"), f"{at}.buffer")
        offset = self.integer(view, "byteOffset", at, default=0)
        length = self.integer(view, "byteLength", at, low=1)
        if offset + length > len(data):
            raise self.fail(
                f"{at}.byteLength", f"{length} bytes from byte {offset} run past the buffer's {len(data)} bytes"
            )
        stride = view.get("byteStride")
        if stride is not None:
            stride = self.integer(view, "byteStride", at, low=4)
            if stride > 252 or stride % 4:
                raise self.fail(f"{at}.byteStride", f"{stride}: a stride is a multiple of 4 from 4 to 252")
        return data[offset : offset + length], stride, at

    def accessor(self, index: object, where: str) -> tuple[npt.NDArray[Any], bool, int, str]:
        """An accessor's (count, components) values in their own type, whether they are normalized,
        their component type and the accessor's JSON path."""
        accessor, at = self.item("accessors", index, where)
        kind = self.integer(accessor, "componentType", at)
        if kind not in _COMPONENTS:
            raise self.fail(f"{at}.componentType", f"{kind} is not a glTF component type")
        shape = accessor.get("type")
        if shape not in _TYPES:
            raise self.fail(f"{at}.type", f"{_show(shape)} is not a glTF accessor type")
        components = _TYPES[shape]
        count = self.integer(accessor, "count", at, low=1)
        normalized = accessor.get("normalized", False)
        if not isinstance(normalized, bool):
            raise self.fail(f"{at}.normalized", f"expected true or false, got {_show(normalized)}")
        dtype = np.dtype(_COMPONENTS[kind])
        element = components * dtype.itemsize
        if "bufferView" in accessor:
            data, stride, view_at = self.view(accessor["bufferView"], f"{at}.bufferView")
            offset = self.integer(accessor, "byteOffset", at, default=0)
            step = stride or element
            if step < element:
                raise self.fail(f"{view_at}.byteStride", f"{step} bytes, less than {at}'s elements of {element}")
            need = offset + step * (count - 1) + element
            if need > len(data):
                raise self.fail(
                    f"{at}.count",
                    f"{count} elements of {element} bytes every {step} from byte {offset} need {need} bytes, "
                    f"but {view_at} has {len(data)}",
                )
            values = np.ndarray((count, components), dtype, buffer=data, offset=offset, strides=(step, dtype.itemsize))
        else:
            if count * element > _ZERO_FILL_FACTOR * self.size + 4096:
                raise self.fail(f"{at}.count", f"{count} elements without a buffer view, far beyond the file's size")
            values = np.zeros((count, components), dtype)
        if "sparse" in accessor:
            values = self._sparse(accessor["sparse"], values, f"{at}.sparse")
        return values, normalized, kind, at

    def _sparse(self, sparse: object, values: npt.NDArray[Any], at: str) -> npt.NDArray[Any]:
        """values with the sparse substitutions applied (a copy)."""
        if not isinstance(sparse, dict):
            raise self.fail(at, f"expected an object, got {_show(sparse)}")
        count = self.integer(sparse, "count", at, low=1)
        if count > len(values):
            raise self.fail(f"{at}.count", f"{count} substitutions in an accessor of {len(values)} elements")
        parts = []
        for key, kinds in (("indices", (5121, 5123, 5125)), ("values", None)):
            part = sparse.get(key)
            if not isinstance(part, dict):
                raise self.fail(f"{at}.{key}", f"expected an object, got {_show(part)}")
            kind = self.integer(part, "componentType", f"{at}.{key}") if kinds else None
            if kinds and kind not in kinds:
                raise self.fail(f"{at}.{key}.componentType", f"{kind}: sparse indices are unsigned integers")
            dtype = np.dtype(_COMPONENTS[kind]) if kind else values.dtype
            width = 1 if kinds else values.shape[1]
            data, _, view_at = self.view(part.get("bufferView"), f"{at}.{key}.bufferView")
            offset = self.integer(part, "byteOffset", f"{at}.{key}", default=0)
            if offset + count * width * dtype.itemsize > len(data):
                raise self.fail(f"{at}.count", f"{count} {key} run past the end of {view_at}")
            parts.append(np.frombuffer(data, dtype, count * width, offset).reshape(count, width))
        rows = parts[0][:, 0].astype(np.int64)
        if rows.max() >= len(values):
            raise self.fail(f"{at}.indices", f"index {rows.max()} in an accessor of {len(values)} elements")
        out = np.array(values)
        out[rows] = parts[1]
        return out

    def floats(self, index: object, where: str, name: str, widths: tuple[int, ...], kinds: tuple[int, ...]) -> F32:
        """An attribute as float32, normalized integers scaled to 0..1 (or -1..1)."""
        values, normalized, kind, at = self.accessor(index, where)
        if values.shape[1] not in widths or kind not in kinds:
            allowed = " or ".join(f"VEC{w}" for w in widths)
            raise self.fail(
                at, f"{name} must be {allowed} of {', '.join(_COMPONENT_NAMES[k] for k in kinds)} components"
            )
        if kind == _FLOAT:
            return np.ascontiguousarray(values, np.float32)
        if not normalized:
            if name == "COLOR_0":  # colours of 0..255 or 0..65535 as they are would be no colours
                raise self.fail(f"{at}.normalized", "COLOR_0 of integers must be normalized")
            return values.astype(np.float32)
        top = float(np.iinfo(values.dtype).max)
        scaled = values.astype(np.float32) / np.float32(top)
        return np.maximum(scaled, -1.0) if values.dtype.kind == "i" else scaled

    # --- the scene --------------------------------------------------------------------

    def instances(self) -> Iterator[tuple[int, npt.NDArray[np.float64] | None, str]]:
        """Every (mesh, world matrix or None for the identity, node path) of the scene, depth first."""
        nodes = self.doc.get("nodes", [])
        if not isinstance(nodes, list):
            raise self.fail("nodes", f"expected a list, got {_show(nodes)}")
        scenes = self.doc.get("scenes", [])
        if "scene" in self.doc or scenes:
            index = self.doc.get("scene", 0)
            scene, at = self.item("scenes", index, "scene")
            roots = [(n, f"{at}.nodes[{i}]") for i, n in enumerate(self.listed(scene, "nodes", at))]
        else:
            children: set[int] = set()
            for i, node in enumerate(nodes):
                if isinstance(node, dict):
                    children.update(c for c in self.listed(node, "children", f"nodes[{i}]") if isinstance(c, int))
            roots = [(i, f"nodes[{i}]") for i in range(len(nodes)) if i not in children]
        seen: set[int] = set()
        stack: list[tuple[object, npt.NDArray[np.float64] | None, str]] = [(n, None, w) for n, w in reversed(roots)]
        while stack:
            index, parent, where = stack.pop()
            node, at = self.item("nodes", index, where)
            assert isinstance(index, int)
            if index in seen:
                raise self.fail(at, "reached twice: the node hierarchy has a cycle, or a node with two parents")
            seen.add(index)
            local = self._local_matrix(node, at)
            world = local if parent is None else (parent if local is None else parent @ local)
            if "mesh" in node:
                yield node["mesh"], world, f"{at}.mesh"
            kids = self.listed(node, "children", at)
            stack.extend((c, world, f"{at}.children[{k}]") for k, c in reversed(list(enumerate(kids))))

    def _local_matrix(self, node: dict[str, Any], at: str) -> npt.NDArray[np.float64] | None:
        matrix = self.numbers(node, "matrix", at, 16)
        if matrix is not None:
            m = np.array(matrix, np.float64).reshape(4, 4).T  # glTF lists it column by column
            return None if np.array_equal(m, np.eye(4)) else m
        t = self.numbers(node, "translation", at, 3)
        r = self.numbers(node, "rotation", at, 4)
        s = self.numbers(node, "scale", at, 3)
        if t is None and r is None and s is None:
            return None
        m = np.eye(4)
        if r is not None:
            m[:3, :3] = _rotation(r)
        if s is not None:
            m[:3, :3] = m[:3, :3] * np.array(s)
        if t is not None:
            m[:3, 3] = t
        return None if np.array_equal(m, np.eye(4)) else m

    # --- the whole file ---------------------------------------------------------------

    def arrays(self, check: bool) -> MeshArrays:
        self._check_extensions()
        parts: list[dict[str, Any]] = []
        left_out: dict[str, int] = {}
        names: list[str] = []
        for mesh_index, matrix, where in self.instances():
            mesh, at = self.item("meshes", mesh_index, where)
            world = None if matrix is None else _Placement(matrix)
            name = mesh.get("name")
            names.append(name if isinstance(name, str) else "")
            for p, primitive in enumerate(self.listed(mesh, "primitives", at)):
                part = self._primitive(primitive, f"{at}.primitives[{p}]", world, check, left_out)
                if part is not None:
                    parts.append(part)
        if left_out:
            what = ", ".join(f"{name} ({count}x)" if count > 1 else name for name, count in left_out.items())
            warnings.warn(
                f"{self.path}: left out what zandrel does not keep (it keeps triangles with POSITION, NORMAL, "
                f"TEXCOORD_0 and COLOR_0): {what}",
                UserWarning,
                stacklevel=5,
            )
        name = names[0] if len(set(names)) == 1 else ""
        return _concatenate(parts, name, self.path)

    def _check_extensions(self) -> None:
        required = self.doc.get("extensionsRequired", [])
        if not isinstance(required, list):
            raise self.fail("extensionsRequired", f"expected a list, got {_show(required)}")
        for i, extension in enumerate(required):
            if extension not in _KNOWN_EXTENSIONS and not str(extension).startswith("KHR_materials_"):
                raise self.fail(
                    f"extensionsRequired[{i}]",
                    f"the file needs the extension {_show(extension)}, which zandrel does not read",
                )

    def _primitive(
        self,
        primitive: object,
        at: str,
        world: _Placement | None,
        check: bool,
        left_out: dict[str, int],
    ) -> dict[str, Any] | None:
        if not isinstance(primitive, dict):
            raise self.fail(at, f"expected an object, got {_show(primitive)}")
        mode = self.integer(primitive, "mode", at, default=4)
        if mode not in _MODES:
            raise self.fail(f"{at}.mode", f"{mode} is not a glTF primitive mode")
        if mode < 4:
            left_out[f"{_MODES[mode]} primitives"] = left_out.get(f"{_MODES[mode]} primitives", 0) + 1
            return None
        attributes = primitive.get("attributes")
        if not isinstance(attributes, dict):
            raise self.fail(f"{at}.attributes", f"expected an object, got {_show(attributes)}")
        for key in attributes:
            if key not in _KEPT:
                left_out[key] = left_out.get(key, 0) + 1
        if primitive.get("targets"):
            left_out["morph targets"] = left_out.get("morph targets", 0) + 1
        if "POSITION" not in attributes:
            raise self.fail(f"{at}.attributes", "no POSITION")
        where = f"{at}.attributes."
        any_kind = tuple(_COMPONENTS)
        positions = self.floats(attributes["POSITION"], where + "POSITION", "POSITION", (3,), any_kind)
        count = len(positions)
        part: dict[str, Any] = {"positions": positions}
        for key, field, widths, kinds in (
            ("NORMAL", "normals", (3,), (_FLOAT, 5120, 5122)),
            ("TEXCOORD_0", "uvs", (2,), (_FLOAT, 5121, 5123, 5120, 5122)),
            ("COLOR_0", "colors", (3, 4), (_FLOAT, 5121, 5123)),
        ):
            if key in attributes:
                values = self.floats(attributes[key], where + key, key, widths, kinds)
                if len(values) != count:
                    raise self.fail(
                        f"accessors[{attributes[key]}].count",
                        f"{key} has {len(values)} elements, POSITION {count}",
                    )
                part[field] = values
        if "indices" in primitive:
            raw, _, kind, idx_at = self.accessor(primitive["indices"], f"{at}.indices")
            if raw.shape[1] != 1 or kind not in (5121, 5123, 5125):
                raise self.fail(idx_at, "indices must be SCALAR of unsigned byte, short or int")
            corners: npt.NDArray[np.integer[Any]] = raw[:, 0]
        else:
            idx_at = f"accessors[{attributes['POSITION']}]"
            corners = np.arange(count, dtype=np.int64)
        tris = _triangles(corners, mode)
        if len(tris) and mode == 4 and len(corners) % 3:
            raise self.fail(f"{idx_at}.count", f"{len(corners)} indices, not a whole number of triangles")
        # Indices are unsigned: only the largest can be out of range.
        if len(tris) and int(tris.max()) >= count:
            bad = tris >= count
            if check:
                first = int(np.flatnonzero(bad.reshape(-1))[0])
                raise self.fail(
                    idx_at,
                    f"triangle {first // 3} names vertex {tris.reshape(-1)[first]}, but POSITION has {count}",
                )
            tris = np.where(bad, -1, tris.astype(np.int64))
            part["holes"] = True
        if world is not None:
            part["positions"] = world.positions(positions)
            if "normals" in part:
                part["normals"] = world.normals(part["normals"])
            if world.mirrors:
                tris = tris[:, [0, 2, 1]]
        part["triangles"] = tris
        return part


def _show(value: object) -> str:
    text = json.dumps(value) if isinstance(value, (int, float, str, bool, type(None))) else type(value).__name__
    return text if len(text) <= 40 else text[:37] + "..."


def _rotation(q: list[float]) -> npt.NDArray[np.float64]:
    x, y, z, w = q
    length = math.sqrt(x * x + y * y + z * z + w * w)
    if length == 0:
        return np.eye(3)
    x, y, z, w = x / length, y / length, z / length, w / length
    return np.array(
        [
            [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
        ]
    )


class _Placement:
    """A node's world transform as the reader applies it: to positions, to normals, and to the winding."""

    def __init__(self, world: npt.NDArray[np.float64]) -> None:
        (a, b, c), (d, e, f), (g, h, i) = linear = world[:3, :3].tolist()
        self.linear = linear
        self.translation = world[:3, 3].tolist()
        # The cofactor matrix is the inverse transpose times the determinant; normals are renormalised
        # anyway, so only the determinant's sign is kept (and a flattening transform still gives a direction).
        cofactor = [[e * i - f * h, f * g - d * i, d * h - e * g]]
        cofactor += [[c * h - b * i, a * i - c * g, b * g - a * h], [b * f - c * e, c * d - a * f, a * e - b * d]]
        det = a * cofactor[0][0] + b * cofactor[0][1] + c * cofactor[0][2]
        self.normal = cofactor if det >= 0 else [[-x for x in row] for row in cofactor]
        self.mirrors = det < 0

    @staticmethod
    def _apply(matrix: list[list[float]], values: F32, shift: list[float] | None) -> npt.NDArray[np.float64]:
        """matrix @ v (+ shift) for every row v, in double precision. Zero entries take no part, so an
        infinite coordinate stays in the axes it moves to instead of making every axis NaN (0 * inf)."""
        columns = [values[:, k].astype(np.float64) for k in range(3)]
        out = np.zeros((len(values), 3), np.float64)
        with np.errstate(all="ignore"):
            for row, target in zip(matrix, out.T):
                for weight, column in zip(row, columns):
                    if weight == 1.0:
                        target += column
                    elif weight != 0.0:
                        target += weight * column
            if shift is not None:
                out += shift
        return out

    def positions(self, positions: F32) -> F32:
        """Positions moved in double precision."""
        moved: F32 = self._apply(self.linear, positions, self.translation).astype(np.float32)
        return moved

    def normals(self, normals: F32) -> F32:
        """Normals turned by the inverse transpose and renormalised (zero stays zero)."""
        turned = self._apply(self.normal, normals, None)
        with np.errstate(all="ignore"):
            length = np.sqrt(np.einsum("ij,ij->i", turned, turned))
            length[length == 0] = 1.0
            turned /= length[:, None]
        out: F32 = turned.astype(np.float32)
        return out


def _triangles(corners: npt.NDArray[np.integer[Any]], mode: int) -> npt.NDArray[np.integer[Any]]:
    """(T, 3) triangles from a primitive's indices in triangles, strip or fan mode."""
    n = len(corners)
    if mode == 4:
        return corners[: n - n % 3].reshape(-1, 3)
    if n < 3:
        return np.zeros((0, 3), np.int64)
    i = np.arange(n - 2)
    if mode == 5:
        # Every other triangle of a strip is wound the other way round: its last two corners swap.
        odd = i % 2
        return np.stack([corners[i], corners[i + 1 + odd], corners[i + 2 - odd]], axis=1)
    return np.stack([corners[i + 1], corners[i + 2], np.full(n - 2, corners[0])], axis=1)


def _concatenate(parts: list[dict[str, Any]], name: str, path: str) -> MeshArrays:
    """One MeshArrays of the primitives in order; a field some primitives lack is filled for them
    (normals computed from their triangles, uvs zero, colours white) where others have it."""
    if not parts:
        return file_arrays(np.zeros((0, 3), np.float32), np.zeros(1, np.int64), np.zeros(0, np.int32), name=name)
    counts = [len(p["positions"]) for p in parts]
    starts = np.concatenate([[0], np.cumsum(counts)])
    total = int(starts[-1])
    if total > np.iinfo(np.int32).max:
        raise MeshFileError(path, "", f"{total} vertices: more than a mesh can index")
    positions = np.concatenate([p["positions"] for p in parts]) if len(parts) > 1 else parts[0]["positions"]
    positions = np.ascontiguousarray(positions, np.float32)
    tris = np.empty((sum(len(p["triangles"]) for p in parts), 3), np.int32)
    at = 0
    for p, start in zip(parts, starts):
        own = p["triangles"]
        block = tris[at : at + len(own)]
        np.add(own, start, out=block, casting="unsafe")
        if p.get("holes"):  # corners naming no vertex (read with check=False) stay -1
            block[own < 0] = -1
        at += len(own)
    offsets, indices = as_triangles(np.zeros(0, np.int64), tris.reshape(-1))

    def gathered(field: str, fill: Any) -> F32 | None:
        if not any(field in p for p in parts):
            return None
        if len(parts) == 1:
            return np.asarray(parts[0][field], np.float32)
        return np.concatenate([p[field] if field in p else fill(p) for p in parts]).astype(np.float32, copy=False)

    normals = gathered("normals", lambda p: _vertex_normals(p["positions"], p["triangles"]))
    uvs = gathered("uvs", lambda p: np.zeros((len(p["positions"]), 2), np.float32))
    for p in parts:  # RGB gets an opaque alpha
        if "colors" in p and p["colors"].shape[1] == 3:
            p["colors"] = np.hstack([p["colors"], np.ones((len(p["colors"]), 1), np.float32)])
    colors = gathered("colors", lambda p: np.ones((len(p["positions"]), 4), np.float32))
    return file_arrays(positions, offsets, indices, normals=normals, uvs=uvs, vertex_colors=colors, name=name)


def _vertex_normals(positions: F32, tris: I64) -> F32:
    """Area-weighted unit vertex normals of a primitive that has none."""
    valid = tris[(tris >= 0).all(axis=1)]
    offsets = np.arange(0, 3 * len(valid) + 1, 3, dtype=np.int64)
    sums = face_normal_sums(positions, offsets, valid.reshape(-1).astype(np.int32))
    out = np.zeros((len(positions), 3), np.float64)
    for k in range(3):
        np.add.at(out, valid[:, k], sums)
    length = np.linalg.norm(out, axis=1)
    with np.errstate(all="ignore"):
        out = np.where(length[:, None] > 0, out / length[:, None], 0.0)
    return out.astype(np.float32)


# --- writing --------------------------------------------------------------------------


def _pack(mesh: MeshArrays) -> tuple[dict[str, Any], list[memoryview | bytes]]:
    """The glTF JSON of `mesh` and the pieces of its binary buffer (each a multiple of 4 bytes)."""
    tris = triangles(mesh.positions, mesh.face_offsets, mesh.face_indices)
    document: dict[str, Any] = {
        "asset": {"version": "2.0", "generator": "zandrel"},
        "scene": 0,
        "scenes": [{"nodes": []}],
    }
    if not len(tris):
        return document, []
    name = mesh.name or "mesh"
    positions = mesh.positions
    normals = written_normals(mesh)
    uvs = written_uvs(mesh)
    colors = mesh.vertex_colors
    if uvs is not None and uvs.shape[1] == 3:
        warnings.warn("glTF holds two uv coordinates: the third was left out", UserWarning, stacklevel=4)
        uvs = np.ascontiguousarray(uvs[:, :2])
    if mesh.face_colors is not None:
        # Each corner of each triangle becomes its own vertex, carrying its face's colour.
        tri_faces = np.repeat(np.arange(mesh.face_count), np.maximum(np.diff(mesh.face_offsets) - 2, 0))
        corners = tris.reshape(-1)
        positions = positions[corners]
        normals = None if normals is None else normals[corners]
        uvs = None if uvs is None else uvs[corners]
        colors = np.repeat(mesh.face_colors[tri_faces], 3, axis=0)
        tris = np.arange(len(corners), dtype=np.int32).reshape(-1, 3)
    pieces: list[memoryview | bytes] = []
    views: list[dict[str, Any]] = []
    accessors: list[dict[str, Any]] = []
    size = 0

    def add(values: npt.NDArray[Any], kind: int, shape: str, target: int, **extra: Any) -> int:
        nonlocal size
        # Views of the arrays themselves, written as they are: no copy into one bytes object.
        data = memoryview(np.ascontiguousarray(values)).cast("B")
        views.append({"buffer": 0, "byteOffset": size, "byteLength": len(data), "target": target})
        pad = -len(data) % 4
        pieces.append(data)
        if pad:
            pieces.append(b"\0" * pad)
        size += len(data) + pad
        accessors.append({"bufferView": len(views) - 1, "componentType": kind, "count": len(values), "type": shape})
        accessors[-1].update(extra)
        return len(accessors) - 1

    index_type = (np.uint16, 5123) if len(positions) <= 65535 else (np.uint32, 5125)
    indices = add(tris.reshape(-1).astype(index_type[0]), index_type[1], "SCALAR", 34963)
    low, high = _bounds(positions)
    attributes = {"POSITION": add(positions.astype("<f4"), _FLOAT, "VEC3", 34962, min=low, max=high)}
    if normals is not None:
        attributes["NORMAL"] = add(normals.astype("<f4"), _FLOAT, "VEC3", 34962)
    if uvs is not None:
        attributes["TEXCOORD_0"] = add(uvs.astype("<f4"), _FLOAT, "VEC2", 34962)
    if colors is not None:
        attributes["COLOR_0"] = add(colors.astype("<f4"), _FLOAT, "VEC4", 34962)
    document["scenes"] = [{"nodes": [0]}]
    document["nodes"] = [{"mesh": 0, "name": name}]
    document["meshes"] = [
        {"name": name, "primitives": [{"attributes": attributes, "indices": indices, "material": 0, "mode": 4}]}
    ]
    document["materials"] = [_MATERIAL]
    document["buffers"] = [{"byteLength": size}]
    document["bufferViews"] = views
    document["accessors"] = accessors
    return document, pieces


def _bounds(positions: F32) -> tuple[list[float], list[float]]:
    """Per-axis min and max of the finite positions (JSON has no infinity or NaN)."""
    # Column by column: a reduction along the first axis of (V, 3) is ten times slower.
    low = [float(positions[:, k].min()) for k in range(3)] if len(positions) else [0.0] * 3
    high = [float(positions[:, k].max()) for k in range(3)] if len(positions) else [0.0] * 3
    if all(math.isfinite(v) for v in low + high):
        return low, high
    finite = np.where(np.isfinite(positions), positions, np.nan)
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore", RuntimeWarning)  # an axis with no finite value
        least, most = np.nanmin(finite, axis=0), np.nanmax(finite, axis=0)
    return (
        [float(v) if math.isfinite(v) else 0.0 for v in least],
        [float(v) if math.isfinite(v) else 0.0 for v in most],
    )


def _json(document: dict[str, Any]) -> bytes:
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False, allow_nan=False).encode("utf-8")


def _glb_parts(mesh: MeshArrays) -> list[memoryview | bytes]:
    """The pieces of a whole .glb file, in order."""
    document, pieces = _pack(mesh)
    text = _json(document)
    text += b" " * (-len(text) % 4)
    size = sum(map(len, pieces))
    total = 12 + 8 + len(text) + (8 + size if pieces else 0)
    head = _MAGIC + struct.pack("<II", 2, total) + struct.pack("<II", len(text), _JSON_CHUNK) + text
    if not pieces:
        return [head]
    return [head, struct.pack("<II", size, _BIN_CHUNK), *pieces]


def glb_bytes(mesh: MeshArrays) -> bytes:
    """A whole .glb file."""
    return b"".join(_glb_parts(mesh))


def gltf_bytes(mesh: MeshArrays) -> bytes:
    """A whole .gltf file with its buffer inside, as a data URI."""
    document, pieces = _pack(mesh)
    if pieces:
        document["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(
            b"".join(pieces)
        ).decode("ascii")
    return _json(document)


def write_glb(mesh: MeshArrays, path: str, binary: bool = True) -> None:
    """`path`, written under a temporary name and renamed into place when whole."""
    with atomic_path(path) as tmp, open(tmp, "wb") as f:
        f.writelines(_glb_parts(mesh))


def write_gltf(mesh: MeshArrays, path: str, binary: bool = True) -> None:
    """`path` and its buffer `<stem>.bin` beside it; each is written under a temporary name and both
    are renamed into place only when both are whole (the buffer first, which the JSON names)."""
    document, pieces = _pack(mesh)
    target = Path(path)
    if not pieces:
        with atomic_path(target) as tmp:
            Path(tmp).write_bytes(_json(document))
        return
    bin_name = target.stem + ".bin"
    document["buffers"][0]["uri"] = quote(bin_name)
    with atomic_path(target) as tmp_json, atomic_path(target.with_name(bin_name)) as tmp_bin:
        with open(tmp_bin, "wb") as f:
            f.writelines(pieces)
        Path(tmp_json).write_bytes(_json(document))
