"""to_arrays, from_arrays and set_positions."""

import numpy as np
import pytest

import zandrel as zd

from conftest import run_isolated
from mesh_compare import assert_same_arrays, assert_same_mesh, bits, field_bits, odd_mesh

GENERATORS = [
    lambda: zd.create_cube(2.0),
    lambda: zd.create_sphere(1.0, 7, 5),
    lambda: zd.create_cylinder(0.5, 2.0, 9),
    lambda: zd.create_cone(1.0, 1.5, 6),
    lambda: zd.create_torus(1.0, 0.3, 8, 5),
    lambda: zd.create_plane(2.0, 3),
    lambda: zd.Mesh("empty"),
    lambda: odd_mesh(1),
    lambda: odd_mesh(2, vertex_count=1, face_count=4),
]


def every_field(a):
    return dict(normals=a.normals, uvs=a.uvs, vertex_indices=a.vertex_indices, face_normals=a.face_normals)


@pytest.mark.parametrize("make", GENERATORS)
def test_to_arrays_holds_what_the_element_views_show(make):
    m = make()
    a = zd.to_arrays(m)
    assert a.positions.shape == a.normals.shape == a.uvs.shape == (m.vertex_count, 3)
    assert a.vertex_indices.shape == (m.vertex_count,)
    assert a.face_normals.shape == (m.face_count, 3) and a.face_offsets.shape == (m.face_count + 1,)
    dtypes = [a.positions.dtype, a.normals.dtype, a.uvs.dtype, a.face_normals.dtype]
    assert dtypes == [np.float32] * 4
    assert (a.vertex_indices.dtype, a.face_offsets.dtype, a.face_indices.dtype) == (np.int32, np.int64, np.int32)
    fields = field_bits(m)
    for i, (values, index) in enumerate(fields["vertices"]):
        row = np.concatenate([a.positions[i], a.normals[i], a.uvs[i]])
        assert bits(row).tolist() == values and a.vertex_indices[i] == index
    assert a.face_offsets[0] == 0
    for i, (indices, normal) in enumerate(fields["faces"]):
        assert a.face_indices[a.face_offsets[i] : a.face_offsets[i + 1]].tolist() == indices
        assert bits(a.face_normals[i]).tolist() == normal
    assert a.face_offsets[-1] == a.face_indices.size


@pytest.mark.parametrize("make", GENERATORS)
def test_from_arrays_of_to_arrays_rebuilds_bit_for_bit(make):
    m = make()
    a = zd.to_arrays(m)
    rebuilt = zd.from_arrays(a.positions, a.faces, name=m.name, **every_field(a))
    assert isinstance(rebuilt, zd.Mesh)
    assert field_bits(rebuilt) == field_bits(m)
    assert field_bits(a.to_mesh(m.name)) == field_bits(m)


def test_arrays_are_fresh_copies_both_ways():
    m = zd.create_cube()
    a = zd.to_arrays(m)
    for arr in (a.positions, a.normals, a.uvs, a.vertex_indices, a.face_normals, a.face_offsets, a.face_indices):
        assert arr.flags.owndata and arr.flags.writeable
    a.positions[:] = 9.0
    a.face_indices[:] = 0
    assert m.vertices[0].position.x == -0.5 and list(m.faces[0].indices) != [0, 0, 0, 0]
    b = zd.to_arrays(m)
    rebuilt = zd.from_arrays(b.positions, b.faces, name=m.name)
    b.positions[:] = 5.0
    b.face_indices[:] = 1
    assert_same_mesh(rebuilt, m)
    m.translate(zd.Vector3(1.0, 0.0, 0.0))
    assert rebuilt.vertices[0].position.x == -0.5


def test_missing_normals_are_computed_as_calculate_normals_does():
    m = odd_mesh(3)
    a = zd.to_arrays(m)
    m.calculate_normals()  # odd_mesh overwrote some normals afterwards
    expected = zd.to_arrays(m)
    built = zd.to_arrays(zd.from_arrays(a.positions, a.faces))
    assert np.array_equal(bits(built.normals), bits(expected.normals))
    # Faces whose normal cannot be computed keep a zero normal, as add_face leaves them.
    computable = [
        i for i, f in enumerate(m.faces) if len(f.indices) >= 3 and all(0 <= j < m.vertex_count for j in f.indices[:3])
    ]
    assert np.array_equal(bits(built.face_normals[computable]), bits(expected.face_normals[computable]))
    others = np.setdiff1d(np.arange(m.face_count), computable)
    assert not built.face_normals[others].any()


def test_defaults_for_uvs_and_vertex_indices():
    a = zd.to_arrays(zd.from_arrays(np.ones((5, 3)), [[0, 1, 2]]))
    assert np.array_equal(a.vertex_indices, np.arange(5)) and not a.uvs.any()


