"""Decimation to a face budget and convex hulls: solids stay solids, counts are met, bad input is refused."""

import numpy as np
import pytest

import _zandrel_core as zc
import zandrel as zd

from conftest import mesh_state, solid_cube, solid_cylinder, welded_sphere


def solid_volume(m):
    t = zd.to_trimesh(m)
    assert zd.topology(m).is_watertight and t.is_watertight and t.is_winding_consistent
    return t.volume


@pytest.mark.parametrize("target", [1000, 300, 50])
def test_decimate_meets_the_face_budget_and_keeps_the_solid(target):
    m = welded_sphere(1.0, 64, 32)  # quads, triangles at the poles: 2048 faces, 3968 triangles
    start = solid_volume(m)
    zd.decimate(m, target)
    assert m.face_count <= target and m.face_count >= 0.8 * target
    assert all(len(f.indices) == 3 for f in m.faces)  # polygons were triangulated first
    assert solid_volume(m) == pytest.approx(start, rel=0.05 if target >= 300 else 0.2)
    assert m.name == "sphere"


def test_decimate_leaves_a_mesh_within_budget_alone():
    m = solid_cube()
    before = mesh_state(m)
    zd.decimate(m, 6)
    assert mesh_state(m) == before


@pytest.mark.parametrize(
    "target, error, message",
    [
        (3, ValueError, "^target_faces: expected 4 or more, got 3"),
        (100.0, TypeError, "^target_faces: expected an integer"),
        ("100", TypeError, "^target_faces: expected an integer"),
    ],
)
def test_decimate_refuses_bad_targets(target, error, message):
    m = welded_sphere()
    before = mesh_state(m)
    with pytest.raises(error, match=message):
        zd.decimate(m, target)
    assert mesh_state(m) == before


def test_decimate_refuses_a_face_naming_a_missing_vertex():
    m = welded_sphere()
    m.add_face([0, 1, 5000])
    before = mesh_state(m)
    with pytest.raises(ValueError, match=f"^mesh: face {m.face_count - 1} names vertex 5000"):
        zd.decimate(m, 100)
    assert mesh_state(m) == before


def inside_all_planes(hull, points):
    """Largest signed distance of points outside the hull's face planes (<= 0: all inside or on it)."""
    a = zd.to_arrays(hull)
    tris = a.face_indices.reshape(-1, 3)
    p = a.positions.astype(np.float64)
    n = np.cross(p[tris[:, 1]] - p[tris[:, 0]], p[tris[:, 2]] - p[tris[:, 0]])
    n /= np.linalg.norm(n, axis=1, keepdims=True)
    return float(np.max((points @ n.T) - np.sum(n * p[tris[:, 0]], axis=1)))


def test_the_hull_of_points_encloses_them_all_with_an_outward_solid():
    rng = np.random.default_rng(3)
    points = rng.uniform(-1, 1, (500, 3))
    corners = np.array([(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)], dtype=float)
    hull = zd.convex_hull(np.vstack([points, corners]))
    assert solid_volume(hull) == pytest.approx(8.0)
    assert hull.vertex_count == 8 and hull.name == "Hull"  # inner points are left out
    assert inside_all_planes(hull, points) < 1e-6


@pytest.mark.parametrize("make", [welded_sphere, solid_cylinder], ids=["sphere", "cylinder"])
def test_the_hull_of_a_convex_solid_is_the_same_solid(make):
    m = make()
    before = mesh_state(m)
    hull = zd.convex_hull(m)
    assert solid_volume(hull) == pytest.approx(solid_volume(m), rel=1e-6)
    assert mesh_state(m) == before


def test_the_hull_of_a_concave_solid_fills_it_in():
    m = solid_cube(2.0)
    top = int(np.argmax(zd.to_arrays(m).face_normals[:, 1]))
    zd.inset_faces(m, [top], 0.5)
    zd.extrude_region(m, [top], -1.0)  # a pit in the top
    assert solid_volume(m) == pytest.approx(7.0)
    assert solid_volume(zd.convex_hull(m)) == pytest.approx(8.0)


@pytest.mark.parametrize(
    "points, error, message",
    [
        (np.zeros((3, 3)), ValueError, "^mesh_or_points: 3 points that are fewer than four or all in one plane"),
        (np.array([(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (2, 3, 0)]), ValueError, "all in one plane"),
        (np.zeros((4, 2)), ValueError, r"^mesh_or_points: expected a Mesh or an array of shape \(N, 3\)"),
        (np.array([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, np.nan)]), ValueError, "must be finite"),
        (np.array([["a", "b", "c"]] * 4), TypeError, "^mesh_or_points: expected a Mesh or an"),
        (zc.Mesh("empty"), ValueError, "0 points"),
    ],
)
def test_hull_refuses_what_has_no_solid_hull(points, error, message):
    with pytest.raises(error, match=message):
        zd.convex_hull(points)
