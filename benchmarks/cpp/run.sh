#!/usr/bin/env bash
# Builds the C++ benchmark harness (Release, like the wheel) in build/cpp-bench
# and runs it. Extra arguments go to the harness (--reps N, --only NAME).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
vpy="$repo/.venv/bin/python"
build="$repo/build/cpp-bench"
export PATH="$repo/.venv/bin:$PATH"  # cmake, ctest and ninja from the venv's build tools
cmake -S "$repo" -B "$build" -DZANDREL_CPP_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$vpy" -Dpybind11_DIR="$("$vpy" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$build" --target zandrel_bench -j 2 >/dev/null
exec "$build/zandrel_bench" "$@"
