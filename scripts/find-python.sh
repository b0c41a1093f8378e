#!/usr/bin/env bash
# Prints the absolute path of a CPython 3.14 interpreter as the only line on
# stdout. Progress goes to stderr so callers can use "$(find-python.sh)".
#
# Order: python3.14t on PATH, python3.14 on PATH, else a private CPython 3.14
# provisioned into ${XDG_CACHE_HOME:-$HOME/.cache}/zandrel/cpython-3.14.
#
# The private copy is made from Debian sid's binary packages because the only
# reachable sources are PyPI and the Debian archive, and the host's stable
# release has no 3.14. Sid's binaries need a newer glibc than the host's, so
# the interpreter is patched to run on the glibc unpacked next to it.
set -euo pipefail

log() { printf 'find-python: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# Print the base interpreter (not a venv's or a pyenv shim's) when $1 is 3.14,
# so callers never build a venv out of another venv.
print_if_314() {
    "$1" -c 'import sys
if sys.version_info[:2] != (3, 14): sys.exit(1)
print(getattr(sys, "_base_executable", None) or sys.executable)' 2>/dev/null
}

for name in python3.14t python3.14; do
    if exe=$(command -v "$name") && print_if_314 "$exe"; then
        exit 0
    fi
done

cache="${XDG_CACHE_HOME:-$HOME/.cache}/zandrel"
final="$cache/cpython-3.14"
py="$final/usr/bin/python3.14"
marker="$final/.provisioned"

# The marker is written only after a full verification, so a tree left behind
# by an interrupted run is never mistaken for a good one.
usable() { [[ -f $marker ]] && print_if_314 "$py" >/dev/null; }

if usable; then
    printf '%s\n' "$py"
    exit 0
fi

mkdir -p "$cache"
# Two concurrent callers (e.g. CI steps) must not provision into the same place.
exec 9>"$cache/.cpython-3.14.lock"
flock 9
if usable; then
    printf '%s\n' "$py"
    exit 0
fi

log "no CPython 3.14 on PATH; provisioning a private one into $final"
start=$SECONDS

if ! command -v patchelf >/dev/null; then
    log "installing patchelf"
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 patchelf >&2
fi

# Leftovers of interrupted runs are ours to remove while we hold the lock.
rm -rf "$cache"/cpython-3.14.tmp.*
work=$(mktemp -d "$cache/cpython-3.14.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- A private apt state for sid (scripts/debian-archive.sh).
# shellcheck source=scripts/debian-archive.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-archive.sh"
private_apt "$work/apt" sid

# --- Dependency closure. A plain --recurse would also follow the packages we
# drop (debconf front ends pull in an installer UI stack, libc6-dev pulls in
# kernel headers), so walk the graph ourselves and prune before descending.
# Dropped: debconf (maintainer scripts never run here) and the -dev packages of
# libc/zlib/expat (the host compiler brings its own).
drop='^(debconf.*|cdebconf.*|.*-dev|.*-dev-bin)$'
roots=(python3.14 python3.14-venv libpython3.14-dev libstdc++6)
# For each dependency group (alternatives joined by "|", virtual packages shown
# as <name> followed by their providers) keep the first package not dropped.
# shellcheck disable=SC2016 # an awk program, not shell
pick_deps='
function keep(n) { sub(/:(any|native|[a-z0-9]+)$/, "", n); return n ~ drop ? "" : n }
function flush(   i, n) { for (i = 1; i <= nc; i++) if ((n = keep(c[i])) != "") { print n; break }; nc = 0 }
/^[^ ]/ { if (!cont) flush(); cont = 0; next }
/^ [ |](Pre)?Depends: / { if (!cont) flush(); cont = ($0 ~ /^ \|/); if ($2 !~ /^</) c[++nc] = $2; next }
/^    [^ ]/ { c[++nc] = $1; next }
END { flush() }'
declare -A seen=()
queue=("${roots[@]}")
for p in "${queue[@]}"; do seen[$p]=1; done
while ((${#queue[@]})); do
    mapfile -t found < <(apt-cache depends --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances "${queue[@]}" |
        awk -v drop="$drop" "$pick_deps" | sort -u)
    queue=()
    for p in "${found[@]}"; do
        [[ -n ${seen[$p]:-} ]] || { seen[$p]=1; queue+=("$p"); }
    done
done
pkgs=("${!seen[@]}")
log "downloading ${#pkgs[@]} packages"

mkdir -p "$work/debs" "$work/root"
(cd "$work/debs" && apt-get download -qq "${pkgs[@]}" >&2)
for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done

# Debian's pyconfig.h picks the multiarch one with <...>, which only resolves
# against the host's /usr/include. Make it relative to the file itself.
sed -i -E 's|#([[:space:]]*)include <([^/>]+/python3\.14/pyconfig\.h)>|#\1include "../\2"|' \
    "$work/root/usr/include/python3.14/pyconfig.h"

# The interpreter path and library path baked in below are absolute, so the tree
# must already be at its final place. Anything that fails from here on leaves
# the tree without its marker, and the next run starts over.
rm -rf "$final"
mv "$work/root" "$final"

libc=$(find "$final/usr/lib" "$final/lib" -name libc.so.6 -type f 2>/dev/null | head -n1) || true
ldso=$(find "$final/usr/lib" "$final/lib" -name 'ld-linux*.so.*' -type f 2>/dev/null | head -n1) || true
[[ -n $libc && -n $ldso ]] || die "unpacked tree has no libc.so.6 or dynamic loader"
# DT_RPATH, not DT_RUNPATH: only RPATH of the executable also applies to what
# the stdlib's extension modules load (e.g. _ssl's libcrypto); with RUNPATH they
# would pick up the host's older libraries.
patchelf --set-interpreter "$ldso" --force-rpath --set-rpath "$(dirname "$libc")" "$py"

# sys.prefix follows the executable's location, but the build-time variables in
# _sysconfigdata still say /usr (INCLUDEPY, LIBDIR, LIBPL, ...). Build tools read
# those, so repoint every single-path /usr value that exists in this tree.
"$py" -I - "$final" <<'EOF'
import os, re, sys, sysconfig
root = sys.argv[1]
name = sysconfig._get_sysconfigdata_name()
path = os.path.realpath(os.path.join(sysconfig.get_path("stdlib"), name + ".py"))
def fix(m):
    value = m.group(2)
    if os.path.exists(root + value):
        return f"{m.group(1)}'{root}{value}',"
    return m.group(0)
text = open(path).read()
text = re.sub(r"^(\s*'[^']+': )'(/usr(?:/[^' :]*)?)',$", fix, text, flags=re.M)
open(path, "w").write(text)
EOF

"$py" -I - "$final" <<'EOF' >&2
import bz2, ctypes, hashlib, lzma, os, sqlite3, ssl, sys, sysconfig
root = sys.argv[1]
inc = sysconfig.get_paths()["include"]
assert sys.prefix.startswith(root), sys.prefix
assert inc == sysconfig.get_config_var("INCLUDEPY"), (inc, sysconfig.get_config_var("INCLUDEPY"))
assert inc.startswith(root) and os.path.isfile(os.path.join(inc, "Python.h")), inc
print("find-python:", sys.version.split()[0], ssl.OPENSSL_VERSION, "headers in", inc)
EOF
if command -v c++ >/dev/null; then
    # Headers must be usable without the host's Python include folders.
    echo '#include <Python.h>' | c++ -x c++ -fsyntax-only -I "$final/usr/include/python3.14" - ||
        die "the unpacked Python headers do not compile"
fi

touch "$marker"
log "provisioned in $((SECONDS - start))s"
printf '%s\n' "$py"
