"""Bad input for every callable: the right error, and the mesh exactly as it was.

Each case is called on a small mesh (and on views into it); a snapshot of its name,
positions, normals, uvs, index fields, face index lists and face normals taken before
the call must equal one taken after it. Argument mismatches must be the binding's
"incompatible ... arguments" TypeError of the named callable; an error raised by a
sequence's __len__ or __getitem__ while a list of ints is read propagates unchanged,
while an error raised by __index__ or __float__ makes the argument not convert (so the
mismatch TypeError), as the binding library does.
"""

import json
import re

import pytest

import _zandrel_core as zc

from conftest import INVALID_SELF, NO_CONSTRUCTOR, MeshSub, Vec3Sub, mesh_from, mismatch_start, run_isolated, xyz


class Boom(Exception):
    """Raised by the hostile objects below, so a propagated error is recognisable."""


class RaisingIndex:
    def __index__(self):
        raise Boom("__index__")


class RaisingFloat:
    def __float__(self):
        raise Boom("__float__")


class RaisingLen:
    def __len__(self):
        raise Boom("__len__")

    def __getitem__(self, i):
        return 0


class RaisingItem:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            raise Boom("__getitem__")
        return 0


class ListRaisingLen(list):
    def __len__(self):
        raise Boom("__len__")


class ListRaisingItem(list):
    def __getitem__(self, i):
        raise Boom("__getitem__")


def mismatch(name):
    """A pattern for the start of the argument-mismatch message of callable `name`."""
    return "^" + re.escape(mismatch_start(name))


def snapshot(mesh):
    """Everything a mesh holds, with NaN made comparable."""
    vertices = tuple((repr(xyz(v.position)), repr(xyz(v.normal)), repr(xyz(v.uv)), v.index) for v in mesh.vertices)
    faces = tuple((tuple(f.indices), repr(xyz(f.normal))) for f in mesh.faces)
    return mesh.name, mesh.vertex_count, mesh.face_count, vertices, faces


class Subject:
    """The mesh under test and views into it."""

    def __init__(self):
        self.m = mesh_from(
            [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0.5, 0.5, 2)],
            [[0, 1, 2, 3], [0, 1, 4], [3, 9, 2], [4, 4]],
            name="subject",
        )
        self.m.calculate_normals()
        self.m.faces[3].normal = zc.Vector3(0.0, 2.0, 0.0)
        self.m.vertices[4].uv = zc.Vector3(0.25, 0.75, 0.0)
        self.v = self.m.vertices[1]
        self.f = self.m.faces[1]
        self.p = self.v.position  # a Vector3 view: a bad call on it must not write into the mesh
        self.o = zc.Vector3(1.0, 2.0, 3.0)


@pytest.fixture
def subject():
    return Subject()


