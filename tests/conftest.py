"""Shared helpers for the test suite."""

import ctypes
import doctest
import fcntl
import importlib.util
import math
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import _zandrel_core as zc

REPO = Path(__file__).resolve().parent.parent
DOCUMENTS = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]


def documented_python_blocks():
    """Every ```python block of the README and docs/, as (id, text), in document order."""
    blocks = []
    for doc in DOCUMENTS:
        text = doc.read_text(encoding="utf-8")
        for i, block in enumerate(re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)):
            blocks.append((f"{doc.relative_to(REPO)}-{i}", block))
    return blocks


def block_source(block):
    """The Python statements of a >>> session block, as a script."""
    return "".join(example.source for example in doctest.DocTestParser().get_examples(block))


# --- the type check: one mypy run a session -----------------------------------------

#: Files mypy --strict checks, sources made by the tests (by file name), and the names of those
#: sources mypy must refuse; test modules add theirs when they are imported, and the session's
#: one mypy run checks them all together.
TYPED_FILES: list[Path] = []
TYPED_SOURCES: dict[str, str] = {}
REFUSED_SOURCES: set[str] = set()

#: Where mypy keeps its cache between sessions. The cache is keyed by each file's content,
#: so the plain, sanitized and wheel runs can share it; a warm run takes about a second
#: where a cold one takes twenty.
MYPY_CACHE = REPO / "build" / "mypy-cache"


def type_check(*files, accepted=None, refused=None):
    """Add to what the session's mypy run checks: files and generated sources ({name: text}) that
    it must accept, and generated sources of misuses that it must refuse."""
    TYPED_FILES.extend(f for f in files if f not in TYPED_FILES)
    TYPED_SOURCES.update(accepted or {})
    TYPED_SOURCES.update(refused or {})
    REFUSED_SOURCES.update(refused or {})


class MypyReport:
    """What one mypy --strict run said: its errors by file and line."""

    def __init__(self, result, sources):
        self.output = result.stdout + result.stderr
        self.sources = sources  # the folder of the generated sources
        self.errors = {}  # resolved path -> {line -> [messages]}
        self.stray = []  # lines that are neither an error nor a note
        for line in result.stdout.splitlines():
            match = re.match(r"(.*?):(\d+): error: (.*)", line)
            if match:
                path = (REPO / match.group(1)).resolve()
                self.errors.setdefault(path, {}).setdefault(int(match.group(2)), []).append(match.group(3))
            elif ": note: " not in line:
                self.stray.append(line)

    def errors_in_source(self, name):
        """The errors in the generated source name, as {line: [messages]}."""
        return self.errors.get((self.sources / name).resolve(), {})

    def unexpected_errors(self):
        """Every error in a file other than the sources of misuses, as mypy's lines."""
        refused = {(self.sources / name).resolve() for name in REFUSED_SOURCES}
        return "".join(
            f"{path}:{line}: error: {message}\n"
            for path, by_line in self.errors.items()
            if path not in refused
            for line, messages in by_line.items()
            for message in messages
        )


