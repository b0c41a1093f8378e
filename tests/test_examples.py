"""The examples run, and every Python block of the README and docs/ runs with its printed output checked."""

import doctest
import io
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPO, documented_python_blocks

EXAMPLES = sorted((REPO / "examples").glob("*.py"))
BLOCKS = [pytest.param(text, id=name) for name, text in documented_python_blocks()]


def run_python(args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True, timeout=300)


def test_the_documented_examples_exist():
    names = {p.name for p in EXAMPLES}
    assert {"demo.py", "modelled_object.py", "parametric_batch.py", "views.py"} <= names
    # Every block the documents show is run below; documents without any would test nothing.
    assert len(BLOCKS) >= 4


@pytest.mark.parametrize("script", EXAMPLES, ids=[p.name for p in EXAMPLES])
def test_example_runs(script, tmp_path):
    result = run_python([str(script)], cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip(), "the example printed nothing"


def test_modelled_object_writes_a_consistent_obj_file(tmp_path):
    out = tmp_path / "house.obj"
    result = run_python([str(REPO / "examples" / "modelled_object.py"), str(out)], cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    vertices, faces = map(int, re.search(r"(\d+) vertices, (\d+) faces", result.stdout).groups())
    lines = out.read_text(encoding="utf-8").splitlines()
    assert sum(line.startswith("v ") for line in lines) == vertices
    face_lines = [line.split()[1:] for line in lines if line.startswith("f ")]
    assert len(face_lines) == faces
    assert all(1 <= int(i) <= vertices for face in face_lines for i in face)


@pytest.mark.parametrize("code", BLOCKS)
def test_documented_python_block_prints_what_it_shows(code, tmp_path, monkeypatch):
    # Blocks are written as interactive sessions, so what they print is part of the text:
    # each runs as a doctest, in a namespace of its own and with a folder of its own for
    # the files it writes, and the expected output under each statement is compared with
    # what it really prints.
    assert code.lstrip().startswith(">>> "), "write documentation blocks as >>> sessions"
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(code, {"__name__": "__main__"}, "block", "block", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    report = io.StringIO()
    runner.run(test, out=report.write)
    assert not runner.failures, report.getvalue()


def test_bracket_writes_a_watertight_glb_and_a_png_with_the_measures_it_prints(tmp_path):
    import trimesh
    from PIL import Image

    result = run_python([str(REPO / "examples" / "bracket.py"), str(tmp_path)], cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    volume, area, watertight = re.search(r"volume ([\d.]+), area ([\d.]+), watertight (\w+)", result.stdout).groups()
    assert watertight == "True"
    shaded = trimesh.load(tmp_path / "bracket.glb", force="mesh", process=False)  # read back by a peer
    # The file splits vertices along creases; merged by exact position it is one solid again
    # (trimesh's own merge rounds positions and joins two distinct vertices of this model).
    points, inverse = np.unique(shaded.vertices, axis=0, return_inverse=True)
    glb = trimesh.Trimesh(points, inverse.reshape(-1)[shaded.faces], process=False)
    assert glb.is_watertight and glb.is_winding_consistent
    assert glb.volume == pytest.approx(float(volume), rel=1e-4)
    assert glb.area == pytest.approx(float(area), rel=1e-4)
    with Image.open(tmp_path / "bracket.png") as png:
        assert png.size == (800, 600)
