"""The Mesh container and its Vertex and Face records."""

import pytest

import _zandrel_core as zc

from conftest import NO_CONSTRUCTOR, mismatch, xyz

ZERO = (0.0, 0.0, 0.0)
INT_MAX = 2**31 - 1
INT_MIN = -(2**31)


def indices_of(m):
    return [f.indices for f in m.faces]


# --- construction and name -------------------------------------------------------------


@pytest.mark.parametrize(
    "arg, name", [("a", "a"), ("", ""), ("body", "body"), ("Ω ü", "Ω ü"), (b"abc", "abc"), (bytearray(b"xy"), "xy")]
)
def test_new_mesh_is_empty_and_keeps_its_name(arg, name):
    m = zc.Mesh(arg)
    assert m.name == name
    assert (m.vertex_count, m.face_count) == (0, 0)
    assert m.vertices == [] and m.faces == []


@pytest.mark.parametrize(
    "args, kwargs", [((), {}), (("a", "b"), {}), ((5,), {}), ((None,), {}), ((), {"name": "body"})]
)
def test_constructor_refuses_anything_but_one_positional_string(args, kwargs):
    with pytest.raises(TypeError) as exc:
        zc.Mesh(*args, **kwargs)
    assert str(exc.value).startswith(mismatch("Mesh.__init__"))


def test_name_assignment_and_invalid_utf8():
    m = zc.Mesh("a")
    m.name = "renamed"
    assert m.name == "renamed"
    with pytest.raises(TypeError):
        m.name = 5
    assert m.name == "renamed"

    bad = zc.Mesh(b"\xff")
    for _ in range(2):  # the stored bytes stay as they are
        with pytest.raises(UnicodeDecodeError):
            bad.name
    bad.name = "fixed"
    assert bad.name == "fixed"


# --- records ---------------------------------------------------------------------------


@pytest.mark.parametrize("cls", [zc.Vertex, zc.Face])
@pytest.mark.parametrize("args", [(), (1, 2)])
def test_records_cannot_be_constructed(cls, args):
    with pytest.raises(TypeError) as exc:
        cls(*args)
    assert str(exc.value) == NO_CONSTRUCTOR.format(cls.__name__)


def test_add_vertex_appends_records_with_index_and_zero_normals():
    m = zc.Mesh("m")
    positions = [(1.0, 2.0, 3.0), (-4.0, 0.5, 0.0), (0.0, 0.0, -7.25)]
    for p in positions:
        assert m.add_vertex(zc.Vector3(*p)) is None
    assert m.vertex_count == 3 and m.face_count == 0
    for i, (v, p) in enumerate(zip(m.vertices, positions)):
        assert isinstance(v, zc.Vertex)
        assert xyz(v.position) == p
        assert xyz(v.normal) == ZERO and xyz(v.uv) == ZERO
        assert v.index == i


def test_add_vertex_copies_its_argument_and_refuses_non_vectors():
    m = zc.Mesh("m")
    arg = zc.Vector3(1.0, 2.0, 3.0)
    m.add_vertex(arg)
    arg.x = 99.0
    assert xyz(m.vertices[0].position) == (1.0, 2.0, 3.0)
    for bad in [(1, 2, 3), None, [1.0, 2.0, 3.0]]:
        with pytest.raises(TypeError):
            m.add_vertex(bad)
    assert m.vertex_count == 1


