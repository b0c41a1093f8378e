"""Element and field views: what they refer to, how long they live, and what happens once
the mesh has grown, been cleared or been refilled.

Every scenario where a view is used after the storage it was taken from has grown or been
released runs in a fresh interpreter, so that a crash fails that test only.
"""

import gc
import json
import re
import weakref

import pytest

import _zandrel_core as zc

from conftest import run_isolated, xyz

FIELDS = [("vertices", "position"), ("vertices", "normal"), ("vertices", "uv"), ("faces", "normal")]

PRELUDE = """
import json
import _zandrel_core as zc

def xyz(v):
    return [v.x, v.y, v.z]

def build(n_vertices, faces):
    m = zc.Mesh("m")
    for i in range(n_vertices):
        m.add_vertex(zc.Vector3(float(i), float(i * i), -float(i)))
    for f in faces:
        m.add_face(f)
    return m

def snapshot(m):
    return {
        "vertices": [[xyz(v.position), xyz(v.normal), xyz(v.uv), v.index] for v in m.vertices],
        "faces": [[f.indices, xyz(f.normal)] for f in m.faces],
    }
"""


def isolated(code):
    """Run PRELUDE + code in a fresh interpreter; it must exit cleanly and print one JSON line."""
    proc = run_isolated(PRELUDE + code)
    assert proc.returncode == 0, (proc.returncode, proc.stdout, proc.stderr)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def built_position(i):
    """The position build() gives vertex i."""
    return [float(i), float(i * i), -float(i)]


# --- views of live records ------------------------------------------------------------------


@pytest.mark.parametrize("lst, field", FIELDS)
def test_field_view_reads_and_writes_the_stored_field(unit_square, lst, field):
    rec = getattr(unit_square, lst)[0]
    view = getattr(rec, field)
    view.y = 4.0
    assert getattr(getattr(unit_square, lst)[0], field).y == 4.0
    # the view follows later writes to the field
    setattr(rec, field, zc.Vector3(0.0, 3.0, 4.0))
    assert xyz(view) == (0.0, 3.0, 4.0)
    view.normalize()
    assert xyz(getattr(getattr(unit_square, lst)[0], field)) == pytest.approx((0.0, 0.6, 0.8))
    # no other record changed
    assert xyz(unit_square.vertices[1].position) == (1.0, 0.0, 0.0)
    if lst == "vertices":
        assert xyz(unit_square.faces[0].normal) == (0.0, 0.0, 1.0)


@pytest.mark.parametrize("lst, field", FIELDS)
def test_live_field_view_is_returned_again(unit_square, lst, field):
    rec = getattr(unit_square, lst)[0]
    view = getattr(rec, field)
    assert getattr(rec, field) is view
    assert getattr(getattr(unit_square, lst)[0], field) is view  # through a fresh element view too
    others = [getattr(rec, name) for name in ("position", "normal", "uv") if name != field and hasattr(rec, name)]
    assert all(o is not view for o in others)


@pytest.mark.parametrize("lst", ["vertices", "faces"])
def test_element_objects_are_found_again_wherever_they_sit(lst):
    # Positions at both ends of the 512-position groups the live objects are
    # kept in, in two meshes of the same shape at once; once every object of a
    # mesh has gone, reading the elements again gives new objects that work.
    a, b = zc.create_plane(2.0, 40), zc.create_plane(2.0, 40)  # 1681 vertices, 1600 faces
    picks = [0, 1, 511, 512, 513, 1023, 1024, 1599]
    kept_a = {i: getattr(a, lst)[i] for i in picks}
    kept_b = {i: getattr(b, lst)[i] for i in picks[::-1]}
    again_a, again_b = getattr(a, lst), getattr(b, lst)
    for i in picks:
        assert again_a[i] is kept_a[i] and again_b[i] is kept_b[i]
        assert kept_a[i] is not kept_b[i]
    assert len({id(x) for x in again_a}) == len(again_a)  # every other position has an object of its own
    assert kept_a[512].normal is again_a[512].normal
    old_ids = {i: weakref.ref(kept_a[i]) for i in picks}
    del kept_a, again_a
    gc.collect()
    assert all(r() is None for r in old_ids.values())
    fresh = getattr(a, lst)
    fresh[1023].normal = zc.Vector3(0.0, 0.0, 5.0)
    assert xyz(getattr(a, lst)[1023].normal) == (0.0, 0.0, 5.0)
    assert getattr(b, lst)[1023] is kept_b[1023]


