"""Stateful fuzzing: random sequences of calls on several meshes at once, checked against a model.

A pure-Python model of every mesh (positions, normals, uvs, index fields, face index
lists, face normals, name) follows each call. After every step the touched meshes are
read back in full and compared with the model, every mesh's counts are checked, and
every view the fuzzer holds is checked against the view rules: a view whose position
still exists reads the element now at that position, one whose position is gone raises
IndexError on every read and write.

The model is exact where single-precision arithmetic is simple to reproduce (appends,
translate, scale, join, translate_face, component writes) and tolerant where the
results may differ in the last places (rotations, normalize, scale_face, extrusion,
normal computation); after a tolerant comparison the model takes over the values the
mesh holds.

The normal suite runs a short deterministic run. A long run is
`scripts/fuzz-long.sh [steps]`, which sets ZANDREL_FUZZ_STEPS (and optionally
ZANDREL_FUZZ_SEED) and runs the same machine in chunks until that many steps ran.
"""

import collections
import math
import os
import random
import sys

from hypothesis import HealthCheck, seed, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule, run_state_machine_as_test

import _zandrel_core as zc

from conftest import FloatLike, IndexLike, MeshSub, Vec3Sub, f32, xyz

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
NAN = float("nan")
INF = float("inf")
ZERO = (0.0, 0.0, 0.0)

SLOTS = 3  # meshes every rule can reach at once
MAX_VERTICES = 160  # a mesh is never grown past this, so reading it back stays cheap
MAX_FACES = 160
MAX_VIEWS = 12
VECTOR_FIELDS = ("position", "normal", "uv")

# Figures of every run in this process: steps, meshes made, calls per rule.
STATS = collections.Counter()


# --- single precision ---------------------------------------------------------------


def f32v(v):
    return tuple(f32(c) for c in v)


def add32(a, b):
    return tuple(f32(x + y) for x, y in zip(a, b))


def same(a, b):
    return a == b or (a != a and b != b)


def same3(a, b):
    return all(same(x, y) for x, y in zip(a, b))


def near(actual, expected, slack):
    """actual agrees with a value computed in another rounding order, slack being the size of the inputs."""
    if same(actual, expected):
        return True
    if not math.isfinite(expected) or abs(expected) > 1e30 or slack > 1e30 or not math.isfinite(slack):
        return True  # overflow and NaN depend on the order of rounding; nothing to compare
    return math.isfinite(actual) and abs(actual - expected) <= 1e-5 * slack + 1e-30


def wrap32(i):
    return (i + 2**31) % 2**32 - 2**31


def in_int32(i):
    return INT32_MIN <= i <= INT32_MAX


# --- the model ----------------------------------------------------------------------


class VModel:
    __slots__ = ("position", "normal", "uv", "index", "slack")

    def __init__(self, position, normal=ZERO, uv=ZERO, index=0):
        self.position = position
        self.normal = normal
        self.uv = uv
        self.index = index
        self.slack = {}  # field -> size of the inputs, for fields known only approximately


class FModel:
    __slots__ = ("indices", "normal", "slack")

    def __init__(self, indices, normal=ZERO):
        self.indices = list(indices)
        self.normal = normal
        self.slack = {}


class Entry:
    """A mesh under test and its model."""

    def __init__(self, mesh, name):
        self.mesh = mesh
        self.name = name  # bytes, as stored
        self.vertices = []
        self.faces = []
        self.recompute = False  # normals were recomputed by the last call

    def valid(self, i):
        return 0 <= i < len(self.vertices)

    def adopt(self):
        """Take the mesh's current contents as the model (after a generator)."""
        self.vertices = [VModel(xyz(v.position), xyz(v.normal), xyz(v.uv), v.index) for v in self.mesh.vertices]
        self.faces = [FModel(f.indices, xyz(f.normal)) for f in self.mesh.faces]


def face_normal(p0, p1, p2):
    """The unit normal through three points, or None where single precision cannot be trusted to agree."""
    if not all(math.isfinite(c) and abs(c) <= 1e8 for p in (p0, p1, p2) for c in p):
        return None
    e1 = [b - a for a, b in zip(p0, p1)]
    e2 = [b - a for a, b in zip(p0, p2)]
    c = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
    l1, l2, lc = math.hypot(*e1), math.hypot(*e2), math.hypot(*c)
    if l1 < 1e-6 or l2 < 1e-6 or lc < 1e-2 * l1 * l2:
        return None  # (nearly) collinear or tiny: the direction is decided by rounding
    return tuple(x / lc for x in c)