@pytest.mark.parametrize(
    "given, stored",
    [
        ([0, 1, 2], [0, 1, 2]),
        ((0, 1, 2), [0, 1, 2]),
        (range(3), [0, 1, 2]),
        (bytearray(b"\x02\x01\x00"), [2, 1, 0]),
        ([], []),
        ([1], [1]),
        ([0, 1, 99], [0, 1, 99]),
        ([-1, -5, 0], [-1, -5, 0]),
        ([2, 2, 2], [2, 2, 2]),
        ([INT_MAX, INT_MIN, True], [INT_MAX, INT_MIN, 1]),
        (list(range(40)), list(range(40))),
    ],
)
def test_add_face_stores_any_index_list_unchanged(triangle, given, stored):
    triangle.calculate_normals()
    vertex_normals = [xyz(v.normal) for v in triangle.vertices]
    triangle.add_face(given)
    assert triangle.face_count == 2 and triangle.vertex_count == 3
    face = triangle.faces[1]
    assert face.indices == stored
    assert xyz(face.normal) == ZERO
    assert [xyz(v.normal) for v in triangle.vertices] == vertex_normals  # nothing recomputed
    assert xyz(triangle.faces[0].normal) == (0.0, 0.0, 1.0)


@pytest.mark.parametrize(
    "bad", ["012", b"012", [0, 1.5, 2], [0, 1.0, 2], [0, "1", 2], [0, INT_MAX + 1], [INT_MIN - 1], {0, 1, 2}, None, 3]
)
def test_add_face_refuses_non_integer_lists(triangle, bad):
    with pytest.raises(TypeError) as exc:
        triangle.add_face(bad)
    assert str(exc.value).startswith(mismatch("add_face"))
    assert triangle.face_count == 1 and indices_of(triangle) == [[0, 1, 2]]


def test_add_face_copies_its_argument(triangle):
    arg = [2, 1, 0]
    triangle.add_face(arg)
    arg[0] = 7
    arg.append(3)
    assert triangle.faces[1].indices == [2, 1, 0]


def test_clear_empties_both_lists_keeps_name_and_restarts_indices(unit_square):
    assert unit_square.clear() is None
    assert unit_square.name == "square"
    assert (unit_square.vertex_count, unit_square.face_count) == (0, 0)
    assert unit_square.vertices == [] and unit_square.faces == []
    unit_square.add_vertex(zc.Vector3(4.0, 5.0, 6.0))
    unit_square.add_face([0, 0, 0])
    v = unit_square.vertices[0]
    assert v.index == 0 and xyz(v.position) == (4.0, 5.0, 6.0) and xyz(v.normal) == ZERO
    assert indices_of(unit_square) == [[0, 0, 0]] and xyz(unit_square.faces[0].normal) == ZERO
    zc.Mesh("empty").clear()  # clearing an empty mesh is harmless


# --- counts and lists ------------------------------------------------------------------


@pytest.mark.parametrize("attr", ["vertex_count", "face_count"])
def test_counts_are_read_only_int_properties(unit_square, attr):
    assert type(getattr(unit_square, attr)) is int
    with pytest.raises(TypeError):
        getattr(unit_square, attr)()
    with pytest.raises(AttributeError):
        setattr(unit_square, attr, 7)


@pytest.mark.parametrize("attr, cls, count", [("vertices", zc.Vertex, 4), ("faces", zc.Face, 1)])
def test_element_lists_are_fresh_read_only_lists(unit_square, attr, cls, count):
    first = getattr(unit_square, attr)
    assert type(first) is list and len(first) == count
    assert all(type(e) is cls for e in first)
    assert getattr(unit_square, attr) is not first
    first.append(first[0])
    first.clear()
    assert len(getattr(unit_square, attr)) == count
    assert (unit_square.vertex_count, unit_square.face_count) == (4, 1)
    with pytest.raises(AttributeError):
        setattr(unit_square, attr, [])


def test_list_elements_refer_to_the_stored_records(unit_square):
    unit_square.vertices[2].position = zc.Vector3(5.0, 0.0, 0.0)
    unit_square.vertices[2].index = 40
    unit_square.faces[0].indices = [3, 2, 1]
    assert xyz(unit_square.vertices[2].position) == (5.0, 0.0, 0.0)
    assert unit_square.vertices[2].index == 40
    assert indices_of(unit_square) == [[3, 2, 1]]
    # the neighbours are untouched
    assert xyz(unit_square.vertices[1].position) == (1.0, 0.0, 0.0)
    assert xyz(unit_square.vertices[3].position) == (0.0, 1.0, 0.0)