M = mismatch
INVALID = "^" + re.escape(INVALID_SELF) + "$"
CASES = [
    # Vector3: constructor, components, methods
    ("zc.Vector3(1.0, 2.0)", TypeError, M("Vector3.__init__")),
    ("zc.Vector3()", TypeError, M("Vector3.__init__")),
    ("zc.Vector3(1, 2, 3, 4)", TypeError, M("Vector3.__init__")),
    ('zc.Vector3("1", 2, 3)', TypeError, M("Vector3.__init__")),
    ("zc.Vector3(None, 2, 3)", TypeError, M("Vector3.__init__")),
    ("zc.Vector3(1j, 2, 3)", TypeError, M("Vector3.__init__")),
    ("zc.Vector3(RaisingFloat(), 2, 3)", TypeError, M("Vector3.__init__")),
    ("zc.Vector3(1, RaisingIndex(), 3)", TypeError, M("Vector3.__init__")),
    ("zc.Vector3(x=1.0, y=2.0, z=3.0)", TypeError, M("Vector3.__init__")),
    ("zc.Vector3.__init__(s.m, 1.0, 2.0, 3.0)", TypeError, INVALID),
    ('setattr(s.p, "x", "1")', TypeError, M("")),
    ('setattr(s.p, "y", None)', TypeError, M("")),
    ('setattr(s.p, "z", RaisingFloat())', TypeError, M("")),
    ('setattr(s.p, "x", s.o)', TypeError, M("")),
    ('delattr(s.p, "x")', AttributeError, None),
    ('setattr(s.p, "w", 0.0)', AttributeError, None),
    ("s.p.length(1)", TypeError, M("length")),
    ("zc.Vector3.length(5)", TypeError, M("length")),
    ("s.p.normalize(None)", TypeError, M("normalize")),
    ("zc.Vector3.normalize(s.m)", TypeError, M("normalize")),
    ("s.p + 1", TypeError, M("__add__")),
    ("s.p + (1, 2, 3)", TypeError, M("__add__")),
    ("s.p - None", TypeError, M("__sub__")),
    ("s.p * s.p", TypeError, M("__mul__")),
    ('s.p * "2"', TypeError, M("__mul__")),
    ("s.p * RaisingFloat()", TypeError, M("__mul__")),
    ("2 * s.p", TypeError, None),
    ("-s.p", TypeError, None),
    ("s.p.__repr__(1)", TypeError, M("__repr__")),
    # Vertex and Face: no constructor; fields
    ("zc.Vertex()", TypeError, "^" + re.escape(NO_CONSTRUCTOR.format("Vertex")) + "$"),
    ("zc.Face(1, 2)", TypeError, "^" + re.escape(NO_CONSTRUCTOR.format("Face")) + "$"),
    ('setattr(s.v, "position", (1, 2, 3))', TypeError, M("")),
    ('setattr(s.v, "normal", None)', TypeError, M("")),
    ('setattr(s.v, "uv", s.m)', TypeError, M("")),
    ('setattr(s.v, "index", 2**31)', TypeError, M("")),
    ('setattr(s.v, "index", -(2**31) - 1)', TypeError, M("")),
    ('setattr(s.v, "index", 1.0)', TypeError, M("")),
    ('setattr(s.v, "index", "1")', TypeError, M("")),
    ('setattr(s.v, "index", RaisingIndex())', TypeError, M("")),
    ('delattr(s.v, "index")', AttributeError, None),
    ('delattr(s.v, "position")', AttributeError, None),
    ('setattr(s.f, "indices", [0, 1.0, 2])', TypeError, M("")),
    ('setattr(s.f, "indices", "012")', TypeError, M("")),
    ('setattr(s.f, "indices", b"\\x00\\x01\\x02")', TypeError, M("")),
    ('setattr(s.f, "indices", {0, 1, 2})', TypeError, M("")),
    ('setattr(s.f, "indices", (i for i in range(3)))', TypeError, M("")),
    ('setattr(s.f, "indices", [0, 2**31])', TypeError, M("")),
    ('setattr(s.f, "indices", [0, RaisingIndex()])', TypeError, M("")),
    ('setattr(s.f, "indices", None)', TypeError, M("")),
    ('setattr(s.f, "indices", RaisingLen())', Boom, "^__len__$"),
    ('setattr(s.f, "indices", RaisingItem())', Boom, "^__getitem__$"),
    ('setattr(s.f, "normal", (0, 0, 1))', TypeError, M("")),
    ('delattr(s.f, "indices")', AttributeError, None),
    # Mesh: constructor, name, read-only properties
    ("zc.Mesh()", TypeError, M("Mesh.__init__")),
    ('zc.Mesh(name="x")', TypeError, M("Mesh.__init__")),
    ('zc.Mesh("a", "b")', TypeError, M("Mesh.__init__")),
    ("zc.Mesh(1)", TypeError, M("Mesh.__init__")),
    ("zc.Mesh(None)", TypeError, M("Mesh.__init__")),
    ('zc.Mesh("\\ud800")', TypeError, M("Mesh.__init__")),
    ('zc.Mesh.__init__(s.o, "x")', TypeError, INVALID),
    ('setattr(s.m, "name", 5)', TypeError, M("")),
    ('setattr(s.m, "name", None)', TypeError, M("")),
    ('setattr(s.m, "name", "\\udcff")', TypeError, M("")),
    ('delattr(s.m, "name")', AttributeError, None),
    ('setattr(s.m, "vertex_count", 0)', AttributeError, None),
    ('setattr(s.m, "face_count", 0)', AttributeError, None),
    ('setattr(s.m, "vertices", [])', AttributeError, None),
    ('setattr(s.m, "faces", [])', AttributeError, None),
    ('delattr(s.m, "faces")', AttributeError, None),
    ('setattr(s.m, "colour", 1)', AttributeError, None),
    # Mesh methods
    ("s.m.add_vertex()", TypeError, M("add_vertex")),
    ("s.m.add_vertex((1, 2, 3))", TypeError, M("add_vertex")),
    ("s.m.add_vertex(None)", TypeError, M("add_vertex")),
    ("s.m.add_vertex(s.o, s.o)", TypeError, M("add_vertex")),
    ("s.m.add_vertex(position=s.o)", TypeError, M("add_vertex")),
    ("s.m.add_vertex(s.m)", TypeError, M("add_vertex")),
    ('s.m.add_face("012")', TypeError, M("add_face")),
    ('s.m.add_face(b"\\x00\\x01\\x02")', TypeError, M("add_face")),
    ("s.m.add_face([0, 1.5, 2])", TypeError, M("add_face")),
    ("s.m.add_face({0, 1, 2})", TypeError, M("add_face")),
    ("s.m.add_face({0: 1})", TypeError, M("add_face")),
    ("s.m.add_face(iter([0, 1, 2]))", TypeError, M("add_face")),
    ("s.m.add_face(3)", TypeError, M("add_face")),
    ("s.m.add_face(None)", TypeError, M("add_face")),
    ("s.m.add_face([0, 2**31])", TypeError, M("add_face")),
    ("s.m.add_face([-(2**31) - 1])", TypeError, M("add_face")),
    ("s.m.add_face([0, RaisingIndex()])", TypeError, M("add_face")),
    ("s.m.add_face([0, 1], [2])", TypeError, M("add_face")),
    ("s.m.add_face(indices=[0, 1, 2])", TypeError, M("add_face")),
    ("s.m.add_face(RaisingLen())", Boom, "^__len__$"),
    ("s.m.add_face(RaisingItem())", Boom, "^__getitem__$"),
    ("s.m.add_face(ListRaisingLen([0, 1, 2]))", Boom, "^__len__$"),
    ("s.m.add_face(ListRaisingItem([0, 1, 2]))", Boom, "^__getitem__$"),
    ("s.m.calculate_normals(1)", TypeError, M("calculate_normals")),
    ("s.m.clear(0)", TypeError, M("clear")),
    ("s.m.clear(None)", TypeError, M("clear")),
    ("zc.Mesh.clear(s.o)", TypeError, M("clear")),
    ("s.m.translate(None)", TypeError, M("translate")),
    ("s.m.translate((1, 2, 3))", TypeError, M("translate")),
    ("s.m.translate(1.0)", TypeError, M("translate")),
    ("s.m.translate(offset=s.o)", TypeError, M("translate")),
    ("s.m.scale(2.0)", TypeError, M("scale")),
    ("s.m.scale(s.o, s.o)", TypeError, M("scale")),
    ('s.m.rotate_x("1")', TypeError, M("rotate_x")),
    ("s.m.rotate_x(None)", TypeError, M("rotate_x")),
    ("s.m.rotate_y(RaisingFloat())", TypeError, M("rotate_y")),
    ("s.m.rotate_y()", TypeError, M("rotate_y")),
    ("s.m.rotate_z(1.0, 2.0)", TypeError, M("rotate_z")),
    ("s.m.rotate_z(angle=1.0)", TypeError, M("rotate_z")),
    ("s.m.extrude_face(1.0, 1.0)", TypeError, M("extrude_face")),
    ("s.m.extrude_face(2**31, 1.0)", TypeError, M("extrude_face")),
    ("s.m.extrude_face(-(2**31) - 1, 1.0)", TypeError, M("extrude_face")),
    ("s.m.extrude_face(RaisingIndex(), 1.0)", TypeError, M("extrude_face")),
    ('s.m.extrude_face("0", 1.0)', TypeError, M("extrude_face")),
    ('s.m.extrude_face(0, "1")', TypeError, M("extrude_face")),
    ("s.m.extrude_face(0)", TypeError, M("extrude_face")),
    ("s.m.extrude_face(0, 1.0, 1.0)", TypeError, M("extrude_face")),
    ("s.m.scale_face(0, None)", TypeError, M("scale_face")),
    ("s.m.scale_face(0.0, 2.0)", TypeError, M("scale_face")),
    ("s.m.scale_face(0, RaisingFloat())", TypeError, M("scale_face")),
    ("s.m.scale_face(face_index=0, factor=2.0)", TypeError, M("scale_face")),
    ("s.m.translate_face(0, (1, 2, 3))", TypeError, M("translate_face")),
    ("s.m.translate_face(0, None)", TypeError, M("translate_face")),
    ("s.m.translate_face(2**31, s.o)", TypeError, M("translate_face")),
    ("s.m.translate_face(s.o, 0)", TypeError, M("translate_face")),
    ("s.m.join(None, s.o)", TypeError, M("join")),
    ("s.m.join(s.m, None)", TypeError, M("join")),
    ("s.m.join(s.o, s.o)", TypeError, M("join")),
    ("s.m.join(s.m, s.m)", TypeError, M("join")),
    ("s.m.join(s.m)", TypeError, M("join")),
    ("s.m.join(s.m, s.o, s.o)", TypeError, M("join")),
    ("s.m.join(s.m, offset=s.o)", TypeError, M("join")),
    ("s.m.join(s.f, s.o)", TypeError, M("join")),
    # module functions
    ('zc.create_cube("1")', TypeError, M("create_cube")),
    ("zc.create_cube(sz=2.0)", TypeError, M("create_cube")),
    ("zc.create_cube(1.0, size=2.0)", TypeError, M("create_cube")),
    ("zc.create_cube(1.0, 2.0)", TypeError, M("create_cube")),
    ("zc.create_cube(size=None)", TypeError, M("create_cube")),
    ("zc.create_sphere(1.0, 16.0)", TypeError, M("create_sphere")),
    ("zc.create_sphere(1.0, 16, 2**31)", TypeError, M("create_sphere")),
    ("zc.create_sphere(segments=RaisingIndex())", TypeError, M("create_sphere")),
    ("zc.create_cylinder(radius=RaisingFloat())", TypeError, M("create_cylinder")),
    ("zc.create_cylinder(1.0, 2.0, -(2**31) - 1)", TypeError, M("create_cylinder")),
    ("zc.create_cone(1.0, 2.0, None)", TypeError, M("create_cone")),
    ("zc.create_cone(1.0, 2.0, 16, 1)", TypeError, M("create_cone")),
    ("zc.create_torus(1.0, 0.4, 32, 16, 1)", TypeError, M("create_torus")),
    ("zc.create_torus(tube_segments=2**40)", TypeError, M("create_torus")),
    ('zc.create_plane(1.0, "1")', TypeError, M("create_plane")),
    ("zc.create_plane(subdivisions=1.0)", TypeError, M("create_plane")),
]


