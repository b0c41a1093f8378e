"""calculate_normals: face normals from the first three corners, vertex normals as the
normalised sum of the normals of the faces that list them."""

import json
import math

import pytest

import _zandrel_core as zc

from conftest import assert_vec, mesh_from, run_isolated, state, unit, xyz

ZERO = (0.0, 0.0, 0.0)
R2 = 1 / math.sqrt(2)
TRI = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]


def assert_normals(m, vertex_normals, face_normals, tol=1e-6):
    assert m.vertex_count == len(vertex_normals) and m.face_count == len(face_normals)
    for v, e in zip(m.vertices, vertex_normals):
        assert_vec(v.normal, e, tol)
    for f, e in zip(m.faces, face_normals):
        assert_vec(f.normal, e, tol)


@pytest.mark.parametrize(
    "positions, face, expected",
    [
        (TRI, [0, 1, 2], (0, 0, 1)),
        (TRI, [0, 2, 1], (0, 0, -1)),
        (TRI, [1, 2, 0], (0, 0, 1)),  # a rotation of the same winding
        ([(100 * x, 100 * y, 100 * z) for x, y, z in TRI], [0, 1, 2], (0, 0, 1)),
        ([(0, 0, 0), (0, 0, 1), (1, 0, 0)], [0, 1, 2], (0, 1, 0)),
        ([(0, 0, 0), (1, 0, 0), (0, 1, 1)], [0, 1, 2], unit(0, -1, 1)),
        ([(5, 5, 5), (5.002, 5, 5), (5, 5.001, 5.001)], [0, 1, 2], unit(0, -1, 1)),
    ],
)
def test_triangle_normal_follows_the_right_hand_rule(positions, face, expected):
    m = mesh_from(positions, [face])
    assert m.calculate_normals() is None
    assert_normals(m, [expected] * 3, [expected], tol=1e-5)


def test_vertex_normal_sums_unit_face_normals():
    # faces of very different sizes count alike
    m = mesh_from([(0, 0, 0), (0, 1, 0), (-1, 0, 0), (0, 0, 1)], [[2, 0, 1], [0, 1, 3]])
    m.calculate_normals()
    assert_normals(m, [(R2, 0, R2), (R2, 0, R2), (0, 0, 1), (1, 0, 0)], [(0, 0, 1), (1, 0, 0)])

    big = mesh_from([(0, 0, 0), (0, 1, 0), (-1000, 0, 0), (0, 0, 0.001)], [[2, 0, 1], [0, 1, 3]])
    big.calculate_normals()
    assert_normals(big, [(R2, 0, R2), (R2, 0, R2), (0, 0, 1), (1, 0, 0)], [(0, 0, 1), (1, 0, 0)], tol=1e-5)


def test_non_planar_quad_takes_the_normal_of_its_first_triangle():
    m = mesh_from([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 5)], [[0, 1, 2, 3]])
    m.calculate_normals()
    assert_normals(m, [(0, 0, 1)] * 4, [(0, 0, 1)])


def test_every_occurrence_of_a_vertex_counts():
    # face 0 lists vertex 0 twice, so in vertex 0 it counts twice as much as face 1
    m = mesh_from([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)], [[0, 1, 2, 0], [0, 2, 3]])
    m.calculate_normals()
    assert_normals(m, [unit(1, 0, 2), (0, 0, 1), (R2, 0, R2), (1, 0, 0)], [(0, 0, 1), (1, 0, 0)])


@pytest.mark.parametrize(
    "indices, stored, vertex_normals",
    [
        ([0, 1], None, [ZERO, ZERO, ZERO]),
        ([0, 1], (0, 1, 0), [(0, 1, 0), (0, 1, 0), ZERO]),
        ([0, 1], (0, 2, 0), [(0, 1, 0), (0, 1, 0), ZERO]),  # summed as stored, normalised per vertex
        ([2], (0, 0, -3), [ZERO, ZERO, (0, 0, -1)]),
        ([1, 1], (1, 0, 0), [ZERO, (1, 0, 0), ZERO]),
        ([], (1, 0, 0), [ZERO, ZERO, ZERO]),
    ],
)
def test_faces_with_fewer_than_three_entries_keep_and_contribute_their_normal(indices, stored, vertex_normals):
    m = mesh_from(TRI, [indices])
    if stored is not None:
        m.faces[0].normal = zc.Vector3(*stored)
    m.calculate_normals()
    assert_normals(m, vertex_normals, [stored or ZERO])


