"""Shared helpers for the test suite."""

import doctest
import math
import re
import struct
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
    """The single-precision value nearest to value, as a Python float."""
    return struct.unpack("f", struct.pack("f", value))[0]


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
