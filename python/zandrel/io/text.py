"""Wavefront OBJ and OFF: polygons kept exactly, floats written in their shortest exact form.

Both are read and written by the package's native module (see
docs/package.md#formats for why no library does these two).
"""

from __future__ import annotations

import numpy as np

from .. import _native
from ..arrays import MeshArrays, file_arrays
from ._common import F32, I32, MeshFileError, require_text, written_normals, written_uvs


def _line_error(path: str, err: ValueError) -> MeshFileError:
    where, _, problem = str(err).partition(": ")
    return MeshFileError(path, where, problem)


def write_obj(mesh: MeshArrays, path: str, binary: bool) -> None:
    header = "# written by zandrel\n"
    if mesh.name:
        header += f"o {' '.join(mesh.name.split())}\n"
    _native.write_obj(
        path, header, mesh.positions, written_uvs(mesh), written_normals(mesh), mesh.face_offsets, mesh.face_indices
    )


def _per_vertex(values: F32, refs: I32 | None, vertex_refs: I32, count: int) -> F32 | None:
    """A value per vertex from OBJ's separately numbered vt or vn records.

    Files that number them like the vertices (as this package writes them) give
    the table unchanged; otherwise each vertex takes the value its last corner
    names, and vertices no corner names get zeros.
    """
    if len(values) == 0:
        return None
    if refs is None:
        return values if len(values) == count else None
    named = (refs >= 0) & (vertex_refs >= 0) & (vertex_refs < count)
    if len(values) == count and np.array_equal(refs[named], vertex_refs[named]):
        return values
    out = np.zeros((count, 3), np.float32)
    out[vertex_refs[named]] = values[refs[named]]
    return out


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
    return file_arrays(
        raw["positions"],
        raw["face_offsets"],
        raw["face_indices"],
        normals=_per_vertex(raw["normals"], raw["normal_indices"], raw["face_indices"], count),
        uvs=_per_vertex(raw["uvs"], raw["uv_indices"], raw["face_indices"], count),
        # A name in another encoding than UTF-8 costs its odd characters, not the file.
        name=raw["name"].decode("utf-8", "replace"),
    )


def write_off(mesh: MeshArrays, path: str, binary: bool) -> None:
    header = f"OFF\n{len(mesh.positions)} {mesh.face_count} 0\n"
    _native.write_counted(path, header, mesh.positions, mesh.face_offsets, mesh.face_indices)


def read_off(data: bytes, path: str, check: bool = True) -> MeshArrays:
    try:
        raw = _native.read_off(data, check)
    except ValueError as err:
        raise _line_error(path, err) from None
    return file_arrays(raw["positions"], raw["face_offsets"], raw["face_indices"])