def test_shortened_face_keeps_its_last_normal(triangle):
    triangle.add_face([0, 2, 1])
    triangle.calculate_normals()
    triangle.faces[1].indices = [0, 2]  # keeps (0, 0, -1) from the computation above
    triangle.calculate_normals()
    # vertex 0 and 2: (0,0,1) + (0,0,-1) = 0; vertex 1 only sees face 0
    assert_normals(triangle, [ZERO, (0, 0, 1), ZERO], [(0, 0, 1), (0, 0, -1)])


@pytest.mark.parametrize(
    "degenerate",
    [[0, 1, 3], [0, 0, 2], [2, 2, 2], [0, 1, 3, 2]],
    ids=["collinear", "two-equal", "all-equal", "collinear-start-of-quad"],
)
def test_degenerate_face_gets_zero_and_contributes_nothing(degenerate):
    m = mesh_from(TRI + [(2, 0, 0)], [degenerate, [0, 1, 2]])
    m.faces[0].normal = zc.Vector3(0.0, 1.0, 0.0)  # overwritten by the computation
    m.calculate_normals()
    vertex_normals = [(0, 0, 1)] * 3 + [ZERO]
    assert_normals(m, vertex_normals, [ZERO, (0, 0, 1)])


def test_without_faces_every_vertex_normal_becomes_zero():
    m = mesh_from(TRI, [])
    for v in m.vertices:
        v.normal = zc.Vector3(3.0, -1.0, 2.0)
    m.calculate_normals()
    assert_normals(m, [ZERO] * 3, [])

    empty = zc.Mesh("empty")
    empty.calculate_normals()
    assert (empty.vertex_count, empty.face_count) == (0, 0)


def test_normals_stay_zero_or_as_set_until_computed(triangle):
    triangle.faces[0].normal = zc.Vector3(0.0, 0.0, 2.0)
    triangle.vertices[1].normal = zc.Vector3(1.0, 0.0, 0.0)
    triangle.translate(zc.Vector3(1.0, 0.0, 0.0))
    assert xyz(triangle.faces[0].normal) == (0.0, 0.0, 2.0)
    assert [xyz(v.normal) for v in triangle.vertices] == [ZERO, (1.0, 0.0, 0.0), ZERO]
    triangle.calculate_normals()
    assert_normals(triangle, [(0, 0, 1)] * 3, [(0, 0, 1)])


@pytest.fixture
def mixed():
    """Vertices with uv and overwritten index fields, and faces of every kind handled above."""
    m = mesh_from(
        [(0, 0, 0), (1, 0, 0), (1, 1, 0.3), (0, 1, -0.2), (2, 0, 0), (0.5, 0.5, 2)],
        [[0, 1, 2, 3], [1, 4, 2], [0, 1, 0, 5], [2, 5], [0, 1, 4], [], [3, 5, 2, 3]],
        name="mixed",
    )
    for i, v in enumerate(m.vertices):
        v.uv = zc.Vector3(0.1 * i, 0.2, 0.0)
        v.index = 100 - i
    m.faces[3].normal = zc.Vector3(0.0, 0.5, 0.0)
    return m


def test_only_normals_change_and_a_second_call_changes_nothing(mixed):
    _, positions_before, faces_before = state(mixed)
    mixed.calculate_normals()
    once = state(mixed)
    # positions, uv, index fields, index lists and counts are untouched
    assert [(p, uv, i) for p, _, uv, i in once[1]] == [(p, uv, i) for p, _, uv, i in positions_before]
    assert [ind for ind, _ in once[2]] == [ind for ind, _ in faces_before]
    assert all(math.isclose(math.hypot(*n), 1.0, rel_tol=1e-6) for _, n, _, _ in once[1])
    mixed.calculate_normals()
    assert state(mixed) == once


