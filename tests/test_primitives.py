"""The six primitive generators: counts, geometry, face lists, normals and the Python call surface."""

import math

import pytest

import _zandrel_core as zc

from conftest import assert_vec, f32, mismatch, mismatch_start, positions, run_isolated, state, unit, xyz

GENERATORS = ["create_cube", "create_sphere", "create_cylinder", "create_cone", "create_torus", "create_plane"]
SQ3 = math.sqrt(3.0)
C8, S8 = math.cos(math.pi / 8), math.sin(math.pi / 8)
C16, S16 = math.cos(math.pi / 16), math.sin(math.pi / 16)
TUBE = f32(0.4)


def face_lists(m):
    return [list(f.indices) for f in m.faces]


def assert_points(m, expected, tol):
    """expected maps vertex index to position."""
    for i, p in expected.items():
        assert_vec(m.vertices[i].position, p, tol)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def centroid(m, face):
    pts = [xyz(m.vertices[i].position) for i in face.indices]
    return tuple(sum(c) / len(pts) for c in zip(*pts))


# ---------------------------------------------------------------- Python surface


@pytest.mark.parametrize(
    "name, doc",
    [
        ("create_cube", "create_cube(size: float = 1.0) -> _zandrel_core.Mesh\n\nCreate a cube mesh\n"),
        (
            "create_sphere",
            "create_sphere(radius: float = 1.0, segments: int = 16, rings: int = 16) -> _zandrel_core.Mesh"
            "\n\nCreate a sphere mesh\n",
        ),
        (
            "create_cylinder",
            "create_cylinder(radius: float = 1.0, height: float = 2.0, segments: int = 16) -> _zandrel_core.Mesh"
            "\n\nCreate a cylinder mesh\n",
        ),
        (
            "create_cone",
            "create_cone(radius: float = 1.0, height: float = 2.0, segments: int = 16) -> _zandrel_core.Mesh"
            "\n\nCreate a cone mesh\n",
        ),
        (
            "create_torus",
            "create_torus(main_radius: float = 1.0, tube_radius: float = 0.4000000059604645, "
            "main_segments: int = 32, tube_segments: int = 16) -> _zandrel_core.Mesh\n\nCreate a torus mesh\n",
        ),
        (
            "create_plane",
            "create_plane(size: float = 2.0, subdivisions: int = 1) -> _zandrel_core.Mesh\n\nCreate a plane mesh\n",
        ),
    ],
)
def test_signature_and_docstring(name, doc):
    assert getattr(zc, name).__doc__ == doc


@pytest.mark.parametrize(
    "call, same_as",
    [
        (lambda: zc.create_cube(), lambda: zc.create_cube(1.0)),
        (lambda: zc.create_cube(size=2.0), lambda: zc.create_cube(2)),
        (lambda: zc.create_sphere(), lambda: zc.create_sphere(1.0, 16, 16)),
        (lambda: zc.create_sphere(rings=2, segments=6), lambda: zc.create_sphere(1.0, 6, 2)),
        (lambda: zc.create_sphere(2.0, rings=3), lambda: zc.create_sphere(2.0, 16, 3)),
        (lambda: zc.create_cylinder(), lambda: zc.create_cylinder(1.0, 2.0, 16)),
        (lambda: zc.create_cylinder(segments=5, height=3.0), lambda: zc.create_cylinder(1.0, 3.0, 5)),
        (lambda: zc.create_cone(), lambda: zc.create_cone(1.0, 2.0, 16)),
        (lambda: zc.create_cone(0.5, segments=7), lambda: zc.create_cone(0.5, 2.0, 7)),
        (lambda: zc.create_torus(), lambda: zc.create_torus(1.0, 0.4000000059604645, 32, 16)),
        (lambda: zc.create_torus(), lambda: zc.create_torus(1.0, 0.4, 32, 16)),
        (
            lambda: zc.create_torus(tube_segments=4, main_segments=6, tube_radius=0.5, main_radius=2.0),
            lambda: zc.create_torus(2.0, 0.5, 6, 4),
        ),
        (lambda: zc.create_torus(2.0, main_segments=6), lambda: zc.create_torus(2.0, 0.4, 6, 16)),
        (lambda: zc.create_plane(), lambda: zc.create_plane(2.0, 1)),
        (lambda: zc.create_plane(subdivisions=3), lambda: zc.create_plane(2.0, 3)),
        (lambda: zc.create_plane(True, True), lambda: zc.create_plane(1.0, 1)),
    ],
)
def test_keyword_positional_and_default_calls_agree(call, same_as):
    assert state(call()) == state(same_as())


