"""Saving and loading meshes: OBJ, PLY, OFF, STL and glTF (.glb and .gltf), chosen by extension.

OBJ, PLY and OFF keep polygons exactly (every face with its indices in order,
vertices in order, floats that read back bit for bit); STL and glTF hold
triangles (glTF with normals, uvs and colours), so faces of more than three
indices are split on the way out as ``zandrel.triangulate`` splits them
(convex ones fanned from their first index).
"""

from __future__ import annotations

import os
import shutil
import tempfile
import warnings
from collections.abc import Callable
from dataclasses import dataclass, replace
from pathlib import Path
from typing import BinaryIO, TypeAlias

import numpy as np

from _zandrel_core import Mesh

from ..arrays import MeshArrays, to_arrays
from ..geometry import triangles as polygon_triangles
from ..shading import DEFAULT_CREASE_ANGLE, check_crease_angle, crease_normals
from ._common import MeshFileError, Reader, Writer, atomic_path, read_bytes
from .gltf import glb_bytes, gltf_bytes, read_glb, read_gltf, write_glb, write_gltf
from .ply import read_ply, write_ply
from .text import read_obj, read_off, write_obj, write_off
from .triangles import read_stl, write_stl

__all__ = ["FORMATS", "Format", "MeshFileError", "format_for", "load", "load_arrays", "save"]

PathLike = str | os.PathLike[str]


@dataclass(frozen=True)
class Format:
    """A file format: its name, extensions, reader and writer, and what it holds.

    `polygons`: faces are kept as they are (else they are split into
    triangles); `normals`: the file holds vertex normals; `default_normals`:
    what ``save(normals=None)`` means for it ("vertex" or "auto"); `colors`:
    the colours it holds ("vertex", "face"), which ``save`` names the others
    it leaves out by.

    `embedded`, for a format whose files may name other files beside them
    (glTF's .bin): the whole file with everything inside, as bytes. Its reader then
    takes a fourth argument, the folder to find those files in (None where the
    source is bytes or an unnamed file object); its writer is given the user's
    own path and writes every file atomically itself; a file object gets
    `embedded`.
    """

    name: str
    extensions: tuple[str, ...]
    reader: Reader
    writer: Writer
    polygons: bool
    description: str
    normals: bool = False
    default_normals: str = "vertex"
    colors: tuple[str, ...] = ()
    embedded: Callable[[MeshArrays], bytes] | None = None


FORMATS: dict[str, Format] = {}


def register(fmt: Format) -> None:
    """Add a format (or replace one of the same name); its extensions then select it."""
    FORMATS[fmt.name] = fmt


for _fmt in (
    Format(
        "obj",
        (".obj",),
        read_obj,
        write_obj,
        True,
        "Wavefront OBJ (text; normals, uvs, vertex colours)",
        True,
        colors=("vertex",),
    ),
    Format(
        "ply",
        (".ply",),
        read_ply,
        write_ply,
        True,
        "PLY (binary little-endian, or ASCII; normals, uvs, colours)",
        True,
        colors=("vertex", "face"),
    ),
    Format("off", (".off",), read_off, write_off, True, "OFF (text; positions, colours)", colors=("vertex", "face")),
    Format("stl", (".stl",), read_stl, write_stl, False, "STL (binary, or ASCII; triangles)"),
    Format(
        "glb",
        (".glb",),
        read_glb,
        write_glb,
        False,
        "binary glTF 2.0 (normals, uvs, colours)",
        True,
        "auto",
        colors=("vertex", "face"),
        embedded=glb_bytes,
    ),
    Format(
        "gltf",
        (".gltf",),
        read_gltf,
        write_gltf,
        False,
        "glTF 2.0 (JSON and .bin; normals, uvs, colours)",
        True,
        "auto",
        colors=("vertex", "face"),
        embedded=gltf_bytes,
    ),
):
    register(_fmt)

#: What `load` and `load_arrays` read: a path, a binary file object or the bytes themselves.
Source: TypeAlias = PathLike | bytes | bytearray | memoryview | BinaryIO
#: What `save` writes to: a path or a binary file object.
Target: TypeAlias = PathLike | BinaryIO


def format_for(path: PathLike | None, format: str | None = None) -> Format:
    """The format named by `format`, or else by the file name's extension."""
    if format is not None:
        if not isinstance(format, str):
            raise TypeError(f"format: expected a format name such as 'ply', got {type(format).__name__}")
        key = format.lower().lstrip(".")
        if key in FORMATS:
            return FORMATS[key]
        raise ValueError(f"unknown format {format!r}; known formats: {', '.join(sorted(FORMATS))}")
    if path is None:
        raise ValueError(f"format: required for bytes or a file object without a name (one of {', '.join(FORMATS)})")
    suffix = Path(path).suffix.lower()
    for fmt in FORMATS.values():
        if suffix in fmt.extensions:
            return fmt
    known = ", ".join(e for f in FORMATS.values() for e in f.extensions)
    raise ValueError(
        f"{os.fspath(path)}: cannot tell the format from the extension {suffix!r} (known: {known}; or pass format=)"
    )


