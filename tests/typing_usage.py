"""Typed use of every member of _zandrel_core.

A type checker runs over this file with the committed stub (tests/test_stubs.py),
and the same file runs as a plain script, so each line is both accepted by the
stub and accepted by the module. assert_type checks the types the stub declares;
at run time it does nothing.
"""

import math
from typing import assert_type

import _zandrel_core as zc

# Vector3: positional constructor (ints are accepted for floats), components,
# arithmetic returning new vectors, length and in-place normalize.
a = zc.Vector3(3, 4, 0)
b = zc.Vector3(1.0, 1.0, 1.0)
assert_type(a.x, float)
a.z = 2
a.z = 0.0
assert_type(a + b, zc.Vector3)
assert_type(a - b, zc.Vector3)
assert_type(a * 2, zc.Vector3)
assert_type(a * 0.5, zc.Vector3)
assert_type(a.length(), float)
assert_type(a.normalize(), None)
assert_type(repr(a), str)

# Mesh built by hand: add_face takes any sequence of ints.
m = zc.Mesh("quad")
assert_type(m.name, str)
m.name = "square"
for p in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]:
    m.add_vertex(zc.Vector3(*p))
m.add_face([0, 1, 2])
m.add_face((0, 2, 3))
m.add_face(range(3))
assert_type(m.calculate_normals(), None)
assert_type(m.vertex_count, int)
assert_type(m.face_count, int)
assert_type(m.vertices, list[zc.Vertex])
assert_type(m.faces, list[zc.Face])

# Vertex and Face views.
v = m.vertices[0]
assert_type(v.position, zc.Vector3)
assert_type(v.normal, zc.Vector3)
assert_type(v.uv, zc.Vector3)
assert_type(v.index, int)
v.position = zc.Vector3(0.5, 0.0, 0.0)
v.uv = zc.Vector3(0.0, 1.0, 0.0)
v.normal = zc.Vector3(0.0, 0.0, 1.0)
v.index = 7
f = m.faces[0]
assert_type(f.indices, list[int])
assert_type(f.normal, zc.Vector3)
f.indices = [0, 1, 2, 3]
f.indices = (3, 2, 1, 0)
f.normal = zc.Vector3(0.0, 0.0, 1.0)

# Editing operations.
m.translate(zc.Vector3(1.0, 0.0, 0.0))
m.scale(zc.Vector3(2.0, 2.0, 2.0))
m.rotate_x(math.pi / 2)
m.rotate_y(0.5)
m.rotate_z(1)
m.extrude_face(0, 0.25)
m.scale_face(0, 0.5)
m.translate_face(0, zc.Vector3(0.0, 0.0, 0.1))
m.join(zc.create_cube(), zc.Vector3(3.0, 0.0, 0.0))
m.clear()
assert m.vertex_count == 0

# The six generators: positional, keyword or default arguments.
meshes: list[zc.Mesh] = [
    zc.create_cube(),
    zc.create_cube(size=2.0),
    zc.create_sphere(1.0, 8, 4),
    zc.create_sphere(radius=2.0, rings=3),
    zc.create_cylinder(1.0, height=3.0, segments=6),
    zc.create_cone(segments=5),
    zc.create_torus(main_radius=2, tube_radius=0.5, main_segments=8, tube_segments=4),
    zc.create_plane(size=4.0, subdivisions=2),
]
assert_type(zc.create_torus(), zc.Mesh)
assert [mesh.name for mesh in meshes][:3] == ["Cube", "Cube", "Sphere"]
