"""Joining one mesh into another."""

import math
import textwrap

import pytest

import _zandrel_core as zc

from conftest import assert_vec, mesh_from, mismatch, run_isolated, state, xyz

CORNER_NORMAL = (1 / math.sqrt(3), -1 / math.sqrt(3), 1 / math.sqrt(3))


def add(p, o):
    return tuple(a + b for a, b in zip(p, o))


def test_join_two_cubes():
    a = zc.create_cube(1.0)
    b = zc.create_cube(1.0)
    for k, v in enumerate(b.vertices):
        v.uv = zc.Vector3(k, 0.5, -k)
    b.vertices[3].index = 99  # the copy gets its own position, whatever the source held
    b_before = state(b)
    a_before = state(a)

    assert a.join(b, zc.Vector3(2.0, 0.0, 0.0)) is None

    assert (a.name, a.vertex_count, a.face_count) == ("Cube", 16, 12)
    assert state(b) == b_before
    for k in range(8):
        old, new, src = a.vertices[k], a.vertices[8 + k], b.vertices[k]
        assert xyz(old.position) == a_before[1][k][0]
        assert xyz(new.position) == add(xyz(src.position), (2.0, 0.0, 0.0))
        assert xyz(new.uv) == xyz(src.uv)
        assert new.index == 8 + k
        assert_vec(new.normal, CORNER_NORMAL)
        assert_vec(old.normal, CORNER_NORMAL)
    for j in range(6):
        assert a.faces[j].indices == b.faces[j].indices
        assert a.faces[6 + j].indices == [i + 8 for i in b.faces[j].indices]
        assert_vec(a.faces[6 + j].normal, xyz(b.faces[j].normal))


def test_join_into_an_empty_mesh_copies_the_other_moved_by_the_offset(unit_square):
    m = zc.Mesh("target")
    m.join(unit_square, zc.Vector3(0.5, 0.0, -1.0))
    assert m.name == "target"
    assert [xyz(v.position) for v in m.vertices] == [
        (0.5, 0.0, -1.0),
        (1.5, 0.0, -1.0),
        (1.5, 1.0, -1.0),
        (0.5, 1.0, -1.0),
    ]
    assert [v.index for v in m.vertices] == [0, 1, 2, 3]
    assert [f.indices for f in m.faces] == [[0, 1, 2, 3]]
    assert xyz(m.faces[0].normal) == (0.0, 0.0, 1.0)


def test_joining_an_empty_mesh_appends_nothing_but_refreshes_normals(unit_square):
    unit_square.scale(zc.Vector3(-1.0, 1.0, 1.0))  # stored normals now stale at (0, 0, 1)
    unit_square.join(zc.Mesh("nothing"), zc.Vector3(1.0, 1.0, 1.0))
    assert (unit_square.vertex_count, unit_square.face_count) == (4, 1)
    assert xyz(unit_square.vertices[1].position) == (-1.0, 0.0, 0.0)  # offset touches only copies
    assert xyz(unit_square.faces[0].normal) == (0.0, 0.0, -1.0)
    assert all(xyz(v.normal) == (0.0, 0.0, -1.0) for v in unit_square.vertices)


def test_self_join_copies_the_mesh_as_it_was_at_the_call(triangle):
    # a face of two entries whose normal was set by hand; its copy keeps that normal
    triangle.add_face([0, 1])
    triangle.faces[1].normal = zc.Vector3(0.0, 1.0, 0.0)
    triangle.vertices[2].uv = zc.Vector3(0.25, 0.75, 0.0)

    triangle.join(triangle, zc.Vector3(0.0, 0.0, 5.0))

    assert (triangle.vertex_count, triangle.face_count) == (6, 4)
    assert [xyz(v.position) for v in triangle.vertices] == [
        (0.0, 0.0, 0.0),
        (1.0, 0.0, 0.0),
        (0.0, 1.0, 0.0),
        (0.0, 0.0, 5.0),
        (1.0, 0.0, 5.0),
        (0.0, 1.0, 5.0),
    ]
    assert [f.indices for f in triangle.faces] == [[0, 1, 2], [0, 1], [3, 4, 5], [3, 4]]
    assert [xyz(f.normal) for f in triangle.faces] == [(0.0, 0.0, 1.0), (0.0, 1.0, 0.0)] * 2
    assert xyz(triangle.vertices[5].uv) == (0.25, 0.75, 0.0)
    assert [v.index for v in triangle.vertices] == list(range(6))