def test_element_objects_freed_by_the_collector_while_a_list_is_made():
    # Element objects in reference cycles are freed by collections that run
    # while the next list of the same mesh's elements is being made; what that
    # list holds is still one live object per position.
    out = isolated(
        """
import gc
m = zc.create_plane(2.0, 60)   # 3721 vertices
gc.set_threshold(50)
class Holder:
    pass
results = []
for round in range(6):
    for i in range(0, m.vertex_count, 7):
        h = Holder()
        h.me, h.v = h, m.vertices[i] if round == 0 else vs[i]
    del h
    vs = m.vertices
    again = m.vertices
    results.append(all(x is y for x, y in zip(vs, again)) and len({id(x) for x in vs}) == len(vs))
    vs[5].position.x = float(round)
gc.collect()
print(json.dumps([results, m.vertices[5].position.x]))
"""
    )
    assert out == [[True] * 6, 5.0]


@pytest.mark.parametrize(
    "take",
    [
        lambda m: m.vertices[1],
        lambda m: m.faces[0],
        lambda m: m.vertices[1].position,
        lambda m: m.vertices[1].uv,
        lambda m: m.faces[0].normal,
    ],
    ids=["vertex", "face", "position", "uv", "face-normal"],
)
def test_views_keep_their_mesh_alive(take):
    m = zc.Mesh("kept")
    m.add_vertex(zc.Vector3(1.0, 2.0, 3.0))
    m.add_vertex(zc.Vector3(4.0, 5.0, 6.0))
    m.add_face([0, 1, 1])
    m.faces[0].normal = zc.Vector3(0.0, 0.0, 2.0)
    alive = weakref.ref(m)
    view = take(m)
    del m
    gc.collect()
    assert alive() is not None
    assert alive().vertex_count == 2
    del view
    gc.collect()
    assert alive() is None


def test_generated_mesh_lives_as_long_as_a_normal_view():
    out = isolated(
        """
import gc
n = zc.create_cube().faces[0].normal
gc.collect()
junk = [zc.create_cube() for _ in range(20)]  # reuse whatever memory was freed
for c in junk:
    c.faces[0].normal.x = 123.0
print(json.dumps([xyz(n), xyz(zc.create_cube().faces[0].normal), n.length()]))
"""
    )
    assert out[0] == out[1]
    assert out[2] == pytest.approx(1.0)


def test_view_from_another_mesh_is_read_once():
    a = zc.Mesh("a")
    a.add_vertex(zc.Vector3(1.0, 2.0, 3.0))
    a.add_face([0])
    b = zc.Mesh("b")
    b.add_vertex(zc.Vector3(0.0, 0.0, 0.0))

    p = a.vertices[0].position
    b.add_vertex(p)
    b.translate(p)
    b.join(a, p)
    p.x = 50.0
    assert [xyz(v.position) for v in b.vertices] == [(1.0, 2.0, 3.0), (2.0, 4.0, 6.0), (2.0, 4.0, 6.0)]
    assert b.faces[0].indices == [2]
    assert (a.vertex_count, a.face_count, xyz(a.vertices[0].position)) == (1, 1, (50.0, 2.0, 3.0))


# --- views kept across growth ---------------------------------------------------------------

GROWTH = {
    "add_vertex": "for i in range(1000): m.add_vertex(zc.Vector3(1.0, 1.0, 1.0))",
    "add_face": "for i in range(1000): m.add_face([i, i + 1, i + 2])",
    "join-self": "for i in range(7): m.join(m, zc.Vector3(0.0, 0.0, 1.0))",
    "join-other": "for i in range(60): m.join(zc.create_sphere(), zc.Vector3(3.0, 0.0, 0.0))",
    "extrude_face": "for i in range(60): m.extrude_face(0, 0.5)",
    "mixed": """
for i in range(40):
    m.add_vertex(zc.Vector3(9.0, 9.0, 9.0))
    m.add_face([0, 0])
    m.extrude_face(m.face_count - 1, 0.1)
    if i % 10 == 0:
        m.join(m, zc.Vector3(0.0, 0.0, 1.0))
""",
}


