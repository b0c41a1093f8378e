"""A tour of the mesh core: vectors, a hand-built mesh, the generators and editing."""

import _zandrel_core as zc
from zandrel.showcase import build_showcase


def show(title: str) -> None:
    print(f"\n== {title}")


def describe(mesh: zc.Mesh) -> str:
    return f"{mesh.name!r}: {mesh.vertex_count} vertices, {mesh.face_count} faces"


show("Vector3")
a = zc.Vector3(3, 4, 0)
b = zc.Vector3(1, 1, 1)
print("a =", a, " length", a.length())
print("a + b =", a + b, " a - b =", a - b, " a * 2 =", a * 2)
a.normalize()
print("a normalised =", a)

show("A mesh built by hand")
tri = zc.Mesh("triangle")
for corner in [(0, 0, 0), (1, 0, 0), (0, 1, 0)]:
    tri.add_vertex(zc.Vector3(*corner))
tri.add_face([0, 1, 2])
print(describe(tri), "| face normal before:", tri.faces[0].normal)
tri.calculate_normals()
print("after calculate_normals:", tri.faces[0].normal, "| vertex 0 normal:", tri.vertices[0].normal)

show("The six generators")
for mesh in [
    zc.create_cube(2.0),
    zc.create_sphere(1.0, 16, 8),
    zc.create_cylinder(1.0, 2.0, 12),
    zc.create_cone(1.0, 2.0, 12),
    zc.create_torus(1.0, 0.4, 24, 12),
    zc.create_plane(2.0, 4),
]:
    print(describe(mesh))

show("Editing: an extruded and joined model")


def report(step: str, mesh: zc.Mesh) -> None:
    print(f"{step}: {describe(mesh)}")
    if step.startswith("cube after"):
        print("new vertex 8 lies at", mesh.vertices[8].position)
    elif step.startswith("cap shrunk"):
        print("vertex 8 now at", mesh.vertices[8].position)


body = build_showcase(report)  # the model `zandrel demo` writes as OBJ, GLB and a picture
ys = [v.position.y for v in body.vertices]
print(f"height range {min(ys):.3f} .. {max(ys):.3f}")

show("Views follow the mesh")
v = body.vertices[0]
p = v.position
p.x += 10.0
print("vertex 0 moved through a view:", body.vertices[0].position)
