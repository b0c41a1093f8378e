"""Pickling and copying of the core's classes, registered with copyreg on import.

The core's classes stay exactly as they are; importing ``zandrel`` registers
reducers for them in ``copyreg.dispatch_table``, which ``pickle``, ``copy`` and
``copy.deepcopy`` consult. A process that pickles a mesh must therefore have
imported ``zandrel`` (a process that unpickles one imports it by itself).

- ``Mesh``: name and every field, bit for bit, faces naming no vertex too. The
  fields travel packed in one NumPy array, so protocol 5 writes their bytes in
  one piece (or hands them out of band to a ``buffer_callback``).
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

from . import _native

__all__: list[str] = []

# The layout of a pickled mesh; _rebuild_mesh reads every layout it has ever written.
_LAYOUT = 1


def _reduce_mesh(mesh: Mesh) -> tuple[Any, tuple[Any, ...]]:
    # One uint8 array holds every field (see src/geometry/packing.h): vertex
    # records whole, face normals, face sizes in the narrowest width, indices.
    # NumPy pickles it as raw bytes, out of band where the pickler offers it.
    return _rebuild_mesh, (_LAYOUT, mesh.name, _native.pack(mesh))


def _rebuild_mesh(layout: int, name: str, packed: npt.NDArray[np.uint8]) -> Mesh:
    if layout != _LAYOUT:
        raise ValueError(f"this pickled Mesh has layout {layout}; this zandrel reads layout {_LAYOUT}")
    return _native.unpack(name, packed)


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