@pytest.mark.parametrize("grow", GROWTH.values(), ids=GROWTH.keys())
def test_views_follow_their_position_across_growth(grow):
    out = isolated(
        """
m = build(3, [[0, 1, 2], [2, 1, 0]])
m.calculate_normals()
v, f = m.vertices[0], m.faces[0]
pos, nrm, uv, fn = v.position, v.normal, v.uv, f.normal
before = snapshot(m)
"""
        + grow
        + """
out = {"before": before, "counts": [m.vertex_count, m.face_count]}
out["through_views"] = [xyz(v.position), xyz(pos), xyz(nrm), xyz(uv), v.index, f.indices, xyz(fn)]
v0, f0 = m.vertices[0], m.faces[0]
out["fresh"] = [xyz(v0.position), xyz(v0.position), xyz(v0.normal), xyz(v0.uv), v0.index, f0.indices, xyz(f0.normal)]
out["same_object"] = [v.position is pos, m.vertices[0].normal is nrm, f.normal is fn]
v.position.x = 5.0
pos.y = 6.0
nrm.x = 2.0
uv.z = 0.5
v.index = 77
f.indices = [2, 1, 0, 1]
fn.z = -3.0
out["after"] = snapshot(m)
print(json.dumps(out))
"""
    )
    assert out["counts"][0] >= 3 and out["counts"][1] >= 2 and out["counts"] != [3, 2]
    assert out["through_views"] == out["fresh"]
    assert out["same_object"] == [True, True, True]
    n0 = out["fresh"][2]
    after_v = out["after"]["vertices"]
    after_f = out["after"]["faces"]
    assert after_v[0] == [[5.0, 6.0, 0.0], [2.0, n0[1], n0[2]], [0.0, 0.0, 0.5], 77]
    assert after_f[0][0] == [2, 1, 0, 1] and after_f[0][1][2] == -3.0
    # the other original records keep what they had after the growth
    assert after_v[1][0] == built_position(1) and after_v[2][0] == built_position(2)
    assert after_f[1][0] == [2, 1, 0]


def test_same_mesh_views_as_arguments_are_read_once():
    out = isolated(
        """
m = build(3, [[0, 1, 2]])
out = {}
# each new vertex copies an older one; the argument's storage moves during many of these calls
for i in range(300):
    m.add_vertex(m.vertices[i].position)
out["copies"] = [xyz(v.position) for v in m.vertices[:9]] + [xyz(m.vertices[-1].position)]
out["indexes"] = [m.vertices[-1].index, m.vertex_count]

j = build(3, [[0, 1, 2]])
j.join(j, j.vertices[2].position)
out["join"] = snapshot(j)

t = build(3, [[0, 1, 2]])
t.translate(t.vertices[1].position)
out["translate"] = [xyz(v.position) for v in t.vertices]

s = build(3, [[0, 1, 2]])
s.scale(s.vertices[2].position)
out["scale"] = [xyz(v.position) for v in s.vertices]

tf = build(3, [[2, 1, 0]])
tf.translate_face(0, tf.vertices[2].position)
out["translate_face"] = [xyz(v.position) for v in tf.vertices]
print(json.dumps(out))
"""
    )
    p = built_position
    assert out["copies"] == [p(0), p(1), p(2)] * 3 + [p(2)]  # vertex 302 copies vertex 299, which is p(2)
    assert out["indexes"] == [302, 303]
    join_v = out["join"]["vertices"]
    assert [x[0] for x in join_v] == [p(0), p(1), p(2), [2.0, 4.0, -2.0], [3.0, 5.0, -3.0], [4.0, 8.0, -4.0]]
    assert [x[3] for x in join_v] == list(range(6))
    assert [f[0] for f in out["join"]["faces"]] == [[0, 1, 2], [3, 4, 5]]
    assert out["translate"] == [[1.0, 1.0, -1.0], [2.0, 2.0, -2.0], [3.0, 5.0, -3.0]]
    assert out["scale"] == [[0.0, 0.0, 0.0], [2.0, 4.0, 2.0], [4.0, 16.0, 4.0]]
    assert out["translate_face"] == [[2.0, 4.0, -2.0], [3.0, 5.0, -3.0], [4.0, 8.0, -4.0]]


