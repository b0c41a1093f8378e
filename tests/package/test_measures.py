"""measure, topology and split: against trimesh on solids, and on small meshes whose answers are known."""

import dataclasses
import math

import numpy as np
import pytest

import _zandrel_core as core
import zandrel as zd

trimesh = pytest.importorskip("trimesh")


def mesh(positions, faces, name="m"):
    return zd.from_arrays(np.asarray(positions, np.float32), faces, name=name)


def moved(m, offset):
    zd.transform(m, [[1, 0, 0, offset[0]], [0, 1, 0, offset[1]], [0, 0, 1, offset[2]]])
    return m


# An L-shaped hexagon in z = 0: area 3, and a fan from corner 0 would leave it.
L_SHAPE = [[0, 0, 0], [2, 0, 0], [2, 1, 0], [1, 1, 0], [1, 2, 0], [0, 2, 0]]


def solids():
    return {
        "sphere": zd.create_sphere(1.0, 32, 16),
        "torus off centre": moved(zd.create_torus(1.0, 0.3, 24, 12), (5.0, -2.0, 1.0)),
        "cone": zd.create_cone(0.7, 1.3, 9),
        "core cylinder (inward)": core.create_cylinder(1.0, 2.0, 12),
        "two cubes": _two_cubes(),
    }


def _two_cubes():
    m = zd.create_cube(1.0)
    m.join(zd.create_cube(2.0), zd.Vector3(4.0, 0.0, 0.0))
    return m


@pytest.mark.parametrize("name", list(solids()))
def test_measures_agree_with_trimesh(name):
    m = solids()[name]
    got, tm = zd.measure(m), zd.to_trimesh(m)
    assert np.allclose(got.bounds, tm.bounds, rtol=0, atol=0)  # min and max of float32 values: exact
    assert math.isclose(got.area, tm.area, rel_tol=1e-12)
    assert math.isclose(got.volume, tm.volume, rel_tol=1e-9)
    assert np.allclose(got.centroid, tm.center_mass, atol=1e-9)
    assert math.isclose(got.face_areas.sum(), got.area, rel_tol=1e-12)
    assert got.face_areas.shape == (m.face_count,) and got.invalid_faces == 0


def test_volume_sign_follows_winding_and_centroid_is_of_the_volume():
    m = zd.create_cube(2.0)
    zd.transform(m, np.diag([1.0, 2.0, 3.0, 1.0]))
    zd.transform(m, [[1, 0, 0, 10], [0, 1, 0, 0], [0, 0, 1, 0]])
    got = zd.measure(m)
    assert got.volume == pytest.approx(48.0) and np.allclose(got.centroid, [10, 0, 0])
    zd.flip(m)
    assert zd.measure(m).volume == pytest.approx(-48.0)
    # An open box (no top): the centroid is the surface's, pulled towards the bottom.
    open_box = zd.from_arrays(zd.to_arrays(m).positions, [list(r) for r in _rings(m)[:-1]])
    assert zd.measure(open_box).centroid[1] != pytest.approx(0.0)


def _rings(m):
    a = zd.to_arrays(m)
    return [a.face_indices[s:e] for s, e in zip(a.face_offsets, a.face_offsets[1:])]


def test_concave_polygons_count_their_true_area():
    star = [
        [math.cos(t) * r, math.sin(t) * r, 0.0]
        for t, r in zip(np.linspace(0, 2 * math.pi, 10, endpoint=False), [2, 0.5] * 5)
    ]
    star_area = 5 * 2 * 0.5 * math.sin(2 * math.pi / 10)  # ten triangles from the centre
    for positions, area in [(L_SHAPE, 3.0), (star, star_area)]:
        got = zd.measure(mesh(positions, [list(range(len(positions)))]))
        assert got.area == pytest.approx(area, rel=1e-6) and got.face_areas[0] == pytest.approx(area, rel=1e-6)


def test_invalid_and_short_faces_are_left_out_and_counted():
    m = zd.Mesh("m")
    for p in [(0, 0, 0), (1, 0, 0), (0, 1, 0), (9, 9, 9)]:
        m.add_vertex(zd.Vector3(*p))
    m.add_face([0, 1, 2])
    m.add_face([0, 1, 7])  # names a missing vertex
    m.add_face([-1, 0, 1])
    m.add_face([0, 3])  # too short to measure, but its vertex stays out of the bounds too
    got = zd.measure(m)
    assert got.invalid_faces == 2 and got.area == 0.5
    assert got.face_areas.tolist() == [0.5, 0.0, 0.0, 0.0]
    assert got.bounds.tolist() == [[0, 0, 0], [1, 1, 0]]


def test_empty_mesh_measures_nothing():
    got = zd.measure(zd.Mesh("empty"))
    assert np.isnan(got.bounds).all() and got.area == 0 and got.volume == 0 and got.face_areas.shape == (0,)
    with pytest.raises(dataclasses.FrozenInstanceError):
        got.area = 1.0  # type: ignore[misc]


@pytest.mark.parametrize("fn", [zd.measure, zd.topology, zd.split])
def test_not_a_mesh_is_a_type_error(fn):
    with pytest.raises(TypeError, match="mesh"):
        fn(zd.to_trimesh(zd.create_cube()))


