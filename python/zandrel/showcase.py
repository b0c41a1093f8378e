"""The showcase model of the tour (examples/demo.py) and of `zandrel demo`.

A cube with one face extruded and its new cap shrunk, a cylinder joined on top
as a chimney, the whole turned a quarter of the way round and moved back. It is
built from the package's generators, so every face points outwards.
"""

from __future__ import annotations

import math
from collections.abc import Callable

from _zandrel_core import Mesh, Vector3

from .solids import create_cube, create_cylinder

__all__ = ["build_showcase"]


def build_showcase(log: Callable[[str, Mesh], None] | None = None) -> Mesh:
    """Build the showcase model; `log(step, mesh)` is called after each step when given."""

    def step(text: str, mesh: Mesh) -> None:
        if log is not None:
            log(text, mesh)

    body = create_cube(2.0)
    body.extrude_face(1, 0.5)  # face 1 lies at z = +1 and its normal points along +z
    step("cube after extruding face 1 by 0.5", body)
    body.scale_face(1, 0.5)
    step("cap shrunk about its centre", body)
    chimney = create_cylinder(0.25, 1.0, 12)
    body.join(chimney, Vector3(0.0, 1.5, 0.0))
    body.rotate_y(math.pi / 4)
    body.translate(Vector3(0.0, 0.0, -3.0))
    step("after joining a cylinder, rotating and moving", body)
    body.name = "Showcase"
    return body
