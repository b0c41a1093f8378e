"""weld, remove_unused and transform: in place, with bad arguments refused before any change."""

import math

import numpy as np
import pytest

import _zandrel_core as core
import zandrel as zd

from mesh_compare import assert_same_mesh, bits, odd_mesh


def clone(m):
    return zd.to_arrays(m).to_mesh(m.name)


def mesh(positions, faces):
    return zd.from_arrays(np.asarray(positions, np.float32), faces)


@pytest.mark.parametrize(
    "make, tolerance, removed",
    [
        (lambda: core.create_sphere(1.0, 16, 8), 1e-6, 17 * 9 - (16 * 7 + 2)),
        (lambda: core.create_torus(1.0, 0.4, 12, 6), 1e-6, 13 * 7 - 12 * 6),
        (lambda: core.create_cube(), 0.0, 0),
    ],
)
def test_weld_closes_the_cores_generated_solids(make, tolerance, removed):
    m = make()
    assert zd.weld(m, tolerance) == removed
    if m.name != "Cube":
        zd.flip(m)
    else:
        zd.orient_outward(m)
    t = zd.topology(m)
    assert t.is_watertight and t.pieces == 1
    trimesh_mesh = zd.to_trimesh(m)
    assert trimesh_mesh.is_watertight and trimesh_mesh.volume > 0


def test_weld_keeps_the_first_of_each_group_and_collapses_pole_quads():
    # Two quads sharing an edge through separate copies, and a pole quad [p, p', a, b].
    positions = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [1, 0, 0], [2, 0, 0], [2, 1, 0], [1, 1, 0], [-0.0, 0, 0]]
    stale = np.tile(np.float32([1, 0, 0]), (len(positions), 1))
    m = zd.from_arrays(
        np.float32(positions), [[0, 1, 2, 3], [4, 5, 6, 7], [0, 8, 1, 3], [8, 0, 0], [2, 7]], normals=stale
    )
    assert zd.weld(m) == 3  # 4 -> 1, 7 -> 2 and -0.0 -> 0.0
    a = zd.to_arrays(m)
    assert a.positions.tolist() == [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [2, 0, 0], [2, 1, 0]]
    assert bits(a.positions[0]).tolist() == [0, 0, 0]  # the first copy's +0.0, not the later -0.0
    faces = [a.face_indices[s:e].tolist() for s, e in zip(a.face_offsets, a.face_offsets[1:])]
    # [0, 0, 1, 3] loses its repeat; [0, 0, 0] collapses and goes; [2, 2] was short already and
    # collapses too; the rest are renumbered.
    assert faces == [[0, 1, 2, 3], [1, 4, 5, 2], [0, 1, 3]]
    assert a.normals.tolist() == [[0, 0, 1]] * 6  # recomputed over the stale ones
    assert zd.topology(m).is_manifold


def test_weld_at_a_tolerance_joins_the_first_kept_vertex_within_it():
    m = mesh(
        [[0, 0, 0], [0.6, 0, 0], [1.2, 0, 0], [0.0, 0.5, 0], [float("nan"), 0, 0], [float("nan"), 0, 0]], [[0, 1, 2]]
    )
    # 1 is within 1.0 of 0 and joins it; 2 is 1.2 from 0 (the kept one), so it is kept; 3 joins 0;
    # NaN never merges.
    assert zd.weld(m, 1.0) == 2
    assert zd.to_arrays(m).positions[:2].tolist() == [[0, 0, 0], [1.2000000476837158, 0, 0]]
    assert m.face_count == 0  # [0, 0, 2] -> [0, 2]: too short, dropped
    big = zd.create_sphere(1.0, 64, 32)
    assert zd.weld(big, 0.5) > 0 and zd.weld(big, 1e-9) == 0


@pytest.mark.parametrize("tolerance", [0.0, 1e-5])
def test_weld_of_a_stl_style_triangle_soup_rebuilds_the_solid(tolerance):
    solid = zd.create_torus(1.0, 0.3, 20, 10)
    soup_tris = zd.to_arrays(zd.triangulate(solid))
    corners = soup_tris.positions[soup_tris.face_indices]
    soup = zd.from_arrays(corners, np.arange(len(corners)).reshape(-1, 3))
    assert zd.weld(soup, tolerance) == len(corners) - solid.vertex_count
    assert zd.topology(soup).is_watertight
    assert math.isclose(zd.measure(soup).volume, zd.measure(solid).volume, rel_tol=1e-12)


