"""Benchmark driver: times the workloads W1-W6 for this project's module and its
peers (Open3D, a vectorised NumPy implementation), interleaved repetition by
repetition, and prints and writes a table of medians and best-of-N.

Run it through run.sh, which sets up the environments. Standard library only:
it runs on the project's interpreter, which has no NumPy.

Why the harness looks the way it does:
* The machine is shared and noisy, so every figure is a median (and a best) of
  several repetitions, and the implementations take turns within every
  repetition (in an order rotated from one repetition to the next) so that a
  slow spell hits all of them rather than one.
* One long-lived worker process per implementation holds its meshes, so
  warm figures measure the operation, not the interpreter start-up.
* W1 cold is the first mesh of a fresh process, as a user's script meets it:
  one new process per implementation and repetition, timed after its import.
  The same process gives the peak resident memory that W1 adds.
"""

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from common import Sizes, sizes_for

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
WORKER = HERE / "worker.py"

IMPLS = ["zandrel", "open3d", "numpy"]
REFERENCE = "open3d"

# (key, label, what it is). W1c is measured by fresh processes, the rest by the
# long-lived workers. W4plus exists for Open3D only, as a second equivalent.
WORKLOADS = [
    ("W1c", "W1 cold", "first sphere of a fresh process"),
    ("W1", "W1 warm", "a later sphere in the same process"),
    ("W2", "W2", "normals of the W1 mesh"),
    ("W3", "W3", "rotate the W1 mesh about y by 0.3"),
    ("W4", "W4", "join a second sphere, offset by (3, 0, 0), into a fresh one"),
    ("W4plus", "W4", "the same with Open3D's a + b (new mesh)"),
    ("W5", "W5", "torus 1024 x 512, normals included"),
    ("W6e", "W6 extrude", "extrude face 0 of the W1 mesh by 0.1"),
    ("W6t", "W6 translate", "translate the W1 mesh"),
    ("W6s", "W6 scale", "scale the W1 mesh"),
]

# Two byte models give two lower bounds at the machine's single-core bandwidth:
#
# * layout-free: the bytes of the fields a workload must read and write, packed
#   (position, normal 12 B each; a quad's four indices 16 B; a face normal 12 B).
#   No layout can move less, so nothing can beat this bound.
# * one pass in this layout: every record the workload needs touched once, at
#   its size in this module's layout (Vertex 40 B: position, normal, uv and an
#   int32 index; Face 40 B: inline index list 24 B, normal 12 B, padding 4 B),
#   counted twice where it must be both read and written. This is the floor for
#   this module's records.
#
# Page faults and reallocation are counted in neither.
VERTEX_BYTES = 40
FACE_BYTES = 40


def byte_model(s: Sizes):
    v = (s.segments + 1) * (s.rings + 1)
    f = s.segments * s.rings
    vt = (s.main_segments + 1) * (s.tube_segments + 1)
    ft = s.main_segments * s.tube_segments
    rec = VERTEX_BYTES * v + FACE_BYTES * f
    rec_t = VERTEX_BYTES * vt + FACE_BYTES * ft
    # key: (layout-free bytes, one-pass bytes, what is counted)
    m = {
        "W1c": (24 * v + 28 * f, rec, "as W1 (first touch of fresh pages not counted)"),
        "W1": (
            24 * v + 28 * f,
            rec,
            "free: write positions, normals, indices, face normals; one pass: write every record once",
        ),
        "W2": (
            24 * v + 28 * f,
            2 * rec,
            "free: read positions, indices, write vertex and face normals; one pass: read and write every record",
        ),
        "W3": (36 * v + 28 * f, 2 * rec, "free: as W2 plus writing positions; one pass: read and write every record"),
        "W4": (
            24 * v + 16 * f + 24 * v + 16 * f + 48 * v + 56 * f,
            2 * rec + VERTEX_BYTES * v * 2 + FACE_BYTES * f * 2,
            "free: read the other's positions, uvs, indices, write them, then W2 over both halves; "
            "one pass: read the other once, write the new half once, read and write the old half",
        ),
        "W5": (24 * vt + 28 * ft, rec_t, "as W1 for the torus"),
        "W6e": (24 * v + 28 * f, 2 * rec, "as W2: extrusion ends with normals of the whole mesh"),
        "W6t": (24 * v, 2 * VERTEX_BYTES * v, "free: read and write positions; one pass: read and write vertices"),
        "W6s": (24 * v, 2 * VERTEX_BYTES * v, "as W6t"),
    }
    m["W4plus"] = m["W4"]
    return m, {"V": v, "F": f, "V_torus": vt, "F_torus": ft}


