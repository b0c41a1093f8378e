#!/usr/bin/env bash
# Long run of the stateful fuzzer in tests/test_fuzz.py, or with --loaders of
# the loader fuzzer in tests/package/fuzz_loaders.py.
#
#   scripts/fuzz-long.sh [--sanitize] [--loaders] [steps] [extra pytest arguments]
#
# steps defaults to 100000 operation steps (with --loaders: damaged files, after
# the truncations at every offset of every seed file). The run is seeded at
# random and prints its seed; set ZANDREL_FUZZ_SEED (ZANDREL_LOADER_FUZZ_SEED) to
# repeat one. With --sanitize the run uses the AddressSanitizer/UndefinedBehavior-
# Sanitizer build of scripts/test-sanitized.sh; otherwise the ordinary venv, set
# up as scripts/test.sh does. At the end the run prints its figures: steps, meshes
# made, and how often each operation ran (with --loaders: loads, errors, meshes
# read back equal, failures, the slowest load and peak memory; the files of
# failing cases are kept and named).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

log() { printf 'fuzz-long: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

sanitize=0
loaders=0
while [[ ${1:-} == --sanitize || ${1:-} == --loaders ]]; do
    [[ $1 == --sanitize ]] && sanitize=1 || loaders=1
    shift
done
steps=100000
if [[ $# -gt 0 && $1 != -* ]]; then
    steps=$1
    shift
fi
[[ $steps =~ ^[0-9]+$ && $steps -gt 0 ]] || die "steps must be a positive whole number, not '$steps'"

if ((loaders)); then
    export ZANDREL_LOADER_FUZZ_LOADS=$steps
    args=(tests/package/test_load_fuzz.py -q -s "$@")
    log "$steps damaged files$( ((sanitize)) && echo ' under the sanitizers')"
else
    export ZANDREL_FUZZ_STEPS=$steps
    args=(tests/test_fuzz.py::test_mesh_state_machine -q -s "$@")
    log "$steps steps$( ((sanitize)) && echo ' under the sanitizers')"
fi
if ((sanitize)); then
    exec "$here/test-sanitized.sh" "${args[@]}"
fi
"$here/setup-env.sh"
cd "$repo"
exec "$repo/.venv/bin/python" -m pytest -p no:cacheprovider "${args[@]}"
