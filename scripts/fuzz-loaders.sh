#!/usr/bin/env bash
# Long run of the loader fuzzer (tests/package/fuzz_loaders.py through tests/package/test_load_fuzz.py).
#
#   scripts/fuzz-loaders.sh [--sanitize] [loads] [extra pytest arguments]
#
# loads defaults to 100000 random damaged files (after the truncations at every
# offset of every seed file). The run is seeded at random and prints its seed;
# set ZANDREL_LOADER_FUZZ_SEED to repeat one. With --sanitize the run uses the
# AddressSanitizer/UndefinedBehaviorSanitizer build of scripts/test-sanitized.sh;
# otherwise the ordinary venv. At the end the run prints its figures: loads,
# errors, meshes read back equal, failures, the slowest load and peak memory.
# The files of failing cases are kept and their names printed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

log() { printf 'fuzz-loaders: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

sanitize=0
if [[ ${1:-} == --sanitize ]]; then
    sanitize=1
    shift
fi
loads=100000
if [[ $# -gt 0 && $1 != -* ]]; then
    loads=$1
    shift
fi
[[ $loads =~ ^[0-9]+$ && $loads -gt 0 ]] || die "loads must be a positive whole number, not '$loads'"

export ZANDREL_LOADER_FUZZ_LOADS=$loads
args=(tests/package/test_load_fuzz.py -q -s "$@")
log "$loads damaged files$( ((sanitize)) && echo ' under the sanitizers')"
if ((sanitize)); then
    exec "$here/test-sanitized.sh" "${args[@]}"
fi
"$here/setup-env.sh"
cd "$repo"
exec "$repo/.venv/bin/python" -m pytest -p no:cacheprovider "${args[@]}"
