"""zandrel: polygon meshes for Python.

The modelling core (`Vector3`, `Vertex`, `Face`, `Mesh` and the six
`create_*` generators) is re-exported from the native module `_zandrel_core`
unchanged; this package adds what a Python user needs around it: NumPy arrays
in and out, pickling and copies (turned on by importing this package),
batch edits, files, pictures and an interactive view.
"""

from _zandrel_core import (
    Face,
    Mesh,
    Vector3,
    Vertex,
    create_cone,
    create_cube,
    create_cylinder,
    create_plane,
    create_sphere,
    create_torus,
)

from . import (
    _native,  # noqa: F401  (fails loudly if it cannot share the core's types)
    pickling,  # noqa: F401  (registers pickling and copying of the core's classes)
)
from .arrays import MeshArrays, from_arrays, set_positions, to_arrays
from .edits import extrude_faces, flip, orient_outward, scale_faces, translate_faces, triangulate
from .interop import from_trimesh, to_pyvista, to_trimesh
from .io import MeshFileError, load, save
from .rendering import render
from .shading import crease_normals
from .showcase import build_showcase
from .viewer import View, show

__all__ = [
    "Face",
    "Mesh",
    "MeshArrays",
    "MeshFileError",
    "Vector3",
    "Vertex",
    "View",
    "build_showcase",
    "create_cone",
    "create_cube",
    "create_cylinder",
    "create_plane",
    "create_sphere",
    "create_torus",
    "crease_normals",
    "extrude_faces",
    "flip",
    "from_arrays",
    "from_trimesh",
    "load",
    "orient_outward",
    "render",
    "save",
    "scale_faces",
    "set_positions",
    "show",
    "to_arrays",
    "to_pyvista",
    "to_trimesh",
    "translate_faces",
    "triangulate",
]