# What each implementation computes where they differ, for the report.
WORKLOAD_NOTES = {
    "W1": "The module and the NumPy peer build a quad sphere (a latitude-longitude grid) with vertex and face normals; "
    "Open3D builds a triangle sphere of about the same vertex count (twice the faces) and computes vertex "
    "normals (and triangle normals on the way).",
    "W3": "The module and the NumPy peer rotate the positions and then recompute every face and vertex normal "
    "from them; Open3D rotates positions and the normals it stores and computes none, which is less work. "
    "No equivalent of recomputing exists in one Open3D call; rotate + compute_vertex_normals would cost W2 more.",
    "W4": "The module appends a moved copy of the other mesh and recomputes every normal of the result; the NumPy "
    "peer does the same; Open3D's += concatenates the arrays (moving nothing: the offset is applied once, "
    "outside the timer) and computes no normals; its a + b also builds a new mesh.",
    "W5": "Open3D's torus comes without normals; compute_vertex_normals is added so that both end with normals.",
    "W6": "translate and scale touch positions only everywhere; Open3D has no face extrusion.",
}

# Mechanisms that can be switched off at build time (CMake options), with the
# workloads where each is expected to matter. benchmarks/run.sh builds one
# variant per mechanism plus a baseline with all of them, the same way.
MECHANISMS = {
    "huge-pages": (
        "ZANDREL_HUGE_PAGES",
        "advice for transparent huge pages on mapped arrays",
        ["W1c", "W1", "W4", "W5"],
    ),
    "large-blocks": (
        "ZANDREL_LARGE_BLOCKS",
        "big arrays mapped on their own (off: heap only)",
        ["W1c", "W1", "W4", "W5"],
    ),
    "move-pages": ("ZANDREL_MOVE_PAGES", "mapped arrays grow by moving pages (off: by copying)", ["W4"]),
    "prefetch": ("ZANDREL_PREFETCH", "records asked for ahead of use", ["W1", "W2", "W4", "W5"]),
    "simd": ("ZANDREL_SIMD", "face normals and normalisation four at a time", ["W1", "W2", "W3", "W5"]),
}
VARIANT_KEYS = ["W1", "W2", "W3", "W4", "W5"]


def percentile(values, q):
    """The q-quantile by linear interpolation between the sorted samples."""
    xs = sorted(values)
    if len(xs) == 1:
        return xs[0]
    pos = q * (len(xs) - 1)
    lo = int(pos)
    hi = min(lo + 1, len(xs) - 1)
    return xs[lo] + (xs[hi] - xs[lo]) * (pos - lo)


class Worker:
    """A long-lived worker process spoken to over pipes."""

    def __init__(self, impl, python, sizes, env, log):
        self.impl = impl
        self.proc = subprocess.Popen(
            [python, str(WORKER), "--impl", impl.split(":")[0], "--sizes", json.dumps(sizes.to_json())],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=log,
            env=env,
            text=True,
            cwd=HERE,
        )
        self.hello = self._recv()

    def _recv(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"{self.impl} worker died (exit code {self.proc.wait()}); see the worker log")
        reply = json.loads(line)
        if "error" in reply:
            raise RuntimeError(f"{self.impl} worker: {reply['error']}")
        return reply

    def ask(self, **req):
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return self._recv()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write('{"cmd": "quit"}\n')
                self.proc.stdin.close()
                self.proc.wait(timeout=30)
            except OSError, subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def run_cold(impl, python, sizes, env, log):
    out = subprocess.run(
        [python, str(WORKER), "--impl", impl.split(":")[0], "--cold", "--sizes", json.dumps(sizes.to_json())],
        stdout=subprocess.PIPE,
        stderr=log,
        env=env,
        text=True,
        cwd=HERE,
    )
    if out.returncode != 0:
        raise RuntimeError(f"cold {impl} run failed (exit code {out.returncode}); see the worker log")
    return json.loads(out.stdout)