def expected_normals(entry):
    """What calculate_normals must give for the model's positions and faces.

    Per face and per vertex: ("exact", value), ("near", value) or None (not predictable).
    A face with fewer than three entries, or whose first three entries do not all name a
    vertex, keeps its normal; entries that name no vertex are skipped when summing.
    """
    verts, faces = entry.vertices, entry.faces
    n = len(verts)
    face_exp = []
    sums = [[0.0, 0.0, 0.0] for _ in range(n)]
    contributions = [0] * n
    biggest = [0.0] * n
    unknown = [False] * n
    for f in faces:
        idx = f.indices
        if len(idx) >= 3 and all(0 <= i < n for i in idx[:3]):
            normal = face_normal(*(verts[i].position for i in idx[:3]))
            face_exp.append(None if normal is None else ("near", normal))
        else:
            normal = f.normal
            face_exp.append(("exact", normal))
            if len(idx) >= 3:
                STATS["normals_of_faces_naming_no_vertex"] += 1
        for i in idx:
            if 0 <= i < n:
                if normal is None:
                    unknown[i] = True
                    continue
                if normal != ZERO:
                    contributions[i] += 1
                for k in range(3):
                    sums[i][k] += normal[k]
                biggest[i] = max(biggest[i], *(abs(c) if c == c else INF for c in normal))
    vert_exp = []
    for i in range(n):
        if unknown[i]:
            vert_exp.append(None)
        elif contributions[i] == 0:
            vert_exp.append(("exact", ZERO))
        else:
            s = sums[i]
            length = math.hypot(*s) if all(math.isfinite(c) for c in s) else INF
            if biggest[i] > 1e8 or not math.isfinite(length) or length < 0.05 * max(1.0, biggest[i]):
                vert_exp.append(None)
            else:
                vert_exp.append(("near", tuple(c / length for c in s)))
    return face_exp, vert_exp


def check_normal(actual, expectation, what):
    if expectation is None:
        return
    kind, value = expectation
    if kind == "exact":
        assert same3(actual, value), (what, actual, value)
    else:
        assert all(abs(a - e) <= 1e-4 for a, e in zip(actual, value)), (what, actual, value)


# --- argument helpers ---------------------------------------------------------------


class Seq:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


SPECIAL_FLOATS = [0.0, -0.0, 1e-45, 1e-30, 1e20, -1e20, 3.4e38, 1e39, -1e39, INF, -INF, NAN]
plain_floats = st.one_of(st.floats(-8, 8, width=32), st.integers(-4, 4))
floats = st.one_of(*([plain_floats] * 7), st.sampled_from(SPECIAL_FLOATS))
vec3 = st.tuples(floats, floats, floats)
VEC_SOURCES = ("owner", "owner", "owner", "subclass", "floatlike", "view_same", "view_other", "held")
vector_args = st.tuples(st.sampled_from(VEC_SOURCES), vec3, st.integers(0, 2**16))
# Face indices and counts: small ones, the ends of the 32-bit range, and beyond it.
index_values = st.one_of(
    st.integers(-2, 12), st.integers(-2, 12), st.sampled_from([INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1])
)
out_of_range = st.sampled_from([2**31, -(2**31) - 1, 2**32, 2**63, -(2**100)])
face_indices = st.one_of(*([index_values] * 6), out_of_range)
picks = st.integers(0, 2**16)
# Face operations name a face directly, or the last face (often one just added), or any existing one.
face_refs = st.tuples(st.sampled_from(["raw", "last", "any"]), face_indices, picks)
polygons = st.lists(st.integers(0, 7), min_size=3, max_size=5)
# A polygon with one entry that names no vertex (or, with a small mesh, may name none).
bad_polygons = st.tuples(polygons, st.integers(0, 4), st.sampled_from([-1, -2, 99, INT32_MAX, INT32_MIN])).map(
    lambda t: [t[2] if k == t[1] % len(t[0]) else i for k, i in enumerate(t[0])]
)
index_lists = st.one_of(st.lists(st.one_of(*([index_values] * 12), out_of_range), max_size=9), polygons, bad_polygons)
containers = st.sampled_from(["list", "tuple", "seq", "bytearray", "range"])
slots = st.integers(0, SLOTS - 1)
names = st.one_of(st.text(max_size=6), st.binary(max_size=4), st.binary(max_size=3).map(bytearray), st.just("a\ud800"))


def as_container(values, kind):
    if kind == "tuple":
        return tuple(values)
    if kind == "seq":
        return Seq(values)
    if kind == "bytearray" and all(0 <= v < 256 for v in values):
        return bytearray(values)
    if kind == "range" and values:
        return range(values[0], values[0] + len(values))  # the values are then replaced by a run
    return list(values)


def container_values(values, kind):
    return list(as_container(values, kind)) if kind == "range" and values else list(values)


def name_bytes(name):
    return name.encode("utf-8", "surrogatepass") if isinstance(name, str) else bytes(name)