# --- Face.indices ----------------------------------------------------------------------


def test_face_indices_read_gives_an_independent_copy(unit_square):
    f = unit_square.faces[0]
    got = f.indices
    assert got is not f.indices
    got.append(9)
    got[0] = 5
    assert f.indices == [0, 1, 2, 3]


@pytest.mark.parametrize(
    "value, stored",
    [((2, 1, 0), [2, 1, 0]), ([], []), (range(5, 8), [5, 6, 7]), ([-3, 99, 99, 0], [-3, 99, 99, 0])],
)
def test_face_indices_assignment_stores_a_copy(unit_square, value, stored):
    f = unit_square.faces[0]
    f.indices = value
    assert f.indices == stored
    assert unit_square.faces[0].indices == stored
    if isinstance(value, list):
        value.append(1)
        assert f.indices == stored


@pytest.mark.parametrize("bad", [[0, 1.0, 2], [0, 1, "2"], [0, INT_MAX + 1], [None], "012", b"012", {1, 2}, 5])
def test_face_indices_bad_assignment_leaves_the_list(unit_square, bad):
    f = unit_square.faces[0]
    with pytest.raises(TypeError):
        f.indices = bad
    assert f.indices == [0, 1, 2, 3]


# --- Vertex.index ----------------------------------------------------------------------


@pytest.mark.parametrize("value, stored", [(-5, -5), (INT_MAX, INT_MAX), (INT_MIN, INT_MIN), (True, 1), (0, 0)])
def test_vertex_index_is_freely_writable(triangle, value, stored):
    v = triangle.vertices[1]
    v.index = value
    assert v.index == stored and type(v.index) is int
    assert triangle.vertices[1].index == stored
    assert [u.index for u in triangle.vertices[::2]] == [0, 2]


@pytest.mark.parametrize("bad", [2**31, INT_MIN - 1, 2.0, "1", None])
def test_vertex_index_refuses_values_outside_int32(triangle, bad):
    v = triangle.vertices[1]
    with pytest.raises(TypeError):
        v.index = bad
    assert v.index == 1


# --- Vector3 fields --------------------------------------------------------------------

FIELDS = [("vertices", "position"), ("vertices", "normal"), ("vertices", "uv"), ("faces", "normal")]


@pytest.mark.parametrize("lst, field", FIELDS)
def test_vector_field_assignment_copies_the_value(unit_square, lst, field):
    rec = getattr(unit_square, lst)[0]
    value = zc.Vector3(7.0, 8.0, 9.0)
    setattr(rec, field, value)
    value.x = -1.0
    assert xyz(getattr(getattr(unit_square, lst)[0], field)) == (7.0, 8.0, 9.0)
    assert xyz(value) == (-1.0, 8.0, 9.0)


@pytest.mark.parametrize("lst, field", FIELDS)
@pytest.mark.parametrize("bad", [(1, 2, 3), None])
def test_vector_field_refuses_non_vectors(unit_square, lst, field, bad):
    rec = getattr(unit_square, lst)[0]
    before = xyz(getattr(rec, field))
    with pytest.raises(TypeError):
        setattr(rec, field, bad)
    assert xyz(getattr(rec, field)) == before


def test_vector_subclass_is_accepted_for_fields(triangle):
    class V(zc.Vector3):
        pass

    triangle.vertices[0].uv = V(0.5, 0.25, 0.0)
    triangle.add_vertex(V(1.0, 1.0, 1.0))
    assert xyz(triangle.vertices[0].uv) == (0.5, 0.25, 0.0)
    assert xyz(triangle.vertices[3].position) == (1.0, 1.0, 1.0)


def test_records_take_no_new_attributes(triangle):
    for rec in (triangle.vertices[0], triangle.faces[0]):
        with pytest.raises(AttributeError):
            rec.colour = 1
