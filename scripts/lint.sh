#!/usr/bin/env bash
# The house rules as configuration: ruff (lint and format, pyproject.toml) over the Python code.
# Needs .venv (run setup-env.sh first). --fix rewrites the files instead of failing.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
ruff=.venv/bin/ruff
if [[ "${1:-}" == "--fix" ]]; then
  "$ruff" check --fix .
  "$ruff" format .
else
  "$ruff" check .
  "$ruff" format --check .
fi