def _file_name(obj: object) -> str | None:
    """The name of the file a file object has open, if it is a path (sockets and buffers have none)."""
    name = getattr(obj, "name", None)
    return os.fspath(name) if isinstance(name, (str, os.PathLike)) else None


def _read_source(source: Source) -> tuple[bytes, str | None, str]:
    """The bytes of `source`, its path (None without one) and the name messages give it."""
    if isinstance(source, (str, os.PathLike)):
        return read_bytes(source), os.fspath(source), os.fspath(source)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), None, "<bytes>"
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError(f"source: expected a path, bytes or a binary file object, got {type(source).__name__}")
    data = read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"source: the file object gave {type(data).__name__}, not bytes: open the file in binary mode")
    path = _file_name(source)
    return bytes(data), path, path or f"<{type(source).__name__}>"


def _save_arrays(mesh: Mesh | MeshArrays, where: str, drop_invalid: bool) -> MeshArrays:
    """`mesh` as arrays whose faces name only vertices that exist (or ValueError naming `where`)."""
    if isinstance(mesh, Mesh):
        a = to_arrays(mesh)
    elif isinstance(mesh, MeshArrays):
        a = mesh
    else:
        raise TypeError(f"mesh: expected a zandrel Mesh or MeshArrays, got {type(mesh).__name__}")
    count = len(a.positions)
    offsets, indices = a.face_offsets, a.face_indices
    bad = (indices < 0) | (indices >= count)
    if not bad.any():
        return a
    first = np.flatnonzero(bad)[0]
    face = int(np.searchsorted(offsets, first, side="right")) - 1
    if not drop_invalid:
        raise ValueError(
            f"face {face} names vertex {indices[first]}, but the mesh has {count} vertices: no file format can "
            f"hold that, so {where} was not written (save(..., drop_invalid=True) leaves such faces out)"
        )
    sizes = np.diff(offsets)
    bad_faces = np.add.reduceat(bad, offsets[:-1]) if len(indices) else np.zeros(0, bool)
    keep_faces = ~(np.where(sizes > 0, bad_faces, 0) > 0)
    new_offsets = np.zeros(int(np.count_nonzero(keep_faces)) + 1, np.int64)
    np.cumsum(sizes[keep_faces], out=new_offsets[1:])
    return replace(
        a,
        face_offsets=new_offsets,
        face_indices=indices[np.repeat(keep_faces, sizes)],
        face_normals=a.face_normals[keep_faces],
        face_colors=None if a.face_colors is None else a.face_colors[keep_faces],
    )


def _triangulated(a: MeshArrays) -> MeshArrays:
    """`a` with every face split into triangles as `triangulate` splits it (face colours follow their face)."""
    sizes = np.diff(a.face_offsets)
    if np.all(sizes == 3):
        return a
    tris = polygon_triangles(a.positions, a.face_offsets, a.face_indices)
    # Each face of k >= 3 indices gives k - 2 triangles, in face order.
    source = np.repeat(np.arange(len(sizes)), np.maximum(sizes - 2, 0))
    return replace(
        a,
        face_offsets=np.arange(0, 3 * len(tris) + 1, 3, dtype=np.int64),
        face_indices=tris.reshape(-1),
        face_normals=a.face_normals[source],
        face_colors=None if a.face_colors is None else a.face_colors[source],
    )


def _creased(a: MeshArrays, crease_angle: float) -> MeshArrays:
    """`a` with its vertices split along creases, each carrying its shading normal (see `crease_normals`)."""

    split = crease_normals(a.positions, a.face_offsets, a.face_indices, crease_angle)
    source = split.source
    return replace(
        a,
        positions=a.positions[source],
        normals=split.normals,
        uvs=a.uvs[source],
        vertex_indices=np.arange(len(source), dtype=np.int32),
        face_indices=split.indices,
        vertex_colors=None if a.vertex_colors is None else a.vertex_colors[source],
        missing=a.missing - {"normals"},
    )


_NORMALS = ("auto", "vertex")


