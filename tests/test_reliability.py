"""Hostile and failing conditions: constructors re-entered while their arguments convert,
memory running out (on any thread, part-way through building a list), requests larger
than the machine, and reference cycles that pass through views.

Whatever can crash the interpreter, and everything that caps memory, runs in a child
interpreter. Under AddressSanitizer a cap on the address space cannot be used (the
sanitizer maps terabytes of shadow memory), so the tests that need one are skipped there.
"""

import gc
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import weakref

import pytest

import _zandrel_core as zc

from conftest import run_isolated, xyz  # noqa: F401  (used by the eval'd expressions)


def _asan_loaded():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


needs_address_space_cap = pytest.mark.skipif(
    _asan_loaded(), reason="an address-space cap cannot be used under AddressSanitizer"
)


def run_ok(code, env=None):
    """Run code in a child interpreter that must exit cleanly; its last line of output, parsed as JSON."""
    if env is None:
        result = run_isolated(code)
    else:
        result = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120, env=env
        )
    assert result.returncode == 0, (result.returncode, result.stdout[-2000:], result.stderr[-3000:])
    return json.loads(result.stdout.strip().splitlines()[-1])


# --------------------------------------------------------------- constructors entered again


# Each case: how the outer __init__ is called and how an argument's conversion
# initialises the same object first. The first initialisation to finish stands.
REENTRY = {
    "x converts": ("zc.Vector3.__init__(v, Evil(), 0, 0)", "zc.Vector3.__init__(v, 1, 2, 3)"),
    "z converts": ("zc.Vector3.__init__(v, 0, 0, Evil())", "zc.Vector3.__init__(v, 1, 2, 3)"),
    "subclass super().__init__": ("Sub.__init__(v, Evil())", "zc.Vector3.__init__(v, 1, 2, 3)"),
    "both through the subclass": ("Sub.__init__(v, Evil())", "Sub.__init__(v, 1)"),
}


@pytest.mark.parametrize("outer, inner", REENTRY.values(), ids=REENTRY.keys())
def test_constructor_reentered_by_an_argument_keeps_the_first_initialisation(outer, inner):
    out = run_ok(
        f"""
        import gc, json, weakref
        import _zandrel_core as zc

        class Sub(zc.Vector3):
            def __init__(self, x):
                super().__init__(x, 2, 3)

        class Evil:
            def __float__(self):
                {inner}
                return 7.0

        cls = Sub if {outer!r}.startswith("Sub") else zc.Vector3
        v = cls.__new__(cls)
        {outer}
        value = [v.x, v.y, v.z]
        v.x = 9.0                          # the object is whole: it reads and writes
        total = v + zc.Vector3(1, 1, 1)
        r = weakref.ref(v)
        del v
        gc.collect()
        print(json.dumps({{"value": value, "sum": [total.x, total.y, total.z], "freed": r() is None}}))
        """
    )
    assert out == {"value": [1.0, 2.0, 3.0], "sum": [10.0, 3.0, 4.0], "freed": True}


@pytest.mark.parametrize(
    "make, again, read",
    [
        ("zc.Vector3(1, 2, 3)", "obj.__init__(4, 5, 6)", "xyz(obj)"),
        ("zc.Vector3(1, 2, 3)", "obj.__init__('not', 'a', 'vector')", "xyz(obj)"),
        ("zc.Vector3(1, 2, 3) + zc.Vector3(1, 1, 1)", "obj.__init__(4, 5, 6)", "xyz(obj)"),
        ("zc.create_cube().vertices[3].position", "zc.Vector3.__init__(obj, 4, 5, 6)", "xyz(obj)"),
        ("zc.create_cube().faces[2].normal", "zc.Vector3.__init__(obj, 'not', 'a', 'vector')", "xyz(obj)"),
        ("zc.Mesh('first')", "obj.__init__('second')", "obj.name"),
    ],
)
def test_a_second_init_changes_nothing(make, again, read):
    obj = eval(make)
    before = eval(read)
    assert eval(again) is None
    assert eval(read) == before


# ---------------------------------------------------------- running out of memory on a thread