# --- indices that name no vertex -------------------------------------------------------------
# Run in a fresh interpreter: an implementation that follows such indices unchecked may crash.


@pytest.mark.parametrize(
    "bad_face",
    [[0, 1, 3], [0, 1, 99], [-1, 0, 1], [0, -2147483648, 1], [2147483647, 1, 0], [0, 1, 5, 2], [7, 8, 9]],
)
def test_face_with_an_invalid_corner_keeps_its_normal_and_skips_bad_entries(bad_face):
    proc = run_isolated(
        f"""
        import json
        import _zandrel_core as zc
        m = zc.Mesh("m")
        for p in [(0, 0, 0), (1, 0, 0), (0, 1, 0)]:
            m.add_vertex(zc.Vector3(*p))
        m.add_face({bad_face!r})
        m.add_face([1, 2, 0])
        m.faces[0].normal = zc.Vector3(0.0, 2.0, 0.0)
        m.calculate_normals()
        print(json.dumps([[[v.normal.x, v.normal.y, v.normal.z] for v in m.vertices],
                          [[f.normal.x, f.normal.y, f.normal.z] for f in m.faces],
                          [f.indices for f in m.faces], m.vertex_count]))
        """
    )
    assert proc.returncode == 0, (proc.returncode, proc.stderr)
    vertex_normals, face_normals, indices, count = json.loads(proc.stdout)
    assert face_normals == [[0.0, 2.0, 0.0], [0.0, 0.0, 1.0]]
    assert indices == [bad_face, [1, 2, 0]] and count == 3
    # valid entries of the bad face add its stored normal (0, 2, 0) to the good face's (0, 0, 1)
    for i, n in enumerate(vertex_normals):
        expected = (0, 2 * bad_face.count(i), 1)
        assert_vec(zc.Vector3(*n), unit(*expected))


def test_invalid_entries_after_the_third_are_skipped():
    proc = run_isolated(
        """
        import json
        import _zandrel_core as zc
        m = zc.Mesh("m")
        for p in [(0, 0, 0), (1, 0, 0), (0, 1, 0), (5, 5, 5)]:
            m.add_vertex(zc.Vector3(*p))
        m.add_face([0, 1, 2, 4, -1, 2147483647, -2147483648])
        m.add_face([99])
        m.faces[1].normal = zc.Vector3(1.0, 0.0, 0.0)
        m.calculate_normals()
        print(json.dumps([[[v.normal.x, v.normal.y, v.normal.z] for v in m.vertices],
                          [[f.normal.x, f.normal.y, f.normal.z] for f in m.faces]]))
        """
    )
    assert proc.returncode == 0, (proc.returncode, proc.stderr)
    vertex_normals, face_normals = json.loads(proc.stdout)
    assert face_normals == [[0.0, 0.0, 1.0], [1.0, 0.0, 0.0]]
    assert vertex_normals == [[0.0, 0.0, 1.0]] * 3 + [[0.0, 0.0, 0.0]]


