"""Meshes to NumPy arrays and back."""

from __future__ import annotations

import warnings
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any, TypeAlias

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from . import _native

__all__ = ["FacesLike", "MeshArrays", "file_arrays", "from_arrays", "set_positions", "to_arrays"]

#: What ``from_arrays`` accepts as faces: an (F, k) integer array, an
#: ``(offsets, indices)`` pair of 1-D arrays, or a sequence of index sequences.
FacesLike: TypeAlias = (
    npt.NDArray[np.integer] | tuple[npt.NDArray[np.integer], npt.NDArray[np.integer]] | Sequence[Sequence[int]]
)

_INT32 = np.iinfo(np.int32)


#: The fields a source may lack; ``MeshArrays.missing`` names those it did not hold.
OPTIONAL_FIELDS = ("normals", "uvs", "vertex_indices", "face_normals")


@dataclass(frozen=True, eq=False)
class MeshArrays:
    """Every field of a mesh, or everything a mesh file holds, as NumPy arrays.

    ``to_arrays`` fills it from a mesh (fresh arrays, never views into it);
    ``load_arrays`` from a file. Face ``i`` has the indices
    ``face_indices[face_offsets[i]:face_offsets[i + 1]]``.

    A file need not hold every field a mesh has: ``missing`` names the ones it
    did not (of ``"normals"``, ``"uvs"``, ``"vertex_indices"``,
    ``"face_normals"``). Those are given all the same, as zeros (vertex indices
    as 0, 1, 2, ...), so every array field has its shape; ``to_mesh`` computes
    the normals that are missing. Colours, which a mesh has no field for, are
    ``None`` where the source has none.
    """

    positions: npt.NDArray[np.float32]
    """(V, 3) vertex positions."""
    normals: npt.NDArray[np.float32]
    """(V, 3) vertex normals."""
    uvs: npt.NDArray[np.float32]
    """(V, 3) texture coordinates (files with two give a third column of zeros)."""
    vertex_indices: npt.NDArray[np.int32]
    """(V,) each vertex's ``index`` field."""
    face_normals: npt.NDArray[np.float32]
    """(F, 3) face normals."""
    face_offsets: npt.NDArray[np.int64]
    """(F + 1,) where each face's indices start in ``face_indices``; starts at 0, ends at its length."""
    face_indices: npt.NDArray[np.int32]
    """The faces' vertex index lists back to back."""
    vertex_colors: npt.NDArray[np.float32] | None = None
    """(V, 4) RGBA colours from 0 to 1, or None."""
    face_colors: npt.NDArray[np.float32] | None = None
    """(F, 4) RGBA colours from 0 to 1, or None."""
    name: str = ""
    """The mesh's name, or the name the file gives ("" for none)."""
    missing: frozenset[str] = frozenset()
    """The fields the source did not hold (filled with zeros here)."""

    @property
    def vertex_count(self) -> int:
        return int(self.positions.shape[0])

    @property
    def face_count(self) -> int:
        return int(self.face_offsets.shape[0]) - 1

    @property
    def faces(self) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int32]]:
        """The ``(face_offsets, face_indices)`` pair, as ``from_arrays`` takes it."""
        return self.face_offsets, self.face_indices

    def to_mesh(self, name: str | None = None) -> Mesh:
        """A new mesh from every field: ``to_arrays(m).to_mesh()`` equals ``m`` bit for bit.

        The mesh is named `name`, else ``self.name``, else "mesh". Fields in
        ``missing`` are left to ``from_arrays`` (normals computed, uvs zero).
        A mesh has no colour field: colours are dropped with a warning naming
        them.
        """
        dropped = self.unkept()
        if dropped:
            warnings.warn(f"a Mesh cannot keep {' or '.join(dropped)}; they were left out", UserWarning, stacklevel=2)
        gone = self.missing
        return from_arrays(
            self.positions,
            self.faces,
            name=name if name is not None else (self.name or "mesh"),
            normals=None if "normals" in gone else self.normals,
            uvs=None if "uvs" in gone else self.uvs,
            vertex_indices=None if "vertex_indices" in gone else self.vertex_indices,
            face_normals=None if "face_normals" in gone else self.face_normals,
        )

    def unkept(self) -> list[str]:
        """What a Mesh made of these arrays would lose: "vertex colours", "face colours"."""
        lost = []
        if self.vertex_colors is not None:
            lost.append("vertex colours")
        if self.face_colors is not None:
            lost.append("face colours")
        return lost

    def __repr__(self) -> str:
        extra = "".join(
            f", {what}"
            for what, arr in (("vertex colours", self.vertex_colors), ("face colours", self.face_colors))
            if arr is not None
        )
        return (
            f"<MeshArrays: {self.vertex_count} vertices, {self.face_count} faces, "
            f"{self.face_indices.size} indices{extra}>"
        )


