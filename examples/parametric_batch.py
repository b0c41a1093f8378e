"""A parametric batch: unit spheres of growing resolution measured against the
exact sphere, then a row of tori of growing tube radius joined into one mesh.

    python examples/parametric_batch.py
"""

import math

import _zandrel_core as zc

Point = tuple[float, float, float]


def cross(a: Point, b: Point) -> Point:
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def sub(a: Point, b: Point) -> Point:
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def area_and_volume(mesh: zc.Mesh) -> tuple[float, float]:
    """Surface area and signed volume, each polygon split into a fan of triangles.

    The signed volume is positive when the faces wind counter-clockwise seen
    from outside. The generated solids wind the other way (their normals point
    inwards), so for them it comes out negative.
    """
    # Read each position once: every read of mesh.vertices builds a new list.
    points = [(v.position.x, v.position.y, v.position.z) for v in mesh.vertices]
    area = volume = 0.0
    for face in mesh.faces:
        corners = [points[i] for i in face.indices]
        for b, c in zip(corners[1:-1], corners[2:]):
            a = corners[0]
            n = cross(sub(b, a), sub(c, a))
            area += 0.5 * math.sqrt(n[0] ** 2 + n[1] ** 2 + n[2] ** 2)
            bc = cross(b, c)
            volume += (a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2]) / 6.0
    return area, volume


def main() -> None:
    print("unit spheres: exact area 4*pi = 12.566, exact volume 4/3*pi = 4.189")
    print(f"{'segments':>8} {'rings':>5} {'vertices':>8} {'faces':>6} {'area':>7} {'signed volume':>13}")
    for segments in (4, 8, 16, 32, 64):
        rings = segments // 2
        sphere = zc.create_sphere(radius=1.0, segments=segments, rings=rings)
        area, volume = area_and_volume(sphere)
        print(f"{segments:>8} {rings:>5} {sphere.vertex_count:>8} {sphere.face_count:>6} {area:>7.3f} {volume:>13.3f}")

    gallery = zc.Mesh("gallery")
    for i, tube in enumerate((0.1, 0.2, 0.3, 0.4)):
        torus = zc.create_torus(main_radius=1.0, tube_radius=tube, main_segments=24, tube_segments=12)
        gallery.join(torus, zc.Vector3(3.0 * i, 0.0, 0.0))
    area, _ = area_and_volume(gallery)
    print(f"\n{gallery.name}: {gallery.vertex_count} vertices, {gallery.face_count} faces in one mesh")
    print(f"total area {area:.3f} (exact tori: {sum(4 * math.pi**2 * t for t in (0.1, 0.2, 0.3, 0.4)):.3f})")


if __name__ == "__main__":
    main()