# --- views whose position has gone ---------------------------------------------------------

STALE_SETUP = """
m = build(4, [[0, 1, 2], [1, 2, 3], [3, 2, 1]])
m.calculate_normals()
v, f = m.vertices[3], m.faces[2]
pos, nrm, uv, fn = v.position, v.normal, v.uv, f.normal
m.clear()
m.add_vertex(zc.Vector3(10.0, 0.0, 0.0))
m.add_vertex(zc.Vector3(11.0, 0.0, 0.0))
m.add_face([0, 1])
m.faces[0].normal = zc.Vector3(0.0, 1.0, 0.0)
before = snapshot(m)
"""

VERTEX_GONE = [
    "v.position",
    "v.normal",
    "v.uv",
    "v.index",
    "v.position = zc.Vector3(1.0, 1.0, 1.0)",
    "v.uv = zc.Vector3(1.0, 1.0, 1.0)",
    "v.index = 0",
    "pos.x",
    "pos.z = 1.0",
    "nrm.y",
    "uv.x = 1.0",
    "pos.normalize()",
    "pos.length()",
    "repr(pos)",
    "pos + zc.Vector3(1.0, 0.0, 0.0)",
    "m.add_vertex(pos)",
    "m.translate(pos)",
    "m.vertices[0].position = pos",
]
FACE_GONE = [
    "f.indices",
    "f.indices = [0, 1]",
    "f.normal",
    "f.normal = zc.Vector3(1.0, 0.0, 0.0)",
    "fn.x",
    "fn.x = 1.0",
    "fn * 2.0",
    "m.faces[0].normal = fn",
]


@pytest.mark.parametrize(
    "action, kind, gone, now",
    [(a, "vert", 3, 2) for a in VERTEX_GONE] + [(a, "face", 2, 1) for a in FACE_GONE],
)
def test_stale_view_raises_index_error_and_changes_nothing(action, kind, gone, now):
    out = isolated(
        STALE_SETUP
        + f"""
try:
    exec({action!r})
    result = ["no error", ""]
except Exception as e:
    result = [type(e).__name__, str(e)]
print(json.dumps({{"result": result, "before": before, "after": snapshot(m)}}))
"""
    )
    name, message = out["result"]
    assert name == "IndexError", out["result"]
    # the message names the kind of element, the position that is gone and the current count
    assert kind in message.lower()
    assert sorted(int(n) for n in re.findall(r"\d+", message)) == sorted([gone, now]), message
    assert out["after"] == out["before"]


def test_stale_views_work_again_once_the_position_is_refilled():
    out = isolated(
        STALE_SETUP
        + """
first = m.vertices[0]
m.add_vertex(zc.Vector3(12.0, 0.0, 0.0))
m.add_vertex(zc.Vector3(13.0, 0.0, 0.0))
m.add_face([3, 3])
m.add_face([2, 1, 0])
out = {"read": [xyz(v.position), xyz(pos), xyz(nrm), v.index, f.indices, xyz(fn)]}
pos.y = 7.0
uv.x = 0.25
f.indices = [0, 1, 2, 3]
fn.z = 5.0
first.index = 42
out["after"] = snapshot(m)
print(json.dumps(out))
"""
    )
    assert out["read"] == [[13.0, 0.0, 0.0], [13.0, 0.0, 0.0], [0.0, 0.0, 0.0], 3, [2, 1, 0], [0.0, 0.0, 0.0]]
    vs, fs = out["after"]["vertices"], out["after"]["faces"]
    assert vs[3] == [[13.0, 7.0, 0.0], [0.0, 0.0, 0.0], [0.25, 0.0, 0.0], 3]
    assert [x[0] for x in vs[:3]] == [[10.0, 0.0, 0.0], [11.0, 0.0, 0.0], [12.0, 0.0, 0.0]]
    assert [x[3] for x in vs] == [42, 1, 2, 3]
    assert fs == [[[0, 1], [0.0, 1.0, 0.0]], [[3, 3], [0.0, 0.0, 0.0]], [[0, 1, 2, 3], [0.0, 0.0, 5.0]]]


