#!/usr/bin/env bash
# Runs the benchmark suite: sets up the project's venv (scripts/setup-env.sh,
# which also builds and installs the module from the current source) and the
# peers' venv, then times every workload for every implementation.
#
#   bash benchmarks/run.sh [--quick] [--reps N] [--no-build] [--no-variants]
#
#   --quick        smoke run: 3 repetitions at 1/16 the size, about a minute;
#                  writes results/quick.{json,md} instead of results/latest.*
#   --reps N       repetitions (default 15)
#   --no-build     use the module installed in .venv as it is, without
#                  scripts/setup-env.sh (e.g. while the source is mid-edit)
#   --no-variants  skip the builds with one performance mechanism switched off
#                  (and their A/B table)
#   --before DIR   also time the module built in DIR (a folder holding an
#                  earlier _zandrel_core*.so) and add a before/after table
#
# After bench.py, every other benchmarks/bench_*.py runs in turn with the
# project venv's python and the same --quick/--reps, with the peer venv's
# python in ZANDREL_PEER_PYTHON. A full run (not --quick) then gathers the
# tables it wrote into results/summary.md, the one results file that is
# committed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
peer="$here/.peer-venv"
ppy="$peer/bin/python"
zpy="$repo/.venv/bin/python"
req="$here/requirements-peers.txt"
stamp="$peer/.requirements.stamp"

log() { printf 'bench: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

export PIP_DISABLE_PIP_VERSION_CHECK=1

build=1
variants=1
before=
args=()
while (($#)); do
    case $1 in
        --no-build) build=0 ;;
        --no-variants) variants=0 ;;
        --before) [[ $# -ge 2 ]] || die "--before needs a folder"; before=$2; shift ;;
        --quick) args+=("$1") ;;
        --reps) [[ $# -ge 2 ]] || die "--reps needs a number"; args+=("$1" "$2"); shift ;;
        -h|--help) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown argument $1 (see --help)" ;;
    esac
    shift
done

# What the machine was doing when the run began, for the summary's header.
started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
stamp_file=$(mktemp)
trap 'rm -f "$stamp_file"' EXIT

# --- The project's venv with the module built from the current source.
if ((build)); then
    "$repo/scripts/setup-env.sh"
fi
"$zpy" -c 'import _zandrel_core' 2>/dev/null ||
    die "$zpy cannot import _zandrel_core; run scripts/setup-env.sh (or drop --no-build)"

# --- The peers' venv: Open3D and NumPy, kept apart from the project's venv,
# which stays exactly what setup-env.sh makes it. Open3D 0.20 has wheels for
# the project's CPython 3.14, and the same interpreter keeps Python's own call
# overhead equal on both sides; older Pythons are fallbacks for a machine where
# that install fails.
candidates() {
    "$repo/scripts/find-python.sh" 2>/dev/null | tail -n1 || true
    local p
    for p in "$HOME"/.pyenv/versions/3.12.*/bin/python "$HOME"/.pyenv/versions/3.11.*/bin/python \
             "$(command -v python3.12 || true)" "$(command -v python3.11 || true)"; do
        [[ -x $p ]] && printf '%s\n' "$p"
    done
}

# Open3D's library links libusb-1.0, which a minimal Debian lacks.
ensure_libusb() {
    # No grep -q: it would stop reading early, and under pipefail the SIGPIPE
    # of ldconfig would read as "missing".
    ldconfig -p 2>/dev/null | grep 'libusb-1\.0\.so\.0' >/dev/null && return 0
    command -v apt-get >/dev/null && [[ $(id -u) == 0 ]] || return 1
    log "installing libusb-1.0-0, which Open3D needs"
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 libusb-1.0-0 >&2
}

peers_work() { [[ -x $ppy ]] && "$ppy" -c 'import open3d, numpy' >/dev/null 2>&1; }

make_peer_venv() {  # $1: base interpreter; $2: requirements file
    rm -rf "$peer"
    if ! "$1" -m venv "$peer" >&2; then
        # A privately unpacked interpreter may have no ensurepip wheels; let
        # the project venv's pip install into the new venv instead.
        rm -rf "$peer"
        "$1" -m venv --without-pip "$peer" >&2 || return 1
        "$zpy" -m pip --python "$ppy" install -q -r "$2" >&2 || return 1
    else
        "$ppy" -m pip install -q -r "$2" >&2 || return 1
    fi
}

ensure_libusb || log "warning: libusb-1.0 is missing and cannot be installed here; Open3D may not import"
want=$(sha256sum "$req" | cut -d' ' -f1)
if [[ ! -f $stamp || $(<"$stamp") != "$want" ]] || ! peers_work; then
    alt=$(mktemp)
    trap 'rm -f "$alt" "$stamp_file"' EXIT
    sed 's/^open3d-cpu\b/open3d/' "$req" >"$alt"
    ok=0
    while read -r base; do
        [[ -n $base ]] || continue
        for r in "$req" "$alt"; do
            log "setting up $peer on $base ($(grep -m1 '^open3d' "$r"))"
            if make_peer_venv "$base" "$r" && peers_work; then
                ok=1
                break 2
            fi
            log "that did not work; trying the next option"
        done
    done < <(candidates | awk '!seen[$0]++')
    rm -f "$alt"
    ((ok)) || die "could not set up Open3D and NumPy in $peer"
    printf '%s\n' "$want" >"$stamp"
fi

# --- The bandwidth kernel (optional: without a C compiler bench.py falls back
# to NumPy's copy).
stream="$here/.build/stream"
if command -v cc >/dev/null && [[ ! -x $stream || $here/stream.c -nt $stream ]]; then
    mkdir -p "$here/.build"
    cc -O2 -o "$stream" "$here/stream.c" || log "warning: could not compile stream.c"
fi

# --- Variant builds for the A/B table: a baseline with every mechanism on and
# one build per mechanism switched off, all configured the same way (CMake
# directly, Release, in folders of their own that later runs rebuild
# incrementally). The module installed in .venv is not touched.
variant_args=()
if [[ -n $before ]]; then
    variant_args+=(--variant "before=$(cd "$before" && pwd)" --before-label "$(basename "$before")")
fi
if ((variants)); then
    pybind11_dir=$("$zpy" -m pybind11 --cmakedir)
    generator=()
    command -v ninja >/dev/null || [[ -x $repo/.venv/bin/ninja ]] && generator=(-G Ninja)
    export PATH="$repo/.venv/bin:$PATH"  # cmake and ninja from the venv's build tools
    for spec in baseline huge-pages:HUGE_PAGES large-blocks:LARGE_BLOCKS move-pages:MOVE_PAGES prefetch:PREFETCH simd:SIMD; do
        name=${spec%%:*}
        option=()
        [[ $spec == *:* ]] && option=("-DZANDREL_${spec#*:}=OFF")
        dir="$here/.build/variant-$name"
        log "building variant $name ${option[*]:-}"
        cmake -S "$repo" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$zpy" \
            -Dpybind11_DIR="$pybind11_dir" "${option[@]}" >"$dir.log" 2>&1 &&
            CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} cmake --build "$dir" --target _zandrel_core \
                >>"$dir.log" 2>&1 ||
            die "building variant $name failed; see $dir.log"
        mkdir -p "$dir/module"
        cp -p "$dir"/_zandrel_core*.so "$dir/module/"
        variant_args+=(--variant "$name=$dir/module")
    done
