"""Typed use of the zandrel package: mypy --strict must accept it, and it must run."""

import copy
import pickle

import numpy as np
import numpy.typing as npt

import zandrel as zd

sphere: zd.Mesh = zd.create_sphere(1.0, 12, 8)
arrays: zd.MeshArrays = zd.to_arrays(sphere)
positions: npt.NDArray[np.float32] = arrays.positions
offsets: npt.NDArray[np.int64] = arrays.face_offsets
count: int = arrays.vertex_count + arrays.face_count

rebuilt: zd.Mesh = zd.from_arrays(
    arrays.positions,
    arrays.faces,
    name=sphere.name,
    normals=arrays.normals,
    uvs=arrays.uvs,
    vertex_indices=arrays.vertex_indices,
    face_normals=arrays.face_normals,
)
quad: zd.Mesh = zd.from_arrays([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0]], [[0, 1, 2]], name="tri")
grid: zd.Mesh = zd.from_arrays(np.zeros((4, 3)), np.array([[0, 1, 2], [2, 3, 0]]))
zd.set_positions(rebuilt, positions * 2.0)

zd.extrude_faces(rebuilt, [0, 1, 2], 0.1)
zd.extrude_faces(rebuilt, np.arange(3), np.array([0.1, 0.2, 0.3]))
zd.translate_faces(rebuilt, [4, 5], (0.0, 1.0, 0.0))
zd.scale_faces(rebuilt, [6], [1.5])
zd.flip(sphere)
reversed_count: int = zd.orient_outward(zd.create_cube())
triangles: zd.Mesh = zd.triangulate(sphere)

clone: zd.Mesh = pickle.loads(pickle.dumps(sphere, protocol=5))
twin: zd.Mesh = copy.deepcopy(sphere)
print(count, reversed_count, triangles.face_count, clone.vertex_count, twin.name, grid.face_count, quad.name)
