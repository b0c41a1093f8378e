"""PLY (binary little-endian by default, ASCII on request): polygons kept exactly.

Read with NumPy record arrays; any PLY with a vertex element (x, y, z) and a
face element with a list of vertex indices is read, in any of the three
encodings. Vertex normals, uvs and colours and face colours are kept; any
other element or property is skipped and named in one warning per file.
Binary files are written natively, straight from the arrays.

Colours are the properties red, green, blue and alpha (or diffuse_red, ...):
uchar ones are divided by 255, ushort ones by 65535, float ones taken as
they are (0 to 1); without alpha it is 1. They are written as uchar when
every component is a whole number of 255ths (what most programs write, and
exact then), else as float (exact too).
"""

from __future__ import annotations

import struct
import warnings
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from .. import _native
from ..arrays import MeshArrays, file_arrays
from ._common import (
    F32,
    MeshFileError,
    check_count,
    color_bytes,
    first_long_word,
    warn_unkept,
    written_normals,
    written_uvs,
)

_TYPES = {
    "char": "i1",
    "int8": "i1",
    "uchar": "u1",
    "uint8": "u1",
    "short": "i2",
    "int16": "i2",
    "ushort": "u2",
    "uint16": "u2",
    "int": "i4",
    "int32": "i4",
    "uint": "u4",
    "uint32": "u4",
    "float": "f4",
    "float32": "f4",
    "double": "f8",
    "float64": "f8",
}
_TYPE_NAMES: dict[str, str] = {}
for _name, _code in _TYPES.items():
    _TYPE_NAMES.setdefault(_code, _name)
_UV_NAMES = [
    ("u", "v", "w"),
    ("s", "t", None),
    ("texture_u", "texture_v", "texture_w"),
    ("texture_s", "texture_t", None),
]
# The vertex properties the mesh takes: each must be one number per vertex.
_VERTEX_NAMES = {"x", "y", "z", "nx", "ny", "nz"} | {n for names in _UV_NAMES for n in names if n}
_COLOR_NAMES = [("red", "green", "blue", "alpha"), ("diffuse_red", "diffuse_green", "diffuse_blue", "diffuse_alpha")]
# What a colour component of each integer type is divided by (float ones are taken as they are).
_COLOR_SCALE = {"u1": 255, "u2": 65535}
# The header keywords; a line starting with any other word is taken for a comment (old exporters wrote them).
_HEADER_KEYWORDS = {"ply", "format", "comment", "obj_info", "element", "property", "end_header"}


@dataclass
class _Property:
    name: str
    type: str  # NumPy type code without byte order
    count_type: str | None = None  # set for list properties


@dataclass
class _Element:
    name: str
    count: int
    line: int
    properties: list[_Property] = field(default_factory=list)


def write_ply(mesh: MeshArrays, path: str, binary: bool) -> None:
    # Column groups of each element's records: (name of each column, table, stored as uchar).
    vertex: list[tuple[list[str], F32, bool]] = [(["x", "y", "z"], mesh.positions, False)]
    normals, uvs = written_normals(mesh), written_uvs(mesh)
    if normals is not None:
        vertex.append((["nx", "ny", "nz"], normals, False))
    if uvs is not None:
        vertex.append((["u", "v", "w"][: uvs.shape[1]], uvs, False))
    face: list[tuple[list[str], F32, bool]] = []
    for groups, colors in ((vertex, mesh.vertex_colors), (face, mesh.face_colors)):
        if colors is not None:
            groups.append((["red", "green", "blue", "alpha"], colors, color_bytes(colors)))
    sizes = np.diff(mesh.face_offsets)
    count_type = "uchar" if len(sizes) == 0 or sizes.max() <= 255 else "uint"
    header = "ply\nformat {} 1.0\ncomment written by zandrel\n".format("binary_little_endian" if binary else "ascii")
    header += f"element vertex {len(mesh.positions)}\n" + _properties(vertex)
    header += f"element face {len(sizes)}\nproperty list {count_type} int vertex_indices\n" + _properties(face)
    header += "end_header\n"
    if binary:
        _native.write_binary_ply(
            path,
            header,
            [(table, as_bytes) for _, table, as_bytes in vertex],
            mesh.face_offsets,
            mesh.face_indices,
            1 if count_type == "uchar" else 4,
            [(table, as_bytes) for _, table, as_bytes in face],
        )
        return

    def text_table(groups: list[tuple[list[str], F32, bool]]) -> F32:
        # Colours stored as uchar are written as the whole numbers 0 to 255.
        tables = [np.rint(t * np.float32(255)) if as_bytes else t for _, t, as_bytes in groups]
        return tables[0] if len(tables) == 1 else np.hstack(tables)

    face_table = text_table(face) if face else None
    _native.write_counted(path, header, text_table(vertex), mesh.face_offsets, mesh.face_indices, face_table)


