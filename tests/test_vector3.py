"""Vector3: single-precision components, arithmetic, length, normalisation and text form."""

import math

import pytest

import _zandrel_core as zc

from conftest import assert_vec, f32, mesh_from, mismatch_start, xyz

V = zc.Vector3
NAN = math.nan
INF = math.inf


# ---------------------------------------------------------------- components


def test_components_are_rounded_to_single_precision():
    v = V(0.1, -0.2, 1e-3)
    assert xyz(v) == (f32(0.1), f32(-0.2), f32(1e-3))
    assert v.x != 0.1
    v.x = 0.3
    assert v.x == f32(0.3) and v.x != 0.3
    v.z = 16777217
    assert v.z == 16777216.0


def test_infinities_and_nan_are_valid_components():
    v = V(1e39, -INF, NAN)
    assert v.x == INF and v.y == -INF and math.isnan(v.z)


# ---------------------------------------------------------------- length


@pytest.mark.parametrize(
    "c, expected",
    [
        ((3, 4, 0), 5.0),
        ((0, 0, 0), 0.0),
        ((-3, 0, -4), 5.0),
        ((1, 1, 1), f32(math.sqrt(3.0))),
        ((1e20, 0, 0), f32(1e20)),  # the square overflows: rescaled, exact
        ((-1e-30, 0, 0), f32(1e-30)),  # the square underflows: rescaled, exact
        ((3e38, 3e38, 0), INF),  # the true length is beyond the float range
        ((INF, 0, 0), INF),
    ],
)
def test_length(c, expected):
    v = V(*c)
    before = xyz(v)
    assert v.length() == expected
    assert xyz(v) == before


def test_length_of_nan_vector_is_nan():
    assert math.isnan(V(NAN, 1, 1).length())


def test_length_of_subnormal_square():
    z = f32(1e-20)
    t = f32(z * z)  # subnormal: the plain formula would lose precision here
    assert 0.0 < t < 1.2e-38
    assert f32(math.sqrt(t)) != z
    assert V(0, 0, 1e-20).length() == z  # rescaled first, so nothing is lost


# ---------------------------------------------------------------- normalize


@pytest.mark.parametrize(
    "c, expected",
    [
        ((3, 4, 0), (0.6, 0.8, 0.0)),
        ((-3, 0, 4), (-0.6, 0.0, 0.8)),
        ((0, 0, 2.5), (0.0, 0.0, 1.0)),
        ((1, 1, 1), (1 / math.sqrt(3),) * 3),
        ((1e18, 1e18, 0), (math.sqrt(0.5), math.sqrt(0.5), 0.0)),
        ((1e20, 0, 0), (1.0, 0.0, 0.0)),  # the square overflows
        ((1e-30, 1e-30, 1e-30), (1 / math.sqrt(3),) * 3),  # the squares underflow to zero
        ((0, 0, 1e-20), (0.0, 0.0, 1.0)),  # the square is subnormal
    ],
)
def test_normalize_scales_to_unit_length(c, expected):
    v = V(*c)
    assert v.normalize() is None
    assert_vec(v, expected, tol=2e-7)
    assert math.isclose(math.sqrt(sum(x * x for x in xyz(v))), 1.0, abs_tol=3e-7)


@pytest.mark.parametrize(
    "c",
    [(0, 0, 0), (-0.0, 0, 0), (NAN, 1, 2), (3, NAN, 4), (1, 2, -NAN)],
    ids=["zero", "negative-zero", "nan-x", "nan-y", "nan-z"],
)
def test_normalize_leaves_degenerate_vectors_unchanged(c):
    v = V(*c)
    before = repr(v)
    assert v.normalize() is None
    assert repr(v) == before
    assert all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(xyz(v), map(f32, c)))


# ---------------------------------------------------------------- repr


@pytest.mark.parametrize(
    "c, text",
    [
        ((1, 2.5, -3), "<Vector3 (1.000000, 2.500000, -3.000000)>"),
        ((0.1, 0, 0), "<Vector3 (0.100000, 0.000000, 0.000000)>"),
        ((-0.0, 0, 0), "<Vector3 (-0.000000, 0.000000, 0.000000)>"),
        ((1e-7, -1e-7, 0.0000005), "<Vector3 (0.000000, -0.000000, 0.000000)>"),
        ((0.0000006, 2 / 3, -1 / 3), "<Vector3 (0.000001, 0.666667, -0.333333)>"),
        ((123456789, 1e10, 0), "<Vector3 (123456792.000000, 10000000000.000000, 0.000000)>"),
        ((INF, -INF, NAN), "<Vector3 (inf, -inf, nan)>"),
        ((-NAN, 0, 0), "<Vector3 (-nan, 0.000000, 0.000000)>"),
    ],
)
def test_repr(c, text):
    v = V(*c)
    assert repr(v) == text
    assert str(v) == text


# ---------------------------------------------------------------- arithmetic