GENERATORS = {
    # name: (positional float count, positional int count, (vertex count, face count) from the ints)
    "create_cube": (1, 0, lambda: (8, 6)),
    "create_sphere": (
        1,
        2,
        lambda s, r: ((r + 1) * (s + 1) if r >= 0 and s >= 0 else 0, r * s if r >= 1 and s >= 1 else 0),
    ),
    "create_cylinder": (2, 1, lambda s: (2 + 2 * s, 3 * s) if s > 0 else (2, 0)),
    "create_cone": (2, 1, lambda s: (2 + s, 2 * s) if s > 0 else (2, 0)),
    "create_torus": (
        2,
        2,
        lambda m, t: ((m + 1) * (t + 1) if m >= 0 and t >= 0 else 0, m * t if m >= 1 and t >= 1 else 0),
    ),
    "create_plane": (1, 1, lambda n: ((n + 1) ** 2, n * n) if n > 0 else ((1, 0) if n == 0 else (0, 0))),
}
KEYWORDS = {
    "create_cube": ("size",),
    "create_sphere": ("radius", "segments", "rings"),
    "create_cylinder": ("radius", "height", "segments"),
    "create_cone": ("radius", "height", "segments"),
    "create_torus": ("main_radius", "tube_radius", "main_segments", "tube_segments"),
    "create_plane": ("size", "subdivisions"),
}
NAMES = {
    "create_cube": b"Cube",
    "create_sphere": b"Sphere",
    "create_cylinder": b"Cylinder",
    "create_cone": b"Cone",
    "create_torus": b"Torus",
    "create_plane": b"Plane",
}
# Requests whose counts pass the 32-bit index range, or whose arguments do not fit it.
HUGE_REQUESTS = [
    ("create_sphere", (1.0, INT32_MAX, INT32_MAX), OverflowError),
    ("create_sphere", (1.0, 65535, 32768), OverflowError),
    ("create_sphere", (1.0, INT32_MAX, 1), OverflowError),
    ("create_plane", (1.0, INT32_MAX), OverflowError),
    ("create_plane", (1.0, 46340), OverflowError),
    ("create_torus", (1.0, 0.4, 100000, 100000), OverflowError),
    ("create_torus", (1.0, 0.4, INT32_MAX, 0), OverflowError),
    ("create_cylinder", (1.0, 2.0, INT32_MAX), OverflowError),
    ("create_cylinder", (1.0, 2.0, 2**30), OverflowError),
    ("create_cone", (1.0, 2.0, INT32_MAX - 2), OverflowError),
    ("create_cone", (1.0, 2.0, 2**30), OverflowError),
    ("create_plane", (1.0, 2**31), TypeError),
    ("create_sphere", (1.0, 16, -(2**31) - 1), TypeError),
    ("create_torus", (1.0, 0.4, 2**63, 4), TypeError),
    ("create_cylinder", (1.0, 2.0, 2.0), TypeError),
]


def counted(fn):
    def step(self, **kwargs):
        STATS["steps"] += 1
        STATS[fn.__name__] += 1
        return fn(self, **kwargs)

    step.__name__ = fn.__name__
    step.__qualname__ = fn.__qualname__
    return step


# --- the state machine --------------------------------------------------------------


class View:
    """A view the fuzzer holds: what it is and where it points."""

    __slots__ = ("obj", "entry", "kind", "pos", "field", "parent")

    def __init__(self, obj, entry, kind, pos, field=None, parent=None):
        self.obj, self.entry, self.kind, self.pos, self.field, self.parent = obj, entry, kind, pos, field, parent

    def elements(self):
        return self.entry.vertices if self.kind == "vertex" or self.field in VECTOR_FIELDS else self.entry.faces

    def live(self):
        return self.pos < len(self.elements())

    def model_value(self):
        element = self.elements()[self.pos]
        return getattr(element, "normal" if self.field == "face_normal" else self.field)


class MeshMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        square = zc.Mesh("square")
        for p in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]:
            square.add_vertex(zc.Vector3(*p))
        square.add_face([0, 1, 2, 3])
        self.entries = []
        for mesh in (zc.Mesh("empty"), zc.create_cube(2.0), square):
            entry = Entry(mesh, name_bytes(mesh.name))
            entry.adopt()
            self.entries.append(entry)
            STATS["meshes"] += 1
        self.views = []
        self.touched = {id(e): e for e in self.entries}

    def teardown(self):
        self.views.clear()
        self.entries.clear()

    def touch(self, entry):
        self.touched[id(entry)] = entry

    # --- arguments

    def vector(self, entry, source, values, pick):
        """A Vector3 argument and the value a call reads from it, or None if reading it raises IndexError."""
        if source in ("view_same", "view_other"):
            target = entry if source == "view_same" else self.entries[pick % SLOTS]
            if target.vertices:
                k = pick % len(target.vertices)
                field = VECTOR_FIELDS[pick % 3]
                return getattr(target.mesh.vertices[k], field), getattr(target.vertices[k], field)
        if source == "held":
            held = [v for v in self.views if v.field is not None]
            if held:
                view = held[pick % len(held)]
                return view.obj, (view.model_value() if view.live() else None)
        x, y, z = values
        if source == "subclass":
            obj = Vec3Sub(x, y, z)
        elif source == "floatlike":
            obj = zc.Vector3(FloatLike(x), FloatLike(y), FloatLike(z))
        else:
            obj = zc.Vector3(x, y, z)
        expected = f32v(values)
        assert same3(xyz(obj), expected), (xyz(obj), expected)
        return obj, expected

    @staticmethod
    def resolve_face(entry, ref):
        mode, raw, pick = ref
        if mode == "raw" or not entry.faces:
            return raw
        return len(entry.faces) - 1 if mode == "last" else pick % len(entry.faces)

    def face_argument(self, entry, face_index):
        """None when the index is out of the 32-bit range, else whether it names a face."""
        if not in_int32(face_index):
            return None
        return 0 <= face_index < len(entry.faces)

    # --- constructors and generators

    @rule(slot=slots, name=names, subclass=st.booleans(), reinit=st.booleans())
    @counted
    def new_mesh(self, slot, name, subclass, reinit):
        if isinstance(name, str) and any(0xD800 <= ord(c) <= 0xDFFF for c in name):
            with_error = True
        else:
            with_error = False
        cls = MeshSub if subclass else zc.Mesh
        if with_error:
            try:
                cls(name)
            except TypeError:
                return
            raise AssertionError("a str that is not valid UTF-8 was accepted as a name")
        mesh = cls(name)
        entry = Entry(mesh, name_bytes(name))
        if reinit:
            assert mesh.__init__("other") is None  # a second __init__ changes nothing
        self.entries[slot] = entry
        self.touch(entry)
        STATS["meshes"] += 1

    @rule(
        slot=slots,
        which=st.sampled_from(sorted(GENERATORS)),
        fl=st.lists(floats, min_size=2, max_size=2),
        counts=st.lists(st.one_of(st.integers(-2, 6), st.just(INT32_MIN)), min_size=2, max_size=2),
        by_keyword=st.booleans(),
    )
    @counted
    def generate(self, slot, which, fl, counts, by_keyword):
        n_floats, n_ints, count_of = GENERATORS[which]
        args = fl[:n_floats] + counts[:n_ints]
        fn = getattr(zc, which)
        mesh = fn(**dict(zip(KEYWORDS[which], args))) if by_keyword else fn(*args)
        vertex_total, face_total = count_of(*counts[:n_ints])
        assert (mesh.vertex_count, mesh.face_count) == (vertex_total, face_total), (which, args)
        entry = Entry(mesh, NAMES[which])
        entry.adopt()
        # Finite, moderate arguments never give a position that is not a number.
        if all(math.isfinite(f32(a)) and abs(a) < 1e6 for a in fl[:n_floats]):
            for v in entry.vertices:
                assert all(math.isfinite(c) for c in v.position), (which, args, v.position)
        for k, v in enumerate(entry.vertices):
            assert v.index == k and v.uv == ZERO
        entry.recompute = True  # the generator's normals are checked against its positions
        self.entries[slot] = entry
        self.touch(entry)
        STATS["meshes"] += 1

    @rule(case=st.sampled_from(HUGE_REQUESTS))
    @counted
    def huge_request(self, case):
        which, args, error = case
        try:
            getattr(zc, which)(*args)
        except error:
            return
        raise AssertionError(f"{which}{args} did not raise {error.__name__}")

    # --- appends and clear

    @rule(slot=slots, vec=vector_args)
    @counted
    def add_vertex(self, slot, vec):
        entry = self.entries[slot]
        obj, value = self.vector(entry, *vec)
        if len(entry.vertices) >= MAX_VERTICES:
            return
        if value is None:
            self.expect_index_error(entry.mesh.add_vertex, obj)
        else:
            assert entry.mesh.add_vertex(obj) is None
            entry.vertices.append(VModel(value, index=len(entry.vertices)))
        self.touch(entry)

    @rule(slot=slots, values=index_lists, kind=containers)
    @counted
    def add_face(self, slot, values, kind):
        entry = self.entries[slot]
        if len(entry.faces) >= MAX_FACES:
            return
        arg = as_container(values, kind)
        if not all(in_int32(v) for v in container_values(values, kind)):
            self.expect_type_error(entry.mesh.add_face, arg)
        else:
            entry.mesh.add_face(arg)
            entry.faces.append(FModel(container_values(values, kind)))
        self.touch(entry)

    @rule(slot=slots)
    @counted
    def clear(self, slot):
        entry = self.entries[slot]
        assert entry.mesh.clear() is None
        entry.vertices, entry.faces = [], []
        self.touch(entry)

    @rule(pick=picks)
    @counted
    def clear_under_view(self, pick):
        """Clear the mesh a held view looks into, so the view outlives its element."""
        if self.views:
            entry = self.views[pick % len(self.views)].entry
            entry.mesh.clear()
            entry.vertices, entry.faces = [], []
            self.touch(entry)

    @rule(slot=slots, name=names)
    @counted
    def rename(self, slot, name):
        entry = self.entries[slot]
        if isinstance(name, str) and any(0xD800 <= ord(c) <= 0xDFFF for c in name):
            self.expect_type_error(setattr, entry.mesh, "name", name)
        else:
            entry.mesh.name = name
            entry.name = name_bytes(name)
        self.touch(entry)

    # --- whole-mesh operations

    @rule(slot=slots)
    @counted
    def calculate_normals(self, slot):
        entry = self.entries[slot]
        entry.mesh.calculate_normals()
        entry.recompute = True
        self.touch(entry)

    @rule(slot=slots, vec=vector_args, scale=st.booleans())
    @counted
    def translate_or_scale(self, slot, vec, scale):
        entry = self.entries[slot]
        obj, value = self.vector(entry, *vec)
        method = entry.mesh.scale if scale else entry.mesh.translate
        if value is None:
            self.expect_index_error(method, obj)
        else:
            method(obj)
            for v in entry.vertices:
                if scale:
                    v.position = tuple(f32(p * f) for p, f in zip(v.position, value))
                else:
                    v.position = add32(v.position, value)
        self.touch(entry)

    @rule(slot=slots, axis=st.sampled_from("xyz"), angle=st.one_of(floats, st.floats(-7, 7)))
    @counted
    def rotate(self, slot, axis, angle):
        entry = self.entries[slot]
        getattr(entry.mesh, "rotate_" + axis)(angle)
        a = f32(angle)
        if math.isfinite(a):
            s, c = f32(math.sin(a)), f32(math.cos(a))
        else:
            s = c = NAN
        # (first, second) components that turn: x turns y to z, y turns z to x, z turns x to y
        i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
        for v in entry.vertices:
            p = list(v.position)
            u, w = p[i], p[j]
            p[i], p[j] = f32(u * c - w * s), f32(u * s + w * c)
            v.position = tuple(p)
            v.slack["position"] = abs(u) + abs(w) if math.isfinite(a) else 0.0
        entry.recompute = True
        self.touch(entry)

    @rule(slot=slots, other=slots, vec=vector_args)
    @counted
    def join(self, slot, other, vec):
        entry, source = self.entries[slot], self.entries[other]
        obj, offset = self.vector(entry, *vec)
        if offset is None:
            self.expect_index_error(entry.mesh.join, source.mesh, obj)
            self.touch(entry)
            return
        if (
            len(entry.vertices) + len(source.vertices) > MAX_VERTICES
            or len(entry.faces) + len(source.faces) > MAX_FACES
        ):
            return
        STATS["self_join" if entry is source else "join_other"] += 1
        # Copied from the state at the call, so a self-join copies the mesh once.
        vertices = [(v.position, v.normal, v.uv) for v in source.vertices]
        faces = [(list(f.indices), f.normal) for f in source.faces]
        base = len(entry.vertices)
        entry.mesh.join(source.mesh, obj)
        for k, (p, n, uv) in enumerate(vertices):
            entry.vertices.append(VModel(add32(p, offset), n, uv, base + k))
        for indices, n in faces:
            entry.faces.append(FModel([wrap32(i + base) for i in indices], n))
        entry.recompute = True
        self.touch(entry)

    # --- face operations

    @rule(slot=slots, face=face_refs, distance=floats)
    @counted
    def extrude_face(self, slot, face, distance):
        entry = self.entries[slot]
        face_index = self.resolve_face(entry, face)
        names_face = self.face_argument(entry, face_index)
        if names_face is None:
            self.expect_type_error(entry.mesh.extrude_face, face_index, distance)
            return
        ring = list(entry.faces[face_index].indices) if names_face else []
        if len(entry.vertices) + len(ring) > MAX_VERTICES or len(entry.faces) + len(ring) > MAX_FACES:
            return
        entry.mesh.extrude_face(IndexLike(face_index) if face_index % 7 == 3 else face_index, distance)
        if not names_face or not all(entry.valid(i) for i in ring):
            if names_face:
                STATS["face_ops_on_faces_naming_no_vertex"] += 1
            return  # nothing changes, not even the normals
        d = f32(distance)
        normal = entry.faces[face_index].normal
        step = tuple(f32(c * d) for c in normal)
        sources = [entry.vertices[i] for i in ring]
        fresh = []
        for src in sources:
            fresh.append(len(entry.vertices))
            v = VModel(add32(src.position, step), src.normal, src.uv, len(entry.vertices))
            v.slack["position"] = sum(abs(c) for c in src.position) + sum(abs(c) for c in step)
            entry.vertices.append(v)
        n = len(ring)
        for k in range(n):
            m = (k + 1) % n
            entry.faces.append(FModel([ring[k], ring[m], fresh[m], fresh[k]]))
        entry.faces[face_index].indices = fresh
        entry.recompute = True
        self.touch(entry)

    @rule(slot=slots, face=face_refs, vec=vector_args)
    @counted
    def translate_face(self, slot, face, vec):
        entry = self.entries[slot]
        face_index = self.resolve_face(entry, face)
        obj, offset = self.vector(entry, *vec)
        names_face = self.face_argument(entry, face_index)
        if names_face is None:
            self.expect_type_error(entry.mesh.translate_face, face_index, obj)
            return
        if offset is None:
            self.expect_index_error(entry.mesh.translate_face, face_index, obj)
            self.touch(entry)
            return
        entry.mesh.translate_face(face_index, obj)
        if not names_face:
            return
        if not all(entry.valid(i) for i in entry.faces[face_index].indices):
            STATS["face_ops_on_faces_naming_no_vertex"] += 1
        for i in entry.faces[face_index].indices:
            if entry.valid(i):  # entries that name no vertex are skipped; a repeated entry moves twice
                entry.vertices[i].position = add32(entry.vertices[i].position, offset)
        entry.recompute = True
        self.touch(entry)

    @rule(slot=slots, face=face_refs, factor=floats)
    @counted
    def scale_face(self, slot, face, factor):
        entry = self.entries[slot]
        face_index = self.resolve_face(entry, face)
        names_face = self.face_argument(entry, face_index)
        if names_face is None:
            self.expect_type_error(entry.mesh.scale_face, face_index, factor)
            return
        entry.mesh.scale_face(face_index, factor)
        if not names_face:
            return
        valid = [i for i in entry.faces[face_index].indices if entry.valid(i)]
        if len(valid) < len(entry.faces[face_index].indices):
            STATS["face_ops_on_faces_naming_no_vertex"] += 1
        if valid:
            total = ZERO
            for i in valid:
                total = add32(total, entry.vertices[i].position)
            inverse = f32(1.0 / len(valid))
            centre = tuple(f32(c * inverse) for c in total)
            fac = f32(factor)
            size = sum(abs(c) for c in total) + sum(abs(c) for c in centre)
            for i in valid:
                v = entry.vertices[i]
                size = max(size, sum(abs(c) for c in v.position))
                v.position = tuple(f32(m + f32(f32(p - m) * fac)) for p, m in zip(v.position, centre))
            for i in valid:
                entry.vertices[i].slack["position"] = size * (1 + abs(fac)) * 4
        entry.recompute = True
        self.touch(entry)

    # --- views

    @rule(slot=slots, pick=picks, kind=st.sampled_from(["vertex", "face", *VECTOR_FIELDS, "face_normal"]))
    @counted
    def take_view(self, slot, pick, kind):
        entry = self.entries[slot]
        on_face = kind in ("face", "face_normal")
        elements = entry.faces if on_face else entry.vertices
        if not elements:
            return
        pos = pick % len(elements)
        element = (entry.mesh.faces if on_face else entry.mesh.vertices)[pos]
        if kind in ("vertex", "face"):
            view = View(element, entry, kind, pos)
        else:
            field = "normal" if kind == "face_normal" else kind
            obj = getattr(element, field)
            assert getattr(element, field) is obj  # one live view per field
            view = View(obj, entry, "face" if on_face else "vertex", pos, kind, element)
        if len(self.views) >= MAX_VIEWS:
            self.views[pick % MAX_VIEWS] = view
        else:
            self.views.append(view)

    @rule(pick=picks)
    @counted
    def drop_view(self, pick):
        if self.views:
            del self.views[pick % len(self.views)]

    @rule(
        pick=picks,
        what=st.sampled_from(["x", "y", "z", "normalize", *VECTOR_FIELDS, "index", "indices"]),
        value=floats,
        number=face_indices,
        values=index_lists,
        vec=vector_args,
    )
    @counted
    def write_through_view(self, pick, what, value, number, values, vec):
        if not self.views:
            return
        view = self.views[pick % len(self.views)]
        entry = view.entry
        self.touch(entry)
        if view.field is not None:  # a Vector3 view
            if what in ("x", "y", "z"):
                act = lambda: setattr(view.obj, what, value)  # noqa: E731
            else:
                act = view.obj.normalize
            if not view.live():
                self.expect_index_error(act)
                return
            act()
            element = view.elements()[view.pos]
            attr = "normal" if view.field == "face_normal" else view.field
            old = getattr(element, attr)
            if what in ("x", "y", "z"):
                new = list(old)
                new["xyz".index(what)] = f32(value)
                setattr(element, attr, tuple(new))
            else:
                length = math.sqrt(sum(c * c for c in old)) if all(math.isfinite(c) for c in old) else NAN
                if 1e-18 < length < 1e18:
                    setattr(element, attr, tuple(c / length for c in old))
                    element.slack[attr] = 1.0
                elif length != 0.0:
                    # Squares that underflow, overflow or are not numbers: rounding decides.
                    element.slack[attr] = INF
            return
        element_kind = view.kind
        if element_kind == "vertex":
            if what == "index":
                if not in_int32(number):
                    self.expect_type_error(setattr, view.obj, "index", number)
                elif not view.live():
                    self.expect_index_error(setattr, view.obj, "index", number)
                else:
                    view.obj.index = number
                    entry.vertices[view.pos].index = number
                return
            field = what if what in VECTOR_FIELDS else "position"
        else:
            if what == "indices":
                arg = values
                if not all(in_int32(v) for v in values):
                    self.expect_type_error(setattr, view.obj, "indices", arg)
                elif not view.live():
                    self.expect_index_error(setattr, view.obj, "indices", arg)
                else:
                    view.obj.indices = tuple(values)
                    entry.faces[view.pos].indices = list(values)
                return
            field = "normal"
        obj, new = self.vector(entry, *vec)
        if new is None or not view.live():
            self.expect_index_error(setattr, view.obj, field, obj)
            return
        setattr(view.obj, field, obj)
        model = (entry.vertices if element_kind == "vertex" else entry.faces)[view.pos]
        setattr(model, field, new)

    @rule(a=vector_args, b=vector_args, scalar=floats, slot=slots)
    @counted
    def vector_arithmetic(self, a, b, scalar, slot):
        entry = self.entries[slot]
        va, ea = self.vector(entry, *a)
        vb, eb = self.vector(entry, *b)
        if ea is None:
            for act in (lambda: va + vb, lambda: va * scalar, va.length, lambda: repr(va)):
                self.expect_index_error(act)
            return
        if eb is None:
            self.expect_index_error(lambda: va + vb)
            self.expect_index_error(lambda: va - vb)
            return
        total, diff, prod = va + vb, va - vb, va * scalar
        assert type(total) is zc.Vector3 and total is not va and total is not vb
        assert same3(xyz(total), add32(ea, eb))
        assert same3(xyz(diff), tuple(f32(x - y) for x, y in zip(ea, eb)))
        assert same3(xyz(prod), tuple(f32(x * f32(scalar)) for x in ea))
        length = va.length()
        if any(c != c for c in ea):
            assert length != length
        elif any(math.isinf(c) for c in ea):
            assert length == INF
        else:
            exact = math.sqrt(sum(c * c for c in ea))
            if 1e-18 < exact < 1e18:
                assert abs(length - exact) <= 1e-6 * exact, (ea, length, exact)
        text = repr(va)
        assert text.startswith("<Vector3 (") and text.endswith(")>")
        for part, c in zip(text[len("<Vector3 (") : -2].split(", "), ea):
            assert part.lstrip("-") == "nan" if c != c else part == f"{c:f}", (text, ea)

    @rule(slot=slots, case=st.integers(0, 11), vec=vector_args)
    @counted
    def bad_call(self, slot, case, vec):
        entry = self.entries[slot]
        obj, _ = self.vector(entry, *vec)
        m = entry.mesh
        calls = [
            lambda: m.translate(None),
            lambda: m.scale((1, 2, 3)),
            lambda: m.add_vertex(1.0),
            lambda: m.add_face("012"),
            lambda: m.add_face([0, 1.5, 2]),
            lambda: m.join(None, obj),
            lambda: m.join(m, None),
            lambda: m.extrude_face(0.0, 1.0),
            lambda: m.scale_face(0, "2"),
            lambda: m.rotate_y(None),
            lambda: m.add_vertex(position=obj),
            lambda: m.translate_face(0, obj, obj),
        ]
        self.expect_type_error(calls[case])
        if case == 0:
            try:
                m.vertex_count = 3
            except AttributeError:
                pass
            else:
                raise AssertionError("vertex_count could be assigned")
        self.touch(entry)

    # --- expectations

    @staticmethod
    def expect_index_error(fn, *args):
        try:
            fn(*args)
        except IndexError:
            STATS["stale_raised"] += 1
            return
        raise AssertionError(f"{fn} did not raise IndexError for a view whose element is gone")

    @staticmethod
    def expect_type_error(fn, *args):
        try:
            fn(*args)
        except TypeError:
            return
        raise AssertionError(f"{fn}{args} did not raise TypeError")

    # --- invariants

    @invariant()
    def counts_match(self):
        for entry in self.entries:
            assert entry.mesh.vertex_count == len(entry.vertices)
            assert entry.mesh.face_count == len(entry.faces)

    @invariant()
    def touched_meshes_match_the_model(self):
        for entry in self.touched.values():
            self.check_mesh(entry)
        self.touched = {}

    @invariant()
    def views_follow_their_positions(self):
        for view in self.views:
            self.check_view(view)

    def check_mesh(self, entry):
        m = entry.mesh
        vertices, faces = m.vertices, m.faces
        assert len(vertices) == len(entry.vertices) == m.vertex_count
        assert len(faces) == len(entry.faces) == m.face_count
        try:
            assert name_bytes(m.name) == entry.name
        except UnicodeDecodeError:
            try:
                entry.name.decode("utf-8")
            except UnicodeDecodeError:
                pass
            else:
                raise
        for k, (v, model) in enumerate(zip(vertices, entry.vertices)):
            assert v.index == model.index, (k, v.index, model.index)
            for field in VECTOR_FIELDS:
                actual = xyz(getattr(v, field))
                expected = getattr(model, field)
                if field in model.slack:
                    slack = model.slack[field]
                    assert all(near(a, e, slack) for a, e in zip(actual, expected)), (k, field, actual, expected)
                    setattr(model, field, actual)
                elif not (field == "normal" and entry.recompute):
                    assert same3(actual, expected), (k, field, actual, expected)
            model.slack.clear()
        for k, (f, model) in enumerate(zip(faces, entry.faces)):
            assert f.indices == model.indices, (k, f.indices, model.indices)
            if "normal" in model.slack:
                actual = xyz(f.normal)
                assert all(near(a, e, model.slack["normal"]) for a, e in zip(actual, model.normal))
                model.normal = actual
                model.slack.clear()
        if entry.recompute:
            face_exp, vert_exp = expected_normals(entry)
            for k, (f, model, expectation) in enumerate(zip(faces, entry.faces, face_exp)):
                actual = xyz(f.normal)
                check_normal(actual, expectation, ("face", k))
                model.normal = actual
            for k, (v, model, expectation) in enumerate(zip(vertices, entry.vertices, vert_exp)):
                actual = xyz(v.normal)
                check_normal(actual, expectation, ("vertex", k))
                model.normal = actual
            entry.recompute = False
        else:
            for k, (f, model) in enumerate(zip(faces, entry.faces)):
                assert same3(xyz(f.normal), model.normal), (k, xyz(f.normal), model.normal)

    def check_view(self, view):
        count = len(view.elements())
        if view.live():
            if view.field is not None:
                assert same3(xyz(view.obj), view.model_value())
                attr = "normal" if view.field == "face_normal" else view.field
                assert getattr(view.parent, attr) is view.obj  # the field's live view is reused
            elif view.kind == "vertex":
                model = view.entry.vertices[view.pos]
                assert view.obj.index == model.index
                assert same3(xyz(view.obj.position), model.position)
            else:
                model = view.entry.faces[view.pos]
                assert view.obj.indices == model.indices
                assert same3(xyz(view.obj.normal), model.normal)
            return
        reads = (
            [lambda: view.obj.x, view.obj.length, lambda: repr(view.obj)]
            if view.field is not None
            else [lambda: view.obj.position, lambda: view.obj.index]
            if view.kind == "vertex"
            else [lambda: view.obj.indices, lambda: view.obj.normal]
        )
        for read in reads:
            try:
                read()
            except IndexError as e:
                # The message names the element that is gone and how many the mesh now has.
                assert str(view.pos) in str(e) and str(count) in str(e), str(e)
                STATS["stale_raised"] += 1
            else:
                raise AssertionError(f"a view of element {view.pos} read a mesh with {count} elements")


