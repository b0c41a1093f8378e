"""Whole-mesh transforms: translate, scale and the three rotations."""

import math

import pytest

import _zandrel_core as zc

from conftest import assert_vec, f32, mesh_from, mismatch, xyz

QUARTER = math.pi / 2
# cos of the single-precision quarter turn, which is not exactly 0
COS_QUARTER = -4.371139e-08


def normals(m):
    return [xyz(v.normal) for v in m.vertices], [xyz(f.normal) for f in m.faces]


def assert_f32_close(got, expected):
    """Component-wise agreement to a few units in the last place of single precision."""
    assert all(math.isclose(g, e, rel_tol=1e-6, abs_tol=1e-12) for g, e in zip(xyz(got), expected)), (
        xyz(got),
        expected,
    )


@pytest.mark.parametrize("fixture", ["unit_square", "triangle"])
@pytest.mark.parametrize(
    "op, arg, expect",
    [
        ("translate", (1.0, 2.0, 3.0), lambda p: (p[0] + 1, p[1] + 2, p[2] + 3)),
        ("scale", (2.0, 1.0, 1.0), lambda p: (2 * p[0], p[1], p[2])),
        ("scale", (-1.0, 2.0, 0.5), lambda p: (-p[0], 2 * p[1], 0.5 * p[2])),
        ("scale", (0.0, 0.0, 0.0), lambda p: (0.0, 0.0, 0.0)),
    ],
)
def test_translate_and_scale_move_positions_and_leave_normals_stale(request, fixture, op, arg, expect):
    m = request.getfixturevalue(fixture)
    m.translate(zc.Vector3(0.0, 0.0, 0.5))  # give z a non-zero value for the scale cases
    before_pos = [xyz(v.position) for v in m.vertices]
    before_normals = normals(m)

    getattr(m, op)(zc.Vector3(*arg))

    assert [xyz(v.position) for v in m.vertices] == [expect(p) for p in before_pos]
    # computed normals stay as they were (even when mirrored), zero normals stay zero
    assert normals(m) == before_normals
    assert (m.vertex_count, m.face_count) == (len(before_pos), 1)


@pytest.mark.parametrize(
    "op, angle, start, expected",
    [
        # quarter turns in single precision: y -> z, z -> x, x -> y
        ("rotate_x", QUARTER, (0.0, 1.0, 0.0), (0.0, COS_QUARTER, 1.0)),
        ("rotate_y", QUARTER, (0.0, 0.0, 1.0), (1.0, 0.0, COS_QUARTER)),
        ("rotate_z", QUARTER, (1.0, 0.0, 0.0), (COS_QUARTER, 1.0, 0.0)),
        # the angle is in radians: 90 is not a quarter turn
        ("rotate_z", 90.0, (1.0, 0.0, 0.0), (f32(math.cos(90.0)), f32(math.sin(90.0)), 0.0)),
        ("rotate_x", 0.0, (1.0, 2.0, 3.0), (1.0, 2.0, 3.0)),
    ],
)
def test_rotation_single_precision_values(op, angle, start, expected):
    m = mesh_from([start], [])
    getattr(m, op)(angle)
    assert_f32_close(m.vertices[0].position, expected)


@pytest.mark.parametrize(
    "op, expected",
    [
        ("rotate_x", lambda c, s: (1.0, 2 * c - 3 * s, 2 * s + 3 * c)),
        ("rotate_y", lambda c, s: (1 * c + 3 * s, 2.0, -1 * s + 3 * c)),
        ("rotate_z", lambda c, s: (1 * c - 2 * s, 1 * s + 2 * c, 3.0)),
    ],
)
@pytest.mark.parametrize("angle", [0.3, -2.5])
def test_rotation_is_right_handed_about_its_axis(op, expected, angle):
    m = mesh_from([(1.0, 2.0, 3.0), (0.0, 0.0, 0.0)], [])
    getattr(m, op)(angle)
    a = f32(angle)
    assert_vec(m.vertices[0].position, expected(math.cos(a), math.sin(a)), tol=2e-6)
    assert xyz(m.vertices[1].position) == (0.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "op, angle, rotated_normal",
    [
        ("rotate_x", QUARTER, (0.0, -1.0, 0.0)),
        ("rotate_y", QUARTER, (1.0, 0.0, 0.0)),
        ("rotate_z", 0.0, (0.0, 0.0, 1.0)),
    ],
)
def test_rotations_recompute_normals(triangle, op, angle, rotated_normal):
    # the triangle's normals were never computed; a face of two entries keeps its own normal
    triangle.add_face([0, 1])
    triangle.faces[1].normal = zc.Vector3(0.0, 1.0, 0.0)

    getattr(triangle, op)(angle)

    assert_vec(triangle.faces[0].normal, rotated_normal)
    assert xyz(triangle.faces[1].normal) == (0.0, 1.0, 0.0)
    assert_vec(triangle.vertices[2].normal, rotated_normal)


@pytest.mark.parametrize(
    "op, arg",
    [
        ("translate", zc.Vector3(1.0, 2.0, 3.0)),
        ("scale", zc.Vector3(2.0, 2.0, 2.0)),
        ("rotate_x", 1.0),
        ("rotate_y", 1.0),
        ("rotate_z", 1.0),
    ],
)
def test_transforms_of_an_empty_mesh_do_nothing(op, arg):
    m = zc.Mesh("empty")
    assert getattr(m, op)(arg) is None
    assert (m.name, m.vertex_count, m.face_count) == ("empty", 0, 0)


@pytest.mark.parametrize(
    "op, expected",
    [
        ("translate", [(2.0, 4.0, 6.0), (11.0, 22.0, 33.0), (6.0, 7.0, 8.0)]),
        ("scale", [(1.0, 4.0, 9.0), (10.0, 40.0, 90.0), (5.0, 10.0, 15.0)]),
    ],
)
def test_argument_viewing_the_same_mesh_is_read_once(op, expected):
    m = mesh_from([(1.0, 2.0, 3.0), (10.0, 20.0, 30.0), (5.0, 5.0, 5.0)], [])
    getattr(m, op)(m.vertices[0].position)
    assert [xyz(v.position) for v in m.vertices] == expected


@pytest.mark.parametrize(
    "op, arg",
    [
        ("translate", None),
        ("translate", (1.0, 2.0, 3.0)),
        ("scale", 2.0),
        ("rotate_y", "1.0"),
    ],
)
def test_wrong_argument_type_is_refused_and_changes_nothing(unit_square, op, arg):
    with pytest.raises(TypeError) as exc:
        getattr(unit_square, op)(arg)
    message = str(exc.value)
    assert message.startswith(mismatch(op, "<_zandrel_core.Mesh object at "))
    assert message.endswith(f", {arg!r}")
    assert xyz(unit_square.vertices[2].position) == (1.0, 1.0, 0.0)
