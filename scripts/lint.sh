#!/usr/bin/env bash
# The house rules as configuration: ruff (lint and format, pyproject.toml) over
# the Python code, clang-format (.clang-format) over the C++ code.
# Needs .venv (run setup-env.sh first) and clang-format 14 (setup-cpp-tools.sh).
# --fix rewrites the files instead of failing.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
ruff=.venv/bin/ruff
# The formatting follows the major version: this one is pinned.
clang_format=clang-format-14
command -v "$clang_format" >/dev/null || "$repo/scripts/setup-cpp-tools.sh"
mapfile -t cpp < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  "$ruff" check --fix .
  "$ruff" format .
  "$clang_format" -i "${cpp[@]}"
else
  "$ruff" check .
  "$ruff" format --check .
  "$clang_format" --dry-run --Werror "${cpp[@]}"
  echo "clang-format: ${#cpp[@]} C++ files formatted as .clang-format says"
fi