NAMESPACE = {
    "zc": zc,
    "Boom": Boom,
    "RaisingIndex": RaisingIndex,
    "RaisingFloat": RaisingFloat,
    "RaisingLen": RaisingLen,
    "RaisingItem": RaisingItem,
    "ListRaisingLen": ListRaisingLen,
    "ListRaisingItem": ListRaisingItem,
}


@pytest.mark.parametrize("call, error, match", CASES, ids=[case[0] for case in CASES])
def test_bad_input_raises_and_leaves_the_mesh_unchanged(subject, call, error, match):
    before = snapshot(subject.m)
    with pytest.raises(error, match=match):
        eval(call, dict(NAMESPACE, s=subject))
    assert snapshot(subject.m) == before
    assert xyz(subject.p) == xyz(subject.m.vertices[1].position)


@pytest.mark.parametrize(
    "op",
    [
        lambda m, v: m.add_vertex(v),
        lambda m, v: m.translate(v),
        lambda m, v: m.scale(v),
        lambda m, v: m.translate_face(1, v),
        lambda m, v: m.join(m, v),
        lambda m, v: setattr(m.vertices[2], "uv", v),
        lambda m, v: setattr(m.faces[0], "normal", v),
    ],
    ids=["add_vertex", "translate", "scale", "translate_face", "join", "uv", "face_normal"],
)
def test_vector3_subclass_is_accepted_like_the_base(op):
    plain, derived = Subject().m, Subject().m
    op(plain, zc.Vector3(0.5, -2.0, 3.0))
    op(derived, Vec3Sub(0.5, -2.0, 3.0))
    assert snapshot(derived) == snapshot(plain)