def _properties(groups: list[tuple[list[str], F32, bool]]) -> str:
    return "".join(f"property {'uchar' if b else 'float'} {n}\n" for names, _, b in groups for n in names)


def _parse_header(data: bytes, path: str) -> tuple[str, list[_Element], int, int]:
    """(encoding, elements, byte offset of the body, number of header lines).

    A line that starts with no header keyword is read as a comment, with a
    warning naming it (old exporters wrote comments without the keyword);
    a line that starts with one must be well formed.
    """
    if not data.startswith(b"ply"):
        raise MeshFileError(path, "byte 0", "not a PLY file (it does not start with 'ply')")
    end = data.find(b"end_header")
    if end < 0:
        raise MeshFileError(path, "byte 0", "the PLY header has no end_header line")
    body = data.find(b"\n", end)
    body = len(data) if body < 0 else body + 1
    try:
        lines = data[:body].decode("ascii").splitlines()
    except UnicodeDecodeError as err:
        raise MeshFileError(path, f"byte {err.start}", "the PLY header is not ASCII text") from None
    encoding = ""
    elements: list[_Element] = []
    # Names seen, in sets: a header of a hundred thousand lines must not cost their square.
    element_names: set[str] = set()
    property_names: set[str] = set()
    strays: list[str] = []
    for number, line in enumerate(lines, 1):
        words = line.split()
        if words and words[0] not in _HEADER_KEYWORDS and number > 1:
            strays.append(f"line {number} '{line.strip()[:60]}'")
            continue
        if not words or words[0] in ("ply", "comment", "obj_info", "end_header"):
            continue
        bad = MeshFileError(path, f"line {number}", f"malformed header line '{line[:60]}'")
        if words[0] == "format":
            if len(words) != 3 or words[1] not in ("ascii", "binary_little_endian", "binary_big_endian"):
                raise bad
            encoding = words[1]
        elif words[0] == "element":
            if len(words) != 3 or not words[2].isdigit():
                raise bad
            if len(words[2]) > 19:  # past int64, and past any file's size
                raise MeshFileError(path, f"line {number}", f"an element count of {len(words[2])} digits")
            if words[1] in element_names:
                raise MeshFileError(path, f"line {number}", f"a second element '{words[1][:60]}'")
            element_names.add(words[1])
            property_names = set()
            elements.append(_Element(words[1], int(words[2]), number))
        elif words[0] == "property":
            if not elements:
                raise MeshFileError(path, f"line {number}", "a property before any element")
            if len(words) == 5 and words[1] == "list" and words[2] in _TYPES and words[3] in _TYPES:
                if _TYPES[words[2]][0] == "f":
                    raise MeshFileError(path, f"line {number}", f"a list counted by a {words[2]}, not an integer")
                prop = _Property(words[4], _TYPES[words[3]], _TYPES[words[2]])
            elif len(words) == 3 and words[1] in _TYPES:
                prop = _Property(words[2], _TYPES[words[1]])
            else:
                raise bad
            if prop.name in property_names:
                raise MeshFileError(path, f"line {number}", f"a second property '{prop.name[:60]}' in one element")
            property_names.add(prop.name)
            elements[-1].properties.append(prop)
        else:
            raise bad
    if strays:
        shown = ", ".join(strays[:3]) + (f" and {len(strays) - 3} more" if len(strays) > 3 else "")
        warnings.warn(
            f"{path}: header {'lines' if len(strays) > 1 else 'line'} without a PLY keyword read as comments: {shown}",
            UserWarning,
            stacklevel=4,
        )
    if not encoding:
        raise MeshFileError(path, "line 2", "the PLY header has no format line")
    return encoding, elements, body, len(lines)