def file_arrays(
    positions: npt.NDArray[np.float32],
    face_offsets: npt.NDArray[np.int64],
    face_indices: npt.NDArray[np.int32],
    *,
    normals: npt.NDArray[np.float32] | None = None,
    uvs: npt.NDArray[np.float32] | None = None,
    face_normals: npt.NDArray[np.float32] | None = None,
    vertex_colors: npt.NDArray[np.float32] | None = None,
    face_colors: npt.NDArray[np.float32] | None = None,
    name: str = "",
) -> MeshArrays:
    """The arrays of a source that holds only some fields: the others are zeros and named in ``missing``.

    ``uvs`` may have 2 or 3 columns.
    """
    count = len(positions)
    faces = len(face_offsets) - 1
    missing = set()
    if normals is None:
        missing.add("normals")
        normals = np.zeros((count, 3), np.float32)
    if uvs is None:
        missing.add("uvs")
        uvs = np.zeros((count, 3), np.float32)
    elif uvs.shape[1] == 2:
        uvs = np.hstack([uvs, np.zeros((len(uvs), 1), np.float32)])
    if face_normals is None:
        missing.add("face_normals")
        face_normals = np.zeros((faces, 3), np.float32)
    missing.add("vertex_indices")
    return MeshArrays(
        positions,
        normals,
        uvs,
        np.arange(count, dtype=np.int32),
        face_normals,
        face_offsets,
        face_indices,
        vertex_colors=vertex_colors,
        face_colors=face_colors,
        name=name,
        missing=frozenset(missing),
    )


def to_arrays(mesh: Mesh) -> MeshArrays:
    """Copy every field of ``mesh`` into fresh NumPy arrays.

    Positions, normals and uvs are float32 (V, 3), vertex indices int32 (V,),
    face normals float32 (F, 3), face offsets int64 (F + 1,) and face indices
    int32. ``from_arrays`` of all of them rebuilds the mesh bit for bit.
    """
    _check_mesh(mesh)
    return MeshArrays(*_native.to_arrays(mesh), name=mesh.name)


def from_arrays(
    positions: npt.ArrayLike,
    faces: FacesLike,
    *,
    name: str = "mesh",
    normals: npt.ArrayLike | None = None,
    uvs: npt.ArrayLike | None = None,
    vertex_indices: npt.ArrayLike | None = None,
    face_normals: npt.ArrayLike | None = None,
) -> Mesh:
    """Build a new mesh from arrays.

    ``positions`` (and ``normals``, ``uvs``) are (V, 3) real numbers, stored as
    float32. ``faces`` is an (F, k) integer array (every face has k indices), a
    tuple ``(offsets, indices)`` of two 1-D NumPy arrays (face ``i`` is
    ``indices[offsets[i]:offsets[i + 1]]``; offsets start at 0, never decrease
    and end at ``len(indices)``), or a sequence of index sequences of any
    lengths. Indices must fit a signed 32-bit integer; like the core's
    ``add_face``, they are not compared with the vertex count.

    Fields not given: uvs are zero; ``vertex_indices`` are 0, 1, 2, ... as
    ``add_vertex`` numbers them; missing normals are computed once at the end
    (as the generators do), then any normals given are put back over them. With
    every field of ``to_arrays(m)`` the result equals ``m`` bit for bit.

    Raises ``TypeError`` or ``ValueError`` naming the argument at fault; no mesh
    is made then.
    """
    if not isinstance(name, str):
        raise TypeError(f"name: expected a str, got {type(name).__name__}")
    pos = _vectors(positions, "positions", None)
    count = pos.shape[0]
    offsets, indices = _faces(faces)
    return _native.build_mesh(
        name,
        pos,
        offsets,
        indices,
        None if normals is None else _vectors(normals, "normals", count),
        None if uvs is None else _vectors(uvs, "uvs", count),
        None if vertex_indices is None else _vertex_indices(vertex_indices, count),
        None if face_normals is None else _vectors(face_normals, "face_normals", offsets.shape[0] - 1),
    )


def set_positions(mesh: Mesh, positions: npt.ArrayLike) -> None:
    """Overwrite every vertex position of ``mesh`` in place from a (V, 3) array.

    V must be the mesh's vertex count. Normals are left alone, as ``Mesh.translate``
    leaves them; call ``mesh.calculate_normals()`` when they should follow.
    """
    _check_mesh(mesh)
    _native.set_positions(mesh, _vectors(positions, "positions", mesh.vertex_count))


# --- argument checks -----------------------------------------------------------------


def _check_mesh(mesh: object) -> None:
    if not isinstance(mesh, Mesh):
        raise TypeError(f"mesh: expected a zandrel.Mesh, got {type(mesh).__name__}")


def _array(value: object, name: str) -> npt.NDArray[Any]:
    try:
        return np.asarray(value)
    except (ValueError, TypeError) as exc:
        raise ValueError(f"{name}: cannot be read as an array ({exc})") from None


