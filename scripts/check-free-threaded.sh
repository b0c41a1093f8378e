#!/usr/bin/env bash
# Build check for free-threaded CPython: compiles every src/**/*.cpp against a
# copy of the 3.14 headers whose pyconfig.h turns on Py_GIL_DISABLED, so code
# that only builds with the GIL (or trips the stricter free-threaded headers)
# is caught without a free-threaded interpreter on the machine.
# Also fails if the module claims it can run without the GIL: it has not been
# audited for that, and the interpreter would then not re-enable the GIL for it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
src="$repo/src"
vpy="$repo/.venv/bin/python"

log() { printf 'check-free-threaded: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

[[ -x $vpy ]] || die "no venv at $repo/.venv; run scripts/setup-env.sh first"

if [[ -d $src ]] && grep -rnE 'mod_gil_not_used|Py_MOD_GIL_NOT_USED|PyUnstable_Module_SetGIL' "$src" >&2; then
    die "the sources above declare the module free of the GIL"
fi

python=$("$here/find-python.sh" | tail -n1)
py_inc=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
pb_inc=$("$vpy" -c 'import pybind11; print(pybind11.get_include())')
[[ -f $py_inc/pyconfig.h ]] || die "no pyconfig.h in $py_inc"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Python.h includes "pyconfig.h" from its own folder, so the whole folder is
# copied and its pyconfig.h replaced by one that sets the flag and then defers
# to the real one.
cp -r "$py_inc" "$tmp/python"
cat >"$tmp/python/pyconfig.h" <<EOF
#ifndef Py_GIL_DISABLED
#define Py_GIL_DISABLED 1
#endif
#include "$py_inc/pyconfig.h"
EOF

mapfile -t -d '' files < <(find "$src" -name '*.cpp' -print0 2>/dev/null | sort -z)
if ((${#files[@]} == 0)); then
    log "no sources under $src; compiling a probe instead"
    cat >"$tmp/probe.cpp" <<'EOF'
#include <pybind11/pybind11.h>
#ifndef Py_GIL_DISABLED
#error "Py_GIL_DISABLED is not set"
#endif
namespace py = pybind11;
PYBIND11_MODULE(probe, m) { m.def("twice", [](int x) { return 2 * x; }); }
EOF
    files=("$tmp/probe.cpp")
fi

# Third-party headers go in with -isystem, as the CMake build does, so -Werror
# judges only the project's own code.
flags=(-std=c++17 -O0 -fsyntax-only -Wall -Wextra -Werror -fvisibility=hidden
    -I "$src" -isystem "$pb_inc" -isystem "$tmp/python")
log "compiling ${#files[@]} file(s) with Py_GIL_DISABLED=1"
printf '%s\0' "${files[@]}" | xargs -0 -n1 -P "$(nproc)" "${CXX:-g++}" "${flags[@]}" ||
    die "free-threaded compile failed"
log "ok"
