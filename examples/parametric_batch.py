"""A parametric batch: unit spheres of growing resolution measured against the
exact sphere, then a row of tori of growing tube radius joined into one mesh.

    python examples/parametric_batch.py
"""

import math

import zandrel as zd


def main() -> None:
    print("unit spheres: exact area 4*pi = 12.566, exact volume 4/3*pi = 4.189")
    print(f"{'segments':>8} {'rings':>5} {'vertices':>8} {'faces':>6} {'area':>7} {'volume':>7} {'watertight':>10}")
    for segments in (4, 8, 16, 32, 64):
        rings = segments // 2
        sphere = zd.create_sphere(radius=1.0, segments=segments, rings=rings)
        m = zd.measure(sphere)
        watertight = zd.topology(sphere).is_watertight
        print(
            f"{segments:>8} {rings:>5} {sphere.vertex_count:>8} {sphere.face_count:>6} "
            f"{m.area:>7.3f} {m.volume:>7.3f} {watertight!s:>10}"
        )

    gallery = zd.Mesh("gallery")
    tubes = (0.1, 0.2, 0.3, 0.4)
    for i, tube in enumerate(tubes):
        torus = zd.create_torus(main_radius=1.0, tube_radius=tube, main_segments=24, tube_segments=12)
        gallery.join(torus, zd.Vector3(3.0 * i, 0.0, 0.0))
    m = zd.measure(gallery)
    t = zd.topology(gallery)
    print(
        f"\n{gallery.name}: {gallery.vertex_count} vertices, {gallery.face_count} faces in one mesh, {t.pieces} pieces"
    )
    print(f"total area {m.area:.3f} (exact tori: {sum(4 * math.pi**2 * r for r in tubes):.3f})")
    print(f"total volume {m.volume:.3f} (exact tori: {sum(2 * math.pi**2 * r * r for r in tubes):.3f})")
    for piece, tube in zip(zd.split(gallery), tubes):
        print(f"  tube {tube}: volume {zd.measure(piece).volume:.4f} (exact {2 * math.pi**2 * tube * tube:.4f})")


if __name__ == "__main__":
    main()