def reference_normals(points, faces, stored):
    """The normal pass in single precision, one operation at a time: face normal
    from the first three corners (sum of squares y², x², z², then times the
    reciprocal of its square root), kept where the face is too short or names
    a missing vertex among its first three; vertex sums in face order, entry order."""
    np = pytest.importorskip("numpy")
    one = np.float32(1.0)
    p = np.asarray(points, dtype=np.float32)
    sums = np.zeros((len(p), 3), dtype=np.float32)
    face_normals = []
    with np.errstate(all="ignore"):
        for idx, kept in zip(faces, stored):
            if len(idx) >= 3 and all(0 <= i < len(p) for i in idx[:3]):
                a, b = p[idx[1]] - p[idx[0]], p[idx[2]] - p[idx[0]]
                n = np.array(
                    [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]], dtype=np.float32
                )
                t = n[2] * n[2] + (n[0] * n[0] + n[1] * n[1])  # addition commutes: y², x² + that, z² + that
                assert t == 0 or np.finfo(np.float32).tiny <= t <= np.finfo(np.float32).max  # nothing to rescale
                if t > 0:
                    n = n * (one / np.sqrt(t))
            else:
                n = np.asarray(kept, dtype=np.float32)
            face_normals.append(tuple(float(c) for c in n))
            for i in idx:
                if 0 <= i < len(p):
                    sums[i] = sums[i] + n
        vertex_normals = []
        for s in sums:
            t = s[2] * s[2] + (s[0] * s[0] + s[1] * s[1])
            vertex_normals.append(tuple(float(c) for c in (s * (one / np.sqrt(t)) if t > 0 else s)))
    return vertex_normals, face_normals


SPECIAL_FACES = {
    "a triangle": [3, 4, 5],
    "a pentagon": [6, 7, 8, 9, 10],
    "two entries": [1, 2],
    "a missing vertex among the first three": [0, 99, 2, 3],
    "a missing vertex after the third": [4, 5, 6, -1],
    "a degenerate quad": [7, 7, 7, 7],
}


@pytest.mark.parametrize("shift", range(4))
@pytest.mark.parametrize("special", SPECIAL_FACES.values(), ids=SPECIAL_FACES.keys())
def test_normals_are_exact_whatever_the_mix_of_faces_around_a_face(special, shift):
    # Faces go through the pass in small groups; a face of every kind at every
    # place in a group must come out as if computed on its own.
    points = [(math.sin(1.7 * i) * (1 + i % 3), math.cos(2.3 * i), 0.37 * i - 2.0) for i in range(24)]
    quads = [[i, i + 1, i + 7, i + 6] for i in range(0, 17)]
    faces = [[0, 1, 2, 3]] * shift + quads[:5] + [special] + quads[5:] + [special] + quads[:3]
    m = mesh_from(points, faces)
    stored = [(0.25 * k, -0.5, 1.0) for k in range(len(faces))]
    for f, normal in zip(m.faces, stored):
        f.normal = zc.Vector3(*normal)
    m.calculate_normals()
    want_v, want_f = reference_normals(points, faces, stored)
    assert [xyz(f.normal) for f in m.faces] == want_f
    assert [xyz(v.normal) for v in m.vertices] == want_v


@pytest.mark.parametrize("extruded", [40, 3000])
def test_normals_do_not_depend_on_how_far_ahead_faces_name_vertices(extruded):
    # Each vertex normal is the sum of its faces' normals in face order, whatever the
    # numbering of the vertices. Extruded faces name vertices appended at the end, far
    # past the ones the faces before them name; the same mesh with its vertices numbered
    # in the order the faces first name them has no such jumps. Both must give the same
    # bits, vertex for vertex.
    import numpy as np

    import zandrel as zd

    far = zc.create_sphere(1.0, 160, 120)  # about 19,000 vertices
    faces = np.random.default_rng(extruded).integers(0, far.face_count, size=extruded)
    zd.extrude_faces(far, faces, 0.05)
    zd.translate_faces(far, faces[::3], np.full((len(faces[::3]), 3), 0.01))
    rings = [list(f.indices) for f in far.faces]
    order = list(dict.fromkeys(i for ring in rings for i in ring))
    order += sorted(set(range(far.vertex_count)) - set(order))
    new_index = {old: new for new, old in enumerate(order)}
    a = zd.to_arrays(far)
    near = zd.from_arrays(a.positions[order], [[new_index[i] for i in ring] for ring in rings])
    far.calculate_normals()
    near.calculate_normals()
    got, want = zd.to_arrays(far), zd.to_arrays(near)
    assert got.normals[order].tobytes() == want.normals.tobytes()
    assert got.face_normals.tobytes() == want.face_normals.tobytes()