def test_remove_unused_keeps_order_fields_and_invalid_indices():
    m = odd_mesh(seed=3, vertex_count=12, face_count=9)
    m.add_vertex(zd.Vector3(7, 7, 7))
    before = zd.to_arrays(m)
    valid = before.face_indices[(before.face_indices >= 0) & (before.face_indices < before.vertex_count)]
    used = np.unique(valid)
    assert zd.remove_unused(m) == before.vertex_count - len(used)
    after = zd.to_arrays(m)
    assert np.array_equal(bits(after.positions), bits(before.positions[used]))
    assert np.array_equal(after.uvs, before.uvs[used]) and np.array_equal(
        after.vertex_indices, before.vertex_indices[used]
    )
    renumber = {int(old): new for new, old in enumerate(used)}
    expected = [renumber.get(int(i), int(i)) for i in before.face_indices]
    assert after.face_indices.tolist() == expected  # missing vertices stay missing
    assert zd.remove_unused(m) == 0


def _expected_positions(positions, matrix):
    p = positions.astype(np.float64)
    m = np.asarray(matrix, np.float64)
    rows = [((m[r, 0] * p[:, 0] + m[r, 1] * p[:, 1]) + m[r, 2] * p[:, 2]) + m[r, 3] for r in range(3)]
    return np.stack(rows, axis=1).astype(np.float32)


def _shear():
    m = np.eye(4)
    m[0, 1] = 0.7
    m[:3, 3] = [0.1, -2.0, 1.0 / 3.0]
    return m


@pytest.mark.parametrize(
    "matrix",
    [
        _shear(),
        np.diag([2.0, 0.5, 3.0, 1.0]),
        np.diag([-1.0, 1.0, 1.0, 1.0]),
        _shear()[:3],
        np.array([[0, -1, 0, 1], [1, 0, 0, 2], [0, 0, 1, 3]], dtype=np.int64),
    ],
    ids=["shear", "scale", "mirror", "3x4", "integer rotation"],
)
def test_transform_positions_normals_and_winding(matrix):
    m = zd.create_sphere(1.0, 12, 6)
    before = zd.to_arrays(m)
    volume = zd.measure(m).volume
    zd.transform(m, matrix)
    after = zd.to_arrays(m)
    assert np.array_equal(bits(after.positions), bits(_expected_positions(before.positions, matrix)))
    linear = np.asarray(matrix, np.float64)[:3, :3]
    det = np.linalg.det(linear)
    normal_map = np.linalg.inv(linear).T
    expected = before.face_normals.astype(np.float64) @ normal_map.T
    expected /= np.linalg.norm(expected, axis=1, keepdims=True)
    assert np.allclose(after.face_normals, expected, atol=1e-6)
    # The transformed normals are still the faces' own: what recomputing them from the new positions gives.
    recomputed = zd.to_arrays(zd.from_arrays(after.positions, after.faces)).face_normals
    assert np.allclose(after.face_normals, recomputed, atol=1e-4)
    assert math.isclose(zd.measure(m).volume, volume * abs(det), rel_tol=1e-6)  # still outward
    reversed_faces = [
        before.face_indices[s:e][::-1].tolist() for s, e in zip(before.face_offsets, before.face_offsets[1:])
    ]
    assert (after.face_indices.tolist() == sum(reversed_faces, [])) == (det < 0)


BAD = [
    (np.eye(3), ValueError, r"matrix: expected shape \(4, 4\) or \(3, 4\)"),
    (np.full((4, 4), np.nan), ValueError, "matrix: has NaN"),
    (np.diag([1.0, 1.0, 1.0, 2.0]), ValueError, "last row"),
    (np.diag([1.0, 0.0, 1.0, 1.0]), ValueError, "singular"),
    ([["a"] * 4] * 4, TypeError, "matrix: expected real numbers"),
    ([[1, 2], [3]], ValueError, "matrix"),
]


@pytest.mark.parametrize("matrix, error, message", BAD)
def test_bad_matrices_are_refused_and_change_nothing(matrix, error, message):
    m = zd.create_cube()
    before = clone(m)
    with pytest.raises(error, match=message):
        zd.transform(m, matrix)
    assert_same_mesh(m, before)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda m: zd.weld(m, -1.0), ValueError, "tolerance"),
        (lambda m: zd.weld(m, float("nan")), ValueError, "tolerance"),
        (lambda m: zd.weld(m, "0"), TypeError, "tolerance"),
        (lambda m: zd.weld(m.vertices, 0.0), TypeError, "mesh"),
        (lambda m: zd.remove_unused(None), TypeError, "mesh"),
        (lambda m: zd.transform([m], np.eye(4)), TypeError, "mesh"),
    ],
)
def test_bad_arguments_name_themselves_and_change_nothing(call, error, message):
    m = core.create_sphere(1.0, 6, 4)
    before = clone(m)
    with pytest.raises(error, match=message):
        call(m)
    assert_same_mesh(m, before)
