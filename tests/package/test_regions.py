"""Inset and region extrusion: distances in the face's plane, walls only along outlines, solids stay solids."""

import numpy as np
import pytest

import _zandrel_core as zc
import zandrel as zd

from conftest import mesh_from, mesh_state, solid_cube


def top_face(m):
    """The index of the face of m whose normal points most along +y."""
    return int(np.argmax(zd.to_arrays(m).face_normals[:, 1]))


def volume(m):
    t = zd.to_trimesh(m)
    assert zd.topology(m).is_watertight and t.is_watertight and t.is_winding_consistent
    return t.volume


def line_distance(p, a, b):
    """Distance from p to the line through a and b."""
    d = (b - a) / np.linalg.norm(b - a)
    return np.linalg.norm((p - a) - np.dot(p - a, d) * d)


def test_each_inner_edge_lies_thickness_inside_its_old_edge_in_the_face_plane():
    # An irregular convex pentagon, tilted out of the coordinate planes.
    flat = np.array([(0, 0), (4, 0), (5, 2), (2, 4), (-1, 2)], dtype=float)
    tilt = np.array([[1, 0, 0], [0, 0.6, 0.8]])
    m = zd.from_arrays(flat @ tilt, [[0, 1, 2, 3, 4]])
    zd.inset_faces(m, [0], 0.3)
    p = zd.to_arrays(m).positions.astype(np.float64)
    inner = list(m.faces[0].indices)
    assert inner == [5, 6, 7, 8, 9]  # the listed face keeps its index and is now the inner face
    normal = np.cross(tilt[0], tilt[1])
    for k in range(5):
        a, b, q, r = p[k], p[(k + 1) % 5], p[inner[k]], p[inner[(k + 1) % 5]]
        assert line_distance(q, a, b) == pytest.approx(0.3, abs=1e-5)
        assert line_distance(r, a, b) == pytest.approx(0.3, abs=1e-5)
        assert np.dot(q - a, normal) == pytest.approx(0.0, abs=1e-5)  # in the face's plane
    # The ring: one quad per old edge, running it the way the face did.
    assert [list(f.indices) for f in m.faces[1:]] == [[k, (k + 1) % 5, 5 + (k + 1) % 5, 5 + k] for k in range(5)]


def test_inset_of_a_cube_face_keeps_the_solid_and_its_volume():
    m = solid_cube(2.0)
    top = top_face(m)
    zd.inset_faces(m, [top, top], 0.25)  # a face listed twice counts once
    assert (m.vertex_count, m.face_count) == (12, 10)
    assert volume(m) == pytest.approx(8.0)
    inner = zd.to_arrays(m).positions[list(m.faces[top].indices)]
    np.testing.assert_allclose(np.sort(np.abs(inner[:, [0, 2]]), axis=0), 0.75)  # a 1.5 x 1.5 square
    assert np.all(inner[:, 1] == 1.0)


@pytest.mark.parametrize("individual, added", [(True, 8), (False, 6)])
def test_a_region_is_inset_along_its_outline_only(individual, added):
    m = zc.create_plane(2.0, 2)  # 2 x 2 quads; faces 0 and 1 share an edge
    a = zd.to_arrays(m)
    zd.inset_faces(m, [0, 1], 0.1, individual=individual)
    assert (m.vertex_count - a.vertex_count, m.face_count - a.face_count) == (added, added)
    after = zd.to_arrays(m).positions
    assert np.array_equal(after[: a.vertex_count], a.positions)  # old vertices never move
    if not individual:
        shared = set(m.faces[0].indices) & set(m.faces[1].indices)
        assert len(shared) == 2 and all(i >= a.vertex_count for i in shared)  # the shared edge was split off as one
    # The outline of the two faces (2 x 1) shrinks by 0.1 on every side.
    used = np.unique(np.concatenate([list(m.faces[f].indices) for f in (0, 1)]))
    span = np.ptp(after[used][:, [0, 2]], axis=0)
    if not individual:
        np.testing.assert_allclose(sorted(span), [1.0 - 0.2, 2.0 - 0.2], rtol=1e-6)