def read_ply(data: bytes, path: str, check: bool = True) -> MeshArrays:
    encoding, elements, start, header_lines = _parse_header(data, path)
    if encoding == "ascii":
        tables = _read_ascii(data, start, header_lines, elements, path)
    else:
        tables = _read_binary(data, start, "<" if encoding == "binary_little_endian" else ">", elements, path)
    vertex = next((e for e in elements if e.name == "vertex"), None)
    if vertex is None:
        raise MeshFileError(path, "header", "no vertex element")
    columns = tables["vertex"]
    missing = [c for c in ("x", "y", "z") if c not in columns]
    if missing:
        raise MeshFileError(path, f"line {vertex.line}", f"the vertex element has no {', '.join(missing)}")
    as_lists = [p.name for p in vertex.properties if p.count_type is not None and p.name in _VERTEX_NAMES]
    if as_lists:
        raise MeshFileError(path, f"line {vertex.line}", f"the vertex property '{as_lists[0]}' is a list, not a number")

    def stack(names: tuple[str | None, ...]) -> F32:
        with np.errstate(over="ignore"):  # doubles beyond float range become infinities
            return np.stack([np.asarray(columns[n], np.float32) for n in names if n is not None], axis=1)

    positions = stack(("x", "y", "z"))
    used = {"x", "y", "z"}
    normals = None
    if all(n in columns for n in ("nx", "ny", "nz")):
        normals = stack(("nx", "ny", "nz"))
        used |= {"nx", "ny", "nz"}
    uvs = None
    for u, v, w in _UV_NAMES:
        if u in columns and v in columns:
            uvs = stack((u, v, w if w in columns else None))
            used |= {u, v, w} & columns.keys()
            break
    vertex_colors = _colors(vertex, columns, used)
    unkept = [f"vertex property '{p.name[:40]}'" for p in vertex.properties if p.name not in used]
    unkept += [f"element '{e.name[:40]}' ({e.count} records)" for e in elements if e.name not in ("vertex", "face")]
    offsets, indices = np.zeros(1, np.int64), np.zeros(0, np.int32)
    face_colors = None
    if "face" in tables:
        face = next(e for e in elements if e.name == "face")
        lists = [p for p in face.properties if p.count_type is not None]
        named = [p for p in lists if p.name in ("vertex_indices", "vertex_index")] or lists
        if not named:
            raise MeshFileError(path, f"line {face.line}", "the face element has no list of vertex indices")
        used = {named[0].name}
        face_colors = _colors(face, tables["face"], used)
        unkept += [f"face property '{p.name[:40]}'" for p in face.properties if p.name not in used]
        offsets, raw, places = tables["face"][named[0].name]
        if raw.dtype.kind == "f":
            raw = _whole_numbers(raw, offsets, places, path)
        bad = np.flatnonzero((raw < 0) | (raw >= len(positions)))
        if len(bad) and not check:
            # Widened first: -1 is no uint32, and a uint32 index past int32 must not wrap to a valid one.
            raw = raw.astype(np.int64)
            raw = np.where(raw > np.iinfo(np.int32).max, -1, raw)
        elif len(bad):
            f = int(np.searchsorted(offsets, bad[0], side="right")) - 1
            raise MeshFileError(
                path, places(f), f"face {f} names vertex {raw[bad[0]]} but the file has {len(positions)} vertices"
            )
        indices = raw.astype(np.int32)
    warn_unkept(path, unkept)
    return file_arrays(
        positions, offsets, indices, normals=normals, uvs=uvs, vertex_colors=vertex_colors, face_colors=face_colors
    )


def _colors(element: _Element, columns: dict[str, Any], used: set[str]) -> F32 | None:
    """The element's RGBA colours from 0 to 1, if it has red, green and blue of a type taken for colours.

    The names of the properties taken are added to `used`.
    """
    types = {p.name: p.type for p in element.properties if p.count_type is None}
    for names in _COLOR_NAMES:
        present = [n for n in names if n in types]
        if not all(n in types for n in names[:3]) or any(
            types[n][0] != "f" and types[n] not in _COLOR_SCALE for n in present
        ):
            continue
        out = np.ones((element.count, 4), np.float32)
        for k, n in enumerate(present):
            values = columns[n]
            if types[n][0] == "f":
                with np.errstate(over="ignore"):
                    out[:, k] = values
            else:
                out[:, k] = values.astype(np.float32) / np.float32(_COLOR_SCALE[types[n]])
        used |= set(present)
        return out
    return None


