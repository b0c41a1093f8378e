"""A tour of the mesh core: vectors, a hand-built mesh, the generators and editing."""

import _zandrel_core as zc
import zandrel as zd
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

show("The six generators: welded solids wound outwards, measured")
for mesh in [
    zd.create_cube(2.0),
    zd.create_sphere(1.0, 16, 8),
    zd.create_cylinder(1.0, 2.0, 12),
    zd.create_cone(1.0, 2.0, 12),
    zd.create_torus(1.0, 0.4, 24, 12),
    zd.create_plane(2.0, 4),
]:
    m, t = zd.measure(mesh), zd.topology(mesh)
    print(f"{describe(mesh)} | area {m.area:.3f}, volume {m.volume:.3f}, watertight {t.is_watertight}")
core_sphere = zc.create_sphere(1.0, 16, 8)
print(f"the core's own sphere repeats its seam and poles: {describe(core_sphere)}")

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
