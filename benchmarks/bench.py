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

# The byte model (our data layout): a Vertex is 40 bytes (position, normal and
# uv as three float32 each, index int32) and a Face 40 bytes (inline index
# list of 24 bytes, normal 12, padding 4). Each array a workload must touch is
# counted once at its size, whether it is read, written or both; page faults
# and any reallocation are not counted. That makes the bound optimistic, i.e.
# a true lower bound: no implementation of this layout can beat it.
VERTEX_BYTES = 40
FACE_BYTES = 40


def byte_model(s: Sizes):
    v = (s.segments + 1) * (s.rings + 1)
    f = s.segments * s.rings
    vt = (s.main_segments + 1) * (s.tube_segments + 1)
    ft = s.main_segments * s.tube_segments
    mesh = VERTEX_BYTES * v + FACE_BYTES * f
    m = {
        "W1c": (mesh, "as W1; the first touch of fresh pages is not bandwidth and is not counted"),
        "W1": (mesh, "write V vertices and F faces once (normals filled on the way)"),
        "W2": (mesh, "faces once (read indices, write normal) + vertices once (read position, write normal)"),
        "W3": (mesh, "vertices once (rotate position, write normal) + faces once (recompute normal)"),
        "W4": (3 * mesh, "other mesh read once + receiver, grown to 2V and 2F, touched once"),
        "W5": (VERTEX_BYTES * vt + FACE_BYTES * ft, "as W1 for the torus's V and F"),
        "W6e": (mesh, "as W2: extrusion ends with normals of the whole mesh"),
        "W6t": (VERTEX_BYTES * v, "vertices once (the 40-byte stride touches every cache line)"),
        "W6s": (VERTEX_BYTES * v, "vertices once"),
    }
    m["W4plus"] = m["W4"]
    return m, {"V": v, "F": f, "V_torus": vt, "F_torus": ft}