def _whole_numbers(raw: np.ndarray, offsets: np.ndarray, places: Any, path: str) -> np.ndarray:
    """Vertex indices stored as floats, as int64; each must be a whole number (no NaN, no 2.9)."""
    bad = np.flatnonzero(~(np.isfinite(raw) & (np.floor(raw) == raw)))
    if len(bad):
        f = int(np.searchsorted(offsets, bad[0], side="right")) - 1
        raise MeshFileError(path, places(f), f"face {f} has the vertex index {raw[bad[0]]!s}, not a whole number")
    # Beyond int64 an index names no vertex anyway; clipping keeps the cast defined.
    whole: np.ndarray = np.clip(raw, -(2.0**62), 2.0**62).astype(np.int64)
    return whole


def _read_binary(data: bytes, pos: int, order: str, elements: list[_Element], path: str) -> dict[str, Any]:
    tables: dict[str, dict[str, Any]] = {}
    size = len(data)
    for element in elements:
        props = element.properties
        n = element.count
        columns: dict[str, Any] = {}
        # A list takes at least its count; scalars their full size.
        least = sum(np.dtype(p.count_type or p.type).itemsize for p in props)
        check_count(n, least, size - pos, path, f"byte {pos}", f"element '{element.name}'")
        if not props:
            pass  # records of no bytes: nothing to read
        elif all(p.count_type is None for p in props):
            dtype = np.dtype([(p.name, order + p.type) for p in props])
            need = n * dtype.itemsize
            if pos + need > size:
                raise MeshFileError(
                    path,
                    f"byte {size}",
                    f"the file ends inside element '{element.name}' "
                    f"({n} records of {dtype.itemsize} bytes start at byte {pos})",
                )
            records = np.frombuffer(data, dtype, n, pos)
            columns = {p.name: records[p.name] for p in props}
            pos += need
        else:
            columns, pos = _read_binary_lists(data, pos, order, element, path)
        tables[element.name] = columns
    return tables


def _read_binary_lists(data: bytes, pos: int, order: str, element: _Element, path: str) -> tuple[dict[str, Any], int]:
    """An element with list properties; every list property gives (offsets, items, place_of_record)."""
    props = element.properties
    n = element.count
    size = len(data)
    # Most files give every record the same list lengths (all triangles, all
    # quads): read the first record's lengths, view the whole element as fixed
    # records of that shape and check the lengths; otherwise walk record by record.
    lengths = []
    at = pos
    try:
        for p in props:
            if p.count_type is None:
                at += np.dtype(p.type).itemsize
            else:
                k = int(np.frombuffer(data, order + p.count_type, 1, at)[0])
                lengths.append(k)
                at += np.dtype(p.count_type).itemsize + k * np.dtype(p.type).itemsize
    except ValueError:
        if n:
            raise MeshFileError(path, f"byte {size}", f"the file ends inside element '{element.name}'") from None
    if n and at > size:
        raise MeshFileError(
            path, f"byte {pos}", f"the first record of element '{element.name}' runs past the end of the file"
        )
    if n and all(k >= 0 for k in lengths):
        fields: list[tuple[Any, ...]] = []
        it = iter(lengths)
        for i, p in enumerate(props):
            if p.count_type is None:
                fields.append((f"f{i}", order + p.type))
            else:
                fields.append((f"c{i}", order + p.count_type))
                fields.append((f"f{i}", order + p.type, (next(it),)))
        dtype = np.dtype(fields)
        if pos + n * dtype.itemsize <= size:
            records = np.frombuffer(data, dtype, n, pos)
            same = all(
                np.all(records[f"c{i}"] == k)
                for (i, p), k in zip(((i, p) for i, p in enumerate(props) if p.count_type is not None), lengths)
            )
            if same:
                columns: dict[str, Any] = {}
                it = iter(lengths)
                record_size = dtype.itemsize
                for i, p in enumerate(props):
                    if p.count_type is None:
                        columns[p.name] = records[f"f{i}"]
                    else:
                        k = next(it)
                        items = np.ascontiguousarray(records[f"f{i}"]).reshape(-1)
                        columns[p.name] = (
                            np.arange(0, n * k + 1, k, dtype=np.int64) if k else np.zeros(n + 1, np.int64),
                            items,
                            lambda f, s=pos, r=record_size: f"byte {s + f * r}",
                        )
                return columns, pos + n * dtype.itemsize
    return _walk_binary_lists(data, pos, order, element, path)