fi

"$zpy" "$here/bench.py" --zandrel-python "$zpy" --peer-python "$ppy" --stream "$stream" \
    "${variant_args[@]}" "${args[@]}"

# --- The other benchmark scripts (bench_*.py beside this one), each on its own.
export ZANDREL_PEER_PYTHON="$ppy"
status=0
for script in "$here"/bench_*.py; do
    [[ -e $script ]] || continue
    log "running $(basename "$script") ${args[*]:-}"
    "$zpy" "$script" "${args[@]}" || { log "$(basename "$script") failed"; status=1; }
done

# --- The summary: every table this run wrote (a table left from an earlier
# run is not taken), under the run's date, commit and machine state.
if [[ " ${args[*]:-} " != *" --quick "* ]]; then
    summary="$here/results/summary.md"
    commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$repo" diff --quiet HEAD -- src python CMakeLists.txt 2>/dev/null || commit+=" with uncommitted changes"
    {
        printf '# Benchmark summary

'
        printf 'Written by `benchmarks/run.sh`: run started %s at commit %s, load average %s, %s CPUs.
' \
            "$started" "$commit" "$load" "$(nproc)"
        printf 'Earlier runs and what was concluded from them: `benchmarks/NOTES.md`.
'
        for table in latest.md package.md io.md; do
            if [[ $here/results/$table -nt $stamp_file ]]; then
                printf '
'
                sed 's/^#/##/' "$here/results/$table"
            else
                printf '
## %s

Not written by this run.
' "$table"
            fi
        done
    } >"$summary"
    log "wrote ${summary#"$repo"/}"
fi
exit "$status"