# The child builds a 1M-vertex mesh, then caps its address space a little above what
# it uses, and runs one operation that needs far more, on the main thread or on a
# thread started after the cap. No C++ exception has been thrown before in the
# process, so the MemoryError is the first one of its thread.
CAP_ADDRESS_SPACE = """
import resource

def cap_address_space(headroom_mib):
    \"\"\"Cap the address space at what is mapped now plus headroom_mib MiB.\"\"\"
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (headroom_mib << 20), hard))
"""
OOM_PRELUDE = (
    CAP_ADDRESS_SPACE
    + """
import json, threading
import _zandrel_core as zc
import zandrel as zd

m = zc.create_plane(1.0, 999)
cap_address_space(HEADROOM)
"""
)


@needs_address_space_cap
@pytest.mark.parametrize("on_thread", [False, True], ids=["main thread", "fresh thread"])
@pytest.mark.parametrize("operation", ["m.vertices", "m.faces", "zc.create_plane(1.0, 2000)", "zd.triangulate(m)"])
def test_first_error_of_a_thread_out_of_memory_is_memory_error(operation, on_thread):
    out = run_ok(
        OOM_PRELUDE.replace("HEADROOM", "40")
        + textwrap.dedent(
            f"""
            outcome = []

            def attempt():
                try:
                    {operation}
                    outcome.append("returned")
                except BaseException as e:
                    outcome.append(type(e).__name__)

            if {on_thread}:
                t = threading.Thread(target=attempt)
                t.start()
                t.join()
            else:
                attempt()
            print(json.dumps(outcome))
            """
        )
    )
    assert out == ["MemoryError"]


@needs_address_space_cap
def test_thread_started_before_import_gets_memory_error():
    # The module's per-thread state is set up for threads that already exist
    # when it loads, too.
    out = run_ok(
        CAP_ADDRESS_SPACE
        + textwrap.dedent(
            """
        import json, threading
        go = threading.Event()
        outcome = []

        def attempt():
            go.wait()
            try:
                m.vertices
                outcome.append("returned")
            except BaseException as e:
                outcome.append(type(e).__name__)

        t = threading.Thread(target=attempt)
        t.start()
        import _zandrel_core as zc

        m = zc.create_plane(1.0, 999)
        cap_address_space(40)
        go.set()
        t.join()
        print(json.dumps(outcome))
        """
        )
    )
    assert out == ["MemoryError"]


@needs_address_space_cap
@pytest.mark.parametrize("headroom_mib", [16, 64, 128])
@pytest.mark.parametrize("attribute", ["vertices", "faces"])
def test_memory_error_while_listing_elements_leaves_nothing_behind(attribute, headroom_mib):
    # Wherever in the list building memory runs out, the objects made so far go
    # with the list, and nothing keeps the mesh alive.
    out = run_ok(
        OOM_PRELUDE.replace("HEADROOM", str(headroom_mib))
        + textwrap.dedent(
            f"""
            import gc, weakref
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            try:
                m.{attribute}
                outcome = "returned"
            except BaseException as e:
                outcome = type(e).__name__
            resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
            r = weakref.ref(m)
            del m
            gc.collect()
            n = zc.create_plane(1.0, 2)
            first = n.{attribute}
            print(json.dumps({{"outcome": outcome, "freed": r() is None,
                              "same": first[3] is n.{attribute}[3], "count": len(first)}}))
            """
        )
    )
    assert out["outcome"] == "MemoryError"
    assert out["freed"]
    assert out["same"] and out["count"] == (9 if attribute == "vertices" else 4)


# Python's own allocator made to fail once, at each allocation in turn, from the start of
# the call on: wherever it fails, the call raises MemoryError (or, once the failure falls
# after the call, succeeds), and leaves nothing behind that keeps the mesh alive.
FAILING_ALLOCATION = [
    "m.vertices",
    "m.faces",
    "v.normal",
    "f.normal",
    "v.position + v.normal",
    "a * 2.0",
    "zc.create_cube()",
    "zc.create_plane(1.0, 3)",
]