def _walk_binary_lists(data: bytes, pos: int, order: str, element: _Element, path: str) -> tuple[dict[str, Any], int]:
    props = element.properties
    size = len(data)
    list_at = [i for i, p in enumerate(props) if p.count_type is not None]
    if len(list_at) == 1:
        # One list among scalars (the usual face element, maybe with colours):
        # find the record starts and gather the items natively, then pick the
        # scalars out with NumPy.
        at = list_at[0]
        p = props[at]
        count_type = str(p.count_type)
        count_size, item_size = np.dtype(count_type).itemsize, np.dtype(p.type).itemsize
        sizes = [np.dtype(q.type).itemsize for q in props]
        before, after = sum(sizes[:at]), sum(sizes[at + 1 :])
        try:
            starts = _native.list_record_starts(data, pos, element.count, order + count_type, item_size, before, after)
        except ValueError as err:
            raise MeshFileError(path, str(err), f"the file ends inside element '{element.name}'") from None
        counts = np.diff(starts) - (before + count_size + after)
        counts //= item_size
        offsets = np.zeros(element.count + 1, np.int64)
        np.cumsum(counts, out=offsets[1:])
        gathered = _native.gather_list_items(data, starts, before + count_size, item_size, after).view(order + p.type)
        found: dict[str, Any] = {p.name: (offsets, gathered, lambda f, s=starts: f"byte {s[f]}")}
        raw = np.frombuffer(data, np.uint8)
        for i, q in enumerate(props):
            if i == at:
                continue
            # Scalars before the list sit at a fixed place from the record's start, those after from its end.
            place = starts[:-1] + sum(sizes[:i]) if i < at else starts[1:] - after + sum(sizes[at + 1 : i])
            found[q.name] = raw[place[:, None] + np.arange(sizes[i])].reshape(-1).view(order + q.type)
        return found, int(starts[-1])
    # Anything else: record by record.
    scalars: dict[str, list[Any]] = {p.name: [] for p in props if p.count_type is None}
    lists: dict[str, tuple[list[Any], list[Any]]] = {p.name: ([0], []) for p in props if p.count_type is not None}
    record_starts = []
    try:
        for _ in range(element.count):
            record_starts.append(pos)
            for p in props:
                if p.count_type is None:
                    scalars[p.name].append(
                        struct.unpack_from(
                            order
                            + p.type.replace("i1", "b")
                            .replace("u1", "B")
                            .replace("i2", "h")
                            .replace("u2", "H")
                            .replace("i4", "i")
                            .replace("u4", "I")
                            .replace("f4", "f")
                            .replace("f8", "d"),
                            data,
                            pos,
                        )[0]
                    )
                    pos += np.dtype(p.type).itemsize
                else:
                    k = int(np.frombuffer(data, order + p.count_type, 1, pos)[0])
                    pos += np.dtype(p.count_type).itemsize
                    width = k * np.dtype(p.type).itemsize
                    if k < 0 or pos + width > size:
                        raise ValueError
                    starts_of, items = lists[p.name]
                    items.append(np.frombuffer(data, order + p.type, k, pos))
                    starts_of.append(starts_of[-1] + k)
                    pos += width
    except ValueError, struct.error:
        raise MeshFileError(
            path,
            f"byte {size}",
            f"the file ends inside element '{element.name}' "
            f"(record {len(record_starts) - 1} starts at byte {record_starts[-1]})",
        ) from None
    columns: dict[str, Any] = {name: np.array(values) for name, values in scalars.items()}
    for name, (starts_of, items) in lists.items():
        columns[name] = (
            np.array(starts_of, np.int64),
            np.concatenate(items) if items else np.zeros(0, np.int32),
            lambda f, s=record_starts: f"byte {s[f]}",
        )
    return columns, pos


