"""Whether a mesh is closed, manifold and oriented, by vertex index."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from _zandrel_core import Mesh

from .arrays import _check_mesh, to_arrays

__all__ = ["Topology", "topology"]


@dataclass(frozen=True)
class Topology:
    """How the faces of a mesh fit together, judged by vertex index (not by position)."""

    is_closed: bool
    """Every edge is used by exactly two faces."""
    is_manifold: bool
    """No edge is used by more than two faces."""
    is_oriented: bool
    """Every shared edge is used once in each direction."""
    is_watertight: bool
    """Closed, manifold and oriented."""


def topology(mesh: Mesh) -> Topology:
    """The topology of ``mesh``: whether it is closed, manifold, oriented and watertight."""
    _check_mesh(mesh)
    a = to_arrays(mesh)
    offsets, starts = a.face_offsets, a.face_indices.astype(np.int64)
    if starts.size == 0:
        return Topology(is_closed=False, is_manifold=True, is_oriented=True, is_watertight=False)
    following = np.arange(1, starts.size + 1)
    nonempty = offsets[1:] > offsets[:-1]
    following[offsets[1:][nonempty] - 1] = offsets[:-1][nonempty]
    ends = starts[following]
    span = max(int(a.vertex_count), int(starts.max()) + 1)
    directed = np.sort(starts * span + ends)
    undirected = np.minimum(starts, ends) * span + np.maximum(starts, ends)
    _, uses = np.unique(undirected, return_counts=True)
    closed = bool(np.all(uses == 2))
    manifold = bool(np.all(uses <= 2))
    oriented = bool(np.all(directed[1:] != directed[:-1]))
    return Topology(
        is_closed=closed, is_manifold=manifold, is_oriented=oriented, is_watertight=closed and manifold and oriented
    )
