"""Dask integration, loaded by Dask itself through the ``dask.sizeof`` entry point."""

from __future__ import annotations

from typing import Any

from _zandrel_core import Mesh


def register_sizeof(sizeof: Any) -> None:
    """Teach Dask's ``sizeof`` what a Mesh holds, so its memory accounting sees meshes at their size.

    Without this Dask would count a mesh as the few dozen bytes of its Python
    object. A vertex record takes 40 bytes and a face record 40 (up to four
    indices inline); faces with more indices hold them in a block of their own,
    which this estimate leaves out to stay O(1).
    """

    @sizeof.register(Mesh)  # type: ignore[untyped-decorator]
    def sizeof_mesh(mesh: Mesh) -> int:
        try:
            return 40 * (mesh.vertex_count + mesh.face_count) + len(mesh.name)
        except TypeError:  # a Mesh never initialised
            return 0
