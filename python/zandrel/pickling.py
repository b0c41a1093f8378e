"""Pickling and copying of the core's classes, registered with copyreg on import.

The core's classes stay exactly as they are; importing ``zandrel`` registers
reducers for them in ``copyreg.dispatch_table``, which ``pickle``, ``copy`` and
``copy.deepcopy`` consult. A process that pickles a mesh must therefore have
imported ``zandrel`` (a process that unpickles one imports it by itself).

- ``Mesh``: name and every field, bit for bit, faces naming no vertex too. The
  arrays travel as NumPy arrays, so protocol 5 writes their bytes in one piece
  (or hands them out of band to a ``buffer_callback``).
- ``Vector3``: its value; a view into a mesh gives an independent vector.
- ``Vertex`` and ``Face``: refused with TypeError. They are live positions in
  a mesh and mean nothing without it; pickle the mesh.
"""

from __future__ import annotations

import copyreg
from typing import Any

import numpy as np
import numpy.typing as npt

from _zandrel_core import Face, Mesh, Vector3, Vertex

from .arrays import from_arrays, to_arrays

__all__: list[str] = []

# The layout of a pickled mesh; _rebuild_mesh reads every layout it has ever written.
_LAYOUT = 1


def _size_dtype(largest: int) -> type[np.unsignedinteger[Any]]:
    for dtype in (np.uint8, np.uint16, np.uint32):
        if largest <= np.iinfo(dtype).max:
            return dtype
    return np.uint64


def _reduce_mesh(mesh: Mesh) -> tuple[Any, tuple[Any, ...]]:
    a = to_arrays(mesh)
    # Face sizes instead of offsets (one byte a face where faces are small), and
    # no vertex index field where it is the default 0, 1, 2, ...: the pickle
    # stays no larger than the fields' own bytes.
    sizes = np.diff(a.face_offsets)
    sizes = sizes.astype(_size_dtype(int(sizes.max(initial=0))))
    default_indices = np.array_equal(a.vertex_indices, np.arange(a.vertex_count, dtype=np.int32))
    vertex_indices = None if default_indices else a.vertex_indices
    return _rebuild_mesh, (
        _LAYOUT, mesh.name, a.positions, a.normals, a.uvs, vertex_indices, a.face_normals, sizes, a.face_indices,
    )  # fmt: skip


def _rebuild_mesh(
    layout: int,
    name: str,
    positions: npt.NDArray[np.float32],
    normals: npt.NDArray[np.float32],
    uvs: npt.NDArray[np.float32],
    vertex_indices: npt.NDArray[np.int32] | None,
    face_normals: npt.NDArray[np.float32],
    face_sizes: npt.NDArray[np.unsignedinteger[Any]],
    face_indices: npt.NDArray[np.int32],
) -> Mesh:
    if layout != _LAYOUT:
        raise ValueError(f"this pickled Mesh has layout {layout}; this zandrel reads layout {_LAYOUT}")
    offsets = np.zeros(face_sizes.shape[0] + 1, dtype=np.int64)
    np.cumsum(face_sizes, out=offsets[1:])
    return from_arrays(
        positions, (offsets, face_indices), name=name, normals=normals, uvs=uvs,
        vertex_indices=vertex_indices, face_normals=face_normals,
    )  # fmt: skip


def _reduce_vector3(v: Vector3) -> tuple[type[Vector3], tuple[float, float, float]]:
    return Vector3, (v.x, v.y, v.z)


def _refuse(kind: str) -> Any:
    def reduce(obj: object) -> Any:
        raise TypeError(
            f"cannot pickle or copy a {kind}: it is a live view into its mesh and means nothing without it; "
            "pickle or copy the Mesh instead"
        )

    return reduce


copyreg.pickle(Mesh, _reduce_mesh)
copyreg.pickle(Vector3, _reduce_vector3)
copyreg.pickle(Vertex, _refuse("Vertex"))
copyreg.pickle(Face, _refuse("Face"))