@pytest.mark.parametrize("expr", FAILING_ALLOCATION)
def test_failing_python_allocation_raises_memory_error_and_leaks_nothing(expr):
    pytest.importorskip("_testcapi")
    out = run_ok(
        f"""
        import _testcapi, gc, json, weakref
        import _zandrel_core as zc

        outcomes = []
        for k in range(120):
            m = zc.create_plane(1.0, 3)
            v, f, a = m.vertices[5], m.faces[2], zc.Vector3(1, 2, 3)
            call = lambda: {expr}
            r = weakref.ref(m)
            _testcapi.set_nomemory(k, k + 1)
            try:
                call()
                outcome = "returned"
            except BaseException as e:
                outcome = type(e).__name__
            finally:
                _testcapi.remove_mem_hooks()
            del m, v, f
            gc.collect()
            outcomes.append([outcome, r() is None])
        print(json.dumps(outcomes))
        """
    )
    assert {outcome for outcome, _ in out} == {"MemoryError", "returned"}
    assert out[-1][0] == "returned"
    assert all(freed for _, freed in out)


# ------------------------------------------------------------------ requests beyond the machine


def machine_memory():
    """Bytes of physical memory and swap, as the system reports them."""
    fields = {}
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            key, _, value = line.partition(":")
            fields[key] = int(value.split()[0]) * 1024
    return fields["MemTotal"] + fields["SwapTotal"]


BUDGET = re.compile(
    r"^(?P<request>.+) would need (?P<need>\d+) bytes \([\d.]+ GiB\), more than the (?P<have>\d+) bytes "
    r"\([\d.]+ GiB\) of memory and swap this machine has$"
)


def record_bytes_bounds(vertex_total, face_total):
    """Bounds on the bytes of a mesh's records: at least their payload (three vectors and an
    index a vertex, four indices and a normal a face), at most twice that."""
    payload = vertex_total * (3 * 12 + 4) + face_total * (4 * 4 + 12)
    return payload, 2 * payload


@needs_address_space_cap
def test_generator_beyond_the_machine_fails_at_once_with_the_figures():
    # Each array alone (16 GB) is below this machine's memory, so nothing but a
    # check of the total refuses the request before pages are touched. The cap
    # only keeps a regression from taking the machine down.
    if machine_memory() >= 30 << 30:
        pytest.skip("the machine has more memory and swap than the request needs")
    out = run_ok(
        """
        import json, resource
        resource.setrlimit(resource.RLIMIT_AS, (20 << 30, 20 << 30))
        import _zandrel_core as zc

        def rss():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) * 1024

        before = rss()
        try:
            zc.create_plane(1.0, 20000)
            outcome, message = "returned", ""
        except BaseException as e:
            outcome, message = type(e).__name__, str(e)
        print(json.dumps({"outcome": outcome, "message": message, "grew": rss() - before}))
        """
    )
    assert out["outcome"] == "MemoryError"
    match = BUDGET.match(out["message"])
    assert match, out["message"]
    assert match["request"] == "create_plane with subdivisions=20000"
    low, high = record_bytes_bounds(20001**2, 20000**2)
    assert low <= int(match["need"]) <= high
    assert int(match["have"]) == machine_memory()
    assert out["grew"] < 64 << 20


SYSINFO_SHIM = r"""
#include <string.h>
#include <sys/sysinfo.h>
/* A machine with FAKE_RAM bytes of memory and no swap. */
int sysinfo(struct sysinfo* info) {
    memset(info, 0, sizeof *info);
    info->totalram = FAKE_RAM;
    info->mem_unit = 1;
    return 0;
}
"""

FAKE_RAM = 256 << 20


