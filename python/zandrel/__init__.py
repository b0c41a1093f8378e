"""zandrel: polygon meshes for Python.

The modelling core's classes (`Vector3`, `Vertex`, `Face`, `Mesh`) are
re-exported from the native module `_zandrel_core` unchanged; this package adds
what a Python user needs around them: generators of welded, outward solids
(`create_*`, which differ from the core's own), measures and topology, repairs
and transforms, NumPy arrays in and out, pickling and copies (turned on by
importing this package), batch edits, files, pictures, an interactive view, and the modelling
operations: booleans, subdivision, smoothing, inset and region extrusion,
decimation and convex hulls.
"""

from _zandrel_core import Face, Mesh, Vector3, Vertex

from . import (
    _native,  # noqa: F401  (fails loudly if it cannot share the core's types)
    pickling,  # noqa: F401  (registers pickling and copying of the core's classes)
)
from .arrays import MeshArrays, from_arrays, set_positions, to_arrays
from .booleans import difference, intersection, union
from .decimation import decimate
from .edits import extrude_faces, flip, orient_outward, scale_faces, translate_faces, triangulate
from .hull import convex_hull
from .interop import (
    from_meshio,
    from_open3d,
    from_pyvista,
    from_trimesh,
    to_meshio,
    to_open3d,
    to_pyvista,
    to_trimesh,
)
from .io import MeshFileError, load, load_arrays, save
from .measures import Measures, measure
from .regions import extrude_region, inset_faces
from .rendering import render
from .repair import remove_unused, weld
from .shading import crease_normals
from .showcase import build_showcase
from .smoothing import smooth
from .solids import create_cone, create_cube, create_cylinder, create_plane, create_sphere, create_torus
from .subdivision import subdivide
from .topology import Topology, split, topology
from .transform import transform
from .viewer import View, show

__all__ = [
    "Face",
    "Measures",
    "Mesh",
    "MeshArrays",
    "MeshFileError",
    "Topology",
    "Vector3",
    "Vertex",
    "View",
    "build_showcase",
    "convex_hull",
    "create_cone",
    "create_cube",
    "create_cylinder",
    "create_plane",
    "create_sphere",
    "create_torus",
    "crease_normals",
    "decimate",
    "difference",
    "extrude_faces",
    "extrude_region",
    "flip",
    "from_arrays",
    "from_meshio",
    "from_open3d",
    "from_pyvista",
    "from_trimesh",
    "inset_faces",
    "intersection",
    "load",
    "load_arrays",
    "measure",
    "orient_outward",
    "remove_unused",
    "render",
    "save",
    "scale_faces",
    "set_positions",
    "show",
    "smooth",
    "subdivide",
    "split",
    "to_arrays",
    "to_meshio",
    "to_open3d",
    "to_pyvista",
    "to_trimesh",
    "topology",
    "transform",
    "translate_faces",
    "triangulate",
    "union",
    "weld",
]
