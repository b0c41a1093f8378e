"""Module entry, class conventions, argument conversion and error texts of the binding layer."""

import contextlib
import glob
import io
import json
import math
import os
import re
import shutil
import subprocess
import sysconfig
from decimal import Decimal
from fractions import Fraction

import pytest

import _zandrel_core as zc

from conftest import (
    INVALID_SELF,
    FloatLike,
    IndexLike,
    f32,
    mesh_from,
    mismatch,
    mismatch_start,
    native_library,
    run_isolated,
)

CLASS_MEMBERS = {
    zc.Vector3: ["__init__", "x", "y", "z", "length", "normalize", "__add__", "__sub__", "__mul__", "__repr__"],
    zc.Vertex: ["position", "normal", "uv", "index"],
    zc.Face: ["indices", "normal"],
    zc.Mesh: [
        "__init__",
        "name",
        "add_vertex",
        "add_face",
        "calculate_normals",
        "clear",
        "translate",
        "scale",
        "rotate_x",
        "rotate_y",
        "rotate_z",
        "extrude_face",
        "scale_face",
        "translate_face",
        "join",
        "vertex_count",
        "face_count",
        "vertices",
        "faces",
    ],
}
FUNCTIONS = ["create_cube", "create_sphere", "create_cylinder", "create_cone", "create_torus", "create_plane"]

# Entries the binding library puts into every class dictionary on its own.
LIBRARY_ENTRIES = {"__doc__", "__module__", "_pybind11_conduit_v1_"}


def own_members(cls):
    names = [n for n in vars(cls) if n not in LIBRARY_ENTRIES]
    if cls in (zc.Vertex, zc.Face):
        # The refusing constructor the library installs for classes without one.
        names.remove("__init__")
    return names


