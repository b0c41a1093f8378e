"""What a modeller asks of a mesh first: bounds, area, volume, centroid."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from . import _native
from .arrays import _check_mesh

__all__ = ["Measures", "measure"]


@dataclass(frozen=True, eq=False)
class Measures:
    """The measures of a mesh, computed in double precision from its single-precision positions."""

    bounds: npt.NDArray[np.float64]
    """(2, 3): the lowest x, y, z, then the highest, over the vertices the measured faces use
    (every vertex when they use none; NaN for a mesh without vertices)."""
    area: float
    """The surface area: the sum of ``face_areas``."""
    volume: float
    """The signed enclosed volume: positive for a closed mesh wound outwards, negative wound inwards.
    For an open mesh it is the volume of the cone from the origin, as trimesh reports it."""
    centroid: npt.NDArray[np.float64]
    """(3,): of the enclosed volume when every edge has exactly two faces and the volume is not
    zero; else of the surface; else (no area either) the middle of the bounds."""
    face_areas: npt.NDArray[np.float64]
    """(F,): each face's area; 0 for faces of fewer than three indices and for invalid faces."""
    invalid_faces: int
    """How many faces name a vertex that does not exist; they are left out of every measure."""

    @property
    def extents(self) -> npt.NDArray[np.float64]:
        """(3,): the size of the bounds along x, y and z."""
        extents: npt.NDArray[np.float64] = self.bounds[1] - self.bounds[0]
        return extents

    def __repr__(self) -> str:
        lo, hi = self.bounds
        return (
            f"<Measures: area {self.area:.6g}, volume {self.volume:.6g}, "
            f"bounds [{lo[0]:.4g}, {lo[1]:.4g}, {lo[2]:.4g}]..[{hi[0]:.4g}, {hi[1]:.4g}, {hi[2]:.4g}]>"
        )


def measure(mesh: Mesh) -> Measures:
    """Bounds, area, signed volume, centroid and per-face areas of ``mesh``.

    A polygon counts by the triangles ``triangulate`` splits it into: a convex
    one by its fan, any other by its ear clipping, so a concave face counts by
    its true area. The volume is the sum over those triangles of the signed
    volumes of the tetrahedra they make with the origin. Faces naming a vertex
    that does not exist are left out and counted in ``invalid_faces``.
    """
    _check_mesh(mesh)
    bounds, area, volume, centroid, face_areas, invalid = _native.measure(mesh)
    return Measures(
        bounds=bounds,
        area=float(area),
        volume=float(volume),
        centroid=centroid,
        face_areas=face_areas,
        invalid_faces=int(invalid),
    )
