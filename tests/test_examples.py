"""The examples and the README's Python blocks run, each in a fresh interpreter."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent
EXAMPLES = sorted((REPO / "examples").glob("*.py"))
README_BLOCKS = re.findall(r"^```python\n(.*?)^```", (REPO / "README.md").read_text(encoding="utf-8"), re.M | re.S)


def run_python(args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True, timeout=300)


def test_the_documented_examples_exist():
    names = {p.name for p in EXAMPLES}
    assert {"demo.py", "modelled_object.py", "parametric_batch.py", "views.py"} <= names
    # Every block the README shows is run below; a README without any would test nothing.
    assert len(README_BLOCKS) >= 3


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


@pytest.mark.parametrize("code", README_BLOCKS, ids=[f"block{i}" for i in range(len(README_BLOCKS))])
def test_readme_python_block_runs(code, tmp_path):
    script = tmp_path / "block.py"
    script.write_text(code, encoding="utf-8")
    result = run_python([str(script)], cwd=tmp_path)
    assert result.returncode == 0, code + "\n---\n" + result.stdout + result.stderr
