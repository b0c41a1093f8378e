"""The type stub: generated from the module, installed beside it, true to it, and usable by mypy."""

import ast
import difflib
import importlib.util
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import _zandrel_core as zc

from conftest import REPO, block_source, documented_python_blocks, type_check

STUB = REPO / "_zandrel_core.pyi"
EXAMPLES = sorted((REPO / "examples").glob("*.py"))
DOC_BLOCKS = documented_python_blocks()


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def stub_classes():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}


def decorator_names(fn):
    return {ast.unparse(d) for d in fn.decorator_list}


def test_committed_stub_is_what_the_generator_makes(tmp_path):
    if importlib.util.find_spec("pybind11_stubgen") is None:
        pytest.skip("pybind11-stubgen is not installed")
    out = tmp_path / "_zandrel_core.pyi"
    result = subprocess.run(
        ["bash", str(REPO / "scripts" / "gen-stubs.sh"), str(out)],
        env={**os.environ, "PYTHON": sys.executable},
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    fresh, committed = out.read_text(encoding="utf-8"), STUB.read_text(encoding="utf-8")
    diff = "".join(difflib.unified_diff(committed.splitlines(True), fresh.splitlines(True), "committed", "generated"))
    assert fresh == committed, "the stub is out of date; run bash scripts/gen-stubs.sh\n" + diff


def test_installed_stub_is_the_committed_one():
    installed = Path(zc.__file__).with_name("_zandrel_core.pyi")
    assert installed.is_file(), f"no stub installed beside {zc.__file__}"
    assert installed.read_text(encoding="utf-8") == STUB.read_text(encoding="utf-8")


def test_stub_declares_every_runtime_member_with_its_access():
    tree = stub_tree()
    module_names = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    assert module_names == {name for name in vars(zc) if not name.startswith("_")}

    for name, node in stub_classes().items():
        cls = getattr(zc, name)
        declared = {}
        for item in node.body:
            if isinstance(item, ast.AnnAssign):
                declared[item.target.id] = "read-write"
            elif isinstance(item, ast.FunctionDef):
                decorators = decorator_names(item)
                if "property" in decorators:
                    declared[item.name] = "read-only"
                elif f"{item.name}.setter" in decorators:
                    declared[item.name] = "read-write"
                else:
                    declared[item.name] = "method"
        expected = {}
        for attr, value in vars(cls).items():
            if isinstance(value, property):
                expected[attr] = "read-only" if value.fset is None else "read-write"
            elif callable(value) and (value.__doc__ or "").startswith(f"{attr}(self: "):
                expected[attr] = "method"  # a bound function (a class without a constructor has none)
        assert declared == expected, name


# A value of each parameter type the stub uses, to call every member with.
SAMPLES = {
    "float": lambda: 1.0,
    "int": lambda: 0,
    "str": lambda: "n",
    "Vector3": lambda: zc.Vector3(0.0, 1.0, 0.0),
    "Mesh": lambda: zc.create_cube(),
    "collections.abc.Sequence[int]": lambda: (0, 1, 2),
}
INSTANCES = {"Vector3": lambda: zc.Vector3(1.0, 2.0, 3.0), "Mesh": lambda: zc.create_cube()}


def stub_methods():
    for cls_name, node in stub_classes().items():
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and not decorator_names(item):
                yield cls_name, item


@pytest.mark.parametrize("cls_name, fn", list(stub_methods()), ids=lambda x: getattr(x, "name", x))
def test_stub_methods_are_positional_only_and_their_types_are_accepted(cls_name, fn):
    params = fn.args.posonlyargs
    assert params and not fn.args.args and params[0].arg == "self", f"{cls_name}.{fn.name} is not positional-only"
    cls = getattr(zc, cls_name)
    method = getattr(cls, fn.name)
    values = [SAMPLES[ast.unparse(p.annotation)]() for p in params[1:]]

    def fresh():
        # A constructor is called on an object not yet constructed; anything else on a real one.
        return cls.__new__(cls) if fn.name == "__init__" else INSTANCES[cls_name]()

    method(fresh(), *values)  # the annotated types are accepted positionally
    # Keywords are refused, for self as for every other parameter.
    keywords = {p.arg: v for p, v in zip(params, [fresh(), *values])}
    with pytest.raises(TypeError, match="incompatible|invalid or missing `self`"):
        method(**keywords)
    if values:
        with pytest.raises(TypeError, match="incompatible"):
            method(fresh(), **{p.arg: v for p, v in zip(params[1:], values)})


def test_module_functions_take_the_stub_keywords_and_defaults():
    for fn in (n for n in stub_tree().body if isinstance(n, ast.FunctionDef)):
        args = fn.args.args
        defaults = [ast.literal_eval(d) for d in fn.args.defaults]
        assert len(defaults) == len(args), fn.name
        kwargs = {a.arg: d for a, d in zip(args, defaults)}
        by_keyword, by_default = getattr(zc, fn.name)(**kwargs), getattr(zc, fn.name)()
        assert (by_keyword.vertex_count, by_keyword.face_count) == (by_default.vertex_count, by_default.face_count)
        assert [f.indices for f in by_keyword.faces] == [f.indices for f in by_default.faces]


# --- mypy -------------------------------------------------------------------------------

type_check(
    REPO / "tests" / "typing_usage.py",
    *EXAMPLES,
    accepted={f"doc_block{i}.py": block_source(code) for i, (_, code) in enumerate(DOC_BLOCKS)},
)


@pytest.mark.xdist_group("mypy")
def test_mypy_passes_on_typed_usage_examples_and_documentation(mypy_report):
    # The session's run checks these with the package's files; only the misuses may be refused.
    unexpected = mypy_report.unexpected_errors()
    assert not unexpected, unexpected


def test_typed_usage_runs():
    usage = REPO / "tests" / "typing_usage.py"
    result = subprocess.run([sys.executable, str(usage)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


PRELUDE = textwrap.dedent("""\
    import _zandrel_core as zc
    m = zc.create_cube()
    vec = zc.Vector3(1.0, 2.0, 3.0)
    vert = m.vertices[0]
    face = m.faces[0]
""")

# Misuses the module refuses at run time; the stub must make mypy refuse each as well.
MISUSES = [
    ("zc.Vector3(x=1.0, y=2.0, z=3.0)", TypeError),
    ("zc.Vector3(1.0, 2.0)", TypeError),
    ('zc.Vector3("1", 2, 3)', TypeError),
    ("2 * vec", TypeError),
    ("vec * vec", TypeError),
    ("vec.w = 1.0", AttributeError),
    ("zc.Mesh()", TypeError),
    ('zc.Mesh(name="a")', TypeError),
    ("m.vertex_count()", TypeError),
    ("m.vertex_count = 3", AttributeError),
    ("m.faces = []", AttributeError),
    ("m.scale(2.0)", TypeError),
    ("m.translate(None)", TypeError),
    ("m.add_vertex((1.0, 2.0, 3.0))", TypeError),
    ('m.add_face("012")', TypeError),
    ("m.add_face([0, 1.5, 2])", TypeError),
    ("m.extrude_face(0.0, 1.0)", TypeError),
    ("m.extrude_face(0, distance=1.0)", TypeError),
    ("m.extrude_face(0, arg1=1.0)", TypeError),  # even the names the stub shows are not keywords
    ("zc.Vector3.length(self=vec)", TypeError),
    ("m.rotate_x(angle=1.0)", TypeError),
    ("m.join(m)", TypeError),
    ("vert.position = (1.0, 2.0, 3.0)", TypeError),
    ("face.indices = [0, 1.5]", TypeError),
    ("zc.create_cube(sz=2.0)", TypeError),
    ("zc.create_sphere(1.0, 8.0)", TypeError),
]


type_check(refused={"stub_misuse.py": PRELUDE + "".join(code + "\n" for code, _ in MISUSES)})


@pytest.fixture(scope="module")
def mypy_errors_by_line(mypy_report):
    errors = mypy_report.errors_in_source("stub_misuse.py")
    prelude_errors = [n for n in errors if n <= PRELUDE.count("\n")]
    assert not prelude_errors, mypy_report.output
    return errors


@pytest.mark.xdist_group("mypy")
@pytest.mark.parametrize(
    "index, code, error", [(i, c, e) for i, (c, e) in enumerate(MISUSES)], ids=[c for c, _ in MISUSES]
)
def test_mypy_refuses_what_the_module_refuses(index, code, error, mypy_errors_by_line):
    namespace = {}
    exec(PRELUDE, namespace)
    with pytest.raises(error):
        exec(code, namespace)
    line = PRELUDE.count("\n") + index + 1
    assert line in mypy_errors_by_line, f"mypy accepts {code!r}"
