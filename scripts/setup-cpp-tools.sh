#!/usr/bin/env bash
# Installs the C++ tools the checks use, from Debian's archive: doctest (the
# C++ test framework, header only) and clang-format 14 (the C++ house style;
# another major version formats differently, so the version is pinned here and
# in scripts/lint.sh). Cheap when both are there. Needs root to install, as CI
# and the project's machines have.
set -euo pipefail

packages=(doctest-dev clang-format-14)

log() { printf 'setup-cpp-tools: %s\n' "$*" >&2; }

missing=()
for p in "${packages[@]}"; do
    if [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) != "install ok installed" ]]; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    log "error: ${missing[*]} missing; install them as root: apt-get install ${missing[*]}"
    exit 1
fi
log "installing ${missing[*]}"
apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 "${missing[@]}" >&2