def run_stream(stream_bin, peer_python):
    """Single-core bandwidth in bytes/s, best kernel of one run. Arrays of 2^24
    doubles (128 MiB each) are far beyond any cache here."""
    n, passes = 1 << 24, 2
    if stream_bin and os.access(stream_bin, os.X_OK):
        out = subprocess.run([stream_bin, str(n), str(passes)], stdout=subprocess.PIPE, text=True, check=True)
        r = json.loads(out.stdout)
        r["source"] = "stream.c"
    else:
        # No C compiler: NumPy's copy is the next best single-threaded kernel.
        code = (
            "import json, time, numpy as np\n"
            f"a = np.ones({n}); b = np.zeros({n}); best = 1e30\n"
            f"for _ in range({passes + 1}):\n"
            "    t = time.perf_counter(); np.copyto(b, a); best = min(best, time.perf_counter() - t)\n"
            "print(json.dumps({'copy': 16 * a.size / best}))\n"
        )
        out = subprocess.run([peer_python, "-c", code], stdout=subprocess.PIPE, text=True, check=True)
        r = json.loads(out.stdout)
        r["source"] = "numpy copyto"
    return r


def machine_info():
    info = {"platform": platform.platform(), "cpus": os.cpu_count()}
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                info["cpu"] = line.split(":", 1)[1].strip()
                break
        info["thp"] = open("/sys/kernel/mm/transparent_hugepage/enabled").read().strip()
    except OSError:
        pass
    for key in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        if key in os.environ:
            info[key] = os.environ[key]
    return info


