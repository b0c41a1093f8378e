"""Allocations through the C++ operator new that fail end in MemoryError, and change nothing.

Index lists passed from Python are converted into a C++ vector (operator new)
before the mesh sees them. These checks run in a fresh interpreter whose address
space is capped a little above what it uses, so the conversion of a list of 2^30
indices (4 GiB) fails at once.

Under AddressSanitizer a failing operator new ends the process whatever the
options say, so the sanitized run skips these; there the paths through malloc and
mapped blocks are checked instead (tests/test_huge_requests.py, the large-block
tests), and these run in the ordinary build of every test run.
"""

import pytest

from conftest import run_isolated

PRELUDE = """
import resource
with open("/proc/self/maps") as maps:
    if "libasan" in maps.read():
        print("asan")
        raise SystemExit
with open("/proc/self/status") as status:
    size = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
import _zandrel_core as zc
m = zc.Mesh("m")
for i in range(3):
    m.add_vertex(zc.Vector3(i, 0, 0))
m.add_face([0, 1, 2])
cap = size + (1 << 30)
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
"""

CALLS = {
    "add_face": "m.add_face(range(1 << 30))",
    "indices assignment": "m.faces[0].indices = range(1 << 30)",
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_failing_new_raises_memory_error_and_changes_nothing(call):
    r = run_isolated(
        PRELUDE
        + f"""
try:
    {call}
except MemoryError:
    print("MemoryError", m.face_count, m.faces[0].indices)
"""
    )
    if r.stdout.strip() == "asan":
        pytest.skip("a failing operator new aborts under AddressSanitizer")
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "MemoryError 1 [0, 1, 2]", r.stdout + r.stderr[-2000:]