@pytest.mark.parametrize("given", ["normals", "face_normals"])
def test_given_normals_are_kept_and_the_missing_ones_computed(given):
    m = zd.create_sphere(1.0, 6, 4)
    a = zd.to_arrays(m)
    planted = np.random.default_rng(0).normal(size=getattr(a, given).shape).astype(np.float32)
    built = zd.to_arrays(zd.from_arrays(a.positions, a.faces, **{given: planted}))
    other = "face_normals" if given == "normals" else "normals"
    assert np.array_equal(getattr(built, given), planted)
    assert np.array_equal(bits(getattr(built, other)), bits(getattr(a, other)))


FACE_FORMS = {
    "2-D array": lambda: np.array([[0, 1, 2], [2, 3, 0]], dtype=np.int64),
    "uint16 array": lambda: np.array([[0, 1, 2], [2, 3, 0]], dtype=np.uint16),
    "list of lists": lambda: [[0, 1, 2], [2, 3, 0]],
    "tuple of tuples": lambda: ((0, 1, 2), (2, 3, 0)),
    "list of arrays": lambda: [np.array([0, 1, 2]), np.array([2, 3, 0])],
    "pair": lambda: (np.array([0, 3, 6]), np.array([0, 1, 2, 2, 3, 0], dtype=np.int16)),
}


@pytest.mark.parametrize("form", FACE_FORMS)
def test_face_forms_give_the_same_mesh(form):
    positions = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    m = zd.from_arrays(positions, FACE_FORMS[form]())
    assert [list(f.indices) for f in m.faces] == [[0, 1, 2], [2, 3, 0]]
    assert [f.normal.z for f in m.faces] == [1.0, 1.0]


def test_ragged_faces_keep_their_lengths_and_odd_indices():
    faces = [[0, 1, 2, 3], [], [7], [-1, 2**31 - 1, -(2**31)], (2, 1, 0)]
    m = zd.from_arrays(np.zeros((4, 3)), faces)
    assert [list(f.indices) for f in m.faces] == [list(f) for f in faces]
    assert zd.to_arrays(m).face_offsets.tolist() == [0, 4, 4, 5, 8, 11]


def test_float64_positions_round_to_nearest_float32():
    values = np.array([[0.1, 1e-50, 3.0000001]])
    m = zd.from_arrays(values, [])
    assert zd.to_arrays(m).positions.tolist() == values.astype(np.float32).tolist()


P3 = np.zeros((3, 3))
BAD = [
    (dict(positions=np.zeros((3, 2))), ValueError, r"positions: expected shape \(N, 3\), got \(3, 2\)"),
    (dict(positions=np.zeros(6)), ValueError, "positions: expected shape"),
    (dict(positions=np.array([["a", "b", "c"]])), TypeError, "positions: expected real numbers"),
    (dict(positions=[[0, 0, 0], [1, 1]]), ValueError, "positions: cannot be read"),
    (dict(normals=np.zeros((2, 3))), ValueError, r"normals: expected shape \(3, 3\), got \(2, 3\)"),
    (dict(uvs=np.zeros((3, 3), dtype=complex)), TypeError, "uvs: expected real numbers"),
    (dict(face_normals=np.zeros((3, 3))), ValueError, r"face_normals: expected shape \(1, 3\)"),
    (dict(vertex_indices=np.arange(4)), ValueError, r"vertex_indices: expected shape \(3,\)"),
    (dict(vertex_indices=np.zeros(3)), TypeError, "vertex_indices: expected integers"),
    (dict(vertex_indices=np.array([0, 1, 2**31])), ValueError, "vertex_indices: 2147483648 does not fit"),
    (dict(faces=[[0, 1.5, 2]]), TypeError, "faces: expected integers"),
    (dict(faces=[[0, 1, 2**31]]), ValueError, "faces: 2147483648 does not fit a signed 32-bit index"),
    (dict(faces=np.array([[0, -(2**31) - 1, 1]])), ValueError, "faces: -2147483649 does not fit"),
    (dict(faces="012"), TypeError, "faces: expected"),
    (dict(faces=np.array([0, 1, 2])), ValueError, "faces: expected an"),
    (dict(faces=[[[0, 1, 2]]]), ValueError, "faces: expected"),
    (
        dict(faces=(np.array([0, 2, 1, 3]), np.arange(3))),
        ValueError,
        r"faces: the offsets must not decrease, but offset 2 \(1\)",
    ),
    (dict(faces=(np.array([1, 3]), np.arange(3))), ValueError, "faces: the offsets must start at 0, not 1"),
    (
        dict(faces=(np.array([0, 2]), np.arange(3))),
        ValueError,
        r"faces: the last offset \(2\) must equal the number of indices \(3\)",
    ),
    (dict(faces=(np.array([], dtype=np.int64), np.arange(0))), ValueError, "faces: the offsets must have at least one"),
    (dict(faces=(np.array([0.0, 3.0]), np.arange(3))), TypeError, "faces: the offsets must be integers"),
    (dict(name=b"bytes"), TypeError, "name: expected a str"),
]