@pytest.fixture(scope="module")
def small_machine(tmp_path_factory):
    """Environment for a child interpreter that sees a machine of FAKE_RAM bytes."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the sysinfo shim")
    folder = tmp_path_factory.mktemp("shim")
    source = folder / "sysinfo_shim.c"
    source.write_text(SYSINFO_SHIM.replace("FAKE_RAM", str(FAKE_RAM)))
    library = folder / "sysinfo_shim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(library), str(source)], check=True)
    env = dict(os.environ)
    preload = env.get("LD_PRELOAD")
    # The sanitizer runtime, when preloaded, has to stay first.
    env["LD_PRELOAD"] = f"{preload}:{library}" if preload else str(library)
    return env


# (setup, request, its description, vertices and faces of the mesh it needs).
# create_plane(1.0, 1100) needs about 97 MB: it fits; twice that fits; four times does not.
OVER_BUDGET = {
    "plane": ("", "zc.create_plane(1.0, 2000)", "create_plane with subdivisions=2000", 2001**2, 2000**2),
    "sphere": (
        "",
        "zc.create_sphere(1.0, 2000, 1800)",
        "create_sphere with segments=2000, rings=1800",
        1801 * 2001,
        1800 * 2000,
    ),
    "torus": (
        "",
        "zc.create_torus(1.0, 0.4, 1800, 2000)",
        "create_torus with main_segments=1800, tube_segments=2000",
        1801 * 2001,
        1800 * 2000,
    ),
    "cylinder": (
        "",
        "zc.create_cylinder(1.0, 2.0, 2000000)",
        "create_cylinder with segments=2000000",
        2 + 4000000,
        6000000,
    ),
    "cone": ("", "zc.create_cone(1.0, 2.0, 3000000)", "create_cone with segments=3000000", 2 + 3000000, 6000000),
    "join": (
        "m = zc.create_plane(1.0, 1100); m.join(m, zc.Vector3(0, 0, 0))",
        "m.join(m, zc.Vector3(0, 0, 0))",
        "join",
        4 * 1101**2,
        4 * 1100**2,
    ),
    # The package's bulk operations know their final size up front too.
    "extrude_faces": (
        "import zandrel as zd; m = zc.create_plane(1.0, 1100)",
        "zd.extrude_faces(m, range(m.face_count), 0.1)",
        "extrude_faces",
        1101**2 + 4 * 1100**2,
        5 * 1100**2,
    ),
    "from_arrays": (
        "import numpy as np, zandrel as zd; m = zc.Mesh('x')",
        "zd.from_arrays(np.zeros((8_000_000, 3), np.float32), np.zeros((0, 3), np.int32))",
        "from_arrays",
        8_000_000,
        0,
    ),
}


@pytest.mark.parametrize("setup, request_, request_text, vertices, faces", OVER_BUDGET.values(), ids=OVER_BUDGET.keys())
def test_request_beyond_the_machine_raises_memory_error_before_allocating(
    small_machine, setup, request_, request_text, vertices, faces
):
    out = run_ok(
        f"""
        import json
        import _zandrel_core as zc
        {setup}
        counts = (m.vertex_count, m.face_count) if {setup!r} else None
        try:
            {request_}
            outcome, message = "returned", ""
        except BaseException as e:
            outcome, message = type(e).__name__, str(e)
        after = (m.vertex_count, m.face_count) if {setup!r} else None
        print(json.dumps({{"outcome": outcome, "message": message, "unchanged": counts == after}}))
        """,
        env=small_machine,
    )
    assert out["outcome"] == "MemoryError"
    match = BUDGET.match(out["message"])
    assert match, out["message"]
    assert match["request"] == request_text
    low, high = record_bytes_bounds(vertices, faces)
    assert low <= int(match["need"]) <= high
    assert int(match["have"]) == FAKE_RAM
    assert out["unchanged"]


def test_requests_within_the_machine_are_not_refused(small_machine):
    out = run_ok(
        """
        import json
        import _zandrel_core as zc
        m = zc.create_plane(1.0, 1100)
        m.join(m, zc.Vector3(0, 0, 0))
        print(json.dumps([m.vertex_count, m.face_count]))
        """,
        env=small_machine,
    )
    assert out == [2 * 1101**2, 2 * 1100**2]


# --------------------------------------------------------------- reference cycles through views


class Holder(zc.Mesh):
    pass


def holder_mesh():
    m = Holder("cycle")
    for p in [(0, 0, 0), (1, 0, 0), (0, 1, 0)]:
        m.add_vertex(zc.Vector3(*p))
    m.add_face([0, 1, 2])
    m.calculate_normals()
    return m


KEPT = [
    "m.vertices[0]",
    "m.faces[0]",
    "m.vertices",
    "m.vertices[1].position",
    "m.vertices[1].normal",
    "m.vertices[1].uv",
    "m.faces[0].normal",
    "[m.faces[0].normal, m.vertices[2]]",
]


@pytest.mark.parametrize("kept", KEPT)
def test_cycle_through_a_view_is_collected(kept):
    m = holder_mesh()
    m.keep = eval(kept)
    view = m.keep[0] if isinstance(m.keep, list) else m.keep
    refs = [weakref.ref(m), weakref.ref(view)]
    del m, view
    gc.collect()
    assert [r() for r in refs] == [None, None]


@pytest.mark.parametrize(
    "child, parent",
    [
        ("m.vertices[0]", "m"),
        ("m.faces[0]", "m"),
        ("v.position", "v"),
        ("f.normal", "f"),
    ],
)
def test_views_report_what_they_keep_alive(child, parent):
    m = holder_mesh()
    names = {"m": m, "v": m.vertices[0], "f": m.faces[0]}
    expected = eval(parent, globals(), names)
    assert any(r is expected for r in gc.get_referents(eval(child, globals(), names)))


# tp_clear is what the collector calls to break a cycle; called directly here on
# live objects, it must leave each object safe to use.
CLEAR_PRELUDE = """
import ctypes, gc, json
import _zandrel_core as zc

