#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the whole test suite against that build. Extra arguments go to pytest.
#
# The build keeps the large-block path: arrays of 4 MiB and more are mapped on
# their own, which the sanitizer's allocator does not see, so the module marks
# the bytes past each array and every block waiting in its cache as poisoned
# itself; tests/test_large_blocks.py and the golden sequences cross that size.
#
# The sanitized module lives in its own build folder (build/sanitize) and its own
# venv (.venv-sanitize), so the ordinary .venv and build are never touched.
#
# The interpreter itself is not instrumented, so the sanitizer runtime has to be
# the first library in the process: it is preloaded with LD_PRELOAD. gcc's
# libasan works with the private CPython 3.14 even though that interpreter runs
# on a newer glibc through its own dynamic loader: the runtime only needs the
# libc symbols every glibc keeps, and its libstdc++/libgcc_s come from the
# interpreter's own library folder (the interpreter's RPATH also applies to
# preloaded libraries). The script checks this before running the suite and
# stops with a clear message if the runtime does not come up.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
venv="$repo/.venv-sanitize"
vpy="$venv/bin/python"
build_dir="$repo/build/sanitize"

log() { printf 'test-sanitized: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

export PIP_DISABLE_PIP_VERSION_CHECK=1


cxx=${CXX:-g++}
runtime_of() {
    local lib
    lib=$("$cxx" -print-file-name="$1")
    # -print-file-name echoes the bare name when it finds nothing.
    [[ $lib == /* && -e $lib ]] || die "$cxx has no $1; install the compiler's sanitizer runtimes"
    realpath "$lib"
}
libasan=$(runtime_of libasan.so)
libubsan=$(runtime_of libubsan.so)

# --- The venv: made like .venv (same interpreter, same tools), kept while it matches.
ZANDREL_VENV="$venv" "$here/setup-env.sh" --tools-only

# --- The sanitized build, incremental in its own folder. RelWithDebInfo and no
# install strip keep the symbols (a Release module is stripped after linking), so
# reports name functions and lines.
log "building the sanitized module in ${build_dir#"$repo"/}"
"$vpy" -m pip install -q --no-build-isolation --no-deps --force-reinstall \
    -Ccmake.define.ZANDREL_SANITIZE=ON -Ccmake.build-type=RelWithDebInfo -Cinstall.strip=false \
    -Cbuild-dir="$build_dir" "$repo"

# Tests cap a child interpreter's address space (RLIMIT_AS) so that a runaway
# allocation cannot take the machine down. Under AddressSanitizer the process
# already maps terabytes of shadow memory, so such a cap makes every later mapping
# fail and kills the sanitizer runtime. In this venv only, a startup hook turns
# that request into a no-op when the sanitizer is loaded; the same protection
# comes from max_allocation_size_mb below (one allocation beyond it fails).
site=$("$vpy" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
cat >"$site/_zandrel_sanitize_rlimit.py" <<'EOF'
"""Written by scripts/test-sanitized.sh: under AddressSanitizer, ignore caps on the address space."""
import os

if "libasan" in os.environ.get("LD_PRELOAD", ""):
    import resource

    _setrlimit = resource.setrlimit

    def setrlimit(which, limits):
        if which == resource.RLIMIT_AS:
            return None
        return _setrlimit(which, limits)

    resource.setrlimit = setrlimit
EOF
printf 'import _zandrel_sanitize_rlimit\n' >"$site/_zandrel_sanitize_rlimit.pth"

# --- The runtime environment.
# The module links libasan/libubsan; the uninstrumented interpreter must load
# libasan before anything else, hence the preload.
export LD_PRELOAD="$libasan:$libubsan${LD_PRELOAD:+:$LD_PRELOAD}"
# Leaks: the interpreter is not instrumented and keeps much alive at exit, so
# leak reports would be noise. Everything else stops the process at the first report.
# A failed allocation returns null (as malloc does in the ordinary build), so the
# module raises MemoryError instead of the sanitizer ending the process.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:allocator_may_return_null=1:max_allocation_size_mb=8192${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# Python objects then come from malloc, where the sanitizer sees them too (a
# use of a freed Python object is caught instead of hitting a pymalloc pool).
export PYTHONMALLOC=malloc
# Tests that start a fresh interpreter (run_isolated) inherit all of this.

# The runtime must really be active in the interpreter, and the module must be the sanitized one.
"$vpy" - <<'EOF' || die "the sanitizer runtime does not work with this interpreter (see above)"
import ctypes, sys
import _zandrel_core
asan = ctypes.CDLL(None)
try:
    asan.__asan_init
except AttributeError:
    sys.exit("libasan is not loaded into the interpreter")
with open("/proc/self/maps") as maps:
    text = maps.read()
assert "libasan" in text and "libubsan" in text, "sanitizer runtimes missing from the process"
import zandrel._native
library = [line.split()[-1] for line in open("/proc/self/maps") if line.rstrip().endswith("/libzandrel.so")]
assert len(set(library)) == 1, f"expected one native library in the process, found {sorted(set(library))}"
binaries = {}
for path in (_zandrel_core.__file__, zandrel._native.__file__, library[0]):
    with open(path, "rb") as f:
        binaries[path] = f.read()
    assert b"__asan_report" in binaries[path], f"{path} is not a sanitized build"
# The large-block path (mapped arrays and the block cache) is built into the
# native library and so runs under the sanitizer with the rest of the suite.
assert b"munmap" in binaries[library[0]], f"{library[0]} was built without the large-block path"
print("test-sanitized: runtime active, library", library[0], file=sys.stderr)
EOF

cd "$repo"
source "$here/pycache.sh"
log "running the test suite under the sanitizers"
# --capture=sys: a report the sanitizer writes to the process's stderr before it
# stops the process must reach the terminal, not a capture file that dies with it.
exec "$vpy" -m pytest -p no:cacheprovider --capture=sys "$@"
