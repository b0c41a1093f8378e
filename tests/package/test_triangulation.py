"""Splitting polygons into triangles: inside the polygon, areas adding up, convex ones fanned as before."""

import math

import numpy as np
import pytest

import zandrel as zd

from mesh_compare import bits

L_SHAPE = [[0, 0], [2, 0], [2, 1], [1, 1], [1, 2], [0, 2]]
U_SHAPE = [[0, 0], [3, 0], [3, 2], [2, 2], [2, 1], [1, 1], [1, 2], [0, 2]]
COMB = [[0, 0], [5, 0], [5, 3], [4, 3], [4, 1], [3, 1], [3, 3], [2, 3], [2, 1], [1, 1], [1, 3], [0, 3]]


def star(points, inner, outer, seed=None):
    rng = np.random.default_rng(seed)
    angles = np.linspace(0, 2 * math.pi, 2 * points, endpoint=False)
    radii = np.tile([outer, inner], points) * (1 if seed is None else rng.uniform(0.6, 1.0, 2 * points))
    return np.stack([np.cos(angles) * radii, np.sin(angles) * radii], axis=1).tolist()


def shoelace(xy):
    x, y = np.asarray(xy, np.float64).T
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


def inside(point, polygon):
    """Point in polygon by ray crossing (strictly inside for the centroids tested here)."""
    x, y = point
    crossings = 0
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            crossings += 1
    return crossings % 2 == 1


def placed(xy, rotation):
    """2-D points put on a tilted plane in 3-D (so the best-fit plane is not an axis plane)."""
    p = np.zeros((len(xy), 3))
    p[:, :2] = xy
    return (p @ rotation.T).astype(np.float32)


ROTATION = np.linalg.qr(np.random.default_rng(1).normal(size=(3, 3)))[0]
POLYGONS = {
    "L": L_SHAPE,
    "U": U_SHAPE,
    "comb": COMB,
    "star": star(5, 0.4, 2.0),
    "random star 1": star(9, 0.5, 2.0, seed=1),
    "random star 2": star(17, 0.3, 1.0, seed=2),
    "L clockwise": L_SHAPE[::-1],
}


@pytest.mark.parametrize("name", list(POLYGONS))
@pytest.mark.parametrize("tilted", [False, True])
def test_concave_polygons_split_inside_with_their_area(name, tilted):
    xy = POLYGONS[name]
    rotation = ROTATION if tilted else np.eye(3)
    k = len(xy)
    m = zd.from_arrays(placed(xy, rotation), [list(range(k))])
    t = zd.to_arrays(zd.triangulate(m))
    triangles = t.face_indices.reshape(-1, 3)
    assert len(triangles) == k - 2
    polygon_area = shoelace(xy)
    flat = np.asarray(xy, np.float64)
    areas = [shoelace(flat[tri]) for tri in triangles]
    # Each triangle turns the polygon's way (no triangle folded over) and the areas add up to the polygon's.
    assert all(a * polygon_area > 0 for a in areas)
    assert sum(areas) == pytest.approx(polygon_area, rel=1e-9)
    assert all(inside(flat[tri].mean(axis=0), [tuple(p) for p in xy]) for tri in triangles)
    assert zd.measure(m).area == pytest.approx(abs(polygon_area), rel=1e-5)
    # Every triangle's normal is the polygon's: the winding is kept.
    assert np.allclose(t.face_normals, t.face_normals[0], atol=1e-5)


@pytest.mark.parametrize("k", [3, 4, 5, 8, 33])
def test_convex_polygons_keep_the_fan_from_their_first_corner(k):
    angles = np.linspace(0, 2 * math.pi, k, endpoint=False) + 0.3
    xy = np.stack([np.cos(angles), np.sin(angles)], axis=1)
    m = zd.from_arrays(placed(xy, ROTATION), [list(range(k))])
    fan = [[0, i, i + 1] for i in range(1, k - 1)]
    assert zd.to_arrays(zd.triangulate(m)).face_indices.reshape(-1, 3).tolist() == fan


def test_degenerate_and_collinear_polygons_still_give_k_minus_2_triangles():
    line = np.float32([[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0]])
    bow = np.float32([[0, 0, 0], [1, 1, 0], [1, 0, 0], [0, 1, 0]])  # crosses itself
    same = np.zeros((5, 3), np.float32)
    for positions in (line, bow, same):
        k = len(positions)
        tri = zd.triangulate(zd.from_arrays(positions, [list(range(k))]))
        assert tri.face_count == k - 2
        assert set(zd.to_arrays(tri).face_indices.tolist()) <= set(range(k))


def test_a_generated_sphere_triangulates_as_a_fan_bit_for_bit():
    sphere = zd.create_sphere(1.0, 24, 12)
    a = zd.to_arrays(sphere)
    fan = []
    for s, e in zip(a.face_offsets, a.face_offsets[1:]):
        ring = a.face_indices[s:e].tolist()
        fan += [[ring[0], ring[i], ring[i + 1]] for i in range(1, len(ring) - 1)]
    assert zd.to_arrays(zd.triangulate(sphere)).face_indices.reshape(-1, 3).tolist() == fan


@pytest.mark.parametrize("ext", ["stl", "glb"])
def test_files_and_trimesh_get_the_same_triangles(tmp_path, ext):
    trimesh = pytest.importorskip("trimesh")
    xy = COMB
    m = zd.from_arrays(placed(xy, ROTATION), [list(range(len(xy)))], name="comb")
    zd.save(m, tmp_path / f"comb.{ext}")
    loaded = trimesh.load(tmp_path / f"comb.{ext}", force="mesh")
    direct = zd.to_trimesh(m)
    assert loaded.area == pytest.approx(abs(shoelace(xy)), rel=1e-5)
    assert direct.area == pytest.approx(abs(shoelace(xy)), rel=1e-5)
    assert np.array_equal(direct.faces, zd.to_arrays(zd.triangulate(m)).face_indices.reshape(-1, 3))


def test_render_fills_a_concave_face_and_not_outside_it(tmp_path):
    pytest.importorskip("PIL")
    from PIL import Image

    # The U seen from the front: its notch must stay background, which a fan from corner 0 would cover.
    positions = np.float32([[x, y, 0] for x, y in U_SHAPE])
    m = zd.from_arrays(positions, [list(range(len(U_SHAPE)))])
    zd.render(m, tmp_path / "u.png", size=(90, 60), azimuth=0.0, elevation=0.0, background=(1.0, 1.0, 1.0))
    image = np.asarray(Image.open(tmp_path / "u.png").convert("L"), np.int32)
    notch = image[5:20, 42:48]  # the middle column of the top third: inside the notch
    legs = image[5:20, 10:16]
    assert (notch > 230).all() and (legs < 200).all()


def test_triangles_helper_skips_faces_naming_missing_positions():
    from zandrel.geometry import triangles

    positions = np.float32([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]])
    offsets = np.array([0, 4, 7, 9], np.int64)
    indices = np.array([0, 1, 2, 3, 0, 1, 9, 0, 1], np.int32)
    assert triangles(positions, offsets, indices).tolist() == [[0, 1, 2], [0, 2, 3]]
    assert bits(triangles(positions, np.array([0, 3], np.int64), np.array([0, 1, 2], np.int32))).shape == (1, 3)