def test_self_join_of_a_cube_doubles_it():
    m = zc.create_cube(2.0)
    m.join(m, zc.Vector3(0.0, 0.0, 5.0))
    assert (m.vertex_count, m.face_count) == (16, 12)
    for k in range(8):
        assert xyz(m.vertices[8 + k].position) == add(xyz(m.vertices[k].position), (0.0, 0.0, 5.0))
    for j in range(6):
        assert m.faces[6 + j].indices == [i + 8 for i in m.faces[j].indices]
        assert xyz(m.faces[6 + j].normal) == xyz(m.faces[j].normal)


def test_indices_are_shifted_without_checks(triangle):
    other = mesh_from([(5.0, 0.0, 0.0), (6.0, 0.0, 0.0)], [[0, 1], [0, -1, 7], []])
    other.faces[0].normal = zc.Vector3(1.0, 0.0, 0.0)

    triangle.join(other, zc.Vector3(0.0, 0.0, 0.0))

    assert [f.indices for f in triangle.faces] == [[0, 1, 2], [3, 4], [3, 2, 10], []]
    # a face of fewer than three entries keeps the normal it had in the other mesh
    assert xyz(triangle.faces[1].normal) == (1.0, 0.0, 0.0)
    assert xyz(triangle.faces[0].normal) == (0.0, 0.0, 1.0)


def _isolated_ok(code):
    result = run_isolated(textwrap.dedent(code) + "\nprint('ok')\n")
    assert result.returncode == 0 and result.stdout.strip().endswith("ok"), result.stderr


def test_offset_viewing_the_receiving_mesh_is_read_at_the_call():
    _isolated_ok(
        """
        import _zandrel_core as zc
        m = zc.Mesh("r")
        m.add_vertex(zc.Vector3(1.0, 2.0, 3.0))
        other = zc.Mesh("o")
        for i in range(300):
            other.add_vertex(zc.Vector3(float(i), 0.0, 0.0))
        m.join(other, m.vertices[0].position)
        got = [(v.position.x, v.position.y, v.position.z) for v in m.vertices[1:]]
        assert got == [(i + 1.0, 2.0, 3.0) for i in range(300)], got[:5]

        s = zc.Mesh("s")
        s.add_vertex(zc.Vector3(1.0, 2.0, 3.0))
        s.add_vertex(zc.Vector3(4.0, 5.0, 6.0))
        s.join(s, s.vertices[1].position)
        got = [(v.position.x, v.position.y, v.position.z) for v in s.vertices]
        assert got == [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0), (5.0, 7.0, 9.0), (8.0, 10.0, 12.0)], got
        """
    )


def test_views_taken_before_join_follow_the_mesh():
    _isolated_ok(
        """
        import _zandrel_core as zc
        m = zc.create_cube(2.0)
        v = m.vertices[6]
        p = v.position
        f = m.faces[1]
        n = f.normal
        for _ in range(6):
            m.join(m, zc.Vector3(3.0, 0.0, 0.0))
        assert m.vertex_count == 8 * 64
        assert (p.x, p.y, p.z) == (1.0, 1.0, 1.0)
        assert f.indices == [4, 5, 6, 7] and (n.x, n.y, n.z) == (0.0, 0.0, 1.0)
        p.x = 7.0
        assert m.vertices[6].position.x == 7.0 and v.position.x == 7.0
        assert m.vertices[14].position.x == 4.0
        """
    )


def test_wrong_argument_types_are_refused(unit_square):
    for args in [(None, zc.Vector3(0.0, 0.0, 0.0)), (unit_square, None), (unit_square,)]:
        with pytest.raises(TypeError) as exc:
            unit_square.join(*args)
        assert str(exc.value).startswith(mismatch("join"))
    assert (unit_square.vertex_count, unit_square.face_count) == (4, 1)
