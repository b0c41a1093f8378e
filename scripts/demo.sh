#!/usr/bin/env bash
# Sets everything up (interpreter, venv, build, install), then runs the demo.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
"$here/setup-env.sh"
exec "$repo/.venv/bin/python" "$repo/examples/demo.py" "$@"