# positions, faces, (closed, manifold, oriented, euler, pieces, boundary edges)
SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
TETRA = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]]
TETRA_FACES = [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]]
CASES = {
    "tetrahedron": (TETRA, TETRA_FACES, (True, True, True, 2, 1, 0)),
    "one face turned": (TETRA, [[0, 1, 2], *TETRA_FACES[1:]], (True, True, False, 2, 1, 0)),
    "open square of two triangles": (SQUARE, [[0, 1, 2], [0, 2, 3]], (False, True, True, 1, 1, 4)),
    "three faces on one edge": (
        [*SQUARE, [0.5, 0.5, 1]],
        [[0, 1, 2], [0, 2, 3], [0, 2, 4]],
        (False, False, False, 1, 1, 6),
    ),
    "two triangles meeting at a vertex": (
        [[0, 0, 0], [1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0]],
        [[0, 1, 2], [0, 3, 4]],
        (False, False, True, 1, 2, 6),
    ),
    "quad with a repeated corner and faces with too few edges": (
        SQUARE,
        [[0, 1, 1, 2, 3], [0, 1], [2, 2, 2], [3, 0, 0]],
        (False, True, True, 1, 1, 4),
    ),
}


@pytest.mark.parametrize("name", list(CASES))
def test_topology_of_small_meshes(name):
    positions, faces, (closed, manifold, oriented, euler, pieces, loops) = CASES[name]
    t = zd.topology(mesh(positions, faces))
    assert (t.is_closed, t.is_manifold, t.is_oriented, t.euler_characteristic, t.pieces) == (
        closed,
        manifold,
        oriented,
        euler,
        pieces,
    )
    # Every edge used by one face is in exactly one loop (where sheets touch, loops may end there).
    assert sum(len(loop) for loop in t.boundary_loops) == loops
    assert t.is_watertight == (closed and manifold and oriented)


def test_boundary_loops_run_in_order_as_their_faces_do():
    plane = zd.create_plane(2.0, 2)  # 3 x 3 vertices, row by row
    (loop,) = zd.topology(plane).boundary_loops
    assert loop.dtype == np.int32
    start = int(np.flatnonzero(loop == 0)[0])
    assert np.roll(loop, -start).tolist() == [0, 3, 6, 7, 8, 5, 2, 1]
    sphere = zd.create_sphere(1.0, 8, 4)
    zd.set_positions(sphere, zd.to_arrays(sphere).positions)  # unchanged; the sphere has no boundary
    assert zd.topology(sphere).boundary_loops == []


@pytest.mark.parametrize("name", list(solids()))
def test_topology_agrees_with_trimesh(name):
    m = solids()[name]
    t, tm = zd.topology(m), zd.to_trimesh(m)
    assert t.is_watertight == tm.is_watertight and t.is_oriented == tm.is_winding_consistent
    assert t.euler_characteristic == tm.euler_number
    assert t.pieces == len(tm.split(only_watertight=False, repair=False))


def test_the_cores_sphere_is_open_until_welded():
    m = core.create_sphere(1.0, 12, 6)
    t = zd.topology(m)
    assert not t.is_watertight and len(t.boundary_loops) > 0
    assert zd.weld(m, 1e-6) == (12 + 1) * (6 + 1) - (12 * 5 + 2)
    assert zd.topology(m).is_closed


def test_split_gives_each_piece_with_its_fields_in_order_of_first_use():
    a_part = zd.create_cube(1.0)
    b_part = zd.create_sphere(1.0, 8, 4)
    joined = zd.create_cube(1.0)
    joined.join(b_part, zd.Vector3(5, 0, 0))
    joined.join(zd.create_cone(), zd.Vector3(-5, 0, 0))
    joined.add_face([0, 1])  # takes part in no piece
    pieces = zd.split(joined)
    assert [p.name for p in pieces] == ["Cube"] * 3
    assert [(p.vertex_count, p.face_count) for p in pieces] == [
        (8, 6),
        (b_part.vertex_count, b_part.face_count),
        (18, 32),
    ]
    # Each piece is its part, the same corners face by face, with the joined mesh's fields carried along.
    whole = zd.to_arrays(joined)
    for piece, part, first, offset in [(pieces[0], a_part, 0, 0.0), (pieces[1], b_part, 6, 5.0)]:
        got, want = zd.to_arrays(piece), zd.to_arrays(part)
        assert np.allclose(got.positions[got.face_indices], want.positions[want.face_indices] + [offset, 0, 0])
        assert np.array_equal(got.face_normals, whole.face_normals[first : first + part.face_count])
        corners = whole.face_indices[whole.face_offsets[first] : whole.face_offsets[first + part.face_count]]
        assert np.array_equal(got.normals[got.face_indices], whole.normals[corners])
        assert np.array_equal(got.vertex_indices[got.face_indices], whole.vertex_indices[corners])
    # Vertices are renumbered in order of first use: a piece's faces name 0, then the next new one, ...
    shuffled = mesh(TETRA + [[5, 5, 5]], [[4, 4, 4], [3, 1, 0], [3, 2, 1], [0, 1, 2], [0, 2, 3]])
    (piece,) = zd.split(shuffled)  # the face with no edge takes no part
    assert zd.to_arrays(piece).face_indices.tolist() == [0, 1, 2, 0, 3, 1, 2, 1, 3, 2, 3, 0]
    assert zd.to_arrays(piece).positions.tolist() == [TETRA[3], TETRA[1], TETRA[0], TETRA[2]]
    assert zd.split(zd.Mesh("empty")) == []
