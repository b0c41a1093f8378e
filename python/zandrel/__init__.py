"""zandrel: polygon meshes for Python.

The modelling core's classes (`Vector3`, `Vertex`, `Face`, `Mesh`) are
re-exported from the native module `_zandrel_core` unchanged; this package adds
what a Python user needs around them: generators of welded, outward solids
(`create_*`, which differ from the core's own), measures and topology, repairs
and transforms, NumPy arrays in and out, pickling and copies (turned on by
importing this package), batch edits, files and pictures.
"""

from _zandrel_core import Face, Mesh, Vector3, Vertex

from . import (
    _native,  # noqa: F401  (fails loudly if it cannot share the core's types)
    pickling,  # noqa: F401  (registers pickling and copying of the core's classes)
)
from .arrays import MeshArrays, from_arrays, set_positions, to_arrays
from .edits import extrude_faces, flip, orient_outward, scale_faces, translate_faces, triangulate
from .interop import from_trimesh, to_pyvista, to_trimesh
from .io import MeshFileError, load, save
from .measures import Measures, measure
from .rendering import render
from .repair import remove_unused, weld
from .showcase import build_showcase
from .solids import create_cone, create_cube, create_cylinder, create_plane, create_sphere, create_torus
from .topology import Topology, split, topology
from .transform import transform

__all__ = [
    "Face",
    "Measures",
    "Mesh",
    "MeshArrays",
    "MeshFileError",
    "Topology",
    "Vector3",
    "Vertex",
    "build_showcase",
    "create_cone",
    "create_cube",
    "create_cylinder",
    "create_plane",
    "create_sphere",
    "create_torus",
    "extrude_faces",
    "flip",
    "from_arrays",
    "from_trimesh",
    "load",
    "measure",
    "orient_outward",
    "remove_unused",
    "render",
    "save",
    "scale_faces",
    "set_positions",
    "split",
    "to_arrays",
    "to_pyvista",
    "to_trimesh",
    "topology",
    "transform",
    "translate_faces",
    "triangulate",
    "weld",
]