@pytest.mark.parametrize(
    "name, call, invoked",
    [
        ("create_sphere", lambda: zc.create_sphere(1.0, 2.5), "1.0, 2.5"),
        ("create_plane", lambda: zc.create_plane(1.0, 2**31), "1.0, 2147483648"),
        ("create_cube", lambda: zc.create_cube(sz=2.0), "kwargs: sz=2.0"),
        ("create_torus", lambda: zc.create_torus(1.0, 0.4, 3, rings=2), "1.0, 0.4, 3; kwargs: rings=2"),
    ],
)
def test_argument_mismatch_message(name, call, invoked):
    signature = getattr(zc, name).__doc__.split("\n")[0][len(name) :]
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == mismatch(name, invoked, signature)


@pytest.mark.parametrize(
    "name, args, kwargs",
    [
        ("create_cube", ("1",), {}),
        ("create_cube", (None,), {}),
        ("create_sphere", (1.0, 16.0), {}),
        ("create_cylinder", (1.0, 2.0, -(2**31) - 1), {}),
        ("create_cone", (1.0, 2.0, 16, 3), {}),
        ("create_torus", (), {"main_radius": 1.0, "radius": 0.4}),
        ("create_plane", (), {"size": 1.0, "size2": 2}),
    ],
)
def test_unconvertible_arguments_raise_type_error(name, args, kwargs):
    with pytest.raises(TypeError) as e:
        getattr(zc, name)(*args, **kwargs)
    assert str(e.value).startswith(mismatch_start(name))


# ---------------------------------------------------------------- counts


@pytest.mark.parametrize(
    "call, name, nv, nf",
    [
        (lambda: zc.create_cube(), "Cube", 8, 6),
        (lambda: zc.create_cube(0.0), "Cube", 8, 6),
        (lambda: zc.create_cube(-3.0), "Cube", 8, 6),
        (lambda: zc.create_sphere(), "Sphere", 289, 256),
        (lambda: zc.create_sphere(2.0, 4, 2), "Sphere", 15, 8),
        (lambda: zc.create_sphere(1.0, 6, 2), "Sphere", 21, 12),
        (lambda: zc.create_sphere(1.0, 2, 6), "Sphere", 21, 12),
        (lambda: zc.create_sphere(1.0, 1, 1), "Sphere", 4, 1),
        (lambda: zc.create_sphere(1.0, 0, 3), "Sphere", 4, 0),
        (lambda: zc.create_sphere(1.0, 4, 0), "Sphere", 5, 0),
        (lambda: zc.create_sphere(1.0, 0, 0), "Sphere", 1, 0),
        (lambda: zc.create_sphere(1.0, -1, 3), "Sphere", 0, 0),
        (lambda: zc.create_sphere(1.0, 3, -1), "Sphere", 0, 0),
        (lambda: zc.create_sphere(1.0, 2**31 - 1, -1), "Sphere", 0, 0),
        (lambda: zc.create_cylinder(), "Cylinder", 34, 48),
        (lambda: zc.create_cylinder(1.0, 2.0, 3), "Cylinder", 8, 9),
        (lambda: zc.create_cylinder(1.0, 2.0, 1), "Cylinder", 4, 3),
        (lambda: zc.create_cylinder(1.0, 2.0, 0), "Cylinder", 2, 0),
        (lambda: zc.create_cylinder(1.0, 2.0, -(2**31)), "Cylinder", 2, 0),
        (lambda: zc.create_cone(), "Cone", 18, 32),
        (lambda: zc.create_cone(1.0, 2.0, 4), "Cone", 6, 8),
        (lambda: zc.create_cone(1.0, 2.0, 1), "Cone", 3, 2),
        (lambda: zc.create_cone(1.0, 2.0, 0), "Cone", 2, 0),
        (lambda: zc.create_cone(1.0, 2.0, -5), "Cone", 2, 0),
        (lambda: zc.create_torus(), "Torus", 561, 512),
        (lambda: zc.create_torus(2.0, 0.5, 4, 4), "Torus", 25, 16),
        (lambda: zc.create_torus(1.0, 0.4, 6, 3), "Torus", 28, 18),
        (lambda: zc.create_torus(1.0, 0.4, 0, 4), "Torus", 5, 0),
        (lambda: zc.create_torus(1.0, 0.4, 6, 0), "Torus", 7, 0),
        (lambda: zc.create_torus(1.0, 0.4, 0, 0), "Torus", 1, 0),
        (lambda: zc.create_torus(1.0, 0.4, -1, 4), "Torus", 0, 0),
        (lambda: zc.create_torus(1.0, 0.4, 4, -1), "Torus", 0, 0),
        (lambda: zc.create_torus(1.0, 0.4, 2**31 - 1, -1), "Torus", 0, 0),
        (lambda: zc.create_torus(1.0, 0.4, -1, 2**31 - 1), "Torus", 0, 0),
        (lambda: zc.create_plane(), "Plane", 4, 1),
        (lambda: zc.create_plane(2.0, 2), "Plane", 9, 4),
        (lambda: zc.create_plane(1.0, 4), "Plane", 25, 16),
        (lambda: zc.create_plane(2.0, 0), "Plane", 1, 0),
        (lambda: zc.create_plane(2.0, -3), "Plane", 0, 0),
        (lambda: zc.create_plane(2.0, -(2**31)), "Plane", 0, 0),
    ],
)
def test_name_counts_and_indices_in_range(call, name, nv, nf):
    m = call()
    assert (m.name, m.vertex_count, m.face_count) == (name, nv, nf)
    assert (len(m.vertices), len(m.faces)) == (nv, nf)
    assert all(0 <= i < nv for f in m.faces for i in f.indices)


