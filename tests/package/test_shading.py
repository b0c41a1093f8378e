"""zd.crease_normals: shading vertices split along creases, smooth across gentle edges and seams."""

import math
import os
import warnings

import numpy as np
import pytest

import zandrel as zd

from crease_oracle import face_normal_sums as oracle_face_normal_sums
from crease_oracle import numpy_crease_normals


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


# The native rule against the NumPy form it replaced (tests/package/crease_oracle.py): the same
# shading vertices, corners and normals, bit for bit.
ASSIMP = "/usr/share/assimp/models"


def from_faces(positions, faces):
    positions = np.asarray(positions, np.float32)
    offsets = np.concatenate([[0], np.cumsum([len(f) for f in faces])]).astype(np.int64)
    indices = np.array([v for f in faces for v in f], np.int32)
    return positions, offsets, indices


def mesh_arrays(mesh):
    a = zd.to_arrays(mesh)
    return a.positions, a.face_offsets, a.face_indices


def open_sphere():
    p, o, i = mesh_arrays(zd.create_sphere(1.0, 24, 12))
    faces = [i[o[f] : o[f + 1]].tolist() for f in range(len(o) - 1)]
    return from_faces(p, faces[: len(faces) // 2 + 5])  # a bowl with a ragged rim


def seam_grid():
    """Two halves of a folded sheet whose shared column is repeated a few ulps apart."""
    rows, cols = 6, 8
    p = [[x * 0.25, y * 0.25, 0.3 * abs(x - 4)] for y in range(rows) for x in range(cols)]
    copies = {}
    for y in range(rows):  # a copy of column 4, nudged in the last place
        copies[y * cols + 4] = len(p)
        p.append(np.nextafter(np.float32(p[y * cols + 4]), np.float32(9)).tolist())
    faces = []
    for y in range(rows - 1):
        for x in range(cols - 1):
            quad = [y * cols + x, y * cols + x + 1, (y + 1) * cols + x + 1, (y + 1) * cols + x]
            faces.append([copies.get(v, v) if x >= 4 else v for v in quad])
    return from_faces(p, faces)


def odd_faces():
    """Non-manifold, opposite-winding, zero-area and short faces, and a duplicate face."""
    p = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [0.5, 0.5, 1], [2, 0, 0], [3, 0, 0], [1, 1, 0]]
    faces = [[0, 1, 2], [2, 1, 3], [1, 2, 4], [1, 5, 6], [3, 4], [4, 4, 2], [0, 2, 7, 1], [2, 1, 3], [6, 5, 3, 4]]
    return from_faces(p, faces)


def non_finite():
    p, o, i = mesh_arrays(zd.create_sphere(1.0, 12, 6))
    p = p.copy()
    p[3] = np.nan
    p[7, 1] = np.inf
    p[8] = 3e38
    return p, o, i


def assimp(name):
    path = f"{ASSIMP}/{name}"
    if not os.path.exists(path):
        pytest.skip(f"{path} is not installed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # Wuson.ply's header has a line the loader reads as a comment
        return mesh_arrays(zd.load(path))


def oriented_cube():
    cube = zd.create_cube(2.0)
    zd.orient_outward(cube)
    return mesh_arrays(cube)


def big_polygons():
    """Wavy discs of 12, 200 and 300 corners (sums of many terms) beside a triangle."""
    faces, points = [], []
    for n in (12, 200, 300):
        t = np.linspace(0, 2 * np.pi, n, endpoint=False)
        faces.append(list(range(len(points), len(points) + n)))
        points += np.stack([np.cos(t) + n, np.sin(t), 0.05 * np.sin(7 * t)], axis=1).tolist()
    faces.append([0, 5, 9])
    return from_faces(points, faces)


def random_mesh(seed):
    """Mixed polygons over few distinct positions: shared, repeated, welded and stray edges."""
    rng = np.random.default_rng(seed)
    grid = rng.integers(0, 4, (60, 3)).astype(np.float32)
    grid[rng.random(60) < 0.3] += np.float32(1e-7)  # near-copies that weld
    faces = [
        rng.choice(60, size=int(rng.integers(1, 7)), replace=bool(rng.random() < 0.2)).tolist() for _ in range(300)
    ]
    return from_faces(grid, faces)


ORACLE_MESHES = {
    "sphere": lambda: mesh_arrays(zd.create_sphere(1.0, 32, 16)),
    "cube": lambda: mesh_arrays(zd.create_cube(2.0)),
    "oriented-cube": oriented_cube,
    "torus": lambda: mesh_arrays(zd.create_torus(1.0, 0.4, 24, 12)),
    "cylinder-cone-stepped": lambda: mesh_arrays(stepped_model()),
    "open": open_sphere,
    "seam-copies": seam_grid,
    "odd-faces": odd_faces,
    "non-finite": non_finite,
    "big-polygons": big_polygons,
    "triangles": lambda: mesh_arrays(zd.triangulate(zd.create_torus(1.0, 0.4, 12, 6))),
    "wuson-obj": lambda: assimp("OBJ/WusonOBJ.obj"),
    "wuson-ply": lambda: assimp("PLY/Wuson.ply"),
    **{f"random-{seed}": (lambda seed=seed: random_mesh(seed)) for seed in range(6)},
}


@pytest.mark.parametrize("angle", [0.0, 30.0, 89.5, 180.0])
@pytest.mark.parametrize("name", ORACLE_MESHES)
def test_native_rule_matches_the_numpy_form_bit_for_bit(name, angle):
    positions, offsets, indices = ORACLE_MESHES[name]()
    with np.errstate(invalid="ignore", over="ignore"):  # the non-finite mesh's face sums
        want = numpy_crease_normals(positions, offsets, indices, angle)
        got = zd.crease_normals(positions, offsets, indices, angle)
    assert got.source.dtype == np.int64 and got.normals.dtype == np.float32 and got.indices.dtype == np.int32
    assert np.array_equal(got.source, want.source)
    assert np.array_equal(got.indices, want.indices)
    assert got.normals.tobytes() == want.normals.tobytes()
    with np.errstate(invalid="ignore", over="ignore"):
        want_sums = oracle_face_normal_sums(positions, offsets, indices)
        assert zd.shading.face_normal_sums(positions, offsets, indices).tobytes() == want_sums.tobytes()


@pytest.mark.parametrize(
    "offsets, indices, error, match",
    [
        (np.array([0, 3, 2]), [0, 1, 2], ValueError, "offsets"),  # decreasing
        (np.array([1, 3]), [0, 1, 2], ValueError, "offsets"),  # not from 0
        (np.array([0, 2]), [0, 1, 2], ValueError, "offsets"),  # short of the indices
        (np.array([0, 3]), [0, 1, 3], ValueError, "face_indices"),  # no vertex 3
        (np.array([0, 3]), [0, -1, 2], ValueError, "face_indices"),
        (np.array([0, 3], np.int32), [0, 1, 2], TypeError, "face_offsets"),
    ],
)
def test_native_entry_checks_its_arguments(offsets, indices, error, match):
    from zandrel import _native

    sums = np.ones((len(offsets) - 1, 3), np.float32)
    with pytest.raises(error, match=match):
        _native.crease_normals(np.zeros((3, 3), np.float32), offsets, np.array(indices, np.int32), sums, 30.0)