INSTANCES = {
    "Vector3": lambda: zc.Vector3(1.0, 2.0, 3.0),
    "Vertex": lambda: mesh_from([(1, 2, 3)], []).vertices[0],
    "Face": lambda: mesh_from([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [[0, 1, 2]]).faces[0],
    "Mesh": lambda: zc.Mesh("m"),
}


# ---------------------------------------------------------------- module object


def test_module_docstring_and_attribute_order():
    assert zc.__name__ == "_zandrel_core"
    assert zc.__doc__ == "Zandrel Core C++ Module"
    public = [n for n in zc.__dict__ if not n.startswith("__")]
    assert public == ["Vector3", "Vertex", "Face", "Mesh", *FUNCTIONS]


@pytest.mark.parametrize("cls", list(CLASS_MEMBERS), ids=lambda c: c.__name__)
def test_class_identity_and_member_order(cls):
    assert cls.__module__ == "_zandrel_core"
    assert f"{cls.__module__}.{cls.__qualname__}" == f"_zandrel_core.{cls.__name__}"
    assert repr(cls) == f"<class '_zandrel_core.{cls.__name__}'>"
    assert cls.__doc__ is None
    assert own_members(cls) == CLASS_MEMBERS[cls]


@pytest.mark.parametrize("cls", list(CLASS_MEMBERS), ids=lambda c: c.__name__)
def test_members_have_no_docstrings_and_positional_parameters(cls):
    for name in own_members(cls):
        member = vars(cls)[name]
        if isinstance(member, property):
            assert member.__doc__ == "", name
            continue
        doc = member.__doc__
        m = re.fullmatch(
            rf"{re.escape(name)}\(self: _zandrel_core\.{cls.__name__}((?:, \w+: [\w.\[\]]+)*)\) -> \S+\n", doc
        )
        assert m, (name, doc)
        params = re.findall(r", (\w+):", m.group(1))
        assert params == [f"arg{i}" for i in range(len(params))], (name, doc)


@pytest.mark.parametrize(
    "obj, doc",
    [
        (zc.Vector3.__init__, "__init__(self: _zandrel_core.Vector3, arg0: float, arg1: float, arg2: float) -> None\n"),
        (zc.Vector3.length, "length(self: _zandrel_core.Vector3) -> float\n"),
        (zc.Vector3.normalize, "normalize(self: _zandrel_core.Vector3) -> None\n"),
        (
            zc.Vector3.__add__,
            "__add__(self: _zandrel_core.Vector3, arg0: _zandrel_core.Vector3) -> _zandrel_core.Vector3\n",
        ),
        (
            zc.Vector3.__sub__,
            "__sub__(self: _zandrel_core.Vector3, arg0: _zandrel_core.Vector3) -> _zandrel_core.Vector3\n",
        ),
        (zc.Vector3.__mul__, "__mul__(self: _zandrel_core.Vector3, arg0: float) -> _zandrel_core.Vector3\n"),
        (zc.Vector3.__repr__, "__repr__(self: _zandrel_core.Vector3) -> str\n"),
        (zc.Mesh.__init__, "__init__(self: _zandrel_core.Mesh, arg0: str) -> None\n"),
        (zc.create_cube, "create_cube(size: float = 1.0) -> _zandrel_core.Mesh\n\nCreate a cube mesh\n"),
        (
            zc.create_sphere,
            "create_sphere(radius: float = 1.0, segments: int = 16, rings: int = 16) -> _zandrel_core.Mesh\n\n"
            "Create a sphere mesh\n",
        ),
        (
            zc.create_cylinder,
            "create_cylinder(radius: float = 1.0, height: float = 2.0, segments: int = 16) -> _zandrel_core.Mesh\n\n"
            "Create a cylinder mesh\n",
        ),
        (
            zc.create_cone,
            "create_cone(radius: float = 1.0, height: float = 2.0, segments: int = 16) -> _zandrel_core.Mesh\n\n"
            "Create a cone mesh\n",
        ),
        (
            zc.create_torus,
            "create_torus(main_radius: float = 1.0, tube_radius: float = 0.4000000059604645, main_segments: int = 32, "
            "tube_segments: int = 16) -> _zandrel_core.Mesh\n\nCreate a torus mesh\n",
        ),
        (
            zc.create_plane,
            "create_plane(size: float = 2.0, subdivisions: int = 1) -> _zandrel_core.Mesh\n\nCreate a plane mesh\n",
        ),
    ],
    ids=lambda x: getattr(x, "__qualname__", None) or getattr(x, "__name__", "doc"),
)
def test_rendered_docstrings(obj, doc):
    assert obj.__doc__ == doc


def test_help_shows_signature_with_single_precision_default():
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        help(zc.create_torus)
    text = out.getvalue()
    assert (
        "create_torus(main_radius: float = 1.0, tube_radius: float = 0.4000000059604645, "
        "main_segments: int = 32, tube_segments: int = 16) -> _zandrel_core.Mesh" in text
    )
    assert "Create a torus mesh" in text


# ---------------------------------------------------------------- instance rules


@pytest.mark.parametrize("kind", INSTANCES)
def test_instances_have_no_dict(kind):
    obj = INSTANCES[kind]()
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.w = 0
    assert not hasattr(obj, "w")


@pytest.mark.parametrize("kind", INSTANCES)
def test_equality_and_hash_by_identity(kind):
    a, b = INSTANCES[kind](), INSTANCES[kind]()
    assert a == a
    assert a != b and not (a == b)
    assert hash(a) == object.__hash__(a)
    assert len({a, b}) == 2


# Importing the zandrel package registers pickling and copying for these classes
# (with copyreg, process-wide), so the module's own refusal is checked in a
# process that has imported the module alone.
@pytest.mark.parametrize("op", ["pickle.dumps", "copy.copy", "copy.deepcopy"])
def test_pickling_and_copying_refused(op):
    result = run_isolated(f"""
        import copy, pickle, sys
        import _zandrel_core as zc
        m = zc.Mesh("m")
        m.add_vertex(zc.Vector3(0.0, 0.0, 0.0))
        m.add_face([0])
        for obj in (zc.Vector3(1.0, 2.0, 3.0), m.vertices[0], m.faces[0], m):
            try:
                {op}(obj)
            except TypeError:
                print("refused")
        print("zandrel" in sys.modules)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["refused"] * 4 + ["False"]


def test_second_init_changes_nothing():
    v = zc.Vector3(1.0, 2.0, 3.0)
    assert v.__init__(4.0, 5.0, 6.0) is None
    assert (v.x, v.y, v.z) == (1.0, 2.0, 3.0)
    m = zc.Mesh("first")
    m.add_vertex(zc.Vector3(0.0, 0.0, 0.0))
    assert m.__init__("second") is None
    assert (m.name, m.vertex_count) == ("first", 1)


def test_init_with_foreign_self_refused():
    with pytest.raises(TypeError) as exc:
        zc.Vector3.__init__(zc.Mesh("m"), 1.0, 2.0, 3.0)
    assert str(exc.value) == INVALID_SELF


class SubVector(zc.Vector3):
    pass


def test_subclass_accepted_where_vector_expected():
    s = SubVector(1.0, 2.0, 3.0)
    assert s.length() == f32(math.sqrt(14.0))
    total = zc.Vector3(1.0, 1.0, 1.0) + s
    assert isinstance(total, zc.Vector3) and (total.x, total.y, total.z) == (2.0, 3.0, 4.0)
    m = zc.Mesh("m")
    m.add_vertex(s)
    m.translate(SubVector(1.0, 0.0, 0.0))
    p = m.vertices[0].position
    assert (p.x, p.y, p.z) == (2.0, 2.0, 3.0)


@pytest.mark.parametrize("base, args", [(zc.Vector3, ()), (zc.Mesh, ())], ids=["Vector3", "Mesh"])
def test_subclass_skipping_base_init_refused(base, args):
    class Skipper(base):
        def __init__(self):
            pass

    with pytest.raises(TypeError) as exc:
        Skipper(*args)
    assert "__init__() must be called when overriding __init__" in str(exc.value)


def test_view_keeps_mesh_alive():
    import gc

    n = zc.create_cube().faces[0].normal
    gc.collect()
    assert math.isclose(n.x**2 + n.y**2 + n.z**2, 1.0, abs_tol=1e-5)


# ---------------------------------------------------------------- argument-mismatch errors

V = zc.Vector3(1.0, 2.0, 3.0)
VREPR = "<Vector3 (1.000000, 2.000000, 3.000000)>"
V3_CTOR = mismatch("Vector3.__init__")
MESH_CTOR = mismatch("Mesh.__init__")
CUBE = mismatch("create_cube")
LENGTH = mismatch("length")
MUL = mismatch("__mul__")


class BadRepr:
    def __repr__(self):
        raise ValueError("no repr")


@pytest.mark.parametrize(
    "func, args, kwargs, message",
    [
        (zc.Vector3, (1.0, 2.0), {}, V3_CTOR + "1.0, 2.0"),
        (zc.Vector3, (), {}, V3_CTOR),
        (zc.Vector3, (1.0, 2.0, 3.0, 4.0), {}, V3_CTOR + "1.0, 2.0, 3.0, 4.0"),
        (zc.Vector3, ("1", 2, 3), {}, V3_CTOR + "'1', 2, 3"),
        (zc.Vector3, (None, 2, 3), {}, V3_CTOR + "None, 2, 3"),
        (zc.Vector3, (), {"x": 1.0, "y": 2.0, "z": 3.0}, V3_CTOR + "kwargs: x=1.0, y=2.0, z=3.0"),
        (zc.Vector3, (1.0, 2.0), {"z": 3.0}, V3_CTOR + "1.0, 2.0; kwargs: z=3.0"),
        (zc.Vector3, (BadRepr(), 2, 3), {}, V3_CTOR + "<repr raised Error>, 2, 3"),
        (zc.Mesh, (), {}, MESH_CTOR),
        (zc.Mesh, (), {"name": "body"}, MESH_CTOR + "kwargs: name='body'"),
        (zc.create_cube, (), {"sz": 2.0}, CUBE + "kwargs: sz=2.0"),
        (zc.create_cube, (2.0,), {"size": 3.0}, CUBE + "2.0; kwargs: size=3.0"),
        (zc.create_cube, (1.0, 2.0), {}, CUBE + "1.0, 2.0"),
        (zc.create_cube, ("2",), {}, CUBE + "'2'"),
        (zc.Vector3.length, (5,), {}, LENGTH + "5"),
        (zc.Vector3.length, (V, 1), {}, LENGTH + f"{VREPR}, 1"),
        (zc.Vector3.__mul__, (V, V), {}, MUL + f"{VREPR}, {VREPR}"),
        (zc.Vector3.__mul__, (V,), {"s": 2.0}, MUL + f"{VREPR}; kwargs: s=2.0"),
    ],
)
def test_argument_mismatch_message(func, args, kwargs, message):
    with pytest.raises(TypeError) as exc:
        func(*args, **kwargs)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "args, kwargs, n, half",
    [
        ((), {}, 1, 1.0),
        ((), {"size": 4.0}, 1, 2.0),
        ((), {"subdivisions": 2}, 2, 1.0),
        ((4.0,), {"subdivisions": 2}, 2, 2.0),
        ((), {"subdivisions": 2, "size": 4.0}, 2, 2.0),
        ((4.0, 2), {}, 2, 2.0),
    ],
)
def test_module_functions_take_keywords_and_defaults(args, kwargs, n, half):
    m = zc.create_plane(*args, **kwargs)
    assert m.vertex_count == (n + 1) ** 2
    assert max(v.position.x for v in m.vertices) == half


@pytest.mark.parametrize("bad", [None, (1.0, 2.0, 3.0), zc.Mesh("m")], ids=["None", "tuple", "Mesh"])
def test_class_argument_refuses_other_objects(bad):
    m = mesh_from([(1, 2, 3)], [])
    with pytest.raises(TypeError, match="^" + re.escape(mismatch("translate"))):
        m.translate(bad)
    p = m.vertices[0].position
    assert (p.x, p.y, p.z) == (1.0, 2.0, 3.0)


# ---------------------------------------------------------------- argument conversion


class IntOnly:
    def __int__(self):
        return 2

    def __repr__(self):
        return "IntOnly()"


class Opaque:
    def __repr__(self):
        return "Opaque()"


class FloatSub(float):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        (2.5, 2.5),
        (0.1, f32(0.1)),
        (FloatSub(0.1), f32(0.1)),
        (3, 3.0),
        (2**24 + 1, 16777216.0),
        (True, 1.0),
        (IndexLike(7), 7.0),
        (FloatLike(2.5), 2.5),
        (Decimal("0.1"), f32(0.1)),
        (Fraction(1, 3), f32(1 / 3)),
        (3.4028234663852886e38, 3.4028234663852886e38),
        (1e39, math.inf),
        (-1e39, -math.inf),
        (1e-46, 0.0),
    ],
    ids=repr,
)
def test_float_parameter_accepts(value, expected):
    assert zc.Vector3(value, 0.0, 0.0).x == expected
    v = zc.Vector3(0.0, 0.0, 0.0)
    v.y = value
    assert v.y == expected


def test_float_parameter_passes_nan():
    assert math.isnan(zc.Vector3(math.nan, 0.0, 0.0).x)


@pytest.mark.parametrize("value", ["1", b"1", None, Opaque(), [1.0], 1j, zc.Vector3(1.0, 1.0, 1.0)], ids=repr)
def test_float_parameter_refuses(value):
    with pytest.raises(TypeError, match="^" + re.escape(mismatch("Vector3.__init__"))):
        zc.Vector3(value, 0.0, 0.0)
    v = zc.Vector3(1.0, 2.0, 3.0)
    with pytest.raises(TypeError):
        v.x = value
    assert v.x == 1.0


@pytest.mark.parametrize(
    "value, n",
    [(2, 2), (True, 1), (IndexLike(2), 2), (IntOnly(), 2), (Decimal("2.7"), 2), (Fraction(5, 2), 2)],
    ids=repr,
)
def test_int_parameter_accepts(value, n):
    assert zc.create_plane(2.0, value).vertex_count == (n + 1) ** 2


@pytest.mark.parametrize("value", [2.0, FloatSub(2.0), "2", b"2", None, FloatLike(2.0), 1j], ids=repr)
def test_int_parameter_refuses(value):
    with pytest.raises(TypeError, match="^" + re.escape(mismatch_start("create_plane"))):
        zc.create_plane(2.0, value)


@pytest.mark.parametrize("index", [2147483647, -2147483648])
def test_int_parameter_accepts_32_bit_limits(unit_square, index):
    assert unit_square.extrude_face(index, 1.0) is None
    assert (unit_square.vertex_count, unit_square.face_count) == (4, 1)


@pytest.mark.parametrize("index", [2147483648, -2147483649, 2**64])
def test_int_parameter_refuses_beyond_32_bits(unit_square, index):
    with pytest.raises(TypeError, match="^" + re.escape(mismatch("extrude_face"))):
        unit_square.extrude_face(index, 1.0)
    assert (unit_square.vertex_count, unit_square.face_count) == (4, 1)


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        ("body", "body"),
        (StrSub("body"), "body"),
        ("r\u00e9seau \u2713", "r\u00e9seau \u2713"),
        (b"abc", "abc"),
        (BytesSub(b"abc"), "abc"),
        (bytearray(b"abc"), "abc"),
        ("caf\u00e9".encode(), "caf\u00e9"),
    ],
    ids=repr,
)
def test_string_parameter_accepts(value, expected):
    assert zc.Mesh(value).name == expected
    m = zc.Mesh("x")
    m.name = value
    assert m.name == expected


@pytest.mark.parametrize("value", ["\ud800", None, 5, ["a"]], ids=repr)
def test_string_parameter_refuses(value):
    with pytest.raises(TypeError, match="^" + re.escape(mismatch("Mesh.__init__"))):
        zc.Mesh(value)


@pytest.mark.parametrize("raw", [b"\xff", bytearray(b"ab\xc3")], ids=repr)
def test_invalid_utf8_name_raises_on_read(raw):
    m = zc.Mesh(raw)
    for _ in range(2):
        with pytest.raises(UnicodeDecodeError):
            m.name
    m.name = "fixed"
    assert m.name == "fixed"


# ---------------------------------------------------------------- shared library and interpreter


def test_only_entry_point_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    out = subprocess.run([nm, "-D", "--defined-only", zc.__file__], capture_output=True, text=True, check=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert names == ["PyInit__zandrel_core"]


def _python313():
    candidates = sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.13*/bin/python3.13")))
    which = shutil.which("python3.13")
    if which:
        candidates.append(which)
    for exe in candidates:
        try:
            r = subprocess.run(
                [exe, "-c", "import sys; print(sys.version_info[:2] == (3, 13))"],
                capture_output=True,
                text=True,
                timeout=60,
            )
        except OSError, subprocess.TimeoutExpired:
            continue
        if r.returncode == 0 and r.stdout.strip() == "True":
            return exe
    return None


LOAD_ELSEWHERE = r"""
import importlib.util, json, os, sys
sys.setdlopenflags(os.RTLD_LAZY | os.RTLD_LOCAL)
spec = importlib.util.spec_from_file_location("_zandrel_core", sys.argv[1])
try:
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    result = {"error": None}
except BaseException as e:
    result = {"error": type(e).__name__, "message": str(e)}
result["version"] = sys.version
print(json.dumps(result))
"""


def test_import_refused_by_other_interpreter_version(tmp_path):
    exe = _python313()
    if exe is None:
        pytest.skip("no CPython 3.13 interpreter available")
    target = tmp_path / "_zandrel_core.so"
    shutil.copyfile(zc.__file__, target)
    # The module finds the native library in the zandrel folder next to it.
    (tmp_path / "zandrel").mkdir()
    shutil.copyfile(native_library(), tmp_path / "zandrel" / "libzandrel.so")
    r = subprocess.run([exe, "-c", LOAD_ELSEWHERE, str(target)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    result = json.loads(r.stdout)
    assert result["error"] == "ImportError"
    assert result["message"] == (
        "Python version mismatch: module was compiled for Python 3.14, "
        "but the interpreter version is incompatible: " + result["version"] + "."
    )


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="interpreter is not free-threaded")
def test_import_enables_the_global_lock():
    r = run_isolated(
        """
        import sys
        assert not sys._is_gil_enabled()
        import _zandrel_core
        print(sys._is_gil_enabled())
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "True"
