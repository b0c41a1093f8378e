"""zd.crease_normals: shading vertices split along creases, smooth across gentle edges and seams."""

import math

import numpy as np
import pytest

import zandrel as zd


def crease(mesh, angle=30.0):
    a = zd.to_arrays(mesh)
    return a, zd.crease_normals(a.positions, a.face_offsets, a.face_indices, angle)


def reference_groups(a, angle):
    """Corners joined by smooth edges, by a plain loop: the partition crease_normals must find."""
    p = a.positions.astype(np.float64)
    faces = [a.face_indices[a.face_offsets[f] : a.face_offsets[f + 1]].tolist() for f in range(len(a.face_offsets) - 1)]
    normals = []
    for face in faces:
        n = np.zeros(3)
        for i, v in enumerate(face):
            n += np.cross(p[v] - p[face[0]], p[face[(i + 1) % len(face)]] - p[face[0]])
        normals.append(n / np.linalg.norm(n) if np.linalg.norm(n) > 0 else n)
    key = {tuple(q): k for k, q in reversed(list(enumerate(np.round(p, 5).tolist())))}
    weld = [key[tuple(q)] for q in np.round(p, 5).tolist()]
    half = {}
    corner = 0
    for f, face in enumerate(faces):
        for i in range(len(face)):
            a_, b_ = weld[face[i]], weld[face[(i + 1) % len(face)]]
            half.setdefault(frozenset((a_, b_)), []).append((f, corner + i, corner + (i + 1) % len(face), a_))
        corner += len(face)
    parent = list(range(corner))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    limit = math.cos(math.radians(angle))
    for edge, users in half.items():
        if len(edge) == 1:  # an edge of no length: its corners are one
            for _, c, d, _ in users:
                parent[find(c)] = find(d)
            continue
        if len(users) != 2:
            continue
        (f1, c1, d1, s1), (f2, c2, d2, s2) = users
        if f1 == f2 or s1 == s2 or not normals[f1].any() or not normals[f2].any():
            continue
        if normals[f1] @ normals[f2] >= limit - 1e-6:
            parent[find(c1)] = find(d2)
            parent[find(d1)] = find(c2)
    return [find(c) for c in range(corner)]


def partition(labels):
    """Corners grouped by label, as a set of frozensets (independent of the labels' values)."""
    groups = {}
    for corner, label in enumerate(labels):
        groups.setdefault(label, set()).add(corner)
    return {frozenset(g) for g in groups.values()}


def stepped_model():
    m = zd.create_cylinder(1.0, 2.0, 24)
    m.extrude_face(0, 0.5)
    m.scale_face(0, 0.6)
    m.join(zd.create_sphere(0.8, 16, 8), zd.Vector3(3.0, 0.0, 0.0))
    return m


@pytest.mark.parametrize("angle", [0.0, 20.0, 30.0, 60.0, 179.0])
@pytest.mark.parametrize("make", [stepped_model, lambda: zd.create_torus(1.0, 0.4, 12, 6), zd.create_cube])
def test_groups_match_a_plain_loop(make, angle):
    mesh = make()
    a, c = crease(mesh, angle)
    groups = reference_groups(a, angle)
    # A shading vertex per vertex and group (a group can span the copies of a seam vertex).
    assert partition(c.indices.tolist()) == partition(list(zip(a.face_indices.tolist(), groups)))
    # Each shading vertex copies the vertex its corners name.
    assert np.array_equal(c.source[c.indices], a.face_indices)


def test_cube_splits_into_a_vertex_per_face_corner():
    a, c = crease(zd.create_cube(2.0))
    assert len(c.source) == 24
    for f in range(len(a.face_offsets) - 1):
        n = c.normals[c.indices[4 * f : 4 * f + 4]]
        assert np.allclose(n, n[0]) and np.isclose(np.abs(n[0]).max(), 1.0)
    cube = zd.create_cube(2.0)
    zd.orient_outward(cube)  # the core's cube is not wound consistently
    _, smooth = crease(cube, 180.0)
    assert len(smooth.source) == 8
    assert np.allclose(np.abs(smooth.normals), 1 / math.sqrt(3), atol=1e-6)