RULES = sorted(
    name for name, value in vars(MeshMachine).items() if callable(value) and hasattr(value, "hypothesis_stateful_rule")
)

SHORT_STEPS = 4000
SUPPRESS = [HealthCheck.too_slow, HealthCheck.filter_too_much, HealthCheck.data_too_large]


SHORT_SEED = 7


def run_fuzz(steps, base_seed):
    """Run the machine in chunks of seeded examples until at least `steps` steps ran; returns the figures."""
    STATS.clear()
    config = settings(
        max_examples=25,
        stateful_step_count=40,
        database=None,
        deadline=None,
        suppress_health_check=SUPPRESS,
        print_blob=True,
    )
    chunk = 0
    while STATS["steps"] < steps:
        seed(base_seed + chunk)(MeshMachine)
        run_state_machine_as_test(MeshMachine, settings=config)
        chunk += 1
    return dict(STATS)


def test_mesh_state_machine():
    steps = int(os.environ.get("ZANDREL_FUZZ_STEPS", SHORT_STEPS))
    env_seed = os.environ.get("ZANDREL_FUZZ_SEED")
    if "ZANDREL_FUZZ_STEPS" in os.environ:
        base_seed = int(env_seed) if env_seed else random.SystemRandom().randrange(2**32)
        print(f"\nfuzz: seed {base_seed} (set ZANDREL_FUZZ_SEED={base_seed} to repeat)", file=sys.stderr)
    else:
        base_seed = SHORT_SEED  # the short run is the same every time
    figures = run_fuzz(steps, base_seed)
    per_rule = {name: figures.get(name, 0) for name in RULES}
    print(
        f"\nfuzz: {figures['steps']} steps, {figures.get('meshes', 0)} meshes, "
        f"{sum(1 for c in per_rule.values() if c)} of {len(RULES)} operations; "
        f"self-joins {figures.get('self_join', 0)}, joins across meshes {figures.get('join_other', 0)}, "
        f"stale-view errors {figures.get('stale_raised', 0)}, "
        f"faces naming no vertex: {figures.get('normals_of_faces_naming_no_vertex', 0)} in normals, "
        f"{figures.get('face_ops_on_faces_naming_no_vertex', 0)} in face operations\n"
        + "\n".join(f"  {name}: {count}" for name, count in sorted(per_rule.items())),
        file=sys.stderr,
    )
    assert figures["steps"] >= min(steps, 1000)
    assert figures.get("stale_raised", 0) > 0  # views outlived their elements and were used
    assert not [name for name, count in per_rule.items() if count == 0], per_rule