def test_mesh_subclass_is_accepted_like_the_base():
    derived = MeshSub("sub")
    derived.add_vertex(Vec3Sub(1.0, 0.0, 0.0))
    derived.add_face([0, 0, 0])
    receiver = Subject().m
    receiver.join(derived, zc.Vector3(0.0, 0.0, 1.0))
    assert receiver.vertex_count == 6 and receiver.faces[-1].indices == [5, 5, 5]
    derived.join(receiver, zc.Vector3(0.0, 0.0, 0.0))
    assert derived.vertex_count == 7 and derived.name == "sub"


# Calls with an object that is not a constructed object of its class: None as self
# (an argument mismatch), or an object made by __new__ alone, which has no native
# value. Each runs in a fresh interpreter: a binding that reads or writes such an
# object's memory crashes the process. Every one must raise TypeError.
NOT_CONSTRUCTED = [
    "zc.Mesh.clear(None)",
    "zc.Mesh.calculate_normals(None)",
    "zc.Mesh.rotate_x(None, 1.0)",
    "zc.Mesh.rotate_y(None, 1.0)",
    "zc.Mesh.rotate_z(None, 1.0)",
    "zc.Mesh.extrude_face(None, 0, 1.0)",
    "zc.Mesh.scale_face(None, 0, 1.0)",
    "zc.Mesh.translate_face(None, 0, zc.Vector3(0, 0, 0))",
    "zc.Mesh.add_vertex(None, zc.Vector3(0, 0, 0))",
    "zc.Mesh.join(None, zc.Mesh('a'), zc.Vector3(0, 0, 0))",
    "zc.Mesh.vertex_count.fget(None)",
    "zc.Mesh.face_count.fget(None)",
    "zc.Mesh.vertices.fget(None)",
    "zc.Mesh.name.fget(None)",
    "zc.Vector3.length(None)",
    "zc.Vector3.x.fget(None)",
    "zc.Vertex.index.fget(None)",
    "zc.Face.indices.fget(None)",
    "zc.Mesh.__new__(zc.Mesh).clear()",
    "zc.Mesh.__new__(zc.Mesh).vertex_count",
    "zc.Mesh.__new__(zc.Mesh).name",
    "zc.Mesh.__new__(zc.Mesh).add_vertex(zc.Vector3(1, 2, 3))",
    "zc.Mesh('a').join(zc.Mesh.__new__(zc.Mesh), zc.Vector3(0, 0, 0))",
    "zc.Vector3.__new__(zc.Vector3).x",
    "zc.Mesh('a').add_vertex(zc.Vector3.__new__(zc.Vector3))",
    "zc.Vertex.__new__(zc.Vertex).index",
    "zc.Face.__new__(zc.Face).indices",
    "zc.Vertex.__new__(zc.Vertex).position",
    "zc.Vertex.uv.fset(zc.Vertex.__new__(zc.Vertex), zc.Vector3(1, 2, 3))",
    "zc.Face.__new__(zc.Face).normal",
    "zc.Face.normal.fset(zc.Face.__new__(zc.Face), zc.Vector3(1, 2, 3))",
    "zc.Vector3(1, 2, 3) + zc.Vector3.__new__(zc.Vector3)",
]