def _read_ascii(data: bytes, start: int, header_lines: int, elements: list[_Element], path: str) -> dict[str, Any]:
    lines = data[start:].split(b"\n")
    tables: dict[str, dict[str, Any]] = {}
    line = 0
    for element in elements:
        n = element.count
        first_line = header_lines + line + 1
        chunk = lines[line : line + n]
        if len(chunk) < n or (n and not chunk[-1].strip()):
            raise MeshFileError(
                path,
                f"line {header_lines + len(lines)}",
                f"the file ends inside element '{element.name}' ({n} lines from line {first_line})",
            )
        line += n
        props = element.properties
        if all(p.count_type is None for p in props):
            tokens = b" ".join(chunk).split()
            if len(tokens) != n * len(props):
                row = next(i for i, text in enumerate(chunk) if len(text.split()) != len(props))
                raise MeshFileError(path, f"line {first_line + row}", f"expected {len(props)} values")
            long = first_long_word(tokens)
            if long is not None:
                row = next(i for i, text in enumerate(chunk) if first_long_word(text.split()) is not None)
                word = tokens[long][:40].decode("ascii", "replace")
                raise MeshFileError(
                    path, f"line {first_line + row}", f"a word of {len(tokens[long])} characters ('{word}...')"
                )
            values = np.array(tokens).reshape(n, len(props)) if n else np.zeros((0, len(props)), "S1")
            tables[element.name] = {
                p.name: _ascii_column(values[:, i], p.type, first_line, path) for i, p in enumerate(props)
            }
            continue
        columns: dict[str, Any] = {p.name: [] for p in props if p.count_type is None}
        lists: dict[str, tuple[list[Any], list[Any]]] = {p.name: ([0], []) for p in props if p.count_type is not None}
        for row, text in enumerate(chunk):
            words = text.split()
            at = 0
            try:
                for p in props:
                    if p.count_type is None:
                        columns[p.name].append(float(words[at]))
                        at += 1
                    else:
                        k = int(words[at])
                        if k < 0:
                            raise ValueError
                        offsets, items = lists[p.name]
                        number = float if p.type[0] == "f" else int
                        items.extend(number(w) for w in words[at + 1 : at + 1 + k])
                        if len(items) != offsets[-1] + k:
                            raise ValueError
                        offsets.append(offsets[-1] + k)
                        at += 1 + k
            except ValueError, IndexError:
                raise MeshFileError(path, f"line {first_line + row}", f"malformed '{element.name}' record") from None
        table: dict[str, Any] = {name: np.array(values) for name, values in columns.items()}
        for p in props:
            if p.count_type is None:
                _check_scalars(table[p.name], p, first_line, path)
                continue
            offsets, items = lists[p.name]
            starts = np.array(offsets, np.int64)
            if p.type[0] != "f" and items and not _fits(min(items), max(items), p.type):
                bad = next(i for i, v in enumerate(items) if not _fits(v, v, p.type))
                row = int(np.searchsorted(starts, bad, side="right")) - 1
                raise MeshFileError(
                    path,
                    f"line {first_line + row}",
                    f"the value {str(items[bad])[:40]} does not fit the type {_TYPE_NAMES[p.type]}",
                )
            table[p.name] = (
                starts,
                np.array(items, p.type if p.type[0] == "f" else np.int64),
                lambda f, s=first_line: f"line {s + f}",
            )
        tables[element.name] = table
    return tables


def _check_scalars(values: np.ndarray, prop: _Property, first_line: int, path: str) -> None:
    """An integer property of an element with lists, read as floats: each must be whole and fit its type."""
    if prop.type[0] == "f" or not len(values):
        return
    limits = np.iinfo(prop.type)
    with np.errstate(invalid="ignore"):
        bad = np.flatnonzero(~((values == np.floor(values)) & (values >= limits.min) & (values <= limits.max)))
    if len(bad):
        raise MeshFileError(
            path,
            f"line {first_line + bad[0]}",
            f"the value {float(values[bad[0]]):g} does not fit the type {_TYPE_NAMES[prop.type]}",
        )


def _fits(low: int, high: int, type_code: str) -> bool:
    limits = np.iinfo(type_code)
    return int(limits.min) <= low and high <= int(limits.max)


def _ascii_column(text: np.ndarray, type_code: str, first_line: int, path: str) -> np.ndarray:
    """One scalar property of an ASCII element, its words parsed as the declared type."""
    try:
        if type_code[0] == "f":
            with np.errstate(over="ignore"):  # beyond float range reads as infinity, as strtof gives it
                return text.astype(type_code)
        # Whole numbers go through int64 so that one too big for the declared type is an error, not a wrap.
        values = text.astype(np.int64)
    except ValueError, OverflowError:
        bad = next(i for i, word in enumerate(text) if not _number_ok(word, type_code))
        raise MeshFileError(
            path, f"line {first_line + bad}", f"malformed number '{text[bad].decode('ascii', 'replace')[:40]}'"
        ) from None
    if len(values) and not _fits(int(values.min()), int(values.max()), type_code):
        bad = next(i for i, v in enumerate(values) if not _fits(int(v), int(v), type_code))
        raise MeshFileError(
            path, f"line {first_line + bad}", f"the value {values[bad]} does not fit the type {_TYPE_NAMES[type_code]}"
        )
    return values.astype(type_code)


def _number_ok(word: bytes, type_code: str) -> bool:
    try:
        np.array([word]).astype(type_code if type_code[0] == "f" else np.int64)
    except ValueError, OverflowError:
        return False
    return True
