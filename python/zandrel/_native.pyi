"""Native bulk operations of the zandrel package (private: use the functions of zandrel)."""

from typing import Any

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

_F32 = npt.NDArray[np.float32]
_I32 = npt.NDArray[np.int32]
_I64 = npt.NDArray[np.int64]

def to_arrays(mesh: Mesh) -> tuple[_F32, _F32, _F32, _I32, _F32, _I64, _I32]: ...
def build_mesh(
    name: str,
    positions: _F32,
    face_offsets: _I64,
    face_indices: _I32,
    normals: _F32 | None,
    uvs: _F32 | None,
    vertex_indices: _I32 | None,
    face_normals: _F32 | None,
) -> Mesh: ...
def set_positions(mesh: Mesh, positions: _F32) -> None: ...
def extrude_faces(mesh: Mesh, faces: _I64, distances: _F32) -> None: ...
def translate_faces(mesh: Mesh, faces: _I64, offsets: _F32) -> None: ...
def scale_faces(mesh: Mesh, faces: _I64, factors: _F32) -> None: ...
def flip(mesh: Mesh) -> None: ...
def orient_outward(mesh: Mesh) -> int: ...
def triangulate(mesh: Mesh) -> Mesh: ...
