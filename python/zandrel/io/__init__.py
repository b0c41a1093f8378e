"""Saving and loading meshes: OBJ, PLY, OFF, STL and binary glTF, chosen by extension.

OBJ, PLY and OFF keep polygons exactly (every face with its indices in order,
vertices in order, floats that read back bit for bit); STL and GLB hold
triangles, so faces of more than three indices are split on the way out as
``zandrel.triangulate`` splits them (convex ones fanned from their first index).
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from _zandrel_core import Mesh

from ..arrays import from_arrays, to_arrays
from ._common import FileMesh, MeshFileError, Reader, Writer, atomic_path, read_bytes
from .ply import read_ply, write_ply
from .text import read_obj, read_off, write_obj, write_off
from .triangles import read_glb, read_stl, write_glb, write_stl

__all__ = ["FORMATS", "Format", "MeshFileError", "format_for", "load", "load_arrays", "save"]

PathLike = str | os.PathLike[str]


@dataclass(frozen=True)
class Format:
    """A file format: its name, extensions, reader and writer, and whether it keeps polygons."""

    name: str
    extensions: tuple[str, ...]
    reader: Reader
    writer: Writer
    polygons: bool
    description: str


FORMATS: dict[str, Format] = {}


def register(fmt: Format) -> None:
    """Add a format (or replace one of the same name); its extensions then select it."""
    FORMATS[fmt.name] = fmt


for _fmt in (
    Format("obj", (".obj",), read_obj, write_obj, True, "Wavefront OBJ (text; normals and uvs)"),
    Format("ply", (".ply",), read_ply, write_ply, True, "PLY (binary little-endian, or ASCII; normals and uvs)"),
    Format("off", (".off",), read_off, write_off, True, "OFF (text; positions and polygons)"),
    Format("stl", (".stl",), read_stl, write_stl, False, "STL (binary, or ASCII; triangles)"),
    Format("glb", (".glb",), read_glb, write_glb, False, "binary glTF 2.0 (triangles with normals)"),
):
    register(_fmt)


def format_for(path: PathLike, format: str | None = None) -> Format:
    """The format named by `format`, or else by the file name's extension."""
    if format is not None:
        key = format.lower().lstrip(".")
        if key in FORMATS:
            return FORMATS[key]
        raise ValueError(f"unknown format {format!r}; known formats: {', '.join(sorted(FORMATS))}")
    suffix = Path(path).suffix.lower()
    for fmt in FORMATS.values():
        if suffix in fmt.extensions:
            return fmt
    known = ", ".join(e for f in FORMATS.values() for e in f.extensions)
    raise ValueError(
        f"{os.fspath(path)}: cannot tell the format from the extension {suffix!r} (known: {known}; or pass format=)"
    )


def _file_mesh(mesh: Mesh, path: PathLike, drop_invalid: bool) -> FileMesh:
    if not isinstance(mesh, Mesh):
        raise TypeError(f"mesh: expected a zandrel Mesh, got {type(mesh).__name__}")
    a = to_arrays(mesh)
    count = len(a.positions)
    offsets, indices = a.face_offsets, a.face_indices
    bad = (indices < 0) | (indices >= count)
    if bad.any():
        first = np.flatnonzero(bad)[0]
        face = int(np.searchsorted(offsets, first, side="right")) - 1
        if not drop_invalid:
            raise ValueError(
                f"face {face} names vertex {indices[first]}, but the mesh has {count} vertices: no file format can "
                f"hold that, so {os.fspath(path)} was not written (save(..., drop_invalid=True) leaves such faces out)"
            )
        bad_faces = np.add.reduceat(bad, offsets[:-1]) if len(indices) else np.zeros(0, bool)
        sizes = np.diff(offsets)
        bad_faces = np.where(sizes > 0, bad_faces, 0) > 0
        keep = np.repeat(~bad_faces, sizes)
        indices = indices[keep]
        offsets = np.zeros(int(np.count_nonzero(~bad_faces)) + 1, np.int64)
        np.cumsum(sizes[~bad_faces], out=offsets[1:])
    normals = a.normals if np.any(a.normals) else None
    uvs: np.ndarray | None = None
    if np.any(a.uvs):
        uvs = a.uvs if np.any(a.uvs[:, 2]) else np.ascontiguousarray(a.uvs[:, :2])
    return FileMesh(a.positions, offsets, indices, normals, uvs, mesh.name)


def save(
    mesh: Mesh,
    path: PathLike,
    *,
    format: str | None = None,
    binary: bool = True,
    drop_invalid: bool = False,
) -> None:
    """Write `mesh` to `path` in the format its extension names (or `format`).

    PLY and STL are binary unless `binary=False`. Normals are written where the
    format holds them (OBJ, PLY, GLB) unless they are all zero; uvs where they
    are not all zero (OBJ, PLY). STL and GLB get each face split into
    triangles as `triangulate` splits it: a convex face fanned from its first
    index, any other by ear clipping (faces of fewer than three indices are
    left out). The file is written beside `path` under a temporary name and renamed
    over it at the end, so a failure leaves no partial file and an existing one
    intact.

    Raises ValueError, before anything is written, if a face names a vertex
    that does not exist (with `drop_invalid=True` such faces are left out).
    """
    fmt = format_for(path, format)
    data = _file_mesh(mesh, path, drop_invalid)
    with atomic_path(path) as tmp:
        fmt.writer(data, tmp, binary)


def load_arrays(path: PathLike, *, format: str | None = None, check_indices: bool = True) -> FileMesh:
    """The arrays a mesh file holds, as read (no Mesh is built).

    With `check_indices=False`, faces naming vertices the file does not have
    are kept as they are (for reporting) instead of refusing the file.
    """
    fmt = format_for(path, format)
    return fmt.reader(read_bytes(path), os.fspath(path), check_indices)


def load(path: PathLike, *, name: str | None = None, format: str | None = None) -> Mesh:
    """Read a mesh from `path` in the format its extension names (or `format`).

    The mesh is named `name`, else the name the file gives (OBJ's `o`), else the
    file name without its extension. Normals the file holds are kept; without
    them they are computed. Raises OSError for a file that cannot be read and
    MeshFileError (a ValueError) naming the file and the line or byte offset for
    one that is not a valid mesh file; no partly read mesh is ever returned.
    """
    data = load_arrays(path, format=format)
    uvs = data.uvs
    if uvs is not None and uvs.shape[1] == 2:
        uvs = np.hstack([uvs, np.zeros((len(uvs), 1), np.float32)])
    return from_arrays(
        data.positions,
        (data.face_offsets, data.face_indices),
        name=name if name is not None else (data.name or Path(path).stem),
        normals=data.normals,
        uvs=uvs,
    )
