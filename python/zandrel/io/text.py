"""Wavefront OBJ and OFF: polygons kept exactly, floats written in their shortest exact form.

Both are read and written by the package's native module (see
docs/package.md#formats for why no library does these two).

OBJ numbers uvs and normals apart from positions, per face corner; a mesh has
one uv and one normal per vertex, so the reader splits a vertex wherever its
corners name different (uv, normal) pairs, as real-time engines do: the
vertex keeps its number and the pair of its first corner, and each further
pair gets a copy numbered after the file's vertices (``zandrel.weld`` merges
them back).
"""

from __future__ import annotations

import numpy as np

from .. import _native
from ..arrays import MeshArrays, file_arrays
from ._common import (
    F32,
    MeshFileError,
    file_colors,
    require_text,
    text_colors,
    warn_unkept,
    written_normals,
    written_uvs,
)


def _line_error(path: str, err: ValueError) -> MeshFileError:
    where, _, problem = str(err).partition(": ")
    return MeshFileError(path, where, problem)


def write_obj(mesh: MeshArrays, path: str, binary: bool) -> None:
    header = "# written by zandrel\n"
    if mesh.name:
        header += f"o {' '.join(mesh.name.split())}\n"
    colors = mesh.vertex_colors
    if colors is not None and np.all(colors[:, 3] == 1):
        colors = colors[:, :3]  # "v x y z r g b", as most programs write and read it
    _native.write_obj(
        path,
        header,
        mesh.positions,
        colors,
        written_uvs(mesh),
        written_normals(mesh),
        mesh.face_offsets,
        mesh.face_indices,
    )


def _table(values: F32, per_vertex: bool, count: int) -> F32 | None:
    """uvs or normals per vertex: as split by the reader, or the file's records where no face names any
    and they number like the vertices (else None)."""
    if per_vertex:
        return values
    return values if len(values) == count and count else None


# What an OBJ holds that a mesh has no place for: named when skipped. Grouping,
# material and display statements (g, s, o, usemtl, mtllib, ...) change no
# geometry and are skipped without a word.
_OBJ_DATA = {
    b"l": "polyline statements ('l')",
    b"p": "point statements ('p')",
    b"vp": "parameter-space vertices ('vp')",
    **{
        k: f"free-form geometry statements ('{k.decode()}')"
        for k in b"cstype deg bmat step curv curv2 surf parm trim hole scrv sp end con".split()
    },
}


# Every statement of the OBJ format (geometry, grouping, display and free-form ones); the reader
# uses a few and skips the rest, and skips unknown ones too where the file holds a mesh.
_OBJ_KEYWORDS = frozenset(
    b"v vt vn vp f l p o g s mg usemtl mtllib maplib usemap cstype deg bmat step curv curv2 surf parm trim "
    b"hole scrv sp end con lod bevel c_interp d_interp shadow_obj trace_obj ctech stech call csh".split()
)


def _not_obj(data: bytes) -> tuple[int, bytes] | None:
    """The first line (number, first word) of a file that holds no OBJ statement there, if any."""
    for number, line in enumerate(data.split(b"\n"), 1):
        words = line.split(None, 1)
        if words and not words[0].startswith(b"#") and words[0] not in _OBJ_KEYWORDS:
            return number, words[0]
    return None


def read_obj(data: bytes, path: str, check: bool = True) -> MeshArrays:
    # OBJ skips what it does not know, so without this any binary file would load as an empty mesh.
    require_text(data, path, "OBJ")
    try:
        raw = _native.read_obj(data, check)
    except ValueError as err:
        raise _line_error(path, err) from None
    count = len(raw["positions"])
    if count == 0 and len(raw["face_offsets"]) == 1:
        # Nothing read: an empty mesh only from a file of OBJ statements, not from any text at all.
        stranger = _not_obj(data)
        if stranger is not None:
            word = stranger[1][:40].decode("utf-8", "replace")
            raise MeshFileError(
                path, f"line {stranger[0]}", f"not an OBJ file: no vertices, and '{word}' is no OBJ statement"
            )
    normals = _table(raw["normals"], raw["per_vertex_normals"], count)
    uvs = _table(raw["uvs"], raw["per_vertex_uvs"], count)
    unkept = []
    for what, table, kept in (("texture coordinates", raw["uvs"], uvs), ("normals", raw["normals"], normals)):
        if len(table) and kept is None:
            unkept.append(f"{len(table)} {what} that no face names")
    for key, times in raw["skipped"].items():
        if key.startswith(b"v with"):
            unkept.append(f"the values past x y z of {times} vertex lines ({key.decode()})")
        elif key in _OBJ_DATA or key not in _OBJ_KEYWORDS:
            what = _OBJ_DATA.get(key) or f"'{key[:40].decode('utf-8', 'replace')}' statements"
            unkept.append(f"{times} {what}")
    warn_unkept(path, unkept)
    return file_arrays(
        raw["positions"],
        raw["face_offsets"],
        raw["face_indices"],
        normals=normals,
        uvs=uvs,
        vertex_colors=file_colors(raw["colors"]),
        # A name in another encoding than UTF-8 costs its odd characters, not the file.
        name=raw["name"].decode("utf-8", "replace"),
    )


def write_off(mesh: MeshArrays, path: str, binary: bool) -> None:
    # OFF keeps positions and colours: "COFF" with "x y z r g b a" per vertex,
    # and a face's "r g b a" after its indices (bytes where that is exact).
    # Normals and uvs are left out, as the format's readers mostly skip them.
    table = mesh.positions
    magic = "OFF"
    if mesh.vertex_colors is not None:
        table = np.hstack([mesh.positions, text_colors(mesh.vertex_colors)])
        magic = "COFF"
    face_table = None if mesh.face_colors is None else text_colors(mesh.face_colors)
    header = f"{magic}\n{len(mesh.positions)} {mesh.face_count} 0\n"
    _native.write_counted(path, header, table, mesh.face_offsets, mesh.face_indices, face_table)


def read_off(data: bytes, path: str, check: bool = True) -> MeshArrays:
    try:
        raw = _native.read_off(data, check)
    except ValueError as err:
        raise _line_error(path, err) from None
    unkept = []
    if raw["extra_vertex_values"]:
        unkept.append(f"values past what the header names on {raw['extra_vertex_values']} vertex lines")
    if raw["extra_face_values"]:
        unkept.append(f"values past the indices, no colour, on {raw['extra_face_values']} face lines")
    warn_unkept(path, unkept)
    return file_arrays(
        raw["positions"],
        raw["face_offsets"],
        raw["face_indices"],
        normals=raw["normals"],
        uvs=raw["uvs"],
        vertex_colors=file_colors(raw["colors"]),
        face_colors=file_colors(raw["face_colors"]),
    )