ctypes.pythonapi.PyType_GetSlot.restype = ctypes.c_void_p
ctypes.pythonapi.PyType_GetSlot.argtypes = [ctypes.py_object, ctypes.c_int]
PY_TP_CLEAR = 51

def clear(obj):
    slot = ctypes.pythonapi.PyType_GetSlot(type(obj), PY_TP_CLEAR)
    assert slot, type(obj)
    # PYFUNCTYPE: the call keeps the interpreter lock, as the collector does.
    return ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(slot)(obj)

def attempt(f):
    try:
        return ["returned", f()]
    except Exception as e:
        return [type(e).__name__, str(e)]

m = zc.Mesh("m")
for p in [(1, 2, 3), (4, 5, 6), (7, 8, 9)]:
    m.add_vertex(zc.Vector3(*p))
m.add_face([0, 1, 2])
m.calculate_normals()
"""


def test_cleared_element_raises_index_error_and_leaves_the_registry():
    out = run_ok(
        CLEAR_PRELUDE
        + """
v = m.vertices[1]
p = v.position
assert clear(v) == 0 and clear(v) == 0
fresh = m.vertices[1]
print(json.dumps({
    "read": attempt(lambda: v.index),
    "write": attempt(lambda: setattr(v, "index", 5)),
    "field view": attempt(lambda: p.x),
    "new object": fresh is not v,
    "new reads": [fresh.position.x, fresh.index],
    "new is kept": fresh is m.vertices[1],
}))
"""
    )
    assert out["read"] == ["IndexError", "vertex 1 no longer exists: its mesh was freed"]
    assert out["write"][0] == "IndexError" and out["field view"][0] == "IndexError"
    assert out["new object"] and out["new is kept"]
    assert out["new reads"] == [4.0, 1]


@pytest.mark.parametrize("field", ["m.vertices[2].position", "m.faces[0].normal"])
def test_cleared_field_view_raises_index_error_and_a_new_view_replaces_it(field):
    out = run_ok(
        CLEAR_PRELUDE
        + f"""
p = {field}
expected = [p.x, p.y, p.z]
clear(p)
again = {field}
print(json.dumps({{
    "read": attempt(lambda: p.x),
    "write": attempt(lambda: setattr(p, "y", 1.0)),
    "as argument": attempt(lambda: m.translate(p)),
    "new object": again is not p,
    "new reads": [again.x, again.y, again.z],
    "expected": expected,
}}))
"""
    )
    for key in ["read", "write", "as argument"]:
        assert out[key][0] == "IndexError", out
    assert out["new object"]
    assert out["new reads"] == out["expected"]


def test_clearing_an_owner_vector_changes_nothing():
    out = run_ok(
        CLEAR_PRELUDE
        + """
a = zc.Vector3(1, 2, 3)
clear(a)
b = a + a
print(json.dumps([a.x, a.y, a.z, b.z]))
"""
    )
    assert out == [1.0, 2.0, 3.0, 6.0]


def test_field_view_of_a_cleared_element_raises_index_error():
    out = run_ok(
        CLEAR_PRELUDE
        + """
f = m.faces[0]
n = f.normal
clear(f)
print(json.dumps([attempt(lambda: n.z), attempt(lambda: f.indices), m.faces[0].indices]))
"""
    )
    assert out[0][0] == "IndexError" and out[1][0] == "IndexError"
    assert out[2] == [0, 1, 2]
