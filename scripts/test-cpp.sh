#!/usr/bin/env bash
# Builds the C++ tests of the native library (tests/cpp) in build/cpp-tests and
# runs them with ctest, one test per file. Extra arguments go to ctest.
# Needs .venv (for pybind11's CMake files) and doctest (setup-cpp-tools.sh).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
vpy="$repo/.venv/bin/python"
build="$repo/build/cpp-tests"

"$repo/scripts/setup-cpp-tools.sh"
export PATH="$repo/.venv/bin:$PATH"  # cmake, ctest and ninja from the venv's build tools
cmake -S "$repo" -B "$build" -DZANDREL_CPP_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$vpy" -Dpybind11_DIR="$("$vpy" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$build" --target zandrel_tests -j 2
cd "$build"
exec ctest --output-on-failure "$@"
