#!/usr/bin/env bash
# Long run of the stateful fuzzer in tests/test_fuzz.py.
#
#   scripts/fuzz-long.sh [--sanitize] [steps] [extra pytest arguments]
#
# steps defaults to 100000 operation steps. The run is seeded at random and prints
# its seed; set ZANDREL_FUZZ_SEED to repeat one. With --sanitize the run uses the
# AddressSanitizer/UndefinedBehaviorSanitizer build of scripts/test-sanitized.sh;
# otherwise the ordinary venv, set up as scripts/test.sh does. At the end the run
# prints its figures: steps, meshes made, and how often each operation ran.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

log() { printf 'fuzz-long: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

sanitize=0
if [[ ${1:-} == --sanitize ]]; then
    sanitize=1
    shift
fi
steps=100000
if [[ $# -gt 0 && $1 != -* ]]; then
    steps=$1
    shift
fi
[[ $steps =~ ^[0-9]+$ && $steps -gt 0 ]] || die "steps must be a positive whole number, not '$steps'"

export ZANDREL_FUZZ_STEPS=$steps
args=(tests/test_fuzz.py::test_mesh_state_machine -q -s "$@")
log "$steps steps$( ((sanitize)) && echo ' under the sanitizers')"
if ((sanitize)); then
    exec "$here/test-sanitized.sh" "${args[@]}"
fi
"$here/setup-env.sh"
cd "$repo"
exec "$repo/.venv/bin/python" -m pytest -p no:cacheprovider "${args[@]}"
