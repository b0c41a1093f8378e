"""Inspecting and editing vertices through views.

Elements of Mesh.vertices and Mesh.faces, and the Vector3 fields read from them,
are views: they read and write the mesh itself, by position.

    python examples/views.py
"""

import math

import _zandrel_core as zc

grid = zc.create_plane(2.0, 8)  # 9 x 9 vertices in the plane y = 0, normals (0, 1, 0)
centre = grid.vertices[40]
print("centre vertex", centre.index, "at", centre.position, "normal", centre.normal)

# Edit every position through its view: a ripple around the centre.
for vertex in grid.vertices:
    p = vertex.position  # a view of the stored position, not a copy
    p.y = 0.2 * math.cos(3.0 * math.hypot(p.x, p.z))
print("centre lifted to", grid.vertices[40].position)
print("its normal is still", centre.normal, "until calculate_normals runs")
grid.calculate_normals()
print("a vertex on the slope now has normal", grid.vertices[41].normal)

# While a field view lives, reading the field again gives that same object.
pos = centre.position
assert pos is centre.position

# Assigning a Vector3 copies its value; the assigned object stays independent.
target = zc.Vector3(0.0, 1.0, 0.0)
centre.position = target
target.y = 5.0
assert centre.position.y == 1.0 and pos.y == 1.0  # pos follows the field

# "+=" on the property writes the sum back; on a saved view it only rebinds the name.
centre.position += zc.Vector3(0.0, 0.5, 0.0)
assert grid.vertices[40].position.y == 1.5
moved = centre.position
moved += zc.Vector3(0.0, 10.0, 0.0)  # moved is now a new, independent Vector3
assert grid.vertices[40].position.y == 1.5

# Face.indices reads as a new list; assign a sequence to change the face.
face = grid.faces[0]
print("face 0", face.indices, "normal", face.normal)
face.indices = list(reversed(face.indices))  # flip its winding
grid.calculate_normals()
print("reversed", face.indices, "normal", face.normal)

# Views follow positions: after the mesh grows, the view still means vertex 0 ...
first = grid.vertices[0]
grid.join(zc.create_cube(0.5), zc.Vector3(0.0, 1.0, 0.0))
first.position.x = -1.5
assert grid.vertices[0].position.x == -1.5
# ... and once the position is gone, using the view raises IndexError.
grid.clear()
try:
    print(first.position)
except IndexError as err:
    print("after clear:", err)
