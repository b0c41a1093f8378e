"""Face extrusion."""

import textwrap

import pytest

import _zandrel_core as zc

from conftest import assert_vec, mesh_from, mismatch, positions, run_isolated, state, xyz

SQUARE_SIDES = [[0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
SQUARE_SIDE_NORMALS = [(0.0, -1.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (-1.0, 0.0, 0.0)]


@pytest.mark.parametrize("distance", [1.0, -1.0])
def test_extrude_unit_square(unit_square, distance):
    m = unit_square
    assert m.extrude_face(0, distance) is None

    assert (m.vertex_count, m.face_count) == (8, 5)
    assert positions(m) == [
        (0.0, 0.0, 0.0),
        (1.0, 0.0, 0.0),
        (1.0, 1.0, 0.0),
        (0.0, 1.0, 0.0),
        (0.0, 0.0, distance),
        (1.0, 0.0, distance),
        (1.0, 1.0, distance),
        (0.0, 1.0, distance),
    ]
    assert [v.index for v in m.vertices] == list(range(8))
    assert [f.indices for f in m.faces] == [[4, 5, 6, 7]] + SQUARE_SIDES
    # the cap keeps its direction; the walls face out for a positive distance, in for a negative one
    assert xyz(m.faces[0].normal) == (0.0, 0.0, 1.0)
    for face, n in zip(m.faces[1:], SQUARE_SIDE_NORMALS):
        assert_vec(face.normal, tuple(c * distance for c in n))


@pytest.mark.parametrize(
    "extra_face, face_index",
    [(None, -1), (None, 1), (None, 2**31 - 1), ([0, 1, 2, 7], 1), ([-1, 1, 2], 1), ([4], 1)],
    ids=["minus-one", "face-count", "int-max", "entry-past-end", "negative-entry", "single-bad-entry"],
)
def test_extrude_that_cannot_apply_changes_nothing(unit_square, extra_face, face_index):
    unit_square.scale(zc.Vector3(-1.0, 1.0, 1.0))  # stored normals are now stale
    if extra_face is not None:
        unit_square.add_face(extra_face)
    before = state(unit_square)

    unit_square.extrude_face(face_index, 1.0)

    assert state(unit_square) == before


@pytest.mark.parametrize("case", ["zero stored normal", "zero distance"])
def test_degenerate_extrusion_still_changes_topology(unit_square, case):
    m = unit_square
    if case == "zero stored normal":
        m.faces[0].normal = zc.Vector3(0.0, 0.0, 0.0)
        m.extrude_face(0, 1.0)
    else:
        m.extrude_face(0, 0.0)

    assert positions(m, 4) == positions(m)[:4]
    assert [f.indices for f in m.faces] == [[4, 5, 6, 7]] + SQUARE_SIDES
    assert all(xyz(f.normal) == (0.0, 0.0, 0.0) for f in m.faces[1:])
    assert xyz(m.faces[0].normal) == (0.0, 0.0, 1.0)


def test_stored_normal_need_not_be_unit_length(unit_square):
    unit_square.faces[0].normal = zc.Vector3(0.0, 0.0, 2.0)
    unit_square.extrude_face(0, 1.5)
    assert [p[2] for p in positions(unit_square, 4)] == [3.0] * 4
    assert xyz(unit_square.faces[0].normal) == (0.0, 0.0, 1.0)


@pytest.mark.parametrize(
    "indices, new_positions, cap, sides",
    [
        ([1], [(1.0, 0.0, 2.0)], [3], [[1, 1, 3, 3]]),
        ([0, 1], [(0.0, 0.0, 2.0), (1.0, 0.0, 2.0)], [3, 4], [[0, 1, 4, 3], [1, 0, 3, 4]]),
        (
            [0, 1, 1, 2],
            [(0.0, 0.0, 2.0), (1.0, 0.0, 2.0), (1.0, 0.0, 2.0), (0.0, 1.0, 2.0)],
            [3, 4, 5, 6],
            [[0, 1, 4, 3], [1, 1, 5, 4], [1, 2, 6, 5], [2, 0, 3, 6]],
        ),
        ([], [], [], []),
    ],
    ids=["one-entry", "two-entries", "duplicated-entry", "empty"],
)
def test_extrude_short_and_unusual_faces(triangle, indices, new_positions, cap, sides):
    triangle.add_face(indices)
    triangle.faces[1].normal = zc.Vector3(0.0, 0.0, 2.0)

    triangle.extrude_face(1, 1.0)

    assert positions(triangle, 3) == new_positions
    assert [f.indices for f in triangle.faces] == [[0, 1, 2], cap] + sides
    # normals were recomputed, so the triangle's never-computed normals are now filled in
    assert xyz(triangle.faces[0].normal) == (0.0, 0.0, 1.0)
    if len(indices) < 3:
        assert xyz(triangle.faces[1].normal) == (0.0, 0.0, 2.0)


def test_two_entry_side_faces_are_wound_oppositely():
    m = mesh_from([(0.0, 0.0, 0.0), (1.0, 0.0, 0.0)], [[0, 1]])
    m.faces[0].normal = zc.Vector3(0.0, 0.0, 1.0)
    m.extrude_face(0, 1.0)
    assert [xyz(f.normal) for f in m.faces[1:]] == [(0.0, -1.0, 0.0), (0.0, 1.0, 0.0)]


def test_extruding_twice_extrudes_the_cap(unit_square):
    unit_square.extrude_face(0, 1.0)
    unit_square.extrude_face(0, 1.0)
    assert (unit_square.vertex_count, unit_square.face_count) == (12, 9)
    assert positions(unit_square, 8) == [(x, y, 2.0) for x, y, _ in positions(unit_square)[:4]]
    assert unit_square.faces[0].indices == [8, 9, 10, 11]
    assert [f.indices for f in unit_square.faces[5:]] == [[i + 4 for i in s] for s in SQUARE_SIDES]


def test_new_vertices_copy_uv(unit_square):
    for k, v in enumerate(unit_square.vertices):
        v.uv = zc.Vector3(0.25 * k, 1.0 - 0.25 * k, 7.0)
    unit_square.extrude_face(0, 1.0)
    assert [xyz(v.uv) for v in unit_square.vertices[4:]] == [xyz(v.uv) for v in unit_square.vertices[:4]]


@pytest.mark.parametrize("face, z", [(0, -0.5), (1, 1.5)])
def test_extrude_cube_face_along_its_stored_normal(face, z):
    m = zc.create_cube(2.0)
    old_corners = [m.vertices[i].position for i in m.faces[face].indices]
    expected = [(p.x, p.y, z) for p in old_corners]

    m.extrude_face(face, 0.5)

    assert (m.vertex_count, m.face_count) == (12, 10)
    assert positions(m, 8) == expected
    assert m.faces[face].indices == [8, 9, 10, 11]
    # the four neighbours stay on the cube's old corners
    assert [f.indices for f in m.faces[2:6]] == [[0, 3, 7, 4], [1, 2, 6, 5], [0, 1, 5, 4], [3, 2, 6, 7]]


def test_views_taken_before_extrusion_follow_the_mesh():
    code = """
        import _zandrel_core as zc
        m = zc.Mesh("s")
        for p in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]:
            m.add_vertex(zc.Vector3(*p))
        m.add_face([0, 1, 2, 3])
        m.calculate_normals()
        v = m.vertices[3]
        p = v.position
        f = m.faces[0]
        n = f.normal
        for _ in range(100):
            m.extrude_face(0, 1.0)
        assert (m.vertex_count, m.face_count) == (404, 401)
        assert f.indices == [400, 401, 402, 403], f.indices
        assert (n.x, n.y, n.z) == (0.0, 0.0, 1.0)
        assert (p.x, p.y, p.z) == (0.0, 1.0, 0.0)
        p.y = 5.0
        assert m.vertices[3].position.y == 5.0 and v.position.y == 5.0
        assert m.vertices[7].position.y == 1.0
        print("ok")
    """
    result = run_isolated(textwrap.dedent(code))
    assert result.returncode == 0 and result.stdout.strip() == "ok", result.stderr


@pytest.mark.parametrize("args", [(0.0, 1.0), (0, "1"), (0,)])
def test_wrong_argument_types_are_refused(unit_square, args):
    with pytest.raises(TypeError) as exc:
        unit_square.extrude_face(*args)
    assert str(exc.value).startswith(mismatch("extrude_face"))
    assert (unit_square.vertex_count, unit_square.face_count) == (4, 1)
