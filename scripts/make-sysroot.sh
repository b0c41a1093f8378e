#!/usr/bin/env bash
# Prints the absolute path of a sysroot with Debian 11's glibc 2.31 as the only
# line on stdout, provisioning it into ${XDG_CACHE_HOME:-$HOME/.cache}/zandrel
# if needed. Progress goes to stderr.
#
# The release wheel is built against it (cmake/sysroot-toolchain.cmake, run by
# check-wheel.sh), so that it runs on glibc 2.31 and newer whatever the build
# machine's glibc is. It holds the C library's headers, shared objects and
# start files (libc6, libc6-dev, linux-libc-dev), libgcc_s from the same release,
# and glibc_compat.o, built from cmake/glibc_compat.cpp with the compiler that
# builds the wheel (CXX, else c++).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

log() { printf 'make-sysroot: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

suite=bullseye
glibc=2.31
packages=(libc6 libc6-dev linux-libc-dev libgcc-s1)

cache="${XDG_CACHE_HOME:-$HOME/.cache}/zandrel"
final="$cache/sysroot-glibc-$glibc"
# Written only after the unpacked tree is checked, so that a tree left behind by
# an interrupted run is never taken for a good one.
marker="$final/.provisioned"
compat_src="$repo/cmake/glibc_compat.cpp"
compat="$final/glibc_compat.o"
cxx=${CXX:-c++}

mkdir -p "$cache"
# Two concurrent callers must not provision into the same place.
exec 9>"$cache/.sysroot-glibc-$glibc.lock"
flock 9

if [[ ! -f $marker ]]; then
    log "provisioning glibc $glibc from Debian $suite into $final"
    start=$SECONDS
    # Leftovers of interrupted runs are ours to remove while we hold the lock.
    rm -rf "$cache"/sysroot-glibc-"$glibc".tmp.*
    work=$(mktemp -d "$cache/sysroot-glibc-$glibc.tmp.XXXXXX")
    trap 'rm -rf "$work"' EXIT

    # shellcheck source=scripts/debian-archive.sh
    source "$here/debian-archive.sh"
    private_apt "$work/apt" "$suite"
    mkdir -p "$work/debs" "$work/root"
    (cd "$work/debs" && apt-get download -qq "${packages[@]}" >&2)
    for deb in "$work"/debs/*.deb; do
        dpkg-deb -x "$deb" "$work/root"
    done

    # The development links point at absolute paths (libm.so -> /lib/...), which
    # would resolve to the host's libraries: make each relative to the tree.
    while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$work/root$target")" "$link"
    done < <(find "$work/root" -type l -lname '/*' -print0)

    libc=$(find "$work/root/lib" -name libc.so.6 | head -n1)
    [[ -n $libc && -f $work/root/usr/include/stdio.h ]] || die "the unpacked tree has no libc.so.6 or stdio.h"
    # What decides a wheel's tag: no symbol version of the C library newer than ours.
    newest=$(find "$(dirname "$libc")" -name 'lib*.so.*' -type f -exec objdump -T {} + |
        grep -o 'GLIBC_2\.[0-9.]*' | sort -Vu | tail -n1)
    [[ $(printf '%s\n' "$newest" "GLIBC_$glibc" | sort -V | tail -n1) == "GLIBC_$glibc" ]] ||
        die "the unpacked C library defines $newest, newer than GLIBC_$glibc"

    rm -rf "$final"
    mv "$work/root" "$final"
    touch "$marker"
    log "provisioned in $((SECONDS - start))s"
fi

# Rebuilt whenever its source or the compiler changes, since it is linked with
# that compiler's C++ runtime.
want=$({ cat "$compat_src"; "$cxx" --version; } | sha256sum | cut -d' ' -f1)
if [[ ! -f $compat || $(cat "$compat.stamp" 2>/dev/null) != "$want" ]]; then
    log "compiling $(basename "$compat_src")"
    "$cxx" --sysroot="$final" -std=c++17 -O2 -fPIC -Wall -Wextra -Werror -c "$compat_src" -o "$compat.tmp"
    mv "$compat.tmp" "$compat"
    printf '%s\n' "$want" >"$compat.stamp"
fi

printf '%s\n' "$final"