def _shape_text(rows: int | None, cols: int | None) -> str:
    r = "N" if rows is None else str(rows)
    return f"({r}, {cols})" if cols is not None else f"({r},)"


def _vectors(value: object, name: str, rows: int | None) -> npt.NDArray[np.float32]:
    """value as a C-contiguous float32 (rows, 3) array."""
    arr = _array(value, name)
    if arr.size == 0 and arr.ndim == 1:
        arr = arr.reshape(0, 3)
    if arr.dtype.kind not in "fiu":
        raise TypeError(f"{name}: expected real numbers, got an array of dtype {arr.dtype}")
    if arr.ndim != 2 or arr.shape[1] != 3 or (rows is not None and arr.shape[0] != rows):
        raise ValueError(f"{name}: expected shape {_shape_text(rows, 3)}, got {arr.shape}")
    return np.ascontiguousarray(arr, dtype=np.float32)


def _int32(arr: npt.NDArray[Any], name: str) -> npt.NDArray[np.int32]:
    """arr, an integer array, as C-contiguous int32; ValueError if a value does not fit."""
    if arr.size == 0 and arr.dtype.kind == "f":
        arr = arr.astype(np.int32)  # an empty list reads as float64
    if arr.dtype.kind not in "iu":
        raise TypeError(f"{name}: expected integers, got an array of dtype {arr.dtype}")
    if arr.dtype != np.int32 and arr.size != 0:
        low, high = int(arr.min()), int(arr.max())
        if low < _INT32.min or high > _INT32.max:
            bad = low if low < _INT32.min else high
            raise ValueError(f"{name}: {bad} does not fit a signed 32-bit index")
    return np.ascontiguousarray(arr, dtype=np.int32)


def _vertex_indices(value: object, count: int) -> npt.NDArray[np.int32]:
    arr = _array(value, "vertex_indices")
    if arr.ndim != 1 or arr.shape[0] != count:
        raise ValueError(f"vertex_indices: expected shape ({count},), got {arr.shape}")
    return _int32(arr, "vertex_indices")


def _faces(faces: object) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int32]]:
    """faces as (offsets int64, indices int32); the offsets are checked natively."""
    if isinstance(faces, tuple) and len(faces) == 2 and all(isinstance(a, np.ndarray) for a in faces):
        offsets, indices = faces
        if offsets.ndim != 1 or indices.ndim != 1:
            raise ValueError(
                f"faces: an (offsets, indices) pair must be two 1-D arrays, got shapes {offsets.shape} and {indices.shape}"
            )
        if offsets.dtype.kind not in "iu":
            raise TypeError(f"faces: the offsets must be integers, got dtype {offsets.dtype}")
        if offsets.size == 0:
            raise ValueError("faces: the offsets must have at least one entry (0)")
        if offsets.dtype == np.uint64 and offsets.size and offsets.max() > np.iinfo(np.int64).max:
            at = int(np.argmax(offsets > np.iinfo(np.int64).max))
            raise ValueError(f"faces: offset {at} ({offsets[at]}) does not fit a signed 64-bit offset")
        return np.ascontiguousarray(offsets, dtype=np.int64), _int32(indices, "faces")
    if isinstance(faces, (str, bytes)) or not isinstance(faces, (np.ndarray, Sequence)):
        raise TypeError(
            f"faces: expected an (F, k) array, an (offsets, indices) pair or a sequence of index sequences, got {type(faces).__name__}"
        )
    arr: npt.NDArray[Any] | None
    if isinstance(faces, np.ndarray) and faces.dtype != object:
        arr = faces
    else:
        try:
            arr = np.asarray(faces)
        except ValueError:  # faces of different lengths
            arr = None
    if arr is None or arr.dtype == object:
        parts = [_array(f, "faces") for f in faces]
        if any(p.ndim != 1 for p in parts):
            raise ValueError("faces: every face must be a 1-D sequence of indices")
        lengths = np.fromiter((p.shape[0] for p in parts), dtype=np.int64, count=len(parts))
        nonempty = [p for p in parts if p.size]  # an empty list reads as float64
        flat = np.concatenate(nonempty) if nonempty else np.empty(0, dtype=np.int32)
        offsets = np.zeros(len(parts) + 1, dtype=np.int64)
        np.cumsum(lengths, out=offsets[1:])
        return offsets, _int32(flat, "faces")
    if arr.ndim == 1 and arr.size == 0:
        arr = arr.reshape(0, 0)
    if arr.ndim != 2:
        raise ValueError(f"faces: expected an (F, k) array or a sequence of index sequences, got shape {arr.shape}")
    count, k = arr.shape
    offsets = np.arange(count + 1, dtype=np.int64) * k
    return offsets, _int32(arr.reshape(-1), "faces")
