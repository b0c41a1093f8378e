"""A small house modelled from primitives: a box with an extruded, tapered roof,
a chimney and a front step joined on, optionally written as a Wavefront OBJ file.

    python examples/modelled_object.py [house.obj]
"""

import sys

import _zandrel_core as zc
import zandrel as zd

TOP = 5  # create_cube's face 5 is the square at y = +size/2


def build_house() -> zc.Mesh:
    house = zd.create_cube(2.0)  # corners at +-1, every face wound outwards
    house.scale(zc.Vector3(2.0, 1.0, 1.5))  # 4 wide, 2 high, 3 deep: scale takes one factor per axis
    house.calculate_normals()  # scale moves positions only; refresh the normals before extruding

    # extrude_face pushes a face along its stored normal, which on the package's
    # solids points out of the box: (0, 1, 0) for the top face.
    house.extrude_face(TOP, 1.2)  # 4 new vertices, 4 side faces; face TOP is now the raised cap
    house.scale_face(TOP, 0.1)  # shrink the cap about its centre: a hipped roof

    chimney = zd.create_cylinder(0.25, 1.5, 12)
    house.join(chimney, zc.Vector3(1.0, 2.0, 0.5))  # join copies the other mesh, moved by the offset

    step = zd.create_cube(1.0)
    step.scale(zc.Vector3(1.0, 0.2, 0.6))
    house.join(step, zc.Vector3(0.0, -0.9, 1.8))
    house.name = "House"
    return house


def write_obj(mesh: zc.Mesh, path: str) -> None:
    """Vertices and faces as stored (OBJ counts vertices from 1)."""
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"o {mesh.name}\n")
        for vertex in mesh.vertices:
            p = vertex.position
            out.write(f"v {p.x:.6f} {p.y:.6f} {p.z:.6f}\n")
        for face in mesh.faces:
            out.write("f " + " ".join(str(i + 1) for i in face.indices) + "\n")


def main() -> None:
    house = build_house()
    ys = [v.position.y for v in house.vertices]
    print(f"{house.name}: {house.vertex_count} vertices, {house.face_count} faces")
    print(f"ground at y = {min(ys):.2f}, chimney top at y = {max(ys):.2f}")
    print("roof cap corners:", *(house.vertices[i].position for i in house.faces[TOP].indices), sep="\n  ")
    if len(sys.argv) > 1:
        write_obj(house, sys.argv[1])
        print("written to", sys.argv[1])


if __name__ == "__main__":
    main()
