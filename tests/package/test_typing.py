"""The package's type hints: mypy --strict accepts typed use and refuses what the functions refuse."""

import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from conftest import type_check

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
USAGE = HERE / "typed_usage.py"


def test_typed_usage_runs():
    result = subprocess.run([sys.executable, str(USAGE)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


PRELUDE = textwrap.dedent("""\
    import numpy as np
    import zandrel as zd
    m = zd.create_cube()
""")
MISUSES = [
    ("zd.to_arrays('mesh')", TypeError),
    ("zd.from_arrays(np.zeros((3, 3)), [[0, 1, 2]], 'name')", TypeError),
    ("zd.from_arrays(np.zeros((3, 3)), [[0, 1, 2]], name=3)", TypeError),
    ("zd.extrude_faces(m, '012', 1.0)", TypeError),
    ("zd.extrude_faces(m, [0], distance=1.0)", TypeError),
    ("zd.translate_faces(m, [0.5], (0.0, 0.0, 1.0))", TypeError),
    ("zd.flip(m, m)", TypeError),
    ("zd.triangulate(None)", TypeError),
    ("zd.to_arrays(m).positions = np.zeros((8, 3))", AttributeError),
]


type_check(
    REPO / "python" / "zandrel",
    USAGE,
    REPO / "examples" / "batch_generate.py",
    refused={"package_misuse.py": PRELUDE + "".join(code + "\n" for code, _ in MISUSES)},
)


@pytest.mark.xdist_group("mypy")
def test_mypy_accepts_the_package_and_typed_use_and_refuses_misuse(mypy_report):
    # The session's one run checks these with the core's typed use and documentation.
    unexpected = mypy_report.unexpected_errors()
    assert not unexpected, unexpected  # nothing but the misuses is refused
    errors = mypy_report.errors_in_source("package_misuse.py")
    first = PRELUDE.count("\n") + 1
    assert not [n for n in errors if n < first], mypy_report.output
    for index, (code, error) in enumerate(MISUSES):
        namespace: dict[str, object] = {}
        exec(PRELUDE, namespace)
        with pytest.raises(error):
            exec(code, namespace)
        assert first + index in errors, f"mypy accepts {code!r}"


def test_native_stub_declares_exactly_the_native_functions():
    import ast

    from zandrel import _native

    stub = ast.parse((REPO / "python" / "zandrel" / "_native.pyi").read_text(encoding="utf-8"))
    declared = {node.name: [a.arg for a in node.args.args] for node in stub.body if isinstance(node, ast.FunctionDef)}
    runtime = {name for name in vars(_native) if not name.startswith("_")}
    assert set(declared) == runtime
    for name, params in declared.items():
        # pybind11 puts the signature, with the parameters' names, on the docstring's first line.
        signature = getattr(_native, name).__doc__.splitlines()[0]
        assert re.findall(r"(\w+): ", signature.split("(", 1)[1]) == params, (name, signature)