# --- field reads through the attribute lookup ---------------------------------------------------
# The classes answer p.x, v.position and the like in their attribute lookup rather than
# through the property's call path; what a read gives or raises must be what the property's
# own getter gives or raises, in every state an object can be in.


def _outcome(read):
    try:
        value = read()
    except Exception as e:
        return ("raised", type(e), str(e))
    return ("gave", xyz(value) if isinstance(value, zc.Vector3) else value, None)


def _states():
    """(description, object, attribute) in every state a read can meet."""
    m = zc.create_cube(1.0)
    v, f = m.vertices[2], m.faces[1]
    p, fn = v.position, f.normal
    gone = zc.create_cube(1.0)
    gone_vertex, gone_face = gone.vertices[7], gone.faces[5]
    gone_view = gone_vertex.normal
    gone.clear()
    alone = zc.create_cube(1.0).vertices[0]  # the only thing that keeps its mesh alive
    alone_view = alone.uv
    states = [
        ("owner", zc.Vector3(1.5, -2.0, 3.25), "xyz"),
        ("view of a position", p, "xyz"),
        ("view of a face normal", fn, "xyz"),
        ("vertex", v, ["position", "normal", "uv"]),
        ("face", f, ["normal"]),
        ("vertex gone", gone_vertex, ["position", "normal", "uv"]),
        ("face gone", gone_face, ["normal"]),
        ("view of a vertex gone", gone_view, "xyz"),
        ("vertex keeping its mesh alive", alone, ["position"]),
        ("view keeping its mesh alive", alone_view, "xyz"),
        ("never initialised", zc.Vector3.__new__(zc.Vector3), "xyz"),
        ("vertex never initialised", zc.Vertex.__new__(zc.Vertex), ["position", "normal", "uv"]),
        ("face never initialised", zc.Face.__new__(zc.Face), ["normal"]),
    ]
    return [(d, obj, name) for d, obj, names in states for name in names]


STATES = _states()


@pytest.mark.parametrize("obj, name", [s[1:] for s in STATES], ids=[f"{d}-{n}" for d, _, n in STATES])
def test_a_field_read_gives_and_raises_what_the_property_does(obj, name):
    by_lookup = _outcome(lambda: getattr(obj, name))
    by_property = _outcome(lambda: type(obj).__dict__[name].fget(obj))
    assert by_lookup == by_property
    # A name built at run time (not the interned one compiled code uses) reads the same.
    assert _outcome(lambda: getattr(obj, "".join(name))) == by_property


def test_subclasses_and_replaced_properties_are_read_through_python():
    class Doubled(zc.Vector3):
        @property
        def x(self):
            return 2 * zc.Vector3.x.fget(self)

    class Plain(zc.Vector3):
        pass

    assert Doubled(1.0, 2.0, 3.0).x == 2.0
    assert xyz(Plain(1.0, 2.0, 3.0)) == (1.0, 2.0, 3.0)
    saved_x, saved_position = zc.Vector3.x, zc.Vertex.position
    try:
        zc.Vector3.x = property(lambda self: "replaced")
        zc.Vertex.position = property(lambda self: "replaced too")
        assert zc.Vector3(1.0, 2.0, 3.0).x == "replaced"
        assert zc.create_cube(1.0).vertices[0].position == "replaced too"
        del zc.Vector3.x
        with pytest.raises(AttributeError):
            zc.Vector3(1.0, 2.0, 3.0).x
    finally:
        zc.Vector3.x, zc.Vertex.position = saved_x, saved_position
    assert zc.Vector3(1.0, 2.0, 3.0).x == 1.0
    assert xyz(zc.create_cube(1.0).vertices[0].position) == xyz(zc.create_cube(1.0).vertices[0].position)
