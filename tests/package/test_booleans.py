"""Booleans: volumes against the analytic ones, watertight outward results, inputs refused with a reason."""

import math

import numpy as np
import pytest

import _zandrel_core as zc
import zandrel as zd

from conftest import mesh_state, prism, solid_cube, solid_cylinder, welded_sphere


def check_solid(m):
    """m is watertight and outward by index (zandrel) and by trimesh's own judgement; returns its volume."""
    assert zd.topology(m).is_watertight
    t = zd.to_trimesh(m)
    assert t.is_watertight and t.is_winding_consistent
    assert t.volume > 0
    return t.volume


# Two cubes of side 2 overlapping in a unit cube.
@pytest.mark.parametrize("operation, volume", [(zd.union, 15.0), (zd.difference, 7.0), (zd.intersection, 1.0)])
def test_two_overlapping_cubes_give_the_analytic_volume(operation, volume):
    a, b = solid_cube(2.0), solid_cube(2.0, (1.0, 1.0, 1.0))
    before = mesh_state(a), mesh_state(b)
    result = operation(a, b)
    assert check_solid(result) == pytest.approx(volume, rel=1e-6)
    assert (mesh_state(a), mesh_state(b)) == before
    assert result.name == a.name
    # Polygons come back as triangles, even the faces no cut touches.
    assert all(len(f.indices) == 3 for f in result.faces)


def test_a_cube_minus_a_cylinder_is_the_cube_less_the_prism_inside_it():
    segments, radius = 48, 0.5
    a, b = solid_cube(2.0), solid_cylinder(radius, 3.0, segments)
    prism = 0.5 * segments * radius**2 * math.sin(2 * math.pi / segments) * 2.0  # the cylinder's polygon, 2 deep
    volume = check_solid(zd.difference(a, b))
    assert volume == pytest.approx(8.0 - prism, rel=1e-5)
    assert volume == pytest.approx(8.0 - math.pi * radius**2 * 2.0, rel=2e-3)  # the round hole, to the tessellation


def test_polygon_caps_are_triangulated_on_the_way_in():
    sides = 7
    cap = 0.5 * sides * math.sin(2 * math.pi / sides)  # a regular heptagon of radius 1
    cut = prism(sides, 1.0, 4.0)
    cut.translate(zd.Vector3(0.0, -2.0, 0.0))
    assert check_solid(zd.difference(solid_cube(3.0), cut)) == pytest.approx(27.0 - 3.0 * cap, rel=1e-6)


def test_union_of_disjoint_solids_keeps_both_and_an_empty_intersection_is_an_empty_mesh():
    a, b = solid_cube(1.0), solid_cube(1.0, (5.0, 0.0, 0.0))
    assert check_solid(zd.union(a, b)) == pytest.approx(2.0)
    empty = zd.intersection(a, b)
    assert (empty.vertex_count, empty.face_count) == (0, 0)


def test_a_sphere_with_pole_triangles_works_as_a_solid():
    s = welded_sphere(1.0, 32, 16)
    half = zd.intersection(s, solid_cube(4.0, (0.0, 2.0, 0.0)))
    assert check_solid(half) == pytest.approx(zd.to_trimesh(s).volume / 2, rel=1e-5)


def open_cube():
    m = solid_cube()
    a = zd.to_arrays(m)
    return zd.from_arrays(a.positions, [list(f.indices) for f in m.faces][1:])


def inward_cube():
    m = solid_cube()
    zd.flip(m)
    return m


def unwelded_sphere():
    m = zc.create_sphere(1.0, 16, 16)  # repeats its seam and pole vertices
    zd.flip(m)
    return m


def mixed_winding():
    m = solid_cube()
    faces = [list(f.indices) for f in m.faces]
    faces[0].reverse()
    return zd.from_arrays(zd.to_arrays(m).positions, faces)


@pytest.mark.parametrize(
    "make, words",
    [
        (open_cube, ["not a watertight solid", "holes"]),
        (unwelded_sphere, ["not a watertight solid", "weld"]),
        (mixed_winding, ["not a watertight solid", "orient_outward"]),
        (inward_cube, ["wound inwards", "orient_outward"]),
    ],
    ids=["open", "unwelded", "mixed winding", "inward"],
)
@pytest.mark.parametrize("side", ["a", "b"])
def test_inputs_that_are_not_watertight_outward_solids_are_refused_by_name(make, words, side):
    good, bad = solid_cube(), make()
    args = (bad, good) if side == "a" else (good, bad)
    before = mesh_state(bad)
    with pytest.raises(ValueError, match=f"^{side}: ") as info:
        zd.difference(*args)
    for word in words:
        assert word in str(info.value)
    assert mesh_state(bad) == before


def test_bad_arguments():
    with pytest.raises(TypeError, match="^b: expected a zandrel.Mesh"):
        zd.union(solid_cube(), np.zeros((8, 3)))
    broken = zd.from_arrays(np.zeros((3, 3)), [[0, 1, 2], [0, 1, 7]])
    with pytest.raises(ValueError, match="^a: face 1 names vertex 7"):
        zd.union(broken, solid_cube())