def test_a_fine_sphere_keeps_its_numbering_and_gets_radial_normals():
    mesh = zd.create_sphere(2.0, 64, 32)
    a, c = crease(mesh)
    used = np.unique(a.face_indices)
    assert np.array_equal(c.source, used) and np.array_equal(c.indices, a.face_indices)
    radial = a.positions[c.source] / np.linalg.norm(a.positions[c.source], axis=1, keepdims=True)
    assert np.abs(np.abs((radial * c.normals).sum(axis=1)) - 1).max() < 2e-3  # within 4 degrees
    # The seam's repeated vertices are not a crease: their normals agree.
    seam = np.flatnonzero(np.abs(a.positions[:, 2]) < 1e-6)
    first = {tuple(np.round(a.positions[v], 4)): v for v in seam}
    for v in seam:
        assert np.allclose(c.normals[v], c.normals[first[tuple(np.round(a.positions[v], 4))]], atol=1e-5)


def test_zero_degrees_shades_every_face_flat():
    a, c = crease(zd.create_sphere(1.0, 12, 6), 0.0)
    assert len(c.source) == len(a.face_indices)  # no two faces of a sphere are coplanar
    sizes = np.diff(a.face_offsets)
    face_of = np.repeat(np.arange(len(sizes)), sizes)
    from zandrel.shading import face_normal_sums

    sums = face_normal_sums(a.positions, a.face_offsets, a.face_indices)
    unit = sums / np.linalg.norm(sums, axis=1, keepdims=True)
    assert np.allclose(c.normals[c.indices], unit[face_of], atol=1e-6)


@pytest.mark.parametrize(
    "faces, expected",
    [
        ([[0, 1, 2], [2, 1, 3]], 4),  # wound alike, coplanar: smooth, one vertex each
        ([[0, 1, 2], [1, 2, 3]], 6),  # wound opposite ways: a crease at any angle
        ([[0, 1, 2], [2, 1, 3], [1, 2, 4]], 9),  # an edge of three faces: a crease
    ],
    ids=["alike", "opposite", "three-faces"],
)
def test_edges_that_are_always_creases(faces, expected):
    positions = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [0.5, 0.5, 1]], np.float32)
    a = zd.to_arrays(zd.from_arrays(positions, faces))
    c = zd.crease_normals(a.positions, a.face_offsets, a.face_indices, 180.0)
    assert len(c.source) == expected


def test_far_from_the_origin_the_normals_stay():
    near, far = zd.create_cube(2.0), zd.create_cube(2.0)
    far.translate(zd.Vector3(3e5, -2e5, 1e5))
    assert np.allclose(crease(near)[1].normals, crease(far)[1].normals, atol=1e-6)


@pytest.mark.parametrize(
    "angle, error", [(float("nan"), ValueError), (-1.0, ValueError), (180.5, ValueError), ("30", TypeError)]
)
def test_bad_crease_angle(angle, error):
    a = zd.to_arrays(zd.create_cube())
    with pytest.raises(error, match="crease_angle"):
        zd.crease_normals(a.positions, a.face_offsets, a.face_indices, angle)


def test_indices_naming_missing_vertices_are_refused():
    with pytest.raises(ValueError, match="face_indices"):
        zd.crease_normals(np.zeros((3, 3), np.float32), np.array([0, 3]), np.array([0, 1, 5]))


def test_no_faces_no_shading_vertices():
    c = zd.crease_normals(np.zeros((4, 3), np.float32), np.zeros(1, np.int64), np.zeros(0, np.int32))
    assert len(c.source) == len(c.indices) == len(c.normals) == 0


def test_progress_reaches_one():
    a = zd.to_arrays(zd.create_torus(1.0, 0.4, 32, 16))
    seen = []
    zd.crease_normals(a.positions, a.face_offsets, a.face_indices, progress=seen.append)
    assert seen[0] == 0.0 and seen[-1] == 1.0 and seen == sorted(seen) and len(seen) >= 4
