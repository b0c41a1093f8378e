"""Requests too big to build fail at once, and never take the machine's memory with them.

Each check runs in a fresh interpreter whose address space is capped (8 GiB), so a
build that grows instead of failing ends in MemoryError rather than in the system
killing the test run. Under AddressSanitizer the cap would also refuse the
sanitizer's own shadow mappings, so there the allocator's size limit is used instead.
"""

import json
import os

import pytest

from conftest import run_isolated

LIMIT = 8 << 30

PRELUDE = f"""
import json, resource, sys

def asan_loaded():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()

if not asan_loaded():
    resource.setrlimit(resource.RLIMIT_AS, ({LIMIT}, {LIMIT}))

def memory():
    # Resident set now and its high-water mark, in bytes.
    fields = {{}}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return int(fields["VmRSS"][0]) * 1024, int(fields["VmHWM"][0]) * 1024

import _zandrel_core as zc

def attempt(name, *args):
    before, _ = memory()
    try:
        getattr(zc, name)(*args)
        outcome, message = "returned", ""
    except BaseException as e:
        outcome, message = type(e).__name__, str(e)
    after, peak = memory()
    return {{"outcome": outcome, "message": message, "grew": after - before, "peak_over_start": peak - before}}
"""

# Generous: the interpreter's own allocations during a failed call are far smaller.
MARGIN = 64 << 20


@pytest.fixture
def sanitizer_allocation_limit(monkeypatch):
    """Under AddressSanitizer, let a single allocation beyond the cap fail instead of mapping it."""
    options = os.environ.get("ASAN_OPTIONS")
    if options is not None:
        monkeypatch.setenv(
            "ASAN_OPTIONS", options + f":allocator_may_return_null=1:max_allocation_size_mb={LIMIT >> 20}"
        )


def run_attempts(calls):
    code = PRELUDE + f"\nprint(json.dumps([attempt(*call) for call in {calls!r}]))\n"
    result = run_isolated(code)
    assert result.returncode == 0, (result.returncode, result.stderr[-3000:])
    return json.loads(result.stdout.strip().splitlines()[-1])


@pytest.mark.usefixtures("sanitizer_allocation_limit")
def test_counts_beyond_the_index_range_raise_overflow_error_without_allocating():
    calls = [
        ("create_sphere", 1.0, 2**31 - 1, 2**31 - 1),
        ("create_plane", 1.0, 2**31 - 1),
        ("create_torus", 1.0, 0.4, 100000, 100000),
    ]
    results = run_attempts(calls)
    for call, result in zip(calls, results):
        assert result["outcome"] == "OverflowError", (call, result)
        # The message names the count that does not fit.
        assert str(call[-1]) in result["message"], (call, result["message"])
        assert result["grew"] < MARGIN and result["peak_over_start"] < MARGIN, (call, result)


@pytest.mark.usefixtures("sanitizer_allocation_limit")
def test_size_that_fits_the_index_but_not_memory_raises_memory_error():
    # 46001² ≈ 2.1e9 vertices: below the index limit, some 85 GB of vertices.
    (result,) = run_attempts([("create_sphere", 1.0, 46000, 46000)])
    assert result["outcome"] == "MemoryError", result
    assert result["grew"] < MARGIN and result["peak_over_start"] < MARGIN, result