@pytest.fixture(scope="session")
def mypy_report():
    """The session's one mypy --strict run over every file the test modules added."""
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    # mypy must not run under the sanitizers' preloaded runtimes.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LD_PRELOAD", "ASAN_", "UBSAN_", "PYTHONMALLOC"))}
    env["MYPYPATH"] = str(REPO)  # the committed stub; mypy does not read single-module stubs from site-packages
    command = [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes"]
    sources = MYPY_CACHE / "sources"
    sources.mkdir(parents=True, exist_ok=True)
    # Sessions running at once (two terminals, or workers that split the mypy tests) take turns.
    with open(MYPY_CACHE / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # The generated sources live in a fixed folder and are rewritten only when they
        # change, so that the cache finds them as it left them.
        written = []
        for name, text in TYPED_SOURCES.items():
            path = sources / name
            if not path.is_file() or path.read_text(encoding="utf-8") != text:
                path.write_text(text, encoding="utf-8")
            written.append(path)
        result = subprocess.run(
            [*command, "--cache-dir", str(MYPY_CACHE), *map(str, TYPED_FILES + written)],
            cwd=REPO,
            env=env,
            capture_output=True,
            text=True,
            # A cold run takes about twenty seconds of CPU; on a machine shared by many jobs
            # that has taken over ten minutes.
            timeout=1800,
        )
    # 0: nothing refused; 1: something refused (the misuses are); anything else is a crash or a usage error.
    assert result.returncode in (0, 1) and not result.stderr, result.stdout + result.stderr
    report = MypyReport(result, sources)
    assert not report.stray, report.output
    return report


def f32(value):
    """The single-precision value nearest to value, as a Python float (beyond the range: an infinity)."""
    return ctypes.c_float(value).value


# --- texts the binding library renders, pinned once ---------------------------------

#: The signature each callable shows in its argument-mismatch error ("Class.__init__" for a constructor).
SIGNATURES = {
    "Vector3.__init__": "_zandrel_core.Vector3(arg0: float, arg1: float, arg2: float)",
    "Mesh.__init__": "_zandrel_core.Mesh(arg0: str)",
    "length": "(self: _zandrel_core.Vector3) -> float",
    "__mul__": "(self: _zandrel_core.Vector3, arg0: float) -> _zandrel_core.Vector3",
    "add_face": "(self: _zandrel_core.Mesh, arg0: list[int]) -> None",
    "translate": "(self: _zandrel_core.Mesh, arg0: _zandrel_core.Vector3) -> None",
    "scale": "(self: _zandrel_core.Mesh, arg0: _zandrel_core.Vector3) -> None",
    "rotate_x": "(self: _zandrel_core.Mesh, arg0: float) -> None",
    "rotate_y": "(self: _zandrel_core.Mesh, arg0: float) -> None",
    "rotate_z": "(self: _zandrel_core.Mesh, arg0: float) -> None",
    "join": "(self: _zandrel_core.Mesh, arg0: _zandrel_core.Mesh, arg1: _zandrel_core.Vector3) -> None",
    "extrude_face": "(self: _zandrel_core.Mesh, arg0: int, arg1: float) -> None",
    "scale_face": "(self: _zandrel_core.Mesh, arg0: int, arg1: float) -> None",
    "translate_face": "(self: _zandrel_core.Mesh, arg0: int, arg1: _zandrel_core.Vector3) -> None",
    "create_cube": "(size: float = 1.0) -> _zandrel_core.Mesh",
}

#: Calling Vertex or Face (format with the class name).
NO_CONSTRUCTOR = "_zandrel_core.{}: No constructor defined!"
#: Calling a class's __init__ on an object of another class.
INVALID_SELF = "__init__(self, ...) called with invalid or missing `self` argument"


def mismatch_start(name):
    """How the argument-mismatch TypeError of callable name begins, up to its first signature.

    name is "Class.__init__" for a constructor, "" for a property setter.
    """
    constructor = name.endswith(".__init__")
    shown, kind = ("__init__", "constructor") if constructor else (name, "function")
    return f"{shown}(): incompatible {kind} arguments. The following argument types are supported:\n    1. "


def mismatch(name, invoked="", signature=None):
    """The argument-mismatch TypeError text of callable name, up to "Invoked with: " and then invoked."""
    shown = SIGNATURES[name] if signature is None else signature
    return f"{mismatch_start(name)}{shown}\n\nInvoked with: {invoked}"


def xyz(v):
    """The components of a Vector3 as a tuple."""
    return (v.x, v.y, v.z)


def assert_vec(v, expected, tol=1e-6):
    """Assert that Vector3 v matches expected component-wise within tol."""
    got = xyz(v)
    assert all(math.isclose(g, e, rel_tol=0.0, abs_tol=tol) for g, e in zip(got, expected)), (got, expected)


def unit(x, y, z):
    n = math.sqrt(x * x + y * y + z * z)
    return (x / n, y / n, z / n)


def positions(m, start=0):
    """The vertex positions of m from vertex start on, as tuples."""
    return [xyz(v.position) for v in m.vertices[start:]]


def state(m):
    """Everything a mesh holds, for comparing it before and after an operation."""
    return (
        m.name,
        [(xyz(v.position), xyz(v.normal), xyz(v.uv), v.index) for v in m.vertices],
        [(f.indices, xyz(f.normal)) for f in m.faces],
    )


class IndexLike:
    """An integer-like argument: it has __index__ and nothing else."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v

    def __repr__(self):
        return f"IndexLike({self.v!r})"


class FloatLike:
    """A float-like argument: it has __float__ and nothing else."""

    def __init__(self, v):
        self.v = v

    def __float__(self):
        return float(self.v)

    def __repr__(self):
        return f"FloatLike({self.v!r})"


class Vec3Sub(zc.Vector3):
    pass


class MeshSub(zc.Mesh):
    pass


def mesh_from(positions, faces, name="m"):
    """A mesh with the given vertex positions and face index lists."""
    m = zc.Mesh(name)
    for p in positions:
        m.add_vertex(zc.Vector3(*p))
    for f in faces:
        m.add_face(f)
    return m


def run_isolated(code):
    """Run code in a fresh interpreter, so that a crash fails one test and not the suite."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


@pytest.fixture
def unit_square():
    """The unit square in the xy plane, one quad, normals computed."""
    m = mesh_from([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [[0, 1, 2, 3]], name="square")
    m.calculate_normals()
    return m


@pytest.fixture
def triangle():
    """Vertices (0,0,0), (1,0,0), (0,1,0) and the face [0, 1, 2], normals not yet computed."""
    return mesh_from([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [[0, 1, 2]], name="triangle")


def native_library():
    """The path of the native library loaded into this process; both extension modules use this one copy."""
    import zandrel  # noqa: F401  (loads the package's module too)

    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if line.rstrip().endswith("/libzandrel.so")}
    assert len(paths) == 1, paths
    return paths.pop()


# --- solids for the modelling operations -------------------------------------------------
# Built from the core's generators and the package's winding repair, or from arrays, so
# that they stay the same whatever the package's own generators become.


def solid_cube(size=2.0, offset=(0.0, 0.0, 0.0)):
    """A closed cube of quads wound outward, corners at offset +- size / 2."""
    import zandrel as zd

    m = zc.create_cube(size)
    zd.orient_outward(m)
    m.translate(zc.Vector3(*offset))
    return m


def solid_cylinder(radius=0.5, height=3.0, segments=32):
    """A closed cylinder along y wound outward: quads around, triangle fans for the caps."""
    import zandrel as zd

    m = zc.create_cylinder(radius, height, segments)
    zd.orient_outward(m)
    return m


def prism(sides=5, radius=1.0, height=1.0):
    """A closed prism along y wound outward: quads around, one polygon of `sides` corners per cap."""
    import numpy as np

    import zandrel as zd

    angle = np.linspace(0.0, 2.0 * np.pi, sides, endpoint=False)
    ring = np.stack([np.cos(angle), np.zeros(sides), -np.sin(angle)], axis=1) * radius
    positions = np.vstack([ring, ring + (0.0, height, 0.0)])
    faces = [list(range(sides - 1, -1, -1)), list(range(sides, 2 * sides))]
    faces += [[k, (k + 1) % sides, sides + (k + 1) % sides, sides + k] for k in range(sides)]
    return zd.from_arrays(positions, faces, name="prism")


def welded_sphere(radius=1.0, segments=32, rings=16):
    """A closed UV sphere wound outward with one vertex per pole: quads, and triangles at the poles."""
    import numpy as np

    import zandrel as zd

    theta = np.linspace(0.0, np.pi, rings + 1)[1:-1]
    phi = np.linspace(0.0, 2.0 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    ring = np.stack([np.sin(t) * np.cos(p), np.cos(t), np.sin(t) * np.sin(p)], axis=-1).reshape(-1, 3)
    positions = np.vstack([[0.0, 1.0, 0.0], ring, [0.0, -1.0, 0.0]]) * radius
    bottom = len(positions) - 1

    def at(r, s):
        return 1 + r * segments + s % segments

    faces = [[0, at(0, s + 1), at(0, s)] for s in range(segments)]
    faces += [
        [at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)] for r in range(rings - 2) for s in range(segments)
    ]
    faces += [[at(rings - 2, s), at(rings - 2, s + 1), bottom] for s in range(segments)]
    return zd.from_arrays(positions, faces, name="sphere")


def mesh_state(m):
    """Every field of m as bytes, to show that a failed call left the mesh as it was."""
    import zandrel as zd

    a = zd.to_arrays(m)
    return (
        m.name,
        *(
            getattr(a, k).tobytes()
            for k in ("positions", "normals", "uvs", "face_normals", "face_offsets", "face_indices")
        ),
    )


def pytest_make_parametrize_id(config, val, argname):
    """Functions in a table of cases are named by their name, not their address, so that test ids are the
    same in every process (pytest-xdist's workers must collect the same ids)."""
    if callable(val) and hasattr(val, "__name__"):
        return val.__name__
    return None
