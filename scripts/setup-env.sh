#!/usr/bin/env bash
# Creates or refreshes the project's venv (<repo>/.venv) on CPython 3.14,
# installs the build and test tools, then builds and installs the project.
#
#   setup-env.sh [--tools-only]
#
# ZANDREL_VENV names another venv folder to set up the same way (the sanitizer
# build uses its own); --tools-only stops before the project is built.
# Cheap when nothing changed: the tool install is skipped by a stamp, and the
# project build reuses scikit-build-core's persistent build directory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
venv=${ZANDREL_VENV:-$repo/.venv}
vpy="$venv/bin/python"
req="$here/requirements-dev.txt"
stamp="$venv/.dev-requirements.stamp"

log() { printf 'setup-env: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

export PIP_DISABLE_PIP_VERSION_CHECK=1

python=$("$here/find-python.sh" | tail -n1)
[[ -x $python ]] || die "find-python.sh gave no interpreter"

# A venv is kept only if it runs, is 3.14 and sits on the interpreter we would
# pick now; otherwise (e.g. the private interpreter was re-provisioned) rebuild.
venv_ok() {
    [[ -x $vpy ]] || return 1
    local base
    base=$("$vpy" -c 'import sys
assert sys.version_info[:2] == (3, 14)
print(sys._base_executable)' 2>/dev/null) || return 1
    [[ $(realpath "$base") == $(realpath "$python") ]]
}

# Debian's ensurepip looks for its wheels in the host's /usr/share/python-wheels,
# which a privately unpacked interpreter may not have; the venv then has no pip.
# Install pip by running pip straight out of the interpreter's own wheel.
bootstrap_pip() {
    local wheel
    wheel=$("$python" -I -c 'import glob, os, sys, sysconfig, ensurepip
dirs = [sysconfig.get_config_var("WHEEL_PKG_DIR") or "",
        os.path.join(sys.prefix, "share", "python-wheels"),
        os.path.join(os.path.dirname(ensurepip.__file__), "_bundled")]
found = [w for d in dirs if d for w in sorted(glob.glob(os.path.join(d, "pip-*.whl")))]
print(found[-1] if found else "")')
    [[ -n $wheel ]] || die "no pip wheel found next to $python"
    "$vpy" "$wheel/pip" install -q --no-index "$wheel"
}

if ! venv_ok; then
    log "creating $venv from $python"
    rm -rf "$venv"
    if ! "$python" -m venv "$venv" >&2; then
        log "ensurepip failed; bootstrapping pip from the interpreter's bundled wheel"
        rm -rf "$venv"
        "$python" -m venv --without-pip "$venv"
        bootstrap_pip
    fi
fi

want=$({ cat "$req" "$here/requirements-test.txt"; "$vpy" -c 'import sys; print(sys._base_executable, sys.version)'; } | sha256sum | cut -d' ' -f1)
if [[ ! -f $stamp || $(<"$stamp") != "$want" ]]; then
    log "installing build and test tools"
    "$vpy" -m pip install -q -r "$req"
    printf '%s\n' "$want" >"$stamp"
fi

# The C++ tools (doctest, clang-format) come from Debian's archive.
"$here/setup-cpp-tools.sh"

# The viewer's tests open pages in headless Chromium (Debian's package).
# Installed when missing and this runs as root (as CI does); elsewhere those
# tests skip and say why. ZANDREL_NO_BROWSER=1 leaves it out.
if [[ -z ${ZANDREL_NO_BROWSER:-} ]] && command -v apt-get >/dev/null 2>&1 && ! command -v chromium >/dev/null 2>&1; then
    if [[ $(id -u) == 0 ]]; then
        log "installing chromium for the viewer's tests"
        if ! { DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium >&2; }; then
            log "chromium could not be installed; the tests that need it will skip"
        fi
    else
        log "chromium is missing (apt-get install it as root); the tests that need it will skip"
    fi
fi

# Open3D, which the converters' tests use, links libusb-1.0, which a minimal Debian lacks.
# No grep -q: it would stop reading early, and under pipefail ldconfig's SIGPIPE would read as "missing".
if command -v apt-get >/dev/null 2>&1 && ! ldconfig -p 2>/dev/null | grep 'libusb-1\.0\.so\.0' >/dev/null; then
    if [[ $(id -u) == 0 ]]; then
        log "installing libusb-1.0-0 for Open3D (the converters' tests)"
        if ! { DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q libusb-1.0-0 >&2; }; then
            log "libusb-1.0-0 could not be installed; the tests that need Open3D will skip"
        fi
    else
        log "libusb-1.0 is missing (apt-get install libusb-1.0-0 as root); the tests that need Open3D will skip"
    fi
fi

# The real models several tests read (Debian's assimp-testmodels).
"$here/install-test-models.sh"

if [[ ${1:-} == --tools-only ]]; then
    log "ready (tools only): $vpy"
    exit 0
fi

if [[ -f $repo/pyproject.toml ]]; then
    # The distribution was once called zandrel-core; a venv that still has it
    # would end up with two owners of _zandrel_core.
    if "$vpy" -m pip show -q zandrel-core >/dev/null 2>&1; then
        "$vpy" -m pip uninstall -q -y zandrel-core
    fi
    log "building and installing the project"
    # Build isolation would fetch a fresh pybind11 and rebuild from scratch each
    # time; the venv already holds the pinned build tools.
    "$vpy" -m pip install -q --no-build-isolation "$repo"
else
    log "no pyproject.toml yet; skipping the project build"
fi

log "ready: $vpy"