@pytest.mark.parametrize("change, error, message", BAD, ids=[m for _, _, m in BAD])
def test_bad_input_names_the_argument(change, error, message):
    args = dict(positions=P3, faces=[[0, 1, 2]])
    args.update(change)
    with pytest.raises(error, match=message):
        zd.from_arrays(args.pop("positions"), args.pop("faces"), **args)


def test_set_positions_writes_positions_only():
    m = zd.create_sphere(1.0, 8, 6)
    before = zd.to_arrays(m)
    fresh = np.random.default_rng(1).normal(size=(m.vertex_count, 3))
    zd.set_positions(m, fresh)
    after = zd.to_arrays(m)
    assert np.array_equal(after.positions, fresh.astype(np.float32))
    for name in ("normals", "uvs", "vertex_indices", "face_normals", "face_offsets", "face_indices"):
        assert np.array_equal(bits(getattr(after, name)), bits(getattr(before, name))), name


@pytest.mark.parametrize(
    "positions, error",
    [(np.zeros((7, 3)), ValueError), (np.zeros((8, 2)), ValueError), (np.full((8, 3), "x"), TypeError)],
)
def test_set_positions_refuses_a_wrong_array_and_leaves_the_mesh(positions, error):
    m = zd.create_cube()
    before = zd.to_arrays(m)
    with pytest.raises(error, match="positions: expected"):
        zd.set_positions(m, positions)
    assert_same_arrays(zd.to_arrays(m), before)


@pytest.mark.parametrize("call", ["zd.to_arrays(m)", "zd.set_positions(m, np.zeros((0, 3)))", "zd.to_arrays(42)"])
def test_a_mesh_never_initialised_or_no_mesh_is_a_type_error(call):
    result = run_isolated(f"""
        import numpy as np
        import zandrel as zd
        m = zd.Mesh.__new__(zd.Mesh)
        try:
            {call}
        except TypeError as exc:
            print("TypeError:", exc)
    """)
    assert result.returncode == 0, result.stderr
    assert "TypeError:" in result.stdout and (
        "never initialised" in result.stdout or "expected a zandrel.Mesh" in result.stdout
    )


def test_to_arrays_of_a_large_mesh_matches_the_views_at_sampled_positions():
    m = zd.create_sphere(1.0, 300, 200)
    a = zd.to_arrays(m)
    rebuilt = zd.from_arrays(a.positions, a.faces, name=m.name, **every_field(a))
    assert_same_mesh(rebuilt, m)
    for i in (0, 1, m.vertex_count // 2, m.vertex_count - 1):
        v = m.vertices[i]
        assert a.positions[i].tolist() == [v.position.x, v.position.y, v.position.z]
    for i in (0, m.face_count // 3, m.face_count - 1):
        f = m.faces[i]
        assert a.face_indices[a.face_offsets[i] : a.face_offsets[i + 1]].tolist() == list(f.indices)


NATIVE_MISUSE = [
    ("_native.to_arrays(None)", TypeError),
    ("_native.set_positions(m, np.zeros((8, 3)))", TypeError),  # float64, not float32
    ("_native.set_positions(m, np.zeros((8, 3), np.float32)[::2])", TypeError),  # not contiguous
    ("_native.set_positions(m, np.zeros((7, 3), np.float32))", ValueError),
    (
        "_native.build_mesh('x', np.zeros((3, 2), np.float32), np.zeros(1, np.int64), np.zeros(0, np.int32), None, None, None, None)",
        ValueError,
    ),
    (
        "_native.build_mesh('x', np.zeros((3, 3), np.float32), np.zeros(1, np.int64), np.zeros(0, np.int32), np.zeros((2, 3), np.float32), None, None, None)",
        ValueError,
    ),
    (
        "_native.build_mesh('x', np.zeros((3, 3), np.float32), np.array([0, 9], np.int64), np.zeros(2, np.int32), None, None, None, None)",
        ValueError,
    ),
    ("_native.extrude_faces(m, np.array([0]), np.array([1.0]))", TypeError),
    ("_native.extrude_faces(m, np.array([0, 1]), np.array([1.0], np.float32))", ValueError),
    ("_native.translate_faces(m, np.array([0]), np.zeros((1, 2), np.float32))", ValueError),
    ("_native.unpack('x', [1, 2, 3])", TypeError),
    ("_native.unpack('x', np.zeros(40, np.uint8))", ValueError),
]


def test_the_native_entries_check_their_arguments_themselves():
    calls = "\n".join(
        f"""
try:
    {code}
    print("accepted")
except {error.__name__}:
    print("refused")"""
        for code, error in NATIVE_MISUSE
    )
    result = run_isolated(
        "import numpy as np\nimport zandrel as zd\nfrom zandrel import _native\nm = zd.create_cube()\n" + calls
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["refused"] * len(NATIVE_MISUSE)
