"""Lengths and normals where single-precision squares overflow or underflow.

A vector's squares can leave the float range while the vector itself is an ordinary
finite one (components near 1e19 and beyond, or below 1e-19). There the module scales
the vector by a power of two first, so lengths and directions come out right; for
every other vector the plain formulas apply unchanged (tests/test_golden.py holds
those to the bit).
"""

import math

import pytest

import _zandrel_core as zc

from conftest import f32, xyz

INF = float("inf")


@pytest.mark.parametrize(
    "components",
    [
        (3e19, 4e19, 0.0),  # squares overflow
        (0.0, -3e25, 4e25),
        (1e38, 1e38, 1e38),  # the length itself is still a float
        (3e-25, 4e-25, 0.0),  # squares underflow to zero
        (3e-21, 0.0, -4e-21),  # squares fall among the subnormals
        (3e-40, 4e-40, 0.0),  # subnormal components
        (1e-45, 0.0, 0.0),  # the smallest float there is
    ],
)
def test_length_and_normalize_outside_the_range_of_squares(components):
    x, y, z = (f32(c) for c in components)
    exact = math.sqrt(x * x + y * y + z * z)
    v = zc.Vector3(x, y, z)
    # Subnormal components, and a subnormal length, carry few significant bits.
    subnormal = abs(max(components, key=abs)) < 1e-37
    assert math.isclose(v.length(), exact, rel_tol=1e-5 if subnormal else 2e-7)
    v.normalize()
    tol = 1e-4 if subnormal else 1e-6
    for got, want in zip(xyz(v), (x / exact, y / exact, z / exact)):
        assert math.isclose(got, want, rel_tol=0, abs_tol=tol), (xyz(v), components)
    assert math.isclose(v.length(), 1.0, rel_tol=1e-6)


def test_length_beyond_the_float_range_is_infinite_and_its_direction_still_unit():
    v = zc.Vector3(3e38, 3e38, 0.0)
    assert v.length() == INF
    v.normalize()
    assert xyz(v) == pytest.approx((math.sqrt(0.5), math.sqrt(0.5), 0.0), abs=1e-7)


@pytest.mark.parametrize(
    "components, expected",
    [
        ((0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
        ((-0.0, 0.0, -0.0), (-0.0, 0.0, -0.0)),
    ],
)
def test_zero_vectors_stay_as_they_are(components, expected):
    v = zc.Vector3(*components)
    assert v.length() == 0.0
    v.normalize()
    assert [math.copysign(1, c) for c in xyz(v)] == [math.copysign(1, c) for c in expected]
    assert xyz(v) == expected


def test_non_finite_vectors_behave_as_before():
    nan = zc.Vector3(float("nan"), 1e30, 0.0)
    nan.normalize()
    assert math.isnan(nan.x) and nan.y == f32(1e30) and nan.z == 0.0
    inf = zc.Vector3(INF, 1.0, 0.0)
    assert inf.length() == INF
    inf.normalize()
    assert math.isnan(inf.x) and inf.y == 0.0 and inf.z == 0.0


def normals(m):
    return [xyz(v.normal) for v in m.vertices], [xyz(f.normal) for f in m.faces]


@pytest.mark.parametrize("size", [5e9, 1e15, 1e-11, 1e-12, 1e-18])
def test_cube_normals_do_not_depend_on_its_size(size):
    # A cube's face normals are axis directions and its vertex normals the
    # normalised sums of three of them, at any size (to the rounding of the
    # multiplication by the reciprocal length).
    got_v, got_f = normals(zc.create_cube(size))
    want_v, want_f = normals(zc.create_cube(2.0))
    for got, want in zip(got_v + got_f, want_v + want_f):
        assert got == pytest.approx(want, rel=0, abs=1.2e-7)


@pytest.mark.parametrize("scale", [1e12, 1e-12])
def test_sphere_normals_at_extreme_scales_match_the_unit_sphere(scale):
    ref = zc.create_sphere(1.0, 16, 8)
    m = zc.create_sphere(1.0, 16, 8)
    m.scale(zc.Vector3(scale, scale, scale))
    m.calculate_normals()
    got_v, got_f = normals(m)
    want_v, want_f = normals(ref)
    # Leave out the bottom band, whose normals follow the rounding (see docs/core.md#generators).
    for got, want in zip(got_f[:-16], want_f[:-16]):
        assert got == pytest.approx(want, abs=1e-5)
    for got, want in zip(got_v[: -2 * 17], want_v[: -2 * 17]):
        assert got == pytest.approx(want, abs=1e-5)