class Worker:
    """A long-lived worker process spoken to over pipes."""

    def __init__(self, impl, python, sizes, env, log):
        self.impl = impl
        self.proc = subprocess.Popen(
            [python, str(WORKER), "--impl", impl, "--sizes", json.dumps(sizes.to_json())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env, text=True, cwd=HERE)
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
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def run_cold(impl, python, sizes, env, log):
    out = subprocess.run(
        [python, str(WORKER), "--impl", impl, "--cold", "--sizes", json.dumps(sizes.to_json())],
        stdout=subprocess.PIPE, stderr=log, env=env, text=True, cwd=HERE)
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
        code = ("import json, time, numpy as np\n"
                f"a = np.ones({n}); b = np.zeros({n}); best = 1e30\n"
                f"for _ in range({passes + 1}):\n"
                "    t = time.perf_counter(); np.copyto(b, a); best = min(best, time.perf_counter() - t)\n"
                "print(json.dumps({'copy': 16 * a.size / best}))\n")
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
        r = subprocess.run(["git", "-C", str(REPO), *args], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        return r.stdout.strip() if r.returncode == 0 else None
    return {"commit": git("rev-parse", "--short", "HEAD"),
            "src_dirty": bool(git("status", "--porcelain", "--", "src", "CMakeLists.txt"))}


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
        return "| " + " | ".join(c.rjust(w) if a == "r" else c.ljust(w)
                                 for c, w, a in zip(r, widths, align)) + " |"
    sep = "|" + "|".join(("-" * (w + 1) + ":") if a == "r" else ("-" * (w + 2))
                         for w, a in zip(widths, align)) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in cells[1:]])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zandrel-python", required=True, help="the project venv's python (has the module)")
    ap.add_argument("--peer-python", required=True, help="the peer venv's python (Open3D, NumPy)")
    ap.add_argument("--stream", help="the compiled bandwidth kernel (else a NumPy copy)")
    ap.add_argument("--quick", action="store_true", help="smoke run: 3 repetitions at 1/16 the size")
    ap.add_argument("--reps", type=int, help="repetitions (default 15, --quick 3)")
    ap.add_argument("--out", default=str(HERE / "results"))
    args = ap.parse_args()

    reps = args.reps or (3 if args.quick else 15)
    sizes = sizes_for(4 if args.quick else 1)
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    stem = "quick" if args.quick else "latest"
    log = open(out_dir / f"{stem}-workers.log", "w")

    pythons = {"zandrel": args.zandrel_python, "open3d": args.peer_python, "numpy": args.peer_python}
    envs = {impl: dict(os.environ) for impl in IMPLS}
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
        for impl in IMPLS:
            workers[impl] = Worker(impl, pythons[impl], sizes, envs[impl], log)

        # Fairness check, outside any timing: the NumPy peer computes what the
        # module computes (the module's meshes go over as raw float32 files).
        check = {}
        with tempfile.TemporaryDirectory(prefix="zandrel-bench-") as tmp:
            for kind in ("sphere", "torus"):
                prefix = os.path.join(tmp, kind)
                n = workers["zandrel"].ask(cmd="call", method="dump", kwargs={"kind": kind, "prefix": prefix})
                check[kind] = workers["numpy"].ask(cmd="call", method="verify",
                                                   kwargs={"kind": kind, "prefix": prefix, **n})
        say(f"bench: NumPy peer vs module: {json.dumps(check)}")
        if not all(c["ok"] for c in check.values()):
            say("bench: WARNING: the NumPy peer does not agree with the module; its figures are not comparable")

        keys = [k for k, _, _ in WORKLOADS if k != "W1c"]
        samples = {}  # (key, impl) -> list of replies
        say("bench: warm-up round (not recorded)")
        for impl in IMPLS:
            run_cold(impl, pythons[impl], sizes, envs[impl], log)
            for k in keys:
                workers[impl].ask(cmd="run", w=k)

        bandwidth_runs = []
        for rep in range(reps):
            t0 = time.time()
            order = IMPLS[rep % len(IMPLS):] + IMPLS[:rep % len(IMPLS)]
            for impl in order:
                r = run_cold(impl, pythons[impl], sizes, envs[impl], log)
                samples.setdefault(("W1c", impl), []).append(r)
            bandwidth_runs.append(run_stream(args.stream, args.peer_python))
            for k in keys:
                for impl in order:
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
        row = {"workload": key, "impl": impl, "samples_ms": ms,
               "cpu_ms": [r["cpu_ms"] for r in rs],
               "median_ms": med, "best_ms": min(ms),
               "vertices": rs[-1]["vertices"], "corners": rs[-1]["corners"]}
        row["ns_per_vertex"] = med * 1e6 / row["vertices"] if row["vertices"] else None
        row["ns_per_corner"] = med * 1e6 / row["corners"] if row["corners"] else None
        row["cpu_over_wall"] = statistics.median(row["cpu_ms"]) / med if med > 0 else None
        row["bound_ms"] = model[key][0] / best_bw * 1e3
        row["x_bound"] = med / row["bound_ms"]
        if key == "W1c":
            row["peak_rss_delta_mib"] = statistics.median(r["peak_rss_delta_kib"] for r in rs) / 1024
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
    # A workload a peer has no equivalent for still gets a row saying so.
    for key, label, _ in WORKLOADS:
        if key != "W4plus" and stats(key, REFERENCE) is None and stats(key, "zandrel"):
            pos = max(i for i, r in enumerate(rows) if r["workload"] == key) + 1
            rows.insert(pos, {"workload": key, "label": label, "impl": REFERENCE,
                              "impl_label": REFERENCE, "na": True})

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
        "quick": args.quick, "reps": reps, "sizes": sizes.to_json(),
        "duration_s": round(time.time() - started, 1),
        "machine": machine_info(), "git": git_info(), "module_changed_during_run": module_changed,
        "implementations": {impl: {k: h[k] for k in ("python", "info", "describe")} for impl, h in hellos.items()},
        "bandwidth": {"best_bytes_per_s": best_bw, "kernel": best_kernel, "runs": bandwidth_runs},
        "byte_model": {"vertex_bytes": VERTEX_BYTES, "face_bytes": FACE_BYTES, "counts": counts,
                       "workloads": {k: {"bytes": b, "rule": why, "bound_ms": b / best_bw * 1e3}
                                     for k, (b, why) in model.items()}},
        "check_numpy_vs_module": check,
        "rows": rows,
    }
    (out_dir / f"{stem}.json").write_text(json.dumps(result, indent=1) + "\n")
    report = render(result)
    (out_dir / f"{stem}.md").write_text(report + "\n")
    print(report)
    say(f"bench: wrote {out_dir / (stem + '.json')} and {out_dir / (stem + '.md')}")


def goals(rows):
    """The performance goals the module is held to, with whether this run meets them."""
    ours = {r["workload"]: r for r in rows if r["impl"] == "zandrel" and not r.get("na")}
    out = []
    for key, label, limit in (("W1c", "cold W1", 0.3), ("W1", "warm W1", 0.4), ("W2", "W2", 0.4)):
        x = ours[key]["x_open3d"] if key in ours else None
        out.append((f"{label} at most {limit}x Open3D (now {fmt(x, 3)}x)", x is not None and x <= limit))
    slower = [f"{r['workload']} {r['x_open3d']:.3f}x" for r in ours.values()
              if r["x_open3d"] is not None and r["x_open3d"] > 1]
    out.append(("no workload slower than Open3D's equivalent" + (f" (slower: {', '.join(slower)})" if slower else ""),
                not slower))
    x = ours["W2"]["x_bound"] if "W2" in ours else None
    out.append((f"W2 within 4x of its bandwidth bound (now {fmt(x, 1)}x)", x is not None and x <= 4))
    return out