@pytest.mark.parametrize(
    "op, a, b, expected",
    [
        ("+", (1, 2, 3), (1, 1, 1), (2, 3, 4)),
        ("-", (1, 2, 3), (1, 1, 1), (0, 1, 2)),
        ("-", (1, 2, 3), (1, 2, 3), (0, 0, 0)),
        ("+", (1, 0, 0), (1e-8, 0, 0), (1.0, 0, 0)),  # absorbed in single precision
        ("+", (0.1, 0.2, 0), (0.2, 0.1, 0), (f32(f32(0.1) + f32(0.2)),) * 2 + (0,)),
        ("+", (3e38, 0, 0), (3e38, 0, 0), (INF, 0, 0)),
        ("*", (1, 2, 3), 2, (2, 4, 6)),
        ("*", (1, 2, 3), -0.5, (-0.5, -1, -1.5)),
        ("*", (1, 1, 1), 0.1, (f32(0.1),) * 3),  # the factor is rounded first
        ("*", (0.1, 0, 0), 3, (f32(f32(0.1) * 3), 0, 0)),
        ("*", (1e38, 0, 0), 10, (INF, 0, 0)),
        ("*", (1, 2, 3), True, (1, 2, 3)),
    ],
)
def test_arithmetic(op, a, b, expected):
    left = V(*a)
    right = V(*b) if isinstance(b, tuple) else b
    before = (repr(left), repr(right))
    result = {"+": lambda: left + right, "-": lambda: left - right, "*": lambda: left * right}[op]()
    assert type(result) is zc.Vector3
    assert result is not left and result is not right
    assert xyz(result) == tuple(map(f32, expected))
    assert (repr(left), repr(right)) == before


def test_sum_is_a_new_owner():
    a, b = V(1, 2, 3), V(1, 1, 1)
    c = a + b
    c.x = 100.0
    assert xyz(a) == (1, 2, 3) and xyz(b) == (1, 1, 1)


@pytest.mark.parametrize(
    "name, other",
    [
        ("__add__", 1),
        ("__add__", None),
        ("__add__", (1, 1, 1)),
        ("__sub__", 1.0),
        ("__mul__", V(1, 2, 3)),
        ("__mul__", "2"),
        ("__mul__", None),
    ],
)
def test_wrong_operand_raises_argument_mismatch(name, other):
    a = V(1, 2, 3)
    sym = {"__add__": "+", "__sub__": "-", "__mul__": "*"}[name]
    with pytest.raises(TypeError) as exc:
        eval(f"a {sym} other")
    assert str(exc.value).startswith(mismatch_start(name))
    assert str(exc.value).endswith(f"Invoked with: {a!r}, {other!r}")
    assert xyz(a) == (1, 2, 3)


class Reflecting:
    """An operand that would answer if the vector ever deferred to it."""

    def __radd__(self, other):
        return "reflected"

    __rmul__ = __rsub__ = __radd__


@pytest.mark.parametrize("expr, name", [("a + r", "__add__"), ("a - r", "__sub__"), ("a * r", "__mul__")])
def test_foreign_operand_is_never_offered_the_reflected_method(expr, name):
    a, r = V(1, 2, 3), Reflecting()
    with pytest.raises(TypeError) as exc:
        eval(expr)
    assert str(exc.value).startswith(mismatch_start(name))


@pytest.mark.parametrize(
    "expr",
    ["2 * a", "2.0 * a", "1 + a", "-a", "+a", "a / 2", "abs(a)", "a[0]", "iter(a)", "len(a)", "a @ a"],
)
def test_other_operators_refused(expr):
    a = V(1, 2, 3)
    with pytest.raises(TypeError):
        eval(expr)


@pytest.mark.parametrize(
    "stmt, expected",
    [("a += V(1, 1, 1)", (2, 3, 4)), ("a -= V(1, 1, 1)", (0, 1, 2)), ("a *= 2", (2, 4, 6))],
)
def test_in_place_operators_rebind(stmt, expected):
    ns = {"V": V, "a": V(1, 2, 3)}
    b = ns["a"]
    exec(stmt, ns)
    assert ns["a"] is not b
    assert xyz(ns["a"]) == expected
    assert xyz(b) == (1, 2, 3)


# ---------------------------------------------------------------- owner objects and views


@pytest.fixture
def vert():
    return mesh_from([(1, 2, 3), (7, 8, 9)], []).vertices[0]


def test_augmented_assignment_on_field_writes_back(vert):
    vert.position += V(1, 0, 0)
    assert xyz(vert.position) == (2, 2, 3)
    vert.position *= 2
    assert xyz(vert.position) == (4, 4, 6)


def test_augmented_assignment_on_taken_view_rebinds(vert):
    p = vert.position
    p += V(1, 0, 0)
    assert xyz(p) == (2, 2, 3)
    assert p is not vert.position
    assert xyz(vert.position) == (1, 2, 3)
    p.x = 50.0  # p is an owner now
    assert xyz(vert.position) == (1, 2, 3)


def test_view_component_writes_and_normalize_change_the_field(vert):
    p = vert.position
    p.x, p.y, p.z = 3.0, 0.0, 4.0
    assert xyz(vert.position) == (3, 0, 4)
    vert.position.normalize()
    assert_vec(vert.position, (0.6, 0.0, 0.8), tol=1e-7)
    assert_vec(p, (0.6, 0.0, 0.8), tol=1e-7)


def test_arithmetic_on_view_gives_owner(vert):
    s = vert.position + V(0, 0, 0)
    s.x = 99.0
    assert xyz(vert.position) == (1, 2, 3)
    assert xyz(vert.position * 2) == (2, 4, 6)
    assert xyz(vert.position) == (1, 2, 3)