def save(
    mesh: Mesh | MeshArrays,
    path: Target,
    *,
    format: str | None = None,
    binary: bool = True,
    drop_invalid: bool = False,
    normals: str | None = None,
    crease_angle: float = DEFAULT_CREASE_ANGLE,
    triangulate: bool = False,
) -> None:
    """Write `mesh` (a Mesh, or MeshArrays such as `load_arrays` gives) to `path` in the format its
    extension names (or `format`).

    `path` is a path or a binary file object (`format` is then needed unless
    the object has a file name). PLY and STL are binary unless `binary=False`.

    Normals are written where the format holds them (OBJ, PLY, glTF) unless
    they are all zero; uvs where they are not all zero (OBJ, PLY, glTF); colours
    where the arrays have them. `normals="vertex"` writes one normal per
    vertex as the mesh has it; `normals="auto"` first splits vertices along
    edges where faces meet at more than `crease_angle` degrees, each copy
    carrying the normal of its smooth side (the rule of `crease_normals`), so
    a box shows its edges in other programs and a sphere stays smooth; vertices
    no face uses are then left out. The default is "auto" for glTF and "vertex"
    for the rest; STL holds face normals and OFF none, so it changes nothing
    there.

    STL and glTF get each face split into triangles as `triangulate` splits it
    (a convex face fanned from its first index, any other by ear clipping;
    faces of fewer than three indices are left out); `triangulate=True` does
    the same for OBJ, PLY and OFF, for programs that read only triangles.

    A `.gltf` gets its buffer in `<stem>.bin` beside it (in a data URI when
    `path` is a file object). The file is written beside `path` under a
    temporary name and renamed over it at the end, so a failure leaves no
    partial file and an existing one intact. Raises ValueError, before anything is written, if a face names a
    vertex that does not exist (with `drop_invalid=True` such faces are left
    out).
    """
    if normals is not None and normals not in _NORMALS:
        raise ValueError(f"normals: expected 'auto', 'vertex' or None, got {normals!r}")
    if not isinstance(triangulate, bool):
        raise TypeError(f"triangulate: expected True or False, got {type(triangulate).__name__}")
    angle = check_crease_angle(crease_angle)
    if isinstance(path, (str, os.PathLike)):
        name: str | None = os.fspath(path)
    elif callable(getattr(path, "write", None)):
        name = _file_name(path)
    else:
        raise TypeError(f"path: expected a path or a binary file object, got {type(path).__name__}")
    fmt = format_for(name, format)
    where = name or f"<{type(path).__name__}>"
    data = _save_arrays(mesh, where, drop_invalid)
    # Creases are found between the faces as the mesh has them (the viewer's rule), then
    # the faces split: a split face's triangles share its shading vertices, and a quad
    # mesh has a third fewer corners to group than its triangles.
    if fmt.normals and (normals or fmt.default_normals) == "auto":
        data = _creased(data, angle)
    if triangulate or not fmt.polygons:
        data = _triangulated(data)
    lost = [
        f"{kind} colours"
        for kind, arr in (("vertex", data.vertex_colors), ("face", data.face_colors))
        if arr is not None and kind not in fmt.colors
    ]
    if lost:
        warnings.warn(
            f"{where}: {fmt.name.upper()} files hold no {' or '.join(lost)}; they were not written",
            UserWarning,
            stacklevel=2,
        )
    if fmt.embedded is not None:
        if isinstance(path, (str, os.PathLike)):
            fmt.writer(data, os.fspath(path), binary)
        else:
            path.write(fmt.embedded(data))
        return
    if isinstance(path, (str, os.PathLike)):
        with atomic_path(path) as tmp:
            fmt.writer(data, tmp, binary)
        return
    with tempfile.TemporaryDirectory(prefix="zandrel-") as folder:
        tmp = os.path.join(folder, "mesh" + fmt.extensions[0])
        fmt.writer(data, tmp, binary)
        with open(tmp, "rb") as f:
            shutil.copyfileobj(f, path)


def load_arrays(source: Source, *, format: str | None = None, check_indices: bool = True) -> MeshArrays:
    """Everything a mesh file holds, as arrays (no Mesh is built): positions, faces, and the normals,
    uvs and colours it has (`MeshArrays.missing` names what it has not).

    `source` is a path, a binary file object or the file's bytes (`format` is
    needed where there is no file name to tell it). With
    `check_indices=False`, faces naming vertices the file does not have are
    kept as they are (for reporting) instead of refusing the file.
    """
    data, path, label = _read_source(source)
    return _read(format_for(path, format), data, path, label, check_indices)


def _read(fmt: Format, data: bytes, path: str | None, label: str, check: bool) -> MeshArrays:
    if fmt.embedded is None:
        return fmt.reader(data, label, check)
    folder = os.path.dirname(os.path.abspath(path)) if path is not None else None
    return fmt.reader(data, label, check, folder)  # type: ignore[call-arg]


def load(source: Source, *, name: str | None = None, format: str | None = None) -> Mesh:
    """Read a mesh from `source` (a path, a binary file object or bytes) in the format its extension
    names (or `format`).

    The mesh is named `name`, else the name the file gives (OBJ's `o`), else the
    file name without its extension (else "mesh"). Normals the file holds are
    kept; without them they are computed. A Mesh has no colour field: a file's
    colours are left out with one warning naming them (`load_arrays` keeps
    them). Raises OSError for a file that cannot be read and MeshFileError (a
    ValueError) naming the file and the line or byte offset for one that is not
    a valid mesh file; no partly read mesh is ever returned.
    """
    data, path, label = _read_source(source)
    arrays = _read(format_for(path, format), data, path, label, True)
    dropped = arrays.unkept()
    if dropped:
        warnings.warn(
            f"{label}: a Mesh cannot keep the file's {' or '.join(dropped)}; they were left out "
            "(zandrel.load_arrays keeps them)",
            UserWarning,
            stacklevel=2,
        )
    if name is None:
        name = arrays.name or (Path(path).stem if path else "mesh")
    return replace(arrays, vertex_colors=None, face_colors=None).to_mesh(name)