@pytest.mark.parametrize("expr", NOT_CONSTRUCTED)
def test_object_that_is_not_constructed_is_refused(expr):
    result = run_isolated(
        f"""
        import _zandrel_core as zc
        try:
            value = {expr}
        except Exception as e:
            print("raised", type(e).__name__)
        else:
            print("returned", repr(value))
        """
    )
    assert result.returncode == 0, (expr, result.returncode, result.stderr[-2000:])
    assert result.stdout.split()[:2] == ["raised", "TypeError"], (expr, result.stdout)


@pytest.mark.parametrize(
    "cls, args, read, expected",
    [
        ("zc.Vector3", "1, 2, 3", "[v.x, v.y, v.z]", [1.0, 2.0, 3.0]),
        ("zc.Mesh", "'late'", "[v.name, v.vertex_count]", ["late", 0]),
    ],
)
def test_object_refused_before_init_works_after_it(cls, args, read, expected):
    result = run_isolated(
        f"""
        import gc, json
        import _zandrel_core as zc
        v = {cls}.__new__({cls})
        try:
            {read}
        except TypeError:
            pass
        else:
            raise SystemExit("read before __init__")
        v.__init__({args})
        print(json.dumps({read}))
        del v
        gc.collect()
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert json.loads(result.stdout) == expected
