"""Translating and scaling a single face."""

import pytest

import _zandrel_core as zc

from conftest import mesh_from, mismatch, positions, state, xyz


@pytest.mark.parametrize(
    "op, arg, moved",
    [
        (
            "translate_face",
            zc.Vector3(0.0, 0.0, 1.0),
            [(-1.0, -1.0, 2.0), (1.0, -1.0, 2.0), (1.0, 1.0, 2.0), (-1.0, 1.0, 2.0)],
        ),
        ("scale_face", 0.5, [(-0.5, -0.5, 1.0), (0.5, -0.5, 1.0), (0.5, 0.5, 1.0), (-0.5, 0.5, 1.0)]),
    ],
)
def test_cube_top_face(op, arg, moved):
    m = zc.create_cube(2.0)
    before = positions(m)
    assert getattr(m, op)(1, arg) is None
    assert positions(m) == before[:4] + moved
    assert (m.vertex_count, m.face_count) == (8, 6)
    assert [f.indices for f in m.faces] == [
        [0, 1, 2, 3],
        [4, 5, 6, 7],
        [0, 3, 7, 4],
        [1, 2, 6, 5],
        [0, 1, 5, 4],
        [3, 2, 6, 7],
    ]


@pytest.mark.parametrize("op, arg", [("translate_face", zc.Vector3(0.0, 0.0, 0.0)), ("scale_face", 1.0)])
def test_identity_edit_still_recomputes_normals(unit_square, op, arg):
    unit_square.scale(zc.Vector3(-1.0, 1.0, 1.0))  # stored normals are now stale at (0, 0, 1)
    before = positions(unit_square)
    getattr(unit_square, op)(0, arg)
    assert positions(unit_square) == before
    assert xyz(unit_square.faces[0].normal) == (0.0, 0.0, -1.0)
    assert all(xyz(v.normal) == (0.0, 0.0, -1.0) for v in unit_square.vertices)


@pytest.mark.parametrize(
    "op, arg, expected",
    [
        # the centre counts vertex 1 twice: (1.5, 0.75, 0)
        ("scale_face", 0.0, [(1.5, 0.75, 0.0)] * 3),
        # vertex 1 is scaled twice, the second time from its already scaled position
        ("scale_face", 2.0, [(-1.5, -0.75, 0.0), (7.5, -2.25, 0.0), (-1.5, 5.25, 0.0)]),
        ("translate_face", zc.Vector3(1.0, 0.0, 0.0), [(1.0, 0.0, 0.0), (5.0, 0.0, 0.0), (1.0, 3.0, 0.0)]),
    ],
)
def test_duplicated_entries_count_each_time(op, arg, expected):
    m = mesh_from([(0.0, 0.0, 0.0), (3.0, 0.0, 0.0), (0.0, 3.0, 0.0)], [[0, 1, 1, 2]])
    getattr(m, op)(0, arg)
    assert positions(m) == expected


@pytest.mark.parametrize("op, arg", [("translate_face", zc.Vector3(1.0, 2.0, 3.0)), ("scale_face", 3.0)])
@pytest.mark.parametrize("face_index", [-1, 1, 2**31 - 1])
def test_out_of_range_face_index_changes_nothing(unit_square, op, arg, face_index):
    unit_square.scale(zc.Vector3(-1.0, 1.0, 1.0))  # stale normals must stay stale
    before = state(unit_square)
    getattr(unit_square, op)(face_index, arg)
    assert state(unit_square) == before


SQUARE = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0), (0.0, 1.0, 0.0)]


@pytest.mark.parametrize(
    "op, arg, indices, expected",
    [
        (
            "translate_face",
            zc.Vector3(1.0, 0.0, 0.0),
            [1, 9, 2, -3],
            [SQUARE[0], (2.0, 0.0, 0.0), (2.0, 1.0, 0.0), SQUARE[3]],
        ),
        # centre over the valid entries only: (1, 0.5, 0)
        ("scale_face", 3.0, [1, 9, 2, -3], [SQUARE[0], (1.0, -1.0, 0.0), (1.0, 2.0, 0.0), SQUARE[3]]),
        ("translate_face", zc.Vector3(1.0, 0.0, 0.0), [7, -1], SQUARE),
        ("scale_face", 0.0, [7, -1], SQUARE),
        ("translate_face", zc.Vector3(1.0, 0.0, 0.0), [], SQUARE),
        ("scale_face", 0.0, [], SQUARE),
    ],
)
def test_entries_naming_no_vertex_are_skipped(op, arg, indices, expected):
    # normals never computed: the operation must fill them in
    m = mesh_from(SQUARE, [[0, 1, 2, 3], indices])
    getattr(m, op)(1, arg)
    assert positions(m) == expected
    assert [f.indices for f in m.faces] == [[0, 1, 2, 3], indices]
    assert xyz(m.faces[0].normal) == (0.0, 0.0, 1.0)
    assert all(xyz(v.normal) == (0.0, 0.0, 1.0) for v in m.vertices)


def test_offset_viewing_the_same_mesh_is_read_once():
    m = mesh_from([(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (9.0, 9.0, 9.0)], [[0, 1, 2]])
    m.translate_face(0, m.vertices[0].position)
    assert positions(m) == [(2.0, 0.0, 0.0), (1.0, 1.0, 0.0), (1.0, 0.0, 1.0), (9.0, 9.0, 9.0)]


@pytest.mark.parametrize(
    "op, args",
    [
        ("translate_face", (0, None)),
        ("translate_face", (0.0, zc.Vector3(1.0, 0.0, 0.0))),
        ("scale_face", (0, None)),
        ("scale_face", (0, zc.Vector3(1.0, 1.0, 1.0))),
    ],
)
def test_wrong_argument_types_are_refused(unit_square, op, args):
    before = state(unit_square)
    with pytest.raises(TypeError) as exc:
        getattr(unit_square, op)(*args)
    assert str(exc.value).startswith(mismatch(op))
    assert state(unit_square) == before