def git_info():
    def git(*args):
        r = subprocess.run(
            ["git", "-C", str(REPO), *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True
        )
        return r.stdout.strip() if r.returncode == 0 else None

    return {
        "commit": git("rev-parse", "--short", "HEAD"),
        "src_dirty": bool(git("status", "--porcelain", "--", "src", "CMakeLists.txt")),
    }


def fmt(x, digits=1):
    if x is None:
        return "n/a"
    if isinstance(x, str):
        return x
    return f"{x:.{digits}f}"


def markdown_table(header, rows, align):
    """A markdown table padded to line up in a terminal as well."""
    cells = [header] + [[str(c) for c in r] for r in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]

    def line(r):
        return "| " + " | ".join(c.rjust(w) if a == "r" else c.ljust(w) for c, w, a in zip(r, widths, align)) + " |"

    sep = "|" + "|".join(("-" * (w + 1) + ":") if a == "r" else ("-" * (w + 2)) for w, a in zip(widths, align)) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in cells[1:]])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zandrel-python", required=True, help="the project venv's python (has the module)")
    ap.add_argument("--peer-python", required=True, help="the peer venv's python (Open3D, NumPy)")
    ap.add_argument("--stream", help="the compiled bandwidth kernel (else a NumPy copy)")
    ap.add_argument("--quick", action="store_true", help="smoke run: 3 repetitions at 1/16 the size")
    ap.add_argument("--reps", type=int, help="repetitions (default 15, --quick 3)")
    ap.add_argument("--out", default=str(HERE / "results"))
    ap.add_argument(
        "--variant",
        action="append",
        default=[],
        metavar="NAME=DIR",
        help="a build of the module in DIR: 'baseline' (every mechanism on) or a mechanism switched off",
    )
    ap.add_argument("--before-label", default="an earlier build", help="what the variant 'before' is")
    args = ap.parse_args()
    variants = dict(v.split("=", 1) for v in args.variant)

    reps = args.reps or (3 if args.quick else 15)
    sizes = sizes_for(4 if args.quick else 1)
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    stem = "quick" if args.quick else "latest"
    log = open(out_dir / f"{stem}-workers.log", "w")

    pythons = {"zandrel": args.zandrel_python, "open3d": args.peer_python, "numpy": args.peer_python}
    envs = {impl: dict(os.environ) for impl in IMPLS}
    # Variant builds run in the project's interpreter with their folder first on the path.
    variant_impls = []
    for name, folder in variants.items():
        impl = f"zandrel:{name}"
        variant_impls.append(impl)
        pythons[impl] = args.zandrel_python
        envs[impl] = dict(
            os.environ,
            PYTHONPATH=os.pathsep.join([folder] + ([os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else [])),
        )
    # Some machines set OPENBLAS_CORETYPE / OPENBLAS_L2_SIZE for their own
    # tools; the NumPy peer runs with OpenBLAS's own processor detection, as
    # on a user's machine. Only that worker's environment changes.
    for key in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        envs["numpy"].pop(key, None)

    def say(msg):
        print(msg, file=sys.stderr, flush=True)

    started = time.time()
    workers = {}
    try:
        say(f"bench: starting workers ({', '.join(IMPLS)}), sizes {sizes.to_json()}")
        for impl in IMPLS + variant_impls:
            workers[impl] = Worker(impl, pythons[impl], sizes, envs[impl], log)
        for impl in variant_impls:
            got = workers[impl].hello["info"]["module"]
            want = variants[impl.split(":", 1)[1]]
            if not got.startswith(want):
                raise RuntimeError(f"{impl} imported {got}, not the build in {want}")

        # Fairness check, outside any timing: the NumPy peer computes what the
        # module computes (the module's meshes go over as raw float32 files).
        check = {}
        with tempfile.TemporaryDirectory(prefix="zandrel-bench-") as tmp:
            for kind in ("sphere", "torus"):
                prefix = os.path.join(tmp, kind)
                n = workers["zandrel"].ask(cmd="call", method="dump", kwargs={"kind": kind, "prefix": prefix})
                check[kind] = workers["numpy"].ask(
                    cmd="call", method="verify", kwargs={"kind": kind, "prefix": prefix, **n}
                )
        say(f"bench: NumPy peer vs module: {json.dumps(check)}")
        if not all(c["ok"] for c in check.values()):
            say("bench: WARNING: the NumPy peer does not agree with the module; its figures are not comparable")
        open3d_check = workers["open3d"].ask(cmd="call", method="verify", kwargs={})
        say(f"bench: Open3D's own meshes: {json.dumps(open3d_check)}")
        if not all(c["ok"] for c in open3d_check.values()):
            say("bench: WARNING: Open3D's meshes fail the check; its figures are not comparable")

        keys = [k for k, _, _ in WORKLOADS if k != "W1c"]
        samples = {}  # (key, impl) -> list of replies
        say("bench: warm-up round (not recorded)")
        for impl in IMPLS + variant_impls:
            run_cold(impl, pythons[impl], sizes, envs[impl], log)
            for k in keys if impl in IMPLS else VARIANT_KEYS:
                workers[impl].ask(cmd="run", w=k)

        bandwidth_runs = []
        for rep in range(reps):
            t0 = time.time()
            everyone = IMPLS + variant_impls
            order = everyone[rep % len(everyone) :] + everyone[: rep % len(everyone)]
            for impl in order:
                r = run_cold(impl, pythons[impl], sizes, envs[impl], log)
                samples.setdefault(("W1c", impl), []).append(r)
            bandwidth_runs.append(run_stream(args.stream, args.peer_python))
            for k in keys:
                for impl in order:
                    if impl not in IMPLS and k not in VARIANT_KEYS:
                        continue
                    r = workers[impl].ask(cmd="run", w=k)
                    if not r.get("na"):
                        samples.setdefault((k, impl), []).append(r)
            say(f"bench: repetition {rep + 1}/{reps} done in {time.time() - t0:.1f} s")
    finally:
        for w in workers.values():
            w.close()
        log.close()

    # ---- figures
    bw_kernels = ("copy", "scale", "add", "triad")
    best_bw, best_kernel = max((r[k], k) for r in bandwidth_runs for k in bw_kernels if k in r)
    model, counts = byte_model(sizes)

    def stats(key, impl):
        rs = samples.get((key, impl))
        if not rs:
            return None
        ms = [r["ms"] for r in rs]
        med = statistics.median(ms)
        row = {
            "workload": key,
            "impl": impl,
            "samples_ms": ms,
            "cpu_ms": [r["cpu_ms"] for r in rs],
            "median_ms": med,
            "best_ms": min(ms),
            "p90_ms": percentile(ms, 0.9),
            "max_ms": max(ms),
            "vertices": rs[-1]["vertices"],
            "corners": rs[-1]["corners"],
        }
        row["ns_per_vertex"] = med * 1e6 / row["vertices"] if row["vertices"] else None
        row["ns_per_corner"] = med * 1e6 / row["corners"] if row["corners"] else None
        row["cpu_over_wall"] = statistics.median(row["cpu_ms"]) / med if med > 0 else None
        row["free_bound_ms"] = model[key][0] / best_bw * 1e3
        row["pass_bound_ms"] = model[key][1] / best_bw * 1e3
        row["x_free"] = med / row["free_bound_ms"]
        row["x_pass"] = med / row["pass_bound_ms"]
        if key == "W1c":
            row["peak_rss_delta_mib"] = statistics.median(r["peak_rss_delta_kib"] for r in rs) / 1024
            row["peak_bytes_per_vertex"] = row["peak_rss_delta_mib"] * 2**20 / row["vertices"]
            row["peak_reset"] = all(r["peak_reset"] for r in rs)
            row["thp_per_sample"] = [r.get("thp") for r in rs]
        return row

    rows = []
    for key, label, _ in WORKLOADS:
        ref_key = "W4" if key == "W4plus" else key
        ref = stats(ref_key, REFERENCE)
        for impl in IMPLS:
            row = stats(key, impl)
            if row is None:
                continue
            row["label"] = label
            row["impl_label"] = "open3d (a + b)" if key == "W4plus" else impl
            row["x_open3d"] = row["median_ms"] / ref["median_ms"] if ref else None
            rows.append(row)
    ab = []
    for name, (option, what, keys_for) in MECHANISMS.items():
        if name not in variants or "baseline" not in variants:
            continue
        for key in keys_for:
            on, off = stats(key, "zandrel:baseline"), stats(key, f"zandrel:{name}")
            if on and off:
                ab.append(
                    {
                        "mechanism": name,
                        "option": option,
                        "what": what,
                        "workload": key,
                        "on": {k: on[k] for k in ("median_ms", "best_ms", "p90_ms", "max_ms", "samples_ms")},
                        "off": {k: off[k] for k in ("median_ms", "best_ms", "p90_ms", "max_ms", "samples_ms")},
                        "off_over_on": off["median_ms"] / on["median_ms"],
                    }
                )
    # An earlier build passed as the variant "before": this build against it, same run.
    before = []
    if "before" in variants:
        for key in ["W1c"] + VARIANT_KEYS:
            then, now = stats(key, "zandrel:before"), stats(key, "zandrel")
            if then and now:
                before.append(
                    {
                        "workload": key,
                        "before": {k: then[k] for k in ("median_ms", "best_ms", "p90_ms", "max_ms")},
                        "after": {k: now[k] for k in ("median_ms", "best_ms", "p90_ms", "max_ms")},
                        "after_over_before": now["median_ms"] / then["median_ms"],
                    }
                )
    # A workload a peer has no equivalent for still gets a row saying so.
    for key, label, _ in WORKLOADS:
        if key != "W4plus" and stats(key, REFERENCE) is None and stats(key, "zandrel"):
            pos = max(i for i, r in enumerate(rows) if r["workload"] == key) + 1
            rows.insert(pos, {"workload": key, "label": label, "impl": REFERENCE, "impl_label": REFERENCE, "na": True})

    hellos = {impl: w.hello for impl, w in workers.items()}
    # Someone rebuilding the module mid-run would mix two builds in one table.
    info = hellos["zandrel"]["info"]
    try:
        module_changed = os.path.getmtime(info["module"]) != info["module_mtime"]
    except OSError:
        module_changed = True
    if module_changed:
        say("bench: WARNING: the module was reinstalled during the run; the figures mix two builds")
    result = {
        "when": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "quick": args.quick,
        "reps": reps,
        "sizes": sizes.to_json(),
        "duration_s": round(time.time() - started, 1),
        "machine": machine_info(),
        "git": git_info(),
        "module_changed_during_run": module_changed,
        "implementations": {impl: {k: h[k] for k in ("python", "info", "describe")} for impl, h in hellos.items()},
        "bandwidth": {"best_bytes_per_s": best_bw, "kernel": best_kernel, "runs": bandwidth_runs},
        "byte_model": {
            "vertex_bytes": VERTEX_BYTES,
            "face_bytes": FACE_BYTES,
            "counts": counts,
            "workloads": {
                k: {
                    "free_bytes": fb,
                    "pass_bytes": pb,
                    "rule": why,
                    "free_bound_ms": fb / best_bw * 1e3,
                    "pass_bound_ms": pb / best_bw * 1e3,
                }
                for k, (fb, pb, why) in model.items()
            },
        },
        "check_numpy_vs_module": check,
        "check_open3d": open3d_check,
        "rows": rows,
        "mechanisms": ab,
        "before_after": before,
        "before_label": args.before_label,
    }
    (out_dir / f"{stem}.json").write_text(json.dumps(result, indent=1) + "\n")
    report = render(result)
    (out_dir / f"{stem}.md").write_text(report + "\n")
    print(report)
    say(f"bench: wrote {out_dir / (stem + '.json')} and {out_dir / (stem + '.md')}")


def goals(res):
    """The performance goals the module is held to, with whether this run meets them."""
    rows = res["rows"]
    ours = {r["workload"]: r for r in rows if r["impl"] == "zandrel" and not r.get("na")}
    theirs = {r["workload"]: r for r in rows if r["impl"] == REFERENCE and not r.get("na")}
    out = []

    def x(key):
        return ours[key]["x_open3d"] if key in ours else None

    for key, label, limit in (
        ("W2", "W2", 0.2),
        ("W1", "warm W1", 0.2),
        ("W1c", "cold W1 median", 0.25),
        ("W5", "W5", 0.15),
    ):
        extra = ""
        if key == "W1c" and key in ours and key in theirs:
            extra = f"; p90 {ours[key]['p90_ms']:.1f} ms against Open3D's {theirs[key]['p90_ms']:.1f} ms"
        out.append(
            (f"{label} at most {limit}x Open3D (now {fmt(x(key), 3)}x{extra})", x(key) is not None and x(key) <= limit)
        )
    cold, peer_cold = ours.get("W1c"), theirs.get("W1c")
    if cold is not None and peer_cold is not None:
        out.append(
            (
                f"cold W1 p90 at most Open3D's cold median (now {cold['p90_ms']:.1f} ms against "
                f"{peer_cold['median_ms']:.1f} ms)",
                cold["p90_ms"] <= peer_cold["median_ms"],
            )
        )
    xp = ours["W2"]["x_pass"] if "W2" in ours else None
    out.append((f"W2 within 1.3x this layout's one-pass minimum (now {fmt(xp, 2)}x)", xp is not None and xp <= 1.3))
    slower = [
        f"{r['workload']} {r['x_open3d']:.3f}x"
        for r in ours.values()
        if r["x_open3d"] is not None and r["x_open3d"] > 1
    ]
    out.append(
        (
            "no workload slower than Open3D's equivalent" + (f" (slower: {', '.join(slower)})" if slower else ""),
            not slower,
        )
    )
    per_vertex = ours["W1c"].get("peak_bytes_per_vertex") if "W1c" in ours else None
    out.append(
        (
            f"peak memory per W1 vertex at most 82 B (now {fmt(per_vertex, 1)} B)",
            per_vertex is not None and per_vertex <= 82.5,
        )
    )
    return out


def render(res):
    s, m = res["sizes"], res["machine"]
    lines = [f"# Benchmark results{' (quick smoke run: smaller sizes, not comparable)' if res['quick'] else ''}", ""]
    impls = res["implementations"]
    lines.append(
        f"{res['when']}, commit {res['git']['commit']}"
        f"{' with uncommitted changes under src/' if res['git']['src_dirty'] else ''}; "
        f"{res['reps']} repetitions, interleaved; {m.get('cpu', '?')}, {m['cpus']} CPUs, THP {m.get('thp', '?')}."
    )
    lines.append(
        f"Module on Python {impls['zandrel']['python']}; Open3D {impls['open3d']['info'].get('open3d')} "
        f"and NumPy {impls['numpy']['info'].get('numpy')} on Python {impls['open3d']['python']}. "
        f"Sphere {s['segments']} x {s['rings']} (Open3D resolution {s['o3d_resolution']}), "
        f"torus {s['main_segments']} x {s['tube_segments']}."
    )
    if res.get("module_changed_during_run"):
        lines.append("")
        lines.append("WARNING: the module was reinstalled during this run; its figures mix two builds.")
    lines.append("")
    header = [
        "workload",
        "impl",
        "min ms",
        "median ms",
        "p90 ms",
        "max ms",
        "ns/vertex",
        "ns/corner",
        "x Open3D",
        "x free",
        "x 1-pass",
        "cpu/wall",
        "W1 peak B/vertex",
    ]
    body = []
    for r in res["rows"]:
        if r.get("na"):
            body.append([r["label"], r["impl_label"]] + ["n/a"] * 11)
            continue
        body.append(
            [
                r["label"],
                r["impl_label"],
                fmt(r["best_ms"]),
                fmt(r["median_ms"]),
                fmt(r["p90_ms"]),
                fmt(r["max_ms"]),
                fmt(r["ns_per_vertex"]),
                fmt(r["ns_per_corner"]),
                fmt(r["x_open3d"], 2),
                fmt(r["x_free"], 1),
                fmt(r["x_pass"], 2),
                fmt(r["cpu_over_wall"], 2),
                fmt(r.get("peak_bytes_per_vertex"), 1) if "peak_bytes_per_vertex" in r else "",
            ]
        )
    lines.append(markdown_table(header, body, "llrrrrrrrrrrr"))
    lines.append("")
    lines.append(
        "min, median, 90th percentile and max over the repetitions (wall clock); ns per vertex and per face "
        "corner of the mesh the workload leaves behind, from the median (Open3D's meshes are triangulated: "
        "twice the faces, three corners each); x Open3D = median / Open3D's median for the same workload "
        "(W4: Open3D's +=); x free and x 1-pass = median / the two bandwidth bounds below; cpu/wall = CPU "
        "time over wall time (well below 1: the process waited, the machine was busy); W1 peak B/vertex = "
        "VmHWM of a fresh process after its first sphere minus its resident size before, per vertex."
    )
    lines.append("")
    lines.append("What the implementations compute where they differ:")
    lines.append("")
    for key, note in WORKLOAD_NOTES.items():
        lines.append(f"- {key}: {note}")
    lines.append("")
    bw = res["bandwidth"]
    bm = res["byte_model"]
    lines.append(
        f"Bandwidth bounds: single-core bandwidth {bw['best_bytes_per_s'] / 1e9:.1f} GB/s "
        f"(best {bw['kernel']} of a STREAM-like kernel, best of {len(bw['runs'])} runs interleaved with the "
        "repetitions; STREAM counting). Two byte models: *layout-free*, the bytes of the fields the workload "
        "must read and write, packed (position and normal 12 B, a quad's indices 16 B, a face normal 12 B): "
        "no implementation can move less; *one pass*, every record the workload needs touched once in this "
        f"module's layout (Vertex {bm['vertex_bytes']} B, Face {bm['face_bytes']} B), counted twice where "
        "it must be read and written: the floor for these records. Page faults and reallocation are counted "
        f"in neither. V = {bm['counts']['V']:,}, F = {bm['counts']['F']:,} (sphere); "
        f"V = {bm['counts']['V_torus']:,}, F = {bm['counts']['F_torus']:,} (torus)."
    )
    lines.append("")
    body = [
        [
            k,
            f"{w['free_bytes'] / 1e6:.1f}",
            f"{w['free_bound_ms']:.2f}",
            f"{w['pass_bytes'] / 1e6:.1f}",
            f"{w['pass_bound_ms']:.2f}",
            w["rule"],
        ]
        for k, w in bm["workloads"].items()
        if k != "W4plus"
    ]
    lines.append(
        markdown_table(["workload", "free MB", "free ms", "1-pass MB", "1-pass ms", "what is counted"], body, "lrrrrl")
    )
    lines.append("")
    if res.get("mechanisms"):
        lines.append(
            "Mechanisms, each against a build without it (both built the same way by run.sh, measured "
            "in the same repetitions; off/on > 1: the mechanism saves time):"
        )
        lines.append("")
        body = []
        for a in res["mechanisms"]:
            on, off = a["on"], a["off"]
            body.append(
                [
                    a["mechanism"],
                    a["workload"],
                    f"{on['median_ms']:.1f}",
                    f"{on['best_ms']:.1f}-{on['p90_ms']:.1f}-{on['max_ms']:.1f}",
                    f"{off['median_ms']:.1f}",
                    f"{off['best_ms']:.1f}-{off['p90_ms']:.1f}-{off['max_ms']:.1f}",
                    f"{a['off_over_on']:.2f}",
                ]
            )
        lines.append(
            markdown_table(
                ["mechanism", "workload", "on median", "on min-p90-max", "off median", "off min-p90-max", "off/on"],
                body,
                "llrrrrr",
            )
        )
        lines.append("")
        for name, (option, what, _) in MECHANISMS.items():
            lines.append(f"- {name}: {what} (CMake option {option})")
        lines.append("")
    if res.get("before_after"):
        lines.append(f"This build against an earlier one ({res['before_label']}), same run:")
        lines.append("")
        body = [
            [
                a["workload"],
                f"{a['before']['median_ms']:.1f}",
                f"{a['before']['best_ms']:.1f}-{a['before']['p90_ms']:.1f}-{a['before']['max_ms']:.1f}",
                f"{a['after']['median_ms']:.1f}",
                f"{a['after']['best_ms']:.1f}-{a['after']['p90_ms']:.1f}-{a['after']['max_ms']:.1f}",
                f"{a['after_over_before']:.2f}",
            ]
            for a in res["before_after"]
        ]
        lines.append(
            markdown_table(
                [
                    "workload",
                    "before median",
                    "before min-p90-max",
                    "after median",
                    "after min-p90-max",
                    "after/before",
                ],
                body,
                "lrrrrr",
            )
        )
        lines.append("")
    lines.append("What each implementation times:")
    lines.append("")
    for impl, h in impls.items():
        if ":" in impl:
            continue
        for k, d in h["describe"].items():
            lines.append(f"- {impl} {k}: {d}")
    lines.append("")
    chk = res["check_numpy_vs_module"]
    parts = []
    for kind, c in chk.items():
        if "position" not in c:
            parts.append(f"{kind}: counts differ {c['counts']}")
            continue
        parts.append(
            f"{kind}: positions {c['position']:.1e}; normals from the same positions: vertex "
            f"{c['vertex_normal']:.1e}, face {c['face_normal']:.1e}; normals from its own positions: "
            f"vertex {c['vertex_normal_own_positions']:.1e}, face {c['face_normal_own_positions']:.1e}"
        )
    ok = all(c["ok"] for c in chk.values())
    lines.append(
        f"NumPy peer against the module, largest component difference over the whole W1 sphere and W5 torus "
        f"(the sphere's last band of faces and last two rings of vertices left out, their normals being "
        f"decided by rounding): {'AGREE' if ok else 'DISAGREE'} to 1e-5 in positions and in the normals "
        "computed from the same positions. " + "; ".join(parts) + ". Normals from each side's own positions "
        "differ more: positions one unit in the last place apart (about 1e-7) are differenced over "
        "edges of a few thousandths."
    )
    lines.append("")
    o3 = res.get("check_open3d") or {}
    if o3:
        parts = [
            f"{kind}: {c['vertices']:,} vertices, {c['triangles']:,} triangles, points off the surface by at "
            f"most {c['surface_error']:.1e}, normal lengths off 1 by at most {c['normal_length_error']:.1e}, "
            f"worst |cos| between a normal and the surface's normal line {c['worst_alignment']:.6f}"
            for kind, c in o3.items()
        ]
        lines.append(
            f"Open3D's own W1 sphere and W5 torus: {'CORRECT' if all(c['ok'] for c in o3.values()) else 'WRONG'}"
            " (points on the surface to 1e-6, unit normals to 1e-6, each along the surface's normal line "
            "to within |cos| 0.99). " + "; ".join(parts) + "."
        )
        lines.append("")
    lines.append("Goals (ratios of medians, this module against Open3D in the same run):")
    lines.append("")
    for text, met in goals(res):
        lines.append(f"- {text}: {'met' if met else 'NOT met'}")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