@pytest.mark.parametrize(
    "call, names",
    [
        ("create_plane(1.0, 50000)", ["subdivisions"]),
        ("create_plane(1.0, 65535)", ["subdivisions"]),
        ("create_sphere(1.0, 100000, 100000)", ["segments", "rings"]),
        ("create_sphere(1.0, 65535, 65535)", ["segments", "rings"]),
        ("create_sphere(1.0, 2**31 - 1, 2**31 - 1)", ["segments", "rings"]),
        ("create_sphere(1.0, 0, 2**31 - 1)", ["rings"]),
        ("create_torus(1, 0.4, 100000, 100000)", ["main_segments", "tube_segments"]),
        ("create_torus(1, 0.4, 2**31 - 1, 0)", ["main_segments"]),
        ("create_cylinder(1.0, 2.0, 2**31 - 1)", ["segments"]),
        ("create_cylinder(1.0, 2.0, 715827883)", ["segments"]),  # vertices fit, 3 * segments faces do not
        ("create_cone(1.0, 2.0, 2**31 - 1)", ["segments"]),
        ("create_cone(1.0, 2.0, 2**30)", ["segments"]),  # vertices fit, 2 * segments faces do not
    ],
)
def test_counts_beyond_32_bit_indices_raise_overflow_error(call, names):
    # A separate interpreter with a small address space: a generator that allocates first fails here
    # with MemoryError instead of taking the machine down.
    r = run_isolated(
        f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        import _zandrel_core as zc
        try:
            zc.{call}
        except BaseException as e:
            print(type(e).__name__)
            print(e)
        else:
            print("no error")
        """
    )
    kind, _, message = r.stdout.partition("\n")
    assert kind == "OverflowError", r.stdout + r.stderr
    assert all(n in message for n in names), message


# ---------------------------------------------------------------- common to every generator


SMALL_CALLS = [
    lambda: zc.create_cube(2.0),
    lambda: zc.create_sphere(),
    lambda: zc.create_sphere(1.0, 3, 0),
    lambda: zc.create_cylinder(),
    lambda: zc.create_cone(),
    lambda: zc.create_torus(),
    lambda: zc.create_plane(1.0, 4),
    lambda: zc.create_plane(1.0, 0),
]


@pytest.mark.parametrize("call", SMALL_CALLS)
def test_uv_is_zero_index_is_position_and_no_nan(call):
    m = call()
    for k, v in enumerate(m.vertices):
        assert v.index == k
        assert xyz(v.uv) == (0.0, 0.0, 0.0)
        assert not any(math.isnan(c) for c in xyz(v.position) + xyz(v.normal))


@pytest.mark.parametrize("name", GENERATORS)
def test_each_call_returns_an_independent_mesh(name):
    gen = getattr(zc, name)
    a, b = gen(), gen()
    assert a is not b
    expected = state(b)
    a.vertices[0].position = zc.Vector3(9.0, 9.0, 9.0)
    a.faces[0].indices = [0, 0, 0]
    a.name = "changed"
    a.calculate_normals()
    assert state(b) == expected
    a.clear()
    assert state(b) == expected == state(gen())


# ---------------------------------------------------------------- cube

CUBE_CORNERS = [(-1, -1, -1), (1, -1, -1), (1, 1, -1), (-1, 1, -1), (-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]
CUBE_FACES = [[0, 1, 2, 3], [4, 5, 6, 7], [0, 3, 7, 4], [1, 2, 6, 5], [0, 1, 5, 4], [3, 2, 6, 7]]
CUBE_FACE_NORMALS = [(0, 0, 1), (0, 0, 1), (1, 0, 0), (1, 0, 0), (0, -1, 0), (0, -1, 0)]


@pytest.mark.parametrize("size", [1.0, 2.0, 0.3, -3.0])
def test_cube_corners_faces_and_normals(size):
    m = zc.create_cube(size)
    h = f32(f32(size) * 0.5)
    assert positions(m) == [(x * h, y * h, z * h) for x, y, z in CUBE_CORNERS]
    assert face_lists(m) == CUBE_FACES
    for f, n in zip(m.faces, CUBE_FACE_NORMALS):
        assert_vec(f.normal, n)
    for v in m.vertices:
        assert_vec(v.normal, unit(1, -1, 1))


def test_cube_faces_out_and_in():
    m = zc.create_cube(2.0)
    outward = [dot(xyz(f.normal), centroid(m, f)) > 0 for f in m.faces]
    assert outward == [False, True, False, True, True, False]


@pytest.mark.parametrize(
    "make",
    [lambda: zc.create_cube(0.0), lambda: zc.create_sphere(0.0, 4, 3), lambda: zc.create_plane(0.0, 3)],
    ids=["cube", "sphere", "plane"],
)
def test_size_zero_collapses_with_zero_normals(make):
    m = make()
    assert m.vertex_count > 0 and m.face_count > 0
    assert all(p == (0.0, 0.0, 0.0) for p in positions(m))
    assert all(xyz(e.normal) == (0.0, 0.0, 0.0) for e in list(m.vertices) + list(m.faces))


# ---------------------------------------------------------------- sphere


def test_sphere_small_case():
    m = zc.create_sphere(2.0, 4, 2)
    assert_points(m, {i: (0, 2, 0) for i in range(5)}, 0.0)
    assert_points(m, {5: (2, 0, 0), 6: (0, 0, 2), 7: (-2, 0, 0), 8: (0, 0, -2), 9: (2, 0, 0)}, 4e-7)
    assert_points(m, {i: (0, -2, 0) for i in range(10, 15)}, 2e-7)
    assert face_lists(m) == [
        [0, 5, 6, 1],
        [1, 6, 7, 2],
        [2, 7, 8, 3],
        [3, 8, 9, 4],
        [5, 10, 11, 6],
        [6, 11, 12, 7],
        [7, 12, 13, 8],
        [8, 13, 14, 9],
    ]
    assert_vec(m.faces[0].normal, unit(-1, -1, -1))


def test_sphere_defaults_spot_checks():
    m = zc.create_sphere()
    assert_points(m, {i: (0, 1, 0) for i in range(17)}, 0.0)
    assert_points(
        m,
        {
            17: (S16, C16, 0),
            18: (S16 * C8, C16, S16 * S8),
            19: (S16 * math.cos(math.pi / 4), C16, S16 * math.sin(math.pi / 4)),
            32: (S16 * C8, C16, -S16 * S8),
            33: (S16, C16, 0),
        },
        1e-6,
    )
    assert_vec(m.vertices[288].position, (0, -1, 0), 1e-7)
    fl = face_lists(m)
    assert (fl[0], fl[1], fl[15], fl[16], fl[255]) == (
        [0, 17, 18, 1],
        [1, 18, 19, 2],
        [15, 32, 33, 16],
        [17, 34, 35, 18],
        [270, 287, 288, 271],
    )
    p0, p17, p18 = (xyz(m.vertices[i].position) for i in (0, 17, 18))
    e1 = [a - b for a, b in zip(p17, p0)]
    e2 = [a - b for a, b in zip(p18, p0)]
    n = unit(e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
    assert_vec(m.faces[0].normal, n)
    assert_vec(m.vertices[0].normal, n)
    assert all(c < 0 for c in n) and abs(n[1]) > 5 * max(abs(n[0]), abs(n[2]))
    # the seam column repeats column 0 with a normal mirrored in z
    nx, ny, nz = xyz(m.vertices[17].normal)
    assert_vec(m.vertices[33].normal, (nx, ny, -nz), 1e-6)


@pytest.mark.parametrize("radius, segments, rings", [(1.0, 16, 16), (2.5, 7, 5), (-1.5, 8, 3), (0.75, 3, 9)])
def test_sphere_vertices_lie_on_the_sphere(radius, segments, rings):
    m = zc.create_sphere(radius, segments, rings)
    for p in positions(m):
        assert math.dist(p, (0, 0, 0)) == pytest.approx(abs(radius), rel=1e-6)


def test_sphere_normals_point_inwards():
    segments, rings = 16, 16
    m = zc.create_sphere(1.0, segments, rings)
    for f in m.faces[: segments * (rings - 1)]:  # the last band is nearly degenerate
        assert dot(xyz(f.normal), centroid(m, f)) < 0
    for v in m.vertices[: (segments + 1) * (rings - 1)]:  # the last two rings use those faces
        assert dot(xyz(v.normal), xyz(v.position)) < -0.9
        assert math.hypot(*xyz(v.normal)) == pytest.approx(1.0, abs=1e-6)


def test_negative_radius_sphere_is_the_point_reflection():
    pos, neg = zc.create_sphere(1.5, 6, 4), zc.create_sphere(-1.5, 6, 4)
    assert positions(neg) == [(-x, -y, -z) for x, y, z in positions(pos)]
    assert face_lists(neg) == face_lists(pos)
    for f in neg.faces[: 6 * 3]:
        assert dot(xyz(f.normal), centroid(neg, f)) > 0


def test_sphere_single_meridian():
    m = zc.create_sphere(1.0, 0, 3)
    assert_points(m, {0: (0, 1, 0), 1: (SQ3 / 2, 0.5, 0), 2: (SQ3 / 2, -0.5, 0), 3: (0, -1, 0)}, 1e-6)


@pytest.mark.parametrize("radius, segments", [(2.0, 4), (-1.0, 3), (1.0, 0)])
def test_sphere_without_rings_is_copies_of_the_top_pole(radius, segments):
    m = zc.create_sphere(radius, segments, 0)
    assert positions(m) == [(0.0, radius, 0.0)] * (segments + 1)
    assert all(xyz(v.normal) == (0.0, 0.0, 0.0) for v in m.vertices)


def test_sphere_one_ring_one_segment():
    m = zc.create_sphere(1.0, 1, 1)
    assert face_lists(m) == [[0, 2, 3, 1]]
    assert_points(m, {0: (0, 1, 0), 1: (0, 1, 0), 2: (0, -1, 0), 3: (0, -1, 0)}, 1e-6)


# ---------------------------------------------------------------- cylinder


def test_cylinder_small_case():
    m = zc.create_cylinder(1.0, 2.0, 3)
    expected = [(0, -1, 0), (0, 1, 0), (1, -1, 0), (1, 1, 0)]
    expected += [(-0.5, -1, SQ3 / 2), (-0.5, 1, SQ3 / 2), (-0.5, -1, -SQ3 / 2), (-0.5, 1, -SQ3 / 2)]
    assert_points(m, dict(enumerate(expected)), 1e-6)
    assert face_lists(m) == [
        [2, 4, 5, 3],
        [0, 4, 2],
        [1, 3, 5],
        [4, 6, 7, 5],
        [0, 6, 4],
        [1, 5, 7],
        [6, 2, 3, 7],
        [0, 2, 6],
        [1, 7, 3],
    ]
    for f, n in zip(
        m.faces,
        [
            (-0.5, 0, -SQ3 / 2),
            (0, 1, 0),
            (0, -1, 0),
            (1, 0, 0),
            (0, 1, 0),
            (0, -1, 0),
            (-0.5, 0, SQ3 / 2),
            (0, 1, 0),
            (0, -1, 0),
        ],
    ):
        assert_vec(f.normal, n)
    assert_vec(m.vertices[0].normal, (0, 1, 0))
    assert_vec(m.vertices[1].normal, (0, -1, 0))
    assert_vec(m.vertices[2].normal, unit(-1, 2, 0))


def test_cylinder_defaults_spot_checks():
    m = zc.create_cylinder()
    assert_points(
        m,
        {
            0: (0, -1, 0),
            1: (0, 1, 0),
            2: (1, -1, 0),
            3: (1, 1, 0),
            4: (C8, -1, S8),
            5: (C8, 1, S8),
            32: (C8, -1, -S8),
            33: (C8, 1, -S8),
        },
        1e-6,
    )
    fl = face_lists(m)
    assert fl[:3] == [[2, 4, 5, 3], [0, 4, 2], [1, 3, 5]]
    assert fl[45:] == [[32, 2, 3, 33], [0, 2, 32], [1, 33, 3]]
    assert_vec(m.faces[0].normal, (-C16, 0, -S16))
    assert_vec(m.vertices[0].normal, (0, 1, 0))
    assert_vec(m.vertices[1].normal, (0, -1, 0))
    assert_vec(m.vertices[2].normal, unit(-C16, 1, 0))


# ---------------------------------------------------------------- cone


def test_cone_small_case():
    m = zc.create_cone(1.0, 2.0, 4)
    expected = [(0, -1, 0), (0, 1, 0), (1, -1, 0), (0, -1, 1), (-1, -1, 0), (0, -1, -1)]
    assert_points(m, dict(enumerate(expected)), 1e-7)
    assert face_lists(m) == [[2, 3, 1], [0, 3, 2], [3, 4, 1], [0, 4, 3], [4, 5, 1], [0, 5, 4], [5, 2, 1], [0, 2, 5]]
    assert_vec(m.faces[0].normal, (-2 / 3, -1 / 3, -2 / 3))
    assert_vec(m.vertices[2].normal, unit(-1, 1, 0))


def test_cone_defaults_spot_checks():
    m = zc.create_cone()
    c4 = math.cos(math.pi / 4)
    assert_points(
        m, {0: (0, -1, 0), 1: (0, 1, 0), 2: (1, -1, 0), 3: (C8, -1, S8), 4: (c4, -1, c4), 17: (C8, -1, -S8)}, 1e-6
    )
    fl = face_lists(m)
    assert fl[:4] == [[2, 3, 1], [0, 3, 2], [3, 4, 1], [0, 4, 3]]
    assert fl[30:] == [[17, 2, 1], [0, 2, 17]]
    p1, p2, p3 = (xyz(m.vertices[i].position) for i in (1, 2, 3))
    e1 = [a - b for a, b in zip(p3, p2)]
    e2 = [a - b for a, b in zip(p1, p2)]
    n = unit(e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
    assert_vec(m.faces[0].normal, n)
    assert all(c < 0 for c in n)
    assert_vec(m.faces[1].normal, (0, 1, 0))
    nx, ny, nz = xyz(m.vertices[2].normal)
    assert nx < 0 < ny and abs(nz) < 1e-6
    assert_vec(m.vertices[0].normal, (0, 1, 0))
    assert_vec(m.vertices[1].normal, (0, -1, 0), 1e-6)


# ---------------------------------------------------------------- cylinder and cone

# The rim of a cylinder alternates bottom and top vertices; a cone has only the
# bottom rim below its apex. Cylinder faces repeat side quad, bottom and top
# triangle; cone faces side and bottom triangle.
RIM_YS = {"create_cylinder": (-1, 1), "create_cone": (-1,)}
FACE_SIZES = {"create_cylinder": (4, 3, 3), "create_cone": (3, 3)}


@pytest.mark.parametrize("generator", ["create_cylinder", "create_cone"])
@pytest.mark.parametrize("radius, height, segments", [(1.0, 2.0, 16), (0.5, 3.0, 5), (-2.0, 1.0, 7), (1.0, -2.0, 6)])
def test_cylinder_and_cone_shape_and_normal_direction(generator, radius, height, segments):
    m = getattr(zc, generator)(radius, height, segments)
    h = f32(f32(height) * 0.5)
    assert positions(m)[:2] == [(0.0, -h, 0.0), (0.0, h, 0.0)]
    rim_ys = RIM_YS[generator]
    assert len(positions(m)) == 2 + len(rim_ys) * segments
    for k, (x, y, z) in enumerate(positions(m)[2:]):
        assert y == rim_ys[k % len(rim_ys)] * h
        assert math.hypot(x, z) == pytest.approx(abs(radius), rel=1e-6)
    # Inward for a positive height; mirroring in y (negative height) turns every face outward.
    inward = height > 0
    sizes = FACE_SIZES[generator]
    assert [len(f.indices) for f in m.faces] == list(sizes) * segments
    for f in m.faces:
        assert math.hypot(*xyz(f.normal)) == pytest.approx(1.0, abs=1e-6)
        assert (dot(xyz(f.normal), centroid(m, f)) < 0) == inward
    assert xyz(m.vertices[2].position)[0] == pytest.approx(radius, rel=1e-6)


@pytest.mark.parametrize("generator", ["create_cylinder", "create_cone"])
@pytest.mark.parametrize("segments", [0, -1, -3, -100])
def test_cylinder_and_cone_without_segments_have_only_the_centres(generator, segments):
    m = getattr(zc, generator)(2.0, 3.0, segments)
    assert positions(m) == [(0.0, -1.5, 0.0), (0.0, 1.5, 0.0)]


@pytest.mark.parametrize(
    "generator, rim, faces",
    [
        ("create_cylinder", [(2.0, -1.5, 0.0), (2.0, 1.5, 0.0)], [[2, 2, 3, 3], [0, 2, 2], [1, 3, 3]]),
        ("create_cone", [(2.0, -1.5, 0.0)], [[2, 2, 1], [0, 2, 2]]),
    ],
)
def test_cylinder_and_cone_single_segment_is_degenerate(generator, rim, faces):
    m = getattr(zc, generator)(2.0, 3.0, 1)
    assert positions(m) == [(0.0, -1.5, 0.0), (0.0, 1.5, 0.0)] + rim
    assert face_lists(m) == faces
    assert all(xyz(e.normal) == (0.0, 0.0, 0.0) for e in list(m.vertices) + list(m.faces))


# ---------------------------------------------------------------- torus


def test_torus_small_case():
    m = zc.create_torus(2.0, 0.5, 4, 4)
    ring0 = [(2.5, 0, 0), (2, 0.5, 0), (1.5, 0, 0), (2, -0.5, 0), (2.5, 0, 0)]
    ring1 = [(0, 0, 2.5), (0, 0.5, 2), (0, 0, 1.5), (0, -0.5, 2), (0, 0, 2.5)]
    assert_points(m, dict(enumerate(ring0 + ring1)), 5e-7)
    assert face_lists(m) == [[a, a + 5, a + 6, a + 1] for i in range(4) for a in range(5 * i, 5 * i + 4)]
    assert face_lists(m)[-1] == [18, 23, 24, 19]
    assert_vec(m.faces[0].normal, unit(-1, -1, -1))


def test_torus_defaults_spot_checks():
    m = zc.create_torus()
    d1 = 1 + TUBE * C8
    c32, s32 = math.cos(math.pi / 32), math.sin(math.pi / 32)
    assert_points(
        m,
        {
            0: (1 + TUBE, 0, 0),
            1: (d1, TUBE * S8, 0),
            4: (1, TUBE, 0),
            8: (1 - TUBE, 0, 0),
            12: (1, -TUBE, 0),
            16: (1 + TUBE, 0, 0),
            17: ((1 + TUBE) * C16, 0, (1 + TUBE) * S16),
            18: (d1 * C16, TUBE * S8, d1 * S16),
            544: (1 + TUBE, 0, 0),
            560: (1 + TUBE, 0, 0),
        },
        1e-6,
    )
    fl = face_lists(m)
    assert (fl[0], fl[1], fl[15], fl[16], fl[511]) == (
        [0, 17, 18, 1],
        [1, 18, 19, 2],
        [15, 32, 33, 16],
        [17, 34, 35, 18],
        [542, 559, 560, 543],
    )
    n = xyz(m.faces[0].normal)
    assert all(c < 0 for c in n) and abs(n[0]) > 3 * max(abs(n[1]), abs(n[2]))
    assert_vec(m.vertices[0].normal, n)
    assert_vec(m.vertices[16].normal, (n[0], -n[1], n[2]))
    assert_vec(m.vertices[4].normal, (0, -1, 0))
    assert_vec(m.vertices[8].normal, (c32, 0, s32), 1e-4)


def core_offset(p, main_radius):
    """The vector from the nearest point of the core circle to p."""
    x, y, z = p
    r = math.hypot(x, z)
    return (x - main_radius * x / r, y, z - main_radius * z / r)


@pytest.mark.parametrize("R, r, ms, ts", [(1.0, 0.4, 32, 16), (2.0, 0.5, 4, 4), (3.0, 1.25, 7, 5), (1.0, 0.25, 0, 6)])
def test_torus_vertices_lie_on_the_tube(R, r, ms, ts):
    m = zc.create_torus(R, r, ms, ts)
    for p in positions(m):
        assert math.hypot(*core_offset(p, R)) == pytest.approx(f32(r), abs=1e-6)


def test_torus_normals_point_towards_the_core_circle():
    m = zc.create_torus()
    for f in m.faces:
        assert dot(xyz(f.normal), core_offset(centroid(m, f), 1.0)) < 0
    for v in m.vertices:
        assert dot(xyz(v.normal), core_offset(xyz(v.position), 1.0)) < -0.9 * TUBE
        assert math.hypot(*xyz(v.normal)) == pytest.approx(1.0, abs=1e-6)


def test_torus_single_section_and_single_ring():
    section = zc.create_torus(1.0, 0.4, 0, 4)
    expected = [(1 + TUBE, 0, 0), (1, TUBE, 0), (1 - TUBE, 0, 0), (1, -TUBE, 0), (1 + TUBE, 0, 0)]
    assert_points(section, dict(enumerate(expected)), 1e-7)
    ring = zc.create_torus(1.0, 0.4, 6, 0)
    for x, y, z in positions(ring):
        assert y == 0.0
        assert math.hypot(x, z) == pytest.approx(1 + TUBE, rel=1e-6)
    assert positions(ring)[0] == (f32(1 + TUBE), 0.0, 0.0)


# ---------------------------------------------------------------- plane


def test_plane_defaults():
    m = zc.create_plane()
    assert positions(m) == [(-1.0, 0.0, -1.0), (1.0, 0.0, -1.0), (-1.0, 0.0, 1.0), (1.0, 0.0, 1.0)]
    assert face_lists(m) == [[0, 2, 3, 1]]
    assert xyz(m.faces[0].normal) == (0.0, 1.0, 0.0)
    assert all(xyz(v.normal) == (0.0, 1.0, 0.0) for v in m.vertices)


@pytest.mark.parametrize("size, n, coords", [(2.0, 2, [-1.0, 0.0, 1.0]), (3.0, 3, [-1.5, -0.5, 0.5, 1.5])])
def test_plane_grid_rows_of_constant_z(size, n, coords):
    assert positions(zc.create_plane(size, n)) == [(x, 0.0, z) for z in coords for x in coords]


def test_plane_face_lists():
    assert face_lists(zc.create_plane(2.0, 2)) == [[0, 3, 4, 1], [1, 4, 5, 2], [3, 6, 7, 4], [4, 7, 8, 5]]
    assert face_lists(zc.create_plane(3.0, 3))[4] == [5, 9, 10, 6]


@pytest.mark.parametrize("size", [1.0, -2.0, 0.3])
def test_plane_faces_up_for_any_nonzero_size(size):
    m = zc.create_plane(size, 4)
    for e in list(m.vertices) + list(m.faces):
        assert_vec(e.normal, (0, 1, 0))
    assert positions(m)[0] == pytest.approx((-f32(size) / 2, 0.0, -f32(size) / 2), abs=1e-7)
    assert positions(m)[-1] == pytest.approx((f32(size) / 2, 0.0, f32(size) / 2), abs=1e-6)


@pytest.mark.parametrize("size", [2.0, -3.0])
def test_plane_without_subdivisions_is_its_first_corner(size):
    m = zc.create_plane(size, 0)
    assert positions(m) == [(-size / 2, 0.0, -size / 2)]
    assert xyz(m.vertices[0].normal) == (0.0, 0.0, 0.0)
