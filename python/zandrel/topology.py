"""How a mesh's faces hang together: closed, manifold, oriented, its boundary and its pieces."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from . import _native
from .arrays import _check_mesh, from_arrays, to_arrays

__all__ = ["Topology", "split", "topology"]


@dataclass(frozen=True, eq=False)
class Topology:
    """The topology of a mesh's faces, by vertex index.

    Only faces that name existing vertices and have three or more edges take
    part; a corner repeated next to itself makes no edge, so a face such as
    ``[a, a, b]`` takes no part.
    """

    is_closed: bool
    """Every edge is used by exactly two faces (False for a mesh without faces)."""
    is_manifold: bool
    """No edge is used by more than two faces, and the faces around every vertex form one fan."""
    is_oriented: bool
    """Every edge shared by two faces is run once in each direction (and none is shared by more)."""
    is_watertight: bool
    """Closed, manifold and oriented: a solid whose inside is well defined."""
    boundary_loops: list[npt.NDArray[np.int32]]
    """The edges used by one face, as loops of vertex indices in the order their faces run them."""
    euler_characteristic: int
    """V - E + F over the vertices, edges and faces that take part (2 for a sphere, 0 for a torus)."""
    pieces: int
    """How many pieces the faces form, joined through shared edges."""

    def __repr__(self) -> str:
        return (
            f"<Topology: watertight={self.is_watertight} (closed={self.is_closed}, manifold={self.is_manifold}, "
            f"oriented={self.is_oriented}), {self.pieces} piece(s), {len(self.boundary_loops)} boundary loop(s), "
            f"euler_characteristic={self.euler_characteristic}>"
        )


def topology(mesh: Mesh) -> Topology:
    """Closedness, manifoldness, orientation, boundary loops, Euler characteristic and pieces of ``mesh``."""
    _check_mesh(mesh)
    closed, manifold, oriented, euler, pieces, loop_vertices, loop_start, _ = _native.topology(mesh)
    loops = [loop_vertices[a:b].copy() for a, b in zip(loop_start[:-1], loop_start[1:])]
    return Topology(
        is_closed=bool(closed),
        is_manifold=bool(manifold),
        is_oriented=bool(oriented),
        is_watertight=bool(closed and manifold and oriented),
        boundary_loops=loops,
        euler_characteristic=int(euler),
        pieces=int(pieces),
    )


def split(mesh: Mesh) -> list[Mesh]:
    """One new mesh per piece of ``mesh`` (faces joined through shared edges), in order of each piece's first face.

    Each piece keeps its faces in order and the vertices they use, renumbered in
    order of first use; every field (positions, normals, uvs, vertex indices,
    face normals) and the name are carried along. Faces that take part in no
    piece (fewer than three edges, or naming a missing vertex) are left out.
    ``mesh`` is not changed.
    """
    _check_mesh(mesh)
    face_piece: npt.NDArray[np.int32] = _native.topology(mesh)[7]
    a = to_arrays(mesh)
    order = np.argsort(face_piece, kind="stable")
    order = order[face_piece[order] >= 0]
    labels = face_piece[order]
    cuts = np.flatnonzero(np.diff(labels)) + 1
    sizes = np.diff(a.face_offsets)
    parts = []
    for faces in np.split(order, cuts) if len(order) else []:
        counts = sizes[faces]
        offsets = np.zeros(len(faces) + 1, np.int64)
        np.cumsum(counts, out=offsets[1:])
        corners = np.repeat(a.face_offsets[faces], counts) + (np.arange(offsets[-1]) - np.repeat(offsets[:-1], counts))
        used = a.face_indices[corners]
        # Vertices in order of first use: unique values sorted by where they first appear.
        values, first = np.unique(used, return_index=True)
        keep = values[np.argsort(first, kind="stable")]
        renumber = np.empty(len(a.positions), np.int32)
        renumber[keep] = np.arange(len(keep), dtype=np.int32)
        parts.append(
            from_arrays(
                a.positions[keep],
                (offsets, renumber[used]),
                name=mesh.name,
                normals=a.normals[keep],
                uvs=a.uvs[keep],
                vertex_indices=a.vertex_indices[keep],
                face_normals=a.face_normals[faces],
            )
        )
    return parts
