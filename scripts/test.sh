#!/usr/bin/env bash
# Sets everything up (interpreter, venv, build, install), then runs the test suite.
# Extra arguments go to pytest.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
"$here/setup-env.sh"
"$here/install-test-models.sh"
cd "$repo"
exec "$repo/.venv/bin/python" -m pytest "$@"
