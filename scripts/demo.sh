#!/usr/bin/env bash
# Sets everything up (interpreter, venv, build, install), runs the tour of the
# module, then writes the showcase model as files any viewer opens and a picture:
#
#   bash scripts/demo.sh [DIR]     (DIR defaults to demo-output/ in the repository)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
"$here/setup-env.sh"
"$repo/.venv/bin/python" "$repo/examples/demo.py"
echo
exec "$repo/.venv/bin/python" -m zandrel demo "${1:-$repo/demo-output}"