def render(res):
    s, m = res["sizes"], res["machine"]
    lines = [f"# Benchmark results{' (quick smoke run: smaller sizes, not comparable)' if res['quick'] else ''}", ""]
    impls = res["implementations"]
    lines.append(f"{res['when']}, commit {res['git']['commit']}"
                 f"{' with uncommitted changes under src/' if res['git']['src_dirty'] else ''}; "
                 f"{res['reps']} repetitions, interleaved; {m.get('cpu', '?')}, {m['cpus']} CPUs, THP {m.get('thp', '?')}.")
    lines.append(f"Module on Python {impls['zandrel']['python']}; Open3D {impls['open3d']['info'].get('open3d')} "
                 f"and NumPy {impls['numpy']['info'].get('numpy')} on Python {impls['open3d']['python']}. "
                 f"Sphere {s['segments']} x {s['rings']} (Open3D resolution {s['o3d_resolution']}), "
                 f"torus {s['main_segments']} x {s['tube_segments']}.")
    if res.get("module_changed_during_run"):
        lines.append("")
        lines.append("WARNING: the module was reinstalled during this run; its figures mix two builds.")
    lines.append("")
    header = ["workload", "impl", "median ms", "best ms", "ns/vertex", "ns/corner",
              "x Open3D", "x bound", "cpu/wall", "W1 peak RSS MiB"]
    body = []
    for r in res["rows"]:
        if r.get("na"):
            body.append([r["label"], r["impl_label"]] + ["n/a"] * 8)
            continue
        body.append([r["label"], r["impl_label"], fmt(r["median_ms"]), fmt(r["best_ms"]),
                     fmt(r["ns_per_vertex"]), fmt(r["ns_per_corner"]),
                     fmt(r["x_open3d"], 2), fmt(r["x_bound"], 1), fmt(r["cpu_over_wall"], 2),
                     fmt(r.get("peak_rss_delta_mib"), 0) if "peak_rss_delta_mib" in r else ""])
    lines.append(markdown_table(header, body, "llrrrrrrrr"))
    lines.append("")
    lines.append("median and best over the repetitions (wall clock); ns per vertex and per face corner of the mesh "
                 "the workload leaves behind, from the median (Open3D's meshes are triangulated: twice the faces, "
                 "three corners each); x Open3D = median / Open3D's median for the same workload (W4: Open3D's +=); "
                 "x bound = median / the bandwidth bound below; cpu/wall = CPU time over wall time (above 1: more than one "
                 "thread worked; well below 1: the process waited, the machine was busy); "
                 "peak RSS = VmHWM of a fresh process after its first sphere minus its resident size before.")
    lines.append("")
    bw = res["bandwidth"]
    bm = res["byte_model"]
    lines.append(f"Bandwidth bound: single-core bandwidth {bw['best_bytes_per_s'] / 1e9:.1f} GB/s "
                 f"(best {bw['kernel']} of a STREAM-like kernel, best of {len(bw['runs'])} runs interleaved with the "
                 f"repetitions; STREAM counting). Byte model, in this module's layout: Vertex {bm['vertex_bytes']} B "
                 f"(position, normal, uv 3 x float32 each, index int32), Face {bm['face_bytes']} B (inline index list "
                 "24 B, normal 12 B, padding 4 B); each array a workload must touch is counted once at its size, "
                 "read or written or both; page faults and reallocation are not counted, so the bound is a lower "
                 f"bound. V = {bm['counts']['V']:,}, F = {bm['counts']['F']:,} (sphere); "
                 f"V = {bm['counts']['V_torus']:,}, F = {bm['counts']['F_torus']:,} (torus).")
    lines.append("")
    body = [[k, f"{w['bytes'] / 1e6:.1f}", f"{w['bound_ms']:.2f}", w["rule"]]
            for k, w in bm["workloads"].items() if k != "W4plus"]
    lines.append(markdown_table(["workload", "MB counted", "bound ms", "what is counted"], body, "lrrl"))
    lines.append("")
    lines.append("What each implementation times:")
    lines.append("")
    for impl, h in impls.items():
        for k, d in h["describe"].items():
            lines.append(f"- {impl} {k}: {d}")
    lines.append("")
    chk = res["check_numpy_vs_module"]
    parts = []
    for kind, c in chk.items():
        if "position" not in c:
            parts.append(f"{kind}: counts differ {c['counts']}")
            continue
        parts.append(f"{kind}: positions {c['position']:.1e}; normals from the same positions: vertex "
                     f"{c['vertex_normal']:.1e}, face {c['face_normal']:.1e}; normals from its own positions: "
                     f"vertex {c['vertex_normal_own_positions']:.1e}, face {c['face_normal_own_positions']:.1e}")
    ok = all(c["ok"] for c in chk.values())
    lines.append(f"NumPy peer against the module, largest component difference over the whole W1 sphere and W5 torus "
                 f"(the sphere's last band of faces and last two rings of vertices left out, their normals being "
                 f"decided by rounding): {'AGREE' if ok else 'DISAGREE'} to 1e-5 in positions and in the normals "
                 "computed from the same positions. " + "; ".join(parts) + ". Normals from each side's own positions "
                 "differ more: positions one unit in the last place apart (about 1e-7) are differenced over "
                 "edges of a few thousandths.")
    lines.append("")
    lines.append("Goals (ratios of medians, this module against Open3D in the same run):")
    lines.append("")
    for text, met in goals(res["rows"]):
        lines.append(f"- {text}: {'met' if met else 'NOT met'}")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
