#!/usr/bin/env bash
# Installs the small real-world models some tests compare with trimesh on
# (tests/package/test_real_models.py and the viewer's browser tests): Debian's assimp-testmodels, which puts
# STL, OBJ, OFF, PLY and glTF files under /usr/share/assimp/models. Needs root
# and apt; without them it says so and the tests that need the models skip.
set -euo pipefail

models=/usr/share/assimp/models
log() { printf 'install-test-models: %s\n' "$*" >&2; }

if [[ -d $models ]]; then
    exit 0
fi
if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
    log "no $models and no root apt to install assimp-testmodels with; the real-model tests will skip"
    exit 0
fi
log "installing assimp-testmodels (about 20 MB) into $models"
apt-get update -qq >&2
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 assimp-testmodels >&2; then
    log "apt-get could not install assimp-testmodels; the real-model tests will skip"
fi
