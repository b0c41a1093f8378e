"""Shared helpers for the test suite."""

import ctypes
import doctest
import math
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


def f32(value):
    """The single-precision value nearest to value, as a Python float (beyond the range: an infinity)."""
    return ctypes.c_float(value).value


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
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )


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