def test_extrude_region_moves_the_region_as_one_with_walls_along_its_outline():
    m = zc.create_plane(2.0, 2)
    a = zd.to_arrays(m)
    zd.extrude_region(m, [0, 1], 0.5)
    # 6 outline vertices copied (the two inner ones of the shared edge too), 6 walls: extrude_faces would add 8 faces.
    assert (m.vertex_count - a.vertex_count, m.face_count - a.face_count) == (6, 6)
    p = zd.to_arrays(m).positions
    for f in (0, 1):
        assert np.all(p[list(m.faces[f].indices)][:, 1] == 0.5)  # the plane faces +y
    assert np.array_equal(p[: a.vertex_count], a.positions)  # the rest of the plane stays


def test_a_panel_made_by_inset_then_extrude_region_keeps_the_solid_watertight():
    m = solid_cube(2.0)
    top = top_face(m)
    zd.inset_faces(m, [top], 0.25)
    zd.extrude_region(m, [top], 0.5)  # the inner face, raised
    assert volume(m) == pytest.approx(8.0 + 1.5 * 1.5 * 0.5)
    ring = list(range(6, 10))
    zd.extrude_region(m, [top, *ring], -0.25)  # the whole top, pushed in as one region
    assert volume(m) == pytest.approx(8.0 + 1.5 * 1.5 * 0.5 - 4.0 * 0.25)


def test_extrude_region_on_faces_meeting_at_an_angle_uses_their_average_normal():
    m = solid_cube(2.0)
    normals = zd.to_arrays(m).face_normals
    top, side = top_face(m), int(np.argmax(normals[:, 0]))
    zd.extrude_region(m, [top, side], 1.0)
    assert volume(m) > 8.0
    moved = zd.to_arrays(m).positions[list(m.faces[top].indices)]
    edge = moved[np.isclose(moved[:, 0], moved[:, 0].max())]
    np.testing.assert_allclose(edge[:, :2], [[1 + 0.5**0.5, 1 + 0.5**0.5]] * 2, rtol=1e-6)


def test_regions_touching_at_one_vertex_stay_apart():
    # Two triangles sharing only vertex 0, both listed: two regions, each with its own copy of vertex 0.
    m = mesh_from([(0, 0, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0), (0, -1, 0)], [[0, 1, 2], [0, 3, 4]])
    zd.extrude_region(m, [0, 1], 1.0)
    assert (m.vertex_count, m.face_count) == (11, 8)
    assert set(m.faces[0].indices).isdisjoint(m.faces[1].indices)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda m: zd.inset_faces(m, [6], 0.1), ValueError, "^faces: 6 is not a face of the mesh, which has 6"),
        (lambda m: zd.inset_faces(m, [-1], 0.1), ValueError, "^faces: -1 is not a face"),
        (lambda m: zd.inset_faces(m, [0], float("nan")), ValueError, "^thickness: expected a finite number"),
        (lambda m: zd.inset_faces(m, [0], -0.1), ValueError, "^thickness: expected 0 or more"),
        (lambda m: zd.inset_faces(m, [0], 0.1, individual="no"), TypeError, "^individual: expected a bool"),
        (lambda m: zd.inset_faces(m, [0.5], 0.1), TypeError, "^faces: expected integer face indices"),
        (lambda m: zd.extrude_region(m, [0], float("inf")), ValueError, "^distance: expected a finite number"),
        (lambda m: zd.extrude_region(m, [9], 1.0), ValueError, "^faces: 9 is not a face"),
        (
            lambda m: zd.extrude_region(m, range(6), 1.0),
            ValueError,
            "^faces: the region of face 0 has no average normal",
        ),
        (lambda m: zd.extrude_region(m, [0], None), TypeError, "^distance: expected a real number"),
    ],
)
def test_bad_input_is_refused_and_leaves_the_mesh_as_it_was(call, error, message):
    m = solid_cube()
    before = mesh_state(m)
    with pytest.raises(error, match=message):
        call(m)
    assert mesh_state(m) == before


def test_a_broken_face_anywhere_in_the_mesh_is_refused():
    m = solid_cube()
    m.add_face([0, 1])
    before = mesh_state(m)
    with pytest.raises(ValueError, match="^mesh: face 6 has 2 corners"):
        zd.inset_faces(m, [0], 0.1)
    assert mesh_state(m) == before
