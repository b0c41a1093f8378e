"""A mounting bracket built with the modelling operations: a base plate with a
raised panel (inset and region extrusion), a rounded boss (Catmull–Clark
subdivision, smoothing), bolt holes and a bore cut by booleans, then a lighter
copy by decimation. Prints its measures and writes a GLB and a PNG.

    python examples/bracket.py [OUTPUT_DIR]        (default: the current folder)
"""

import sys
from pathlib import Path

import numpy as np

import _zandrel_core as zc
import zandrel as zd

PLATE = (4.0, 0.4, 2.6)  # width, thickness, depth
HOLE_RADIUS = 0.18
BORE_RADIUS = 0.28


def box(width: float, height: float, depth: float) -> zc.Mesh:
    """A closed box of six quads, wound outward, centred on the origin."""
    m = zc.create_cube(1.0)
    zd.orient_outward(m)  # the core's cube is wound inconsistently
    m.scale(zc.Vector3(width, height, depth))
    m.calculate_normals()  # scale moves positions only
    return m


def rod(radius: float, length: float, x: float, z: float) -> zc.Mesh:
    """A closed vertical cylinder (32 sides) through (x, z), wound outward."""
    m = zc.create_cylinder(radius, length, 32)
    zd.orient_outward(m)
    m.translate(zc.Vector3(x, 0.0, z))
    return m


def top_face(m: zc.Mesh) -> int:
    return int(np.argmax(zd.to_arrays(m).face_normals[:, 1]))


def build_bracket() -> zc.Mesh:
    # The plate, with a raised panel: inset the top face, lift the inner face.
    plate = box(*PLATE)
    top = top_face(plate)
    zd.inset_faces(plate, [top], 0.6)
    zd.extrude_region(plate, [top], 0.12)

    # The boss: a box rounded by two levels of subdivision and a light smoothing.
    boss = box(1.4, 1.6, 1.4)
    zd.subdivide(boss, levels=3)
    zd.smooth(boss, iterations=3)
    boss.translate(zc.Vector3(0.0, 0.75, 0.0))

    bracket = zd.union(plate, boss)
    # Four bolt holes near the corners and a bore through the boss.
    holes = rod(BORE_RADIUS, 4.0, 0.0, 0.0)
    for x in (-1.6, 1.6):
        for z in (-0.95, 0.95):
            holes = zd.union(holes, rod(HOLE_RADIUS, 2.0, x, z))
    bracket = zd.difference(bracket, holes)
    bracket.name = "Bracket"
    return bracket


def measures(m: zc.Mesh) -> tuple[float, float, bool]:
    """Volume, area and whether it is watertight."""
    size = zd.measure(m)
    return size.volume, size.area, zd.topology(m).is_watertight


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path.cwd()
    out.mkdir(parents=True, exist_ok=True)
    bracket = build_bracket()
    volume, area, watertight = measures(bracket)
    print(f"{bracket.name}: {bracket.vertex_count} vertices, {bracket.face_count} faces")
    print(f"volume {volume:.4f}, area {area:.4f}, watertight {watertight}")

    arrays = zd.to_arrays(bracket)
    light = zd.from_arrays(arrays.positions, arrays.faces, name="Bracket (light)")
    zd.decimate(light, bracket.face_count // 2)
    volume_light, _, watertight_light = measures(light)
    print(f"decimated to {light.face_count} faces: volume {volume_light:.4f}, watertight {watertight_light}")
    hull = zd.convex_hull(bracket)
    print(f"convex hull: {hull.face_count} faces, volume {measures(hull)[0]:.4f}")

    zd.save(bracket, out / "bracket.glb")
    zd.render(bracket, out / "bracket.png", size=(800, 600), azimuth=30.0, elevation=35.0)
    print(f"wrote {out / 'bracket.glb'} and {out / 'bracket.png'}")


if __name__ == "__main__":
    main()
