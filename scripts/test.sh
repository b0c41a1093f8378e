#!/usr/bin/env bash
# Sets everything up (interpreter, venv, build, install), then runs the C++
# tests of the native library and the test suite with one pytest-xdist worker
# per core (-n 0 after it runs in one process). Extra arguments go to pytest.
# Compiled bytecode is kept in build/pycache (see pycache.sh).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
source "$here/pycache.sh"
"$here/setup-env.sh"
"$here/test-cpp.sh"
cd "$repo"
# loadgroup keeps the tests of the session's one mypy run on one worker.
exec "$repo/.venv/bin/python" -m pytest -n auto --dist loadgroup "$@"
